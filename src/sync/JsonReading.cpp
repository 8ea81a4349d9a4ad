/*
 * Reads JSON values with fixed fallbacks: "" for a value that is not a string, 0 for a number that
 * is not whole or does not fit the target type. Whole numbers are written as plain digits, and
 * other numbers in their shortest form.
 */
#include "JsonReading.h"

#include <QJsonDocument>
#include <QLocale>

#include <cmath>
#include <limits>

namespace {
// Whole numbers below this are written digit by digit; larger ones lose digits in a double anyway.
constexpr double ExactWholeLimit = 9007199254740992.0; // 2^53
} // namespace

namespace JsonReading {

QString text(const QJsonValue& value)
{
    // Undefined, null, numbers and every other non-string value give "".
    if (!value.isString())
        return QStringLiteral("");
    const QString result = value.toString();
    // The result is never a null QString.
    return result.isNull() ? QStringLiteral("") : result;
}

qint64 wholeNumber(const QJsonValue& value)
{
    constexpr double Exact = 9007199254740992.0; // 2^53
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // 2.5 and 1e20 both give 0; ±2^53 themselves are still accepted.
    if (std::floor(number) != number || number < -Exact || number > Exact)
        return 0;
    return static_cast<qint64>(number);
}

int integer(const QJsonValue& value)
{
    const qint64 number = wholeNumber(value);
    // 3000000000 gives 0 rather than a truncated int.
    if (number < std::numeric_limits<qint32>::min() || number > std::numeric_limits<qint32>::max())
        return 0;
    return static_cast<int>(number);
}

QString numberText(const QJsonValue& value)
{
    if (value.isString())
        return text(value);
    if (!value.isDouble())
        return QStringLiteral("");
    const double number = value.toDouble();
    // Below 2^53 a whole value is written digit by digit: 1e15 gives "1000000000000000", where 'g'
    // would give "1e+15".
    if (std::floor(number) == number && std::fabs(number) < ExactWholeLimit)
        return QString::number(static_cast<qint64>(number));
    // Other values take the shortest text that reads back as the same double, for example "2.5".
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

QString indented(const QJsonObject& object)
{
    // toJson yields UTF-8 bytes, which are decoded back into a QString.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

QString indented(const QJsonArray& array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
}

} // namespace JsonReading
