/*
 * Type checks and conversions for fiscal API request members. The is* functions test a value
 * against its expected shape. The to* functions convert values that already passed them and give
 * empty results for anything else.
 */
#include "JsonFields.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace JsonFields {

bool isWholeNumber(const QJsonValue& value, double min, double max)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // NaN and infinities are refused first. 3.0 passes, 3.5 fails, and both bounds are inclusive.
    return std::isfinite(number) && std::trunc(number) == number && number >= min && number <= max;
}

namespace {
// Absent, or an array whose every element passes `isElement`.
template <typename Predicate> bool isOptionalArrayOf(const QJsonValue& value, Predicate isElement)
{
    if (isAbsent(value))
        return true;
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    // An empty array passes.
    return std::all_of(array.begin(), array.end(), [&](const QJsonValue& element) { return isElement(element); });
}
} // namespace

bool isOptionalByteArray(const QJsonValue& value)
{
    return isOptionalArrayOf(value, [](const QJsonValue& element) { return isWholeNumber(element, 0, 255); });
}

bool isOptionalStringArray(const QJsonValue& value)
{
    return isOptionalArrayOf(value, [](const QJsonValue& element) { return element.isString(); });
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
    // The range is limited to ±2^53, where a double still holds every whole number exactly, so the
    // qint64 cast loses nothing. 12.0 gives "12", and 12.5 gives an empty string.
    if (isWholeNumber(value, -9007199254740992.0, 9007199254740992.0))
        return QString::number(static_cast<qint64>(value.toDouble()));
    return QString();
}

} // namespace JsonFields
