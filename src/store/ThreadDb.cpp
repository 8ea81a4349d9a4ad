/*
 * Gives each thread its own connection to one database file and serialises work with one named
 * lock. database() opens the calling thread's connection, records the thread that owns it and
 * drops it when that thread finishes; query(), exec(), first() and next() all go through it.
 * transaction() takes the lock and keeps it until commit() or rollback() releases it, so
 * statements inside a transaction use execNoLock(). A step that fails with an SQL error is retried
 * once.
 */
#include "ThreadDb.h"

#include "Log.h"

#include <QMutexLocker>
#include <QSqlError>
#include <QThread>

namespace {

// Durability: every commit reaches the disk before it returns (FULL), and the
// write-ahead log lets readers of other threads go on while one thread writes.
const QString JournalModePragma = QStringLiteral("PRAGMA journal_mode=WAL;");
const QString SynchronousPragma = QStringLiteral("PRAGMA synchronous=FULL;");

// The address of the current QThread as a number. It is distinct among running threads but may be
// reused after a thread ends.
QString threadIdentity()
{
    return QString::number(reinterpret_cast<qintptr>(QThread::currentThread()));
}

QString mismatch(const char* text, const QString& found, const QString& expected)
{
    return QString::fromUtf8(text).arg(found, expected);
}

} // namespace

ThreadDb::ThreadDb(const QString& driverType, const QString& fileName, QObject* parent)
    : QObject(parent), m_driverType(driverType), m_name(fileName), m_fileName(fileName)
{
}

// closeAll() acts only on connections whose recorded owner is the calling thread.
ThreadDb::~ThreadDb()
{
    closeAll();
}

QString ThreadDb::connectionName() const
{
    return threadIdentity() + m_fileName;
}

QStringList ThreadDb::connectionNames() const
{
    QMutexLocker locker(&m_connectionsMutex);
    return m_connectionNames;
}

QString ThreadDb::lastOpenError() const
{
    QMutexLocker locker(&m_connectionsMutex);
    return m_lastOpenError;
}

bool ThreadDb::openConnection(QSqlDatabase& db)
{
    db.setDatabaseName(m_fileName);
    // Another connection holding the file makes SQLite wait up to BusyTimeoutMs before reporting
    // the database as busy.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
    if (!db.open()) {
        // This is written under m_connectionsMutex, because database() holds that mutex while it
        // calls openConnection().
        m_lastOpenError = db.lastError().text();
        return false;
    }
    // Opening is lazy: a file that is not a database shows itself at the first statement.
    QString error;
    {
        QSqlQuery pragma(db);
        const bool ok =
            pragma.exec(JournalModePragma) && pragma.exec(SynchronousPragma) &&
            (m_cacheSizeKiB <= 0 || pragma.exec(QStringLiteral("PRAGMA cache_size=-%1;").arg(m_cacheSizeKiB)));
        if (!ok)
            error = pragma.lastError().text();
    }
    if (error.isEmpty())
        return true;
    m_lastOpenError = error;
    db.close();
    return false;
}

QSqlDatabase ThreadDb::database(const QString& name)
{
    // The connection is chosen by the calling thread alone, whatever the name.
    Q_UNUSED(name)
    const QString connection = connectionName();
    QMutexLocker locker(&m_connectionsMutex);
    // A registered connection that is closed gets one reopening attempt. The result is not
    // checked, so the caller may receive a closed connection.
    if (m_connectionNames.contains(connection)) {
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        if (!db.isOpen())
            openConnection(db);
        return db;
    }
    // A connection left registered by an earlier failed opening is reused here rather than added
    // again.
    QSqlDatabase db = QSqlDatabase::contains(connection) ? QSqlDatabase::database(connection, false)
                                                         : QSqlDatabase::addDatabase(m_driverType, connection);
    // A failed opening is not recorded, so the next call from this thread takes this path again.
    if (!openConnection(db))
        return db;
    m_connectionNames.append(connection);
    QThread* thread = QThread::currentThread();
    m_owners.insert(connection, thread);
    // A thread that ends takes its connection with it: a later thread may get the
    // same address, and with it the same connection name.
    connect(
        thread, &QThread::finished, this, [this, connection] { dropConnectionOfFinishedThread(connection); },
        Qt::DirectConnection);
    return db;
}

void ThreadDb::dropConnectionOfFinishedThread(const QString& connection)
{
    QMutexLocker locker(&m_connectionsMutex);
    // If closeAll() has already removed the connection, nothing is closed twice.
    if (!m_connectionNames.removeOne(connection))
        return;
    m_owners.remove(connection);
    {
        // This handle must be destroyed before removeDatabase(), so no copy of the connection is
        // still in use when it is removed.
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
}

bool ThreadDb::isOpen(const QString& name) const
{
    Q_UNUSED(name)
    const QString connection = connectionName();
    QMutexLocker locker(&m_connectionsMutex);
    // A connection registered with the SQL layer but absent from the list, as after a failed
    // opening, counts as not open.
    return m_connectionNames.contains(connection) && QSqlDatabase::database(connection, false).isOpen();
}

QSqlQuery ThreadDb::query(const QString& name)
{
    return QSqlQuery(database(name));
}

void ThreadDb::lock(const QString& name)
{
    const QString connection = connectionName();
    tDebug() << "Locking db " << connection << " for " << name;
    QThread* self = QThread::currentThread();
    {
        QMutexLocker locker(&m_lockMutex);
        // A second lock() by the holder returns at once and is counted, and the matching unlock()
        // lowers the count instead of releasing the lock.
        if (m_held && m_holderThread == self) {
            // Waiting here would wait forever: the holder is this very thread.
            ++m_reentered;
            tCritical() << "Повторная блокировка БД " << connection << " для " << name << ", уже заблокирована для "
                        << m_holder;
            return;
        }
        // The flag is checked in a loop, so a wake-up that finds the lock taken again by another
        // thread simply waits again.
        while (m_held)
            m_lockFree.wait(&m_lockMutex);
        m_held = true;
        m_holderThread = self;
        m_holder = name;
    }
    tDebug() << "DB " << connection << " locked for " << name;
}

void ThreadDb::unlock(const QString& name)
{
    const QString connection = connectionName();
    tDebug() << "Unlocking db " << connection << " for " << name;
    QMutexLocker locker(&m_lockMutex);
    // An unlock that matches a re-entered lock only lowers the count, and the lock stays held.
    if (m_reentered > 0 && m_holderThread == QThread::currentThread()) {
        --m_reentered;
        return;
    }
    if (m_holder.isEmpty())
        tWarning() << "Empty lock name on unlock!";
    // A name that does not match only warns, and the lock is released anyway.
    if (m_holder != name)
        tWarning() << mismatch("Release incorrect lock! Found %1 , expected %2", name, m_holder);
    m_holder.clear();
    m_held = false;
    m_holderThread = nullptr;
    // Written before the lock is handed on, so a waiter's "locked" line always follows it.
    tDebug() << "DB " << connection << " unlocked for " << name;
    // wakeOne() lets one waiter recheck m_held.
    m_lockFree.wakeOne();
}

bool ThreadDb::transaction(const QString& name)
{
    lock(name);
    {
        QMutexLocker locker(&m_lockMutex);
        if (m_holder != name)
            tWarning() << mismatch("Transaction start with incorrect lock! Found %1 , expected %2", name, m_holder);
    }
    QSqlDatabase db = database(name);
    // On success the lock stays held for the caller's execNoLock() statements until commit() or
    // rollback(). On failure it is released below.
    if (db.transaction())
        return true;
    tWarning() << "Start transaction failed on db: " << db.databaseName() << "; error: " << db.lastError().text();
    tWarning() << "Query name: " << name;
    unlock(name);
    return false;
}

bool ThreadDb::commit(const QString& name, bool rollbackOnFailure)
{
    // The flag is ignored, because a failed commit is rolled back in every case.
    Q_UNUSED(rollbackOnFailure)
    {
        QMutexLocker locker(&m_lockMutex);
        if (m_holder != name)
            tWarning() << mismatch("Commit with incorrect lock! Found %1 , expected %2", name, m_holder);
    }
    QSqlDatabase db = database(name);
    const bool ok = db.commit();
    if (!ok) {
        tWarning() << "Finish transaction failed on db: " << db.databaseName() << "; error: " << db.lastError().text();
        tWarning() << "Query name: " << name;
        db.rollback();
    }
    // The lock is released whether the commit succeeded or not.
    unlock(name);
    return ok;
}

bool ThreadDb::rollback(const QString& name)
{
    {
        QMutexLocker locker(&m_lockMutex);
        if (m_holder != name)
            tWarning() << mismatch("Rollback with incorrect lock! Found %1 , expected %2", name, m_holder);
    }
    QSqlDatabase db = database(name);
    const bool ok = db.rollback();
    if (!ok) {
        tWarning() << "Rollback transaction failed on db: " << db.databaseName()
                   << "; error: " << db.lastError().text();
        tWarning() << "Query name: " << name;
    }
    // As in commit(), the lock is released even when the rollback fails.
    unlock(name);
    return ok;
}

template <typename Step> bool ThreadDb::withRetry(QSqlQuery& query, Step step)
{
    if (step(query))
        return true;
    // The end of the rows is no error: only a real SQL error earns the second try.
    if (query.lastError().type() == QSqlError::NoError)
        return false;
    // The counter is atomic because steps run on many threads at once.
    m_retries.ref();
    QThread::msleep(RetryPauseMs);
    // The second try's result is final, and there is no third try.
    return step(query);
}

bool ThreadDb::exec(QSqlQuery& query, const QString& name)
{
    lock(name);
    // Runs the statement under the named lock that exec() holds around it.
    const bool ok = execNoLock(query);
    unlock(name);
    return ok;
}

bool ThreadDb::execNoLock(QSqlQuery& query)
{
    return withRetry(query, [](QSqlQuery& q) { return q.exec(); });
}

bool ThreadDb::first(QSqlQuery& query, const QString& name, bool withLock)
{
    // A query that was never executed, or whose execution failed, returns false without taking the
    // lock.
    if (!query.isActive())
        return false;
    if (withLock)
        lock(name);
    const bool ok = withRetry(query, [](QSqlQuery& q) { return q.first(); });
    if (withLock)
        unlock(name);
    return ok;
}

bool ThreadDb::next(QSqlQuery& query, const QString& name, bool withLock)
{
    if (!query.isActive())
        return false;
    if (withLock)
        lock(name);
    const bool ok = withRetry(query, [](QSqlQuery& q) { return q.next(); });
    if (withLock)
        unlock(name);
    return ok;
}

void ThreadDb::closeAll()
{
    QMutexLocker locker(&m_connectionsMutex);
    QThread* self = QThread::currentThread();
    // Iterates over a copy, because the loop removes entries from m_connectionNames.
    const QStringList names = m_connectionNames;
    for (const QString& connection : names) {
        // A connection of another thread is left for that thread to close.
        if (m_owners.value(connection) != self)
            continue;
        {
            // This handle is destroyed before removeDatabase(), as in
            // dropConnectionOfFinishedThread().
            QSqlDatabase db = QSqlDatabase::database(connection, false);
            if (db.isOpen())
                db.close();
        }
        QSqlDatabase::removeDatabase(connection);
        m_connectionNames.removeOne(connection);
        m_owners.remove(connection);
    }
}
