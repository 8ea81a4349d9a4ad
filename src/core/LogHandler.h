#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

// The process-wide message handler: every qDebug/qInfo/qWarning/qCritical of
// every thread becomes one record "d.M.yy HH:mm:ss <message>" in the daily file
// "dd_MM_yy.log" of the log directory, each line ending in CR LF. A message of
// several lines (a JSON or XML payload) keeps every line: the lines after the
// first are indented by the width of the time prefix, so each record still
// starts with its time. At most 14 "*.log" files are kept. Writes are
// serialised by one mutex.
namespace LogHandler {

constexpr int MaxLogFiles = 14;

// The application's local data location followed by "/Logs".
QString defaultDirectory();

// Registers the handler, creates the directory and opens today's file.
void install(const QString& directory = defaultDirectory());
// Restores Qt's handler and closes the file (tests and shutdown).
void uninstall();

QString directory();
QString fileNameFor(const QDate& date);

// The most recent warning and critical lines, as they went to the file, kept in
// memory for the diagnostics page (the file does not keep the level).
constexpr int RecentProblemLines = 100;
struct ProblemLine
{
    QDateTime time;
    QtMsgType type = QtWarningMsg;
    QString text;
};
// Oldest first, at most RecentProblemLines.
QList<ProblemLine> recentProblems();

// For tests: the clock the handler reads (local time).
void setClock(QDateTime (*now)());

} // namespace LogHandler
