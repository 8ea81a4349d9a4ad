#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// How the reference updaters read the members of the backend's lists. Texts
// are never null strings, so a NOT NULL column gets "" rather than NULL.
namespace JsonReading {

// The member's string; "" when it is missing or not a string.
QString text(const QJsonValue& value);
inline QString text(const QJsonObject& object, const QString& key)
{
    return text(object.value(key));
}

// The member's number when it is a whole number within 32 bits; 0 otherwise (strings too).
int integer(const QJsonValue& value);
inline int integer(const QJsonObject& object, const QString& key)
{
    return integer(object.value(key));
}

// The member's number when it is a whole number that a double holds exactly
// (the backend's Unix times, also after 2038); 0 otherwise (strings too).
qint64 wholeNumber(const QJsonValue& value);
inline qint64 wholeNumber(const QJsonObject& object, const QString& key)
{
    return wholeNumber(object.value(key));
}

// A number in shortest decimal form (1700000000, 12.5), a string unchanged, "" for anything else.
QString numberText(const QJsonValue& value);

// True only for JSON true.
inline bool truth(const QJsonValue& value)
{
    return value.isBool() && value.toBool();
}

// The object or array with indentation and a final line break.
QString indented(const QJsonObject& object);
QString indented(const QJsonArray& array);

} // namespace JsonReading
