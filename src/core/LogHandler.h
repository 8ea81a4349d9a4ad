#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

// The process-wide message handler: every qDebug/qInfo/qWarning/qCritical of
// every thread becomes one line "d.M.yy HH:mm:ss <first line of the message>"
// ending in CR LF, in the daily file "dd_MM_yy.log" of the log directory. At
// most 14 "*.log" files are kept. Writes are serialised by one mutex.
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
