/*
 * Builds the JSON document that the diagnostics page and the support bundle read. Registered
 * component and device sources, which are not owned, are turned into JSON objects in the order
 * they were added. A program section is added with times, folders, free disk space and the
 * database checks. The latest warning and critical log lines are added after secrets are removed.
 * Database checks are first listed as pending by expectDatabases() and then filled in by label
 * through setDatabaseCheck(), either directly from checkDatabases() or later from another thread's
 * results.
 */
#include "Diagnostics.h"

#include "DatabaseChecker.h"
#include "DatabaseSet.h"
#include "LogHandler.h"
#include "SecretMask.h"
#include "Settings.h"
#include "ThreadDb.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStorageInfo>

namespace {

// Counts a SQLite file together with its "-wal" and "-journal" companions when they exist, so a
// database with 10 MB of main file and a 2 MB write-ahead log reports 12 MB.
qint64 fileSizeWithJournal(const QString& path)
{
    qint64 size = QFileInfo(path).size();
    for (const char* suffix : {"-wal", "-journal"}) {
        const QFileInfo journal(path + QLatin1String(suffix));
        if (journal.exists())
            size += journal.size();
    }
    return size;
}

// Every type other than QtWarningMsg is reported as "critical", which is the class the page
// colours red and counts as an error.
QString levelText(QtMsgType type)
{
    return type == QtWarningMsg ? QStringLiteral("warning") : QStringLiteral("critical");
}

} // namespace

// Uptime is measured from this moment in UTC, so the collector should be made early in start-up.
Diagnostics::Diagnostics(QObject* parent) : QObject(parent), m_startedAt(QDateTime::currentDateTimeUtc()) {}

Diagnostics::~Diagnostics() = default;

// Null and already registered sources are ignored; list order is the order of the "components"
// array.
void Diagnostics::addComponent(DiagnosticSource* source)
{
    if (source && !m_components.contains(source))
        m_components.append(source);
}

void Diagnostics::addDevice(DiagnosticSource* source)
{
    if (source && !m_devices.contains(source))
        m_devices.append(source);
}

// Removes the source from both lists; unknown pointers are a no-op.
void Diagnostics::remove(DiagnosticSource* source)
{
    m_components.removeAll(source);
    m_devices.removeAll(source);
}

// Keeps the fixed order goods, queue, references, system and skips any member that is null, so
// unopened databases get no row at all.
QList<QPair<QString, ThreadDb*>> Diagnostics::databaseList(const DatabaseSet& databases)
{
    QList<QPair<QString, ThreadDb*>> list;
    const QList<QPair<QString, ThreadDb*>> all{{QStringLiteral("Товары"), databases.dbGoods},
                                               {QStringLiteral("Очередь событий"), databases.dbQueue},
                                               {QStringLiteral("Справочники"), databases.dbRef},
                                               {QStringLiteral("Служебная"), databases.dbSys}};
    for (const auto& entry : all) {
        if (entry.second)
            list << entry;
    }
    return list;
}

// Replaces any earlier list, so results set before this call are lost; each database starts as
// pendingCheck() with its file path from name().
void Diagnostics::expectDatabases(const DatabaseSet& databases)
{
    m_databaseChecks.clear();
    for (const auto& entry : databaseList(databases))
        m_databaseChecks.append(DatabaseCheck{entry.first, entry.second->name(), pendingCheck()});
}

// Runs each quick check synchronously and in order, blocking the caller until all have read their
// files.
void Diagnostics::checkDatabases(const DatabaseSet& databases)
{
    expectDatabases(databases);
    for (const auto& entry : databaseList(databases))
        setDatabaseCheck(entry.first, DatabaseChecker::quickCheck(entry.second));
}

// Matches by label; a label not in the list is dropped silently.
void Diagnostics::setDatabaseCheck(const QString& label, const QString& result)
{
    for (DatabaseCheck& check : m_databaseChecks) {
        if (check.label == label)
            check.result = result;
    }
}

QString Diagnostics::settingsFilePath()
{
    // A default QSettings resolves the application's organisation and name, which gives the same
    // file the program itself writes.
    return QSettings().fileName();
}

QString Diagnostics::dataDirectory()
{
    Settings& settings = Settings::instance();
    // Empty until Settings has its members, which program() then treats as the current directory
    // for the disk query.
    return settings.hasMembers() ? settings.cache()->cacheDirectory() : QString();
}

QString Diagnostics::logDirectory()
{
    const QString installed = LogHandler::directory();
    return installed.isEmpty() ? LogHandler::defaultDirectory() : installed;
}

QJsonObject Diagnostics::program() const
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString data = dataDirectory();
    const QStorageInfo storage(data.isEmpty() ? QStringLiteral(".") : data);
    // -1 marks unknown free space, and it also skips the low-disk warning below.
    const qint64 freeBytes = storage.isValid() ? storage.bytesAvailable() : -1;

    QString state = DiagnosticSource::stateText(DiagnosticSource::State::Ok);
    QStringList problems;
    QJsonArray databases;
    for (const DatabaseCheck& check : m_databaseChecks) {
        // Still being checked counts as intact: nothing has been found yet.
        const bool intact = check.result == QLatin1String("ok") || check.result == pendingCheck();
        if (!intact)
            problems << QStringLiteral("БД %1: %2").arg(check.label, check.result);
        databases.append(QJsonObject{{QStringLiteral("name"), check.label},
                                     {QStringLiteral("path"), check.path},
                                     {QStringLiteral("size"), fileSizeWithJournal(check.path)},
                                     {QStringLiteral("quick_check"), check.result},
                                     {QStringLiteral("ok"), intact}});
    }
    // Database problems take precedence: when any exists, the state is Error and the low-disk
    // message is not added even if space is short.
    if (!problems.isEmpty())
        state = DiagnosticSource::stateText(DiagnosticSource::State::Error);
    else if (freeBytes >= 0 && freeBytes < LowDiskSpaceBytes) {
        state = DiagnosticSource::stateText(DiagnosticSource::State::Warning);
        problems << QStringLiteral("Мало места на диске");
    }

    return {{QStringLiteral("version"), QCoreApplication::applicationVersion()},
            {QStringLiteral("started_at"), m_startedAt.toString(Qt::ISODate)},
            {QStringLiteral("uptime_s"), m_startedAt.secsTo(now)},
            {QStringLiteral("pid"), QCoreApplication::applicationPid()},
            {QStringLiteral("settings_file"), settingsFilePath()},
            {QStringLiteral("data_directory"), data},
            {QStringLiteral("log_directory"), logDirectory()},
            {QStringLiteral("free_disk_bytes"), freeBytes},
            {QStringLiteral("databases"), databases},
            {QStringLiteral("state"), state},
            {QStringLiteral("last_error"), problems.join(QStringLiteral("; "))}};
}

// The caller must pass a non-null source. A disabled source is shown as Off whatever state()
// returns, so a stale error does not colour its card.
QJsonObject Diagnostics::sourceJson(const DiagnosticSource* source)
{
    const bool enabled = source->enabled();
    return {{QStringLiteral("name"), source->name()},
            {QStringLiteral("title"), source->title()},
            {QStringLiteral("enabled"), enabled},
            {QStringLiteral("state"),
             DiagnosticSource::stateText(enabled ? source->state() : DiagnosticSource::State::Off)},
            {QStringLiteral("last_error"), source->lastError()},
            {QStringLiteral("details"), source->details()}};
}

QJsonArray Diagnostics::problemLines(const QStringList& secrets)
{
    QJsonArray lines;
    const QList<LogHandler::ProblemLine> problems = LogHandler::recentProblems();
    for (const LogHandler::ProblemLine& line : problems) {
        // Patterns such as passwords inside URLs or JSON are hidden first, and then every stored
        // secret is replaced literally wherever it appears.
        lines.append(
            QJsonObject{{QStringLiteral("time"), line.time.toString(Qt::ISODate)},
                        {QStringLiteral("level"), levelText(line.type)},
                        {QStringLiteral("text"), SecretMask::wipe(SecretMask::hideEmbedded(line.text), secrets)}});
    }
    return lines;
}

QJsonObject Diagnostics::document() const
{
    QJsonArray components;
    for (const DiagnosticSource* source : m_components)
        components.append(sourceJson(source));
    QJsonArray devices;
    for (const DiagnosticSource* source : m_devices)
        devices.append(sourceJson(source));
    return {{QStringLiteral("generated_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
            {QStringLiteral("program"), program()},
            {QStringLiteral("components"), components},
            {QStringLiteral("devices"), devices},
            {QStringLiteral("log"), problemLines(SecretMask::storedSecrets())}};
}
