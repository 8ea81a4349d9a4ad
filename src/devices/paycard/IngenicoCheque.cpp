/*
 * Turns the cheque file the library writes into lines to print. read() takes at most MaxFileBytes
 * of the file, linesOf() decodes them with the locale's codec, and slipLines() puts the two copies
 * around the feed and cut entries. transactionRrn() then searches the resulting lines.
 */
#include "IngenicoCheque.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextCodec>
#include <QTextStream>

namespace IngenicoCheque {

namespace {
constexpr int LineFeeds = 4;
const QString CutMark = QString(QChar(0x0001));
// The slip of a terminal is a few dozen lines; a file far beyond that is not a slip.
constexpr qint64 MaxFileBytes = 1024 * 1024;
} // namespace

QString fileName(const QString& libraryDirectory)
{
    return libraryDirectory + QStringLiteral("/cheq.out");
}

QStringList linesOf(const QByteArray& content)
{
    QStringList lines;
    QTextStream stream(content);
    stream.setCodec(QTextCodec::codecForLocale());
    QString line;
    // readLineInto drops the LF or CR LF ending, so lines carry no terminators; empty content
    // gives no lines.
    while (stream.readLineInto(&line))
        lines.append(line);
    return lines;
}

QStringList slipLines(const QStringList& fileLines)
{
    QStringList lines = fileLines;
    for (int i = 0; i < LineFeeds; ++i)
        lines.append(QStringLiteral("\r\n"));
    lines.append(CutMark);
    lines.append(fileLines);
    return lines;
}

QStringList read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return slipLines({});
    // A larger file is cut at MaxFileBytes, so its last line may be partial.
    return slipLines(linesOf(file.read(MaxFileBytes)));
}

QString transactionRrn(const QStringList& lines)
{
    // The anchored pattern must match from the line's start. Because \d* may capture nothing,
    // "RRN:" with no digits returns an empty string and ends the search. The first copy of the
    // slip is reached before the second.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("RRN:\\s*(\\d*).*")),
                                            QRegularExpression::DotMatchesEverythingOption);
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (match.hasMatch())
            return match.captured(1);
    }
    return QString();
}

} // namespace IngenicoCheque
