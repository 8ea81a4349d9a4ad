#pragma once

#include <QAtomicInt>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

class QThread;

// One local database shared by every thread of the process. The SQL layer lets
// a connection be used only by the thread that opened it, so each thread gets
// its own connection, named after the thread (the address of its QThread as a
// signed decimal) followed directly by the file path. Writers are serialised by
// one non-recursive lock taken under an operation name ("Class::method"), which
// also labels the lock's debug lines.
//
// Usage:
//     QSqlQuery q = db->query("EventQueue::count");
//     q.prepare("SELECT COUNT(*) FROM 'events_queue' WHERE uploaded = 0;");
//     if (db->exec(q, "EventQueue::count") && db->next(q, "EventQueue::count", true)) ...
//
//     if (db->transaction(name)) { db->execNoLock(q1); db->execNoLock(q2); db->commit(name); }
//
// A statement or a row step that fails with an SQL error is tried once more
// after 100 ms; a row step that simply reaches the end of the rows returns at once.
class ThreadDb final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThreadDb)

public:
    static constexpr int RetryPauseMs = 100;
    static constexpr int BusyTimeoutMs = 5000;

    ThreadDb(const QString& driverType, const QString& fileName, QObject* parent = nullptr);
    ~ThreadDb() override;

    // The page cache of each connection opened from now on, in KiB (SQLite's own
    // default is about 2 MB). It fills only as pages are read.
    void setCacheSizeKiB(int kib) { m_cacheSizeKiB = kib; }

    // The calling thread's connection, opened on first use. A connection that
    // could not be opened, or whose file is not a readable database, is returned
    // closed and is tried again on the next call.
    QSqlDatabase database(const QString& name);
    QSqlQuery query(const QString& name);
    // Whether the calling thread has an open connection; opens nothing.
    bool isOpen(const QString& name) const;

    void lock(const QString& name);
    void unlock(const QString& name);

    bool transaction(const QString& name);
    // A commit that fails is always rolled back, so the connection never keeps a
    // half-finished write transaction that would lock the file for every other
    // connection; `rollbackOnFailure` only marks the callers that rely on it.
    bool commit(const QString& name, bool rollbackOnFailure = false);
    bool rollback(const QString& name);

    bool exec(QSqlQuery& query, const QString& name);
    bool execNoLock(QSqlQuery& query);
    bool first(QSqlQuery& query, const QString& name, bool withLock);
    bool next(QSqlQuery& query, const QString& name, bool withLock);

    // Closes and unregisters the connections of the calling thread and of
    // threads that have finished; a connection of a thread that still runs is
    // left to that thread, which drops it when it finishes.
    void closeAll();

    QString name() const { return m_name; }
    QString driverType() const { return m_driverType; }

    // The connection name of the calling thread.
    QString connectionName() const;
    QStringList connectionNames() const;
    // The driver's text of the last failed opening in this process, for the start-up message.
    QString lastOpenError() const;
    // How many statements or row steps were tried a second time (support and benchmarks).
    int retryCount() const { return m_retries.loadRelaxed(); }

private:
    bool openConnection(QSqlDatabase& db);
    void dropConnectionOfFinishedThread(const QString& connectionName);
    template <typename Step> bool withRetry(QSqlQuery& query, Step step);

    const QString m_driverType;
    const QString m_name;
    const QString m_fileName;

    mutable QMutex m_connectionsMutex;
    QStringList m_connectionNames;
    QHash<QString, QThread*> m_owners;
    QString m_lastOpenError;
    int m_cacheSizeKiB = 0;

    // The named lock: a flag under a mutex, so that a release without a holder
    // only warns and a thread that takes the lock it already holds is caught.
    mutable QMutex m_lockMutex;
    QWaitCondition m_lockFree;
    bool m_held = false;
    QThread* m_holderThread = nullptr;
    int m_reentered = 0;
    QString m_holder;

    QAtomicInt m_retries;
};
