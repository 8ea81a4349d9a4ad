#pragma once

#include <QByteArray>
#include <QPair>
#include <QString>

// Line handling shared by the request parser and the stored form of responses.
namespace HttpText {

// The line starting at `pos` without its line end ("\n" or "\r\n"); moves `pos`
// past the line end. The last line may lack one. False once `pos` is at the end.
inline bool nextLine(const QByteArray& data, int& pos, QByteArray& line)
{
    if (pos >= data.size())
        return false;
    int end = data.indexOf('\n', pos);
    const int next = end < 0 ? data.size() : end + 1;
    if (end < 0)
        end = data.size();
    if (end > pos && data.at(end - 1) == '\r')
        --end;
    line = data.mid(pos, end - pos);
    pos = next;
    return true;
}

// Up to 18 digits always fit a qint64.
constexpr int MaxDecimalDigits = 18;

// The number written in `text` in decimal digits only (blanks around it are
// allowed: a header value as received), as a "Content-Length" or a status code
// is written. False, and `value` untouched, for anything else: empty, a sign,
// blanks inside, more than MaxDecimalDigits digits.
inline bool parseDecimal(const QByteArray& text, qint64* value)
{
    const QByteArray digits = text.trimmed();
    if (digits.isEmpty() || digits.size() > MaxDecimalDigits)
        return false;
    qint64 result = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + (c - '0');
    }
    *value = result;
    return true;
}

// "Name: value" split at the first colon, both trimmed. A line without a colon
// is both the name and the value.
inline QPair<QString, QString> splitHeaderLine(const QString& line)
{
    const int colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return {line.trimmed(), line.trimmed()};
    return {line.left(colon).trimmed(), line.mid(colon + 1).trimmed()};
}

} // namespace HttpText
