#pragma once

#include "DatabaseSet.h"

#include <QObject>
#include <QString>

// SQLite's quick integrity check of the four databases, made once at start in a
// worker thread: it reads every page of the goods database (about 0.4 s with a
// hundred thousand goods), and neither the window nor the local server may wait
// for it. Each result goes out as soon as its database is done; a thread asked
// to stop ends the run before the next database.
//
// Usage:
//     diagnostics->expectDatabases(databases);
//     auto* checker = new DatabaseChecker(databases);
//     connect(checker, &DatabaseChecker::checked, diagnostics, &Diagnostics::setDatabaseCheck);
//     connect(checker, &DatabaseChecker::finished, thread, &QThread::quit, Qt::DirectConnection);
//     checker->moveToThread(thread);
//     QMetaObject::invokeMethod(checker, &DatabaseChecker::run, Qt::QueuedConnection);
class DatabaseChecker final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DatabaseChecker)

public:
    explicit DatabaseChecker(const DatabaseSet& databases, QObject* parent = nullptr);

    // "ok", or what SQLite found (or why it could not look), for one database.
    static QString quickCheck(ThreadDb* db);

public slots:
    void run();

signals:
    // `label` as the diagnostics list names the database.
    void checked(const QString& label, const QString& result);
    void finished();

private:
    DatabaseSet m_databases;
};
