#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <limits>

// Reading request members of the fiscal API. A member that is missing or null
// counts as absent; a member that is present must have the type its route reads,
// so a text where an amount belongs never turns into a silent 0.
namespace JsonFields {

inline bool isAbsent(const QJsonValue& value)
{
    return value.isUndefined() || value.isNull();
}

// A whole number between `min` and `max`.
bool isWholeNumber(const QJsonValue& value, double min, double max);

inline bool isInt(const QJsonValue& value, int min = std::numeric_limits<int>::min(),
                  int max = std::numeric_limits<int>::max())
{
    return isWholeNumber(value, min, max);
}

// Absent, or a whole number within the limits.
inline bool isOptionalInt(const QJsonObject& object, const QString& key, int min = std::numeric_limits<int>::min(),
                          int max = std::numeric_limits<int>::max())
{
    const QJsonValue value = object.value(key);
    return isAbsent(value) || isInt(value, min, max);
}

// Absent, or an array whose elements are all whole numbers from 0 to 255.
bool isOptionalByteArray(const QJsonValue& value);
// Absent, or an array whose elements are all strings.
bool isOptionalStringArray(const QJsonValue& value);

// One byte per number; call only on values that passed isOptionalByteArray().
QByteArray toBytes(const QJsonValue& value);
QStringList toStrings(const QJsonValue& value);

// A string as it is, a whole number in decimal, anything else empty.
QString toText(const QJsonValue& value);

} // namespace JsonFields
