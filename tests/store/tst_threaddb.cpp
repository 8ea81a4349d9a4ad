#include "LogCapture.h"
#include "TestEnvironment.h"
#include "ThreadDb.h"

#include <QMutex>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace {

// Ways of ending a lock under the wrong name; the data rows pass them as int and the test switches
// on them.
enum Misuse { ReleaseUnderOtherName, ReleaseFreeLock, CommitUnderOtherName, RollbackUnderOtherName };

// True when another thread can take and release the lock within a few seconds.
bool lockIsFree(ThreadDb* db)
{
    std::unique_ptr<QThread> probe(QThread::create([db] {
        db->lock(QStringLiteral("probe"));
        db->unlock(QStringLiteral("probe"));
    }));
    probe->start();
    if (probe->wait(5000))
        return true;
    // The probe is stuck inside lock(), so freeing the lock under the probe's name lets it finish
    // before its QThread is destroyed by the unique_ptr.
    db->unlock(QStringLiteral("probe"));
    probe->wait(5000);
    return false;
}

// Prepares the statement on this thread's connection and runs it through ThreadDb::exec, so the
// lock is taken and released around it.
bool run(ThreadDb* db, const QString& sql)
{
    QSqlQuery query = db->query(QStringLiteral("test"));
    query.prepare(sql);
    return db->exec(query, QStringLiteral("test"));
}

// Returns -1 when the count query fails or yields no row, so a failed read never looks like an
// empty table.
int rowCount(ThreadDb* db, const QString& table)
{
    QSqlQuery query = db->query(QStringLiteral("test"));
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM ") + table);
    if (!db->exec(query, QStringLiteral("test")) || !db->next(query, QStringLiteral("test"), true))
        return -1;
    return query.value(0).toInt();
}

} // namespace

// Every slot between init and cleanup runs against its own database file, so no test sees tables
// or connections left by another.
class TestThreadDb final : public QObject
{
    Q_OBJECT

private slots:
    // The ThreadDb only gets a path here; the first database() call on a thread opens that
    // thread's connection.
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        m_db.reset(new ThreadDb(QStringLiteral("QSQLITE"), m_dir->filePath(QStringLiteral("test.db"))));
    }

    // The ThreadDb goes first, while the directory holding its file still exists.
    void cleanup()
    {
        m_db.reset();
        m_dir.reset();
    }

    // The names passed to database() do not pick the connection: calls under "a" and "b" on one
    // thread share one connection, named by the thread pointer's number followed by the file path.
    void connectionIsNamedAfterThreadAndFile()
    {
        const QSqlDatabase first = m_db->database(QStringLiteral("a"));
        const QSqlDatabase second = m_db->database(QStringLiteral("b"));
        const QString expected =
            QString::number(reinterpret_cast<qintptr>(QThread::currentThread())) + m_dir->filePath("test.db");
        QVERIFY(first.isOpen());
        QCOMPARE(first.connectionName(), expected);
        QCOMPARE(second.connectionName(), expected);
        QCOMPARE(m_db->connectionNames(), QStringList{expected});
    }

    // The three semaphores order the run: gate releases all eight threads at once, opened counts
    // the threads that have a connection, and hold keeps each thread alive so its connection stays
    // registered while the main thread checks.
    void threadsArrivingTogetherGetOneConnectionEach()
    {
        constexpr int Threads = 8;
        QSemaphore gate;
        QSemaphore opened;
        QSemaphore hold;
        QMutex mutex;
        QStringList names;
        int openCount = 0;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < Threads; ++i) {
            threads.emplace_back(QThread::create([&] {
                gate.acquire();
                {
                    // The handle lives only in this scope, so it is dropped before the thread
                    // reports in and waits.
                    const QSqlDatabase db = m_db->database(QStringLiteral("together"));
                    QMutexLocker locker(&mutex);
                    names.append(db.connectionName());
                    openCount += db.isOpen() ? 1 : 0;
                }
                opened.release();
                hold.acquire();
            }));
            threads.back()->start();
        }
        gate.release(Threads);
        // Waits up to ten seconds for all eight threads to have opened; a hang fails here instead
        // of blocking.
        QVERIFY(opened.tryAcquire(Threads, 10000));
        QCOMPARE(openCount, Threads);
        // Eight names left after removing duplicates means no two threads got the same connection.
        names.removeDuplicates();
        QCOMPARE(names.size(), Threads);
        QStringList registered = m_db->connectionNames();
        registered.sort();
        names.sort();
        QCOMPARE(registered, names);

        // Lets the threads return, which should drop their connections.
        hold.release(Threads);
        for (auto& thread : threads)
            QVERIFY(thread->wait(10000));
        // A finished thread's connection is gone, so a new thread at the same address starts afresh.
        QVERIFY(m_db->connectionNames().isEmpty());
        for (const QString& name : qAsConst(names))
            QVERIFY(!QSqlDatabase::contains(name));
    }

    void durabilitySettings_data()
    {
        QTest::addColumn<QString>("pragma");
        QTest::addColumn<QString>("expected");
        QTest::newRow("write-ahead log") << "journal_mode"
                                         << "wal";
        QTest::newRow("sync on every commit") << "synchronous"
                                              << "2";
        QTest::newRow("busy timeout") << "busy_timeout"
                                      << "5000";
    }

    void durabilitySettings()
    {
        QFETCH(QString, pragma);
        QFETCH(QString, expected);
        QSqlQuery query = m_db->query(QStringLiteral("test"));
        QVERIFY(query.exec(QStringLiteral("PRAGMA %1;").arg(pragma)));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), expected);
    }

    // The main thread holds the lock as "A", so the other thread's exec as "B" has to wait until
    // "A" is unlocked.
    void execOfTwoThreadsRunsOneAfterTheOther()
    {
        LogCapture log;
        m_db->lock(QStringLiteral("A"));
        std::unique_ptr<QThread> other(QThread::create([this] {
            QSqlQuery query = m_db->query(QStringLiteral("B"));
            query.prepare(QStringLiteral("SELECT 1;"));
            m_db->exec(query, QStringLiteral("B"));
        }));
        other->start();
        // Polls until the other thread has logged its attempt to lock for B, so the checks below
        // run while it is blocked.
        QTRY_VERIFY(log.indexOf(QStringLiteral("Locking db ")) >= 0 && log.count(QStringLiteral(" for B")) > 0);
        QVERIFY(!log.contains(QStringLiteral(" locked for B")));
        m_db->unlock(QStringLiteral("A"));
        QVERIFY(other->wait(5000));

        // These log positions must rise in this order: A locks, A unlocks, and only then does B
        // get the lock.
        const int locking = log.indexOf(QStringLiteral("Locking db "));
        const int locked = log.indexOf(QStringLiteral(" locked for A"));
        const int unlocking = log.indexOf(QStringLiteral("Unlocking db "));
        const int unlocked = log.indexOf(QStringLiteral("unlocked for A"));
        const int otherLocked = log.indexOf(QStringLiteral(" locked for B"));
        QVERIFY(locking >= 0);
        QVERIFY(locking < locked);
        QVERIFY(locked < unlocking);
        QVERIFY(unlocking < unlocked);
        QVERIFY(unlocked < otherLocked);
    }

    // Each row pairs a misuse with the exact warnings it must log, in order; a wrong name on
    // commit or rollback adds a release warning on top of the commit or rollback warning.
    void misuseOfTheLockWarnsAndFreesIt_data()
    {
        QTest::addColumn<int>("misuse");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("released under another name")
            << int(ReleaseUnderOtherName) << QStringList{"Release incorrect lock! Found B , expected A"};
        QTest::newRow("released while free")
            << int(ReleaseFreeLock)
            << QStringList{"Empty lock name on unlock!", "Release incorrect lock! Found B , expected "};
        QTest::newRow("committed under another name") << int(CommitUnderOtherName)
                                                      << QStringList{"Commit with incorrect lock! Found B , expected A",
                                                                     "Release incorrect lock! Found B , expected A"};
        QTest::newRow("rolled back under another name")
            << int(RollbackUnderOtherName)
            << QStringList{"Rollback with incorrect lock! Found B , expected A",
                           "Release incorrect lock! Found B , expected A"};
    }

    // Whatever the misuse, the lock must end up free; a commit must keep the inserted row and a
    // rollback must drop it.
    void misuseOfTheLockWarnsAndFreesIt()
    {
        QFETCH(int, misuse);
        QFETCH(QStringList, warnings);
        QVERIFY(run(m_db.get(), QStringLiteral("CREATE TABLE t (x INTEGER);")));
        const QString a = QStringLiteral("A");
        const QString b = QStringLiteral("B");

        LogCapture log;
        switch (misuse) {
        case ReleaseUnderOtherName:
            m_db->lock(a);
            m_db->unlock(b);
            break;
        case ReleaseFreeLock:
            m_db->unlock(b);
            break;
        case CommitUnderOtherName:
        // Both cases open a transaction as A, insert one row without taking the lock again, and
        // then end the transaction under B.
        case RollbackUnderOtherName: {
            QVERIFY(m_db->transaction(a));
            QSqlQuery insert = m_db->query(a);
            insert.prepare(QStringLiteral("INSERT INTO t VALUES (1);"));
            QVERIFY(m_db->execNoLock(insert));
            // Commit and rollback still return true when the name is wrong; only a warning shows
            // the misuse.
            QVERIFY(misuse == CommitUnderOtherName ? m_db->commit(b) : m_db->rollback(b));
            break;
        }
        }
        QCOMPARE(log.lines(QtWarningMsg), warnings);
        // Checked from another thread, since a lock left held would block the probe.
        QVERIFY(lockIsFree(m_db.get()));
        if (misuse == CommitUnderOtherName || misuse == RollbackUnderOtherName)
            QCOMPARE(rowCount(m_db.get(), QStringLiteral("t")), misuse == CommitUnderOtherName ? 1 : 0);
    }

    // A second lock() on the thread that already holds the lock must not deadlock: it logs one
    // critical message, and unlocking in reverse order logs no warning.
    void lockTakenTwiceByOneThreadDoesNotHang()
    {
        LogCapture log;
        m_db->lock(QStringLiteral("A"));
        m_db->lock(QStringLiteral("B"));
        QCOMPARE(log.lines(QtCriticalMsg).size(), 1);
        m_db->unlock(QStringLiteral("B"));
        m_db->unlock(QStringLiteral("A"));
        QVERIFY(log.lines(QtWarningMsg).isEmpty());
        QVERIFY(lockIsFree(m_db.get()));
    }

    // A BEGIN issued directly on this thread's connection makes ThreadDb::transaction fail, since
    // SQLite does not nest BEGIN.
    void failedTransactionStartReleasesTheLock()
    {
        QSqlQuery raw(m_db->database(QStringLiteral("test")));
        QVERIFY(raw.exec(QStringLiteral("BEGIN;")));
        LogCapture log;
        QVERIFY(!m_db->transaction(QStringLiteral("T")));
        const QStringList warnings = log.lines(QtWarningMsg);
        QCOMPARE(warnings.size(), 2);
        // The failure is logged as two warnings: the error with the database name, then the name
        // of the caller.
        QVERIFY(warnings.at(0).startsWith("Start transaction failed on db: " + m_db->name() + "; error: "));
        QCOMPARE(warnings.at(1), QStringLiteral("Query name: T"));
        QVERIFY(lockIsFree(m_db.get()));
        // Ends the raw transaction so cleanup finds the connection idle.
        QVERIFY(raw.exec(QStringLiteral("ROLLBACK;")));
    }

    // Runs the failing commit with and without the caller asking for a rollback on failure.
    void failedCommitLeavesTheDatabaseAsBefore_data()
    {
        QTest::addColumn<bool>("rollbackOnFailure");
        QTest::newRow("caller asked for the rollback") << true;
        QTest::newRow("caller did not ask") << false;
    }

    // A deferred foreign key is only checked at COMMIT, so an orphan child row lets every
    // statement succeed until commit() fails.
    void failedCommitLeavesTheDatabaseAsBefore()
    {
        QFETCH(bool, rollbackOnFailure);
        ThreadDb* db = m_db.get();
        // foreign_keys is a per-connection setting in SQLite, so it is set on the connection that
        // later commits.
        QVERIFY(run(db, QStringLiteral("PRAGMA foreign_keys=ON;")));
        QVERIFY(run(db, QStringLiteral("CREATE TABLE parent (id INTEGER PRIMARY KEY);")));
        QVERIFY(run(db, QStringLiteral("CREATE TABLE child (pid INTEGER REFERENCES parent(id) "
                                       "DEFERRABLE INITIALLY DEFERRED);")));
        QVERIFY(db->transaction(QStringLiteral("T")));
        QSqlQuery orphan = db->query(QStringLiteral("T"));
        orphan.prepare(QStringLiteral("INSERT INTO child VALUES (7);"));
        QVERIFY(db->execNoLock(orphan));
        orphan.finish();

        LogCapture log;
        QVERIFY(!db->commit(QStringLiteral("T"), rollbackOnFailure));
        QVERIFY(log.indexOf(QStringLiteral("Finish transaction failed on db: ")) >= 0);
        QVERIFY(lockIsFree(db));
        // No child row is left in either data row, whether or not the caller asked for the
        // rollback.
        QCOMPARE(rowCount(db, QStringLiteral("child")), 0);
        // Nothing of the failed transaction is left open on the connection.
        QVERIFY(db->transaction(QStringLiteral("U")));
        QVERIFY(db->commit(QStringLiteral("U")));
    }

    // steps is how many first or next calls follow exec, and retries is the expected rise in
    // retryCount.
    void onlySqlErrorsAreTriedAgain_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("steps");
        QTest::addColumn<bool>("useFirst");
        QTest::addColumn<int>("retries");
        QTest::newRow("no rows, next") << "SELECT x FROM t WHERE x > 100;" << 1 << false << 0;
        QTest::newRow("no rows, first") << "SELECT x FROM t WHERE x > 100;" << 1 << true << 0;
        // Three next calls over two rows give two rows and then false; running out of rows must
        // not count as a retry.
        QTest::newRow("stepping past the last row") << "SELECT x FROM t;" << 3 << false << 0;
        // NULL breaks the NOT NULL column, so exec fails and this is the only row that counts a
        // retry.
        QTest::newRow("failing statement") << "INSERT INTO t VALUES (NULL);" << 0 << false << 1;
    }

    void onlySqlErrorsAreTriedAgain()
    {
        QFETCH(QString, sql);
        QFETCH(int, steps);
        QFETCH(bool, useFirst);
        QFETCH(int, retries);
        // NOT NULL is what makes the NULL insert fail.
        QVERIFY(run(m_db.get(), QStringLiteral("CREATE TABLE t (x INTEGER NOT NULL);")));
        QVERIFY(run(m_db.get(), QStringLiteral("INSERT INTO t VALUES (1), (2);")));
        const int before = m_db->retryCount();

        QSqlQuery query = m_db->query(QStringLiteral("test"));
        query.prepare(sql);
        const bool executed = m_db->exec(query, QStringLiteral("test"));
        QCOMPARE(executed, steps > 0);
        int rows = 0;
        for (int i = 0; i < steps; ++i) {
            const bool row = useFirst ? m_db->first(query, QStringLiteral("test"), true)
                                      : m_db->next(query, QStringLiteral("test"), true);
            rows += row ? 1 : 0;
        }
        QCOMPARE(m_db->retryCount() - before, retries);
        // Expected rows: 0 when the query matches nothing, otherwise steps minus one, e.g. qMax(0,
        // 3 - 1) = 2 for the full select and qMax(0, 0 - 1) = 0 for the failing insert.
        QCOMPARE(rows, sql.contains("> 100") ? 0 : qMax(0, steps - 1));
    }

    // After closeAll the connection is gone from both Qt's registry and ThreadDb's list.
    void closeAllUnregistersTheConnections()
    {
        const QString name = m_db->database(QStringLiteral("test")).connectionName();
        QVERIFY(QSqlDatabase::contains(name));
        m_db->closeAll();
        QVERIFY(!QSqlDatabase::contains(name));
        QVERIFY(m_db->connectionNames().isEmpty());
    }

    // The file is overwritten before this thread's first database() call, so the open finds 8192
    // bytes that are no SQLite header and fails.
    void fileThatIsNoDatabaseDoesNotOpen()
    {
        QFile file(m_db->name());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8192, 'x'));
        file.close();

        QVERIFY(!m_db->database(QStringLiteral("test")).isOpen());
        QVERIFY(!m_db->lastOpenError().isEmpty());
        // A connection that failed to open is not kept in the list.
        QVERIFY(m_db->connectionNames().isEmpty());
    }

private:
    // Declared before m_db, so if cleanup never runs the ThreadDb is still destroyed before the
    // directory.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ThreadDb> m_db;
};

TALLYRA_TEST_MAIN(TestThreadDb)
#include "tst_threaddb.moc"
