/*
 * Checks the id counters in the id_seq table of the system database: that the three generators
 * advance on their own, that an emptied table yields 0, and that two threads drawing ids at the
 * same time get every number once. init opens a full LocalStore in a temporary directory; per the
 * first test, callers that pass no database then use AppStatus's system database. cleanup closes
 * the store and clears that default.
 */
#include "AppStatus.h"
#include "DatabaseSet.h"
#include "GenerateReferencesId.h"
#include "LocalStore.h"
#include "LogCapture.h"
#include "SqlProbe.h"
#include "TestEnvironment.h"
#include "ThreadDb.h"

#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <numeric>
#include <memory>

class TestGenerateReferencesId final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        m_owner.reset(new QObject);
        QVERIFY(LocalStore::open(m_dir->path(), m_databases, m_owner.get()).ok);
    }

    void cleanup()
    {
        LocalStore::close(m_databases);
        m_owner.reset();
        m_databases = DatabaseSet();
        AppStatus::instance().setDatabaseSet(nullptr);
        m_dir.reset();
    }

    void countersAdvanceIndependently()
    {
        // The system database of AppStatus serves callers that were handed no database.
        QCOMPARE(GenerateReferencesId::getId(), 0);
        // getId reads the main counter without moving it, while generateId moves it and returns
        // the new value.
        QCOMPARE(GenerateReferencesId::generateId(), 1);
        QCOMPARE(GenerateReferencesId::getId(), 1);
        QCOMPARE(GenerateReferencesId::generateId(), 2);
        QCOMPARE(GenerateReferencesId::generateCostId(), 1);
        QCOMPARE(GenerateReferencesId::generateReturnId(), 1);
        QCOMPARE(GenerateReferencesId::generateReturnId(), 2);
        QCOMPARE(GenerateReferencesId::generateCostId(), 2);
        QCOMPARE(GenerateReferencesId::getId(), 2);
        // After two calls on each of the three generators, every column of the single row stands
        // at 2.
        QCOMPARE(SqlProbe::rows(m_databases.dbSys->name(), "SELECT * FROM id_seq;"), QStringList{"2|2|2|2"});
    }

    void emptiedCounterTableGivesZero_data()
    {
        // counter picks the call; message is a log line expected once at level, and an empty
        // message means no line is checked.
        QTest::addColumn<int>("counter");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("level");
        QTest::newRow("generateId") << 0 << "Error on generateId::SELECT: " << int(QtWarningMsg);
        QTest::newRow("generateCostId") << 1 << "" << int(QtWarningMsg);
        QTest::newRow("generateReturnId") << 2 << "generateReturnId select" << int(QtDebugMsg);
        QTest::newRow("getId") << 3 << "" << int(QtWarningMsg);
    }

    void emptiedCounterTableGivesZero()
    {
        QFETCH(int, counter);
        QFETCH(QString, message);
        QFETCH(int, level);
        ThreadDb* db = m_databases.dbSys;
        // Deleting the only row leaves the counters nowhere to read from.
        QCOMPARE(SqlProbe::rows(db->name(), "DELETE FROM id_seq;"), QStringList());
        const int retries = db->retryCount();

        LogCapture log;
        const int value = counter == 0   ? GenerateReferencesId::generateId(db)
                          : counter == 1 ? GenerateReferencesId::generateCostId(db)
                          : counter == 2 ? GenerateReferencesId::generateReturnId(db)
                                         : GenerateReferencesId::getId(db);
        // Every call returns 0 without recreating the row and without a retry of the database.
        QCOMPARE(value, 0);
        QCOMPARE(SqlProbe::value(db->name(), "SELECT COUNT(*) FROM id_seq;"), QStringLiteral("0"));
        QCOMPARE(db->retryCount(), retries);
        if (!message.isEmpty())
            QCOMPARE(log.lines(QtMsgType(level)).filter(message).size(), 1);
        // Unless the expected line is itself a warning, no warning may appear at all.
        if (level != QtWarningMsg || message.isEmpty())
            QVERIFY(log.lines(QtWarningMsg).isEmpty());
    }

    void twoThreadsGetConsecutiveDistinctNumbers()
    {
        constexpr int PerThread = 1000;
        ThreadDb* db = m_databases.dbSys;
        // Each thread writes only its own vector, which is read only after both threads are
        // joined, so no lock is needed.
        std::vector<int> numbers[2];
        std::unique_ptr<QThread> threads[2];
        for (int t = 0; t < 2; ++t) {
            threads[t].reset(QThread::create([db, &numbers, t] {
                for (int i = 0; i < PerThread; ++i)
                    numbers[t].push_back(GenerateReferencesId::generateId(db));
            }));
        }
        threads[0]->start();
        threads[1]->start();
        QVERIFY(threads[0]->wait(120000));
        QVERIFY(threads[1]->wait(120000));

        std::vector<int> all(numbers[0]);
        all.insert(all.end(), numbers[1].begin(), numbers[1].end());
        std::sort(all.begin(), all.end());
        std::vector<int> expected(2 * PerThread);
        std::iota(expected.begin(), expected.end(), 1);
        // The sorted union must be exactly 1 to 2000: no gaps and no duplicates between the two
        // threads.
        QVERIFY(all == expected);
        // Each thread's own numbers only go up.
        QVERIFY(std::is_sorted(numbers[0].begin(), numbers[0].end()));
        QVERIFY(std::is_sorted(numbers[1].begin(), numbers[1].end()));
        // The counter ends at the total drawn, 2 × 1000 = 2000.
        QCOMPARE(GenerateReferencesId::getId(db), 2 * PerThread);
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QObject> m_owner;
    DatabaseSet m_databases;
};

TALLYRA_TEST_MAIN(TestGenerateReferencesId)
#include "tst_generatereferencesid.moc"
