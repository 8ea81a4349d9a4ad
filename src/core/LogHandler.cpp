#include "LogHandler.h"

#include "Settings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QStringList>
#include <QTextCodec>

namespace {

struct LogState
{
    QMutex mutex;
    QString directory;
    QFile file;
    QDate date;
    QtMessageHandler previous = nullptr;
    bool installed = false;
    QDateTime (*now)() = &QDateTime::currentDateTime;
    QTextCodec* codec = nullptr;
    QList<LogHandler::ProblemLine> problems;
    // The time stamp of the lines of one second, written once: formatting a date
    // and time is a measurable part of a small request's cost.
    qint64 stampSecond = -1;
    QString stamp;
};

// Never destroyed: threads and static destructors may still log while the process ends.
LogState& state()
{
    static LogState* s = new LogState;
    return *s;
}

// Set while this thread is inside the handler; a message raised from there is dropped
// instead of deadlocking on the mutex.
thread_local bool t_inHandler = false;

// The lines of a message (a line ends at LF, CR LF or CR); line ends at its end are dropped.
QStringList linesOf(const QString& text)
{
    QStringList lines;
    int start = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        lines << text.mid(start, i - start);
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    lines << text.mid(start);
    while (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// One record of the file: the first line after the time prefix, every further line
// indented by the prefix's width so that it stands under the first and a reader (or
// grep) tells records apart by the time at the start of a line.
QString record(const QString& prefix, const QString& formatted)
{
    const QStringList lines = linesOf(formatted);
    const QString indent(prefix.size(), QLatin1Char(' '));
    QString text = prefix + lines.first() + QStringLiteral("\r\n");
    for (int i = 1; i < lines.size(); ++i)
        text += indent + lines.at(i) + QStringLiteral("\r\n");
    return text;
}

void cleanUp(const QString& directory)
{
    QDir dir(directory);
    QFileInfoList files = dir.entryInfoList({QStringLiteral("*.log")}, QDir::Files, QDir::Time | QDir::Reversed);
    while (files.size() > LogHandler::MaxLogFiles) {
        QFile::remove(files.first().absoluteFilePath());
        files.removeFirst();
    }
}

// "d.M.yy HH:mm:ss " of the line's time; caller holds the mutex.
const QString& stampOf(LogState& s, const QDateTime& now)
{
    constexpr qint64 SecondsPerDay = 24 * 60 * 60;
    const qint64 second = now.date().toJulianDay() * SecondsPerDay + now.time().msecsSinceStartOfDay() / 1000;
    if (second != s.stampSecond) {
        s.stampSecond = second;
        s.stamp = now.toString(QStringLiteral("d.M.yy HH:mm:ss "));
    }
    return s.stamp;
}

// Caller holds the mutex.
void openFileOfDate(LogState& s)
{
    if (!s.date.isValid())
        return;
    if (s.file.isOpen())
        s.file.close();
    s.file.setFileName(s.directory + QLatin1Char('/') + LogHandler::fileNameFor(s.date));
    s.file.open(QIODevice::WriteOnly | QIODevice::Append);
    cleanUp(s.directory);
}

// The codec named by "encoding", UTF-8 when it names none. Read when the
// handler is installed: reading settings from inside the handler could re-enter
// the settings store while it logs.
QTextCodec* configuredCodec()
{
    QString name = QStringLiteral("UTF-8");
    Settings& settings = Settings::instance();
    if (settings.hasMembers())
        name = settings.logger()->encoding();
    QTextCodec* codec = QTextCodec::codecForName(name.toLatin1());
    return codec ? codec : QTextCodec::codecForName("UTF-8");
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (t_inHandler)
        return;
    t_inHandler = true;
    LogState& s = state();
    {
        QMutexLocker lock(&s.mutex);
        QTextCodec* codec = s.codec ? s.codec : QTextCodec::codecForName("UTF-8");
        const QString formatted = qFormatLogMessage(type, context, message);
        const QDateTime now = s.now();
        if (now.date() != s.date) {
            s.date = now.date();
            openFileOfDate(s);
        }
        if (s.file.isOpen()) {
            s.file.write(codec->fromUnicode(record(stampOf(s, now), formatted)));
            s.file.flush();
        }
        if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
            s.problems.append({now, type, formatted});
            if (s.problems.size() > LogHandler::RecentProblemLines)
                s.problems.removeFirst();
        }
    }
    t_inHandler = false;
}

} // namespace

QString LogHandler::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/Logs");
}

QString LogHandler::fileNameFor(const QDate& date)
{
    return date.toString(QStringLiteral("dd_MM_yy")) + QStringLiteral(".log");
}

void LogHandler::install(const QString& directory)
{
    LogState& s = state();
    QTextCodec* codec = configuredCodec();
    {
        QMutexLocker lock(&s.mutex);
        s.codec = codec;
        s.directory = directory;
        QDir().mkpath(directory);
        s.date = s.now().date();
        openFileOfDate(s);
        if (s.installed)
            return;
        s.installed = true;
    }
    s.previous = qInstallMessageHandler(messageHandler);
}

void LogHandler::uninstall()
{
    LogState& s = state();
    if (s.installed)
        qInstallMessageHandler(s.previous);
    QMutexLocker lock(&s.mutex);
    s.installed = false;
    s.file.close();
}

QString LogHandler::directory()
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    return s.directory;
}

QList<LogHandler::ProblemLine> LogHandler::recentProblems()
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    return s.problems;
}

void LogHandler::setClock(QDateTime (*now)())
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    s.now = now ? now : &QDateTime::currentDateTime;
}
