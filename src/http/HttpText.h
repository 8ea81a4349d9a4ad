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
