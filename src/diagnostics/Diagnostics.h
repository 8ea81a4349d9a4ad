#pragma once

#include "DiagnosticSource.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>

struct DatabaseSet;

// Everything the diagnostics page and the support bundle show, collected on
// request from the registered sources: the program itself (version, times,
// folders, free space, the databases with the integrity check made at start),
// the system's components (backend link, upload queue, references), the
// devices, and the latest warning and critical log lines with secrets wiped.
//
// Usage (start-up, once the databases are open):
//     auto* diagnostics = new Diagnostics(this);
//     diagnostics->checkDatabases(databases);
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

    // Runs SQLite's quick integrity check on each database and keeps the results with
    // their file names (the check is made once, at start: it reads the whole file).
    void checkDatabases(const DatabaseSet& databases);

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
