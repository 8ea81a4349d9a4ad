#include "JsonFields.h"

#include <QJsonArray>

#include <cmath>

namespace JsonFields {

bool isWholeNumber(const QJsonValue& value, double min, double max)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && std::trunc(number) == number && number >= min && number <= max;
}

bool isOptionalByteArray(const QJsonValue& value)
{
    if (isAbsent(value))
        return true;
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& element : array) {
        if (!isWholeNumber(element, 0, 255))
            return false;
    }
    return true;
}

bool isOptionalStringArray(const QJsonValue& value)
{
    if (isAbsent(value))
        return true;
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& element : array) {
        if (!element.isString())
            return false;
    }
    return true;
}

QByteArray toBytes(const QJsonValue& value)
{
    QByteArray bytes;
    const QJsonArray array = value.toArray();
    bytes.reserve(array.size());
    for (const QJsonValue& element : array)
        bytes.append(static_cast<char>(static_cast<quint8>(element.toInt())));
    return bytes;
}

QStringList toStrings(const QJsonValue& value)
{
    QStringList strings;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& element : array)
        strings.append(element.toString());
    return strings;
}

QString toText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (isWholeNumber(value, -9007199254740992.0, 9007199254740992.0))
        return QString::number(static_cast<qint64>(value.toDouble()));
    return QString();
}

} // namespace JsonFields
