#pragma once

#include "DiagnosticSource.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>

struct DatabaseSet;
class ThreadDb;

// Everything the diagnostics page and the support bundle show, collected on
// request from the registered sources: the program itself (version, times,
// folders, free space, the databases with the integrity check made at start),
// the system's components (backend link, upload queue, references), the
// devices, and the latest warning and critical log lines with secrets wiped.
//
// Usage (start-up, once the databases are open):
//     auto* diagnostics = new Diagnostics(this);
//     diagnostics->checkDatabases(databases);     // or expectDatabases() and a DatabaseChecker
//     diagnostics->addComponent(new UploadQueueSource(queue, databases, diagnostics));
//     diagnostics->addDevice(registerSource);
//     const QJsonObject document = diagnostics->document();
class Diagnostics final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Diagnostics)

public:
    // Below this much free space where the databases live the program is marked.
    static constexpr qint64 LowDiskSpaceBytes = 500LL * 1024 * 1024;

    explicit Diagnostics(QObject* parent = nullptr);
    ~Diagnostics() override;

    // Sources are not owned; one that is a QObject should outlive the collector or be removed first.
    void addComponent(DiagnosticSource* source);
    void addDevice(DiagnosticSource* source);
    void remove(DiagnosticSource* source);
    QList<DiagnosticSource*> components() const { return m_components; }
    QList<DiagnosticSource*> devices() const { return m_devices; }

    // The four databases with the names the page gives them.
    static QList<QPair<QString, ThreadDb*>> databaseList(const DatabaseSet& databases);
    // Lists the databases with their file names; the check of each is "идёт" until its result is set.
    void expectDatabases(const DatabaseSet& databases);
    // expectDatabases(), then SQLite's quick integrity check of each in the calling thread
    // (it reads the whole file: at start the desk runs it in a DatabaseChecker's thread).
    void checkDatabases(const DatabaseSet& databases);

    // What a pending database's check is shown as until its result comes.
    static QString pendingCheck() { return QStringLiteral("идёт"); }

public slots:
    // The result of the check of the database named `label` ("ok" when intact).
    void setDatabaseCheck(const QString& label, const QString& result);

public:
    QDateTime startedAt() const { return m_startedAt; }

    // {"generated_at", "program", "components": [...], "devices": [...], "log": [...]}.
    QJsonObject document() const;
    QJsonObject program() const;
    // The last warning and critical lines, newest last, secrets wiped.
    static QJsonArray problemLines(const QStringList& secrets);
    // One source as JSON: name, title, enabled, state, last_error, details.
    static QJsonObject sourceJson(const DiagnosticSource* source);

    // The settings file, the data folder and the log folder this process uses.
    static QString settingsFilePath();
    static QString dataDirectory();
    static QString logDirectory();

private:
    struct DatabaseCheck
    {
        QString label;
        QString path;
        QString result;
    };

    QDateTime m_startedAt;
    QList<DiagnosticSource*> m_components;
    QList<DiagnosticSource*> m_devices;
    QList<DatabaseCheck> m_databaseChecks;
};
