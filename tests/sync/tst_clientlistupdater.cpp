/*
 * Tests the buyer list updater end to end against the backend simulator. Each test gets a fresh
 * Fixture in init and drops it in cleanup. It builds an updater on the fixture's reference
 * database, or on a database it supplies, and runs it in a WorkerThread. It then checks the
 * simulator's request log, the stored clients rows, the last-update setting and the captured log.
 * Data-driven tests cover which fdel values remove a buyer, which failure leads to which log line,
 * and how a failed save is retried.
 */
#include "Client.h"
#include "ClientListUpdater.h"
#include "ReferenceTestSupport.h"
#include "Settings.h"
#include "TestEnvironment.h"
#include "ThreadDb.h"

#include <QDir>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

using ReferenceTest::Fixture;
using ReferenceTest::WorkerThread;
using Failure = ReferenceRoutes::Failure;

namespace {
const QString ReferenceDb = QStringLiteral("reference.db");
} // namespace

// The buyers updater against the backend simulator, on real databases.
class TestClientListUpdater final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fullRunReadsEveryPage();
    void nextRunAsksOnlyForChanges();
    void deletedBuyer_data();
    void deletedBuyer();
    void failedPageKeepsTheLastUpdate();
    void failedPageLogsItsOwnLine_data();
    void failedPageLogsItsOwnLine();
    void saveIsTriedThreeTimes_data();
    void saveIsTriedThreeTimes();
    void emptySessionSkipsTheRun();

private:
    ClientListUpdater* newUpdater(ThreadDb* db = nullptr) const
    {
        // A null db falls back to the fixture's reference database, so only the save-retry test
        // has to supply its own.
        return new ClientListUpdater(db ? db : m_fixture->store().databases().dbRef);
    }
    QString value(const QString& sql) const { return m_fixture->store().value(ReferenceDb, sql); }
    // value() returns COUNT(*) as text, hence toInt().
    int storedBuyers() const { return value(QStringLiteral("SELECT COUNT(*) FROM clients;")).toInt(); }
    static PosSettings* pos() { return Settings::instance().pos(); }

    std::unique_ptr<Fixture> m_fixture;
};

void TestClientListUpdater::init()
{
    m_fixture.reset(new Fixture);
}

void TestClientListUpdater::cleanup()
{
    m_fixture.reset();
}

void TestClientListUpdater::fullRunReadsEveryPage()
{
    // With 1001 buyers and pages of 500, the updater asks for pages 1, 2 and 3, and the last page
    // holds a single row.
    m_fixture->references()->setCount(ReferenceRoutes::Buyers, 1001);
    m_fixture->references()->setServerTime(1700000123);
    WorkerThread worker(newUpdater());
    QVERIFY(worker.runOnce());
    QCOMPARE(m_fixture->pageNumbers(QStringLiteral("clients")), (QStringList{"1", "2", "3"}));
    QCOMPARE(m_fixture->queries(QStringLiteral("clients")).constFirst(),
             QStringLiteral("page_size=500&page_num=1&search=&type=5&with_debts=1&show_archive=1&ch_from="));
    QCOMPARE(storedBuyers(), 1001);
    // The stored mark is the server time the simulator sends, kept as text.
    QCOMPARE(pos()->lastUpdateClients(), QStringLiteral("1700000123"));
    // The buyer's texts are kept in lower case for the search; the row has the account identifier.
    QCOMPARE(m_fixture->store().rows(
                 ReferenceDb, QStringLiteral("SELECT id, client_id, code, name FROM clients WHERE uid = 'p-12';")),
             QStringList{QStringLiteral("12|id77|b00012|покупатель 12")});
    QVERIFY(m_fixture->log().contains(QStringLiteral("Список клиентов сохранён в БД")));
    // The time difference belongs to the goods updater.
    QCOMPARE(pos()->serverTimeDelta(), 0);
}

void TestClientListUpdater::nextRunAsksOnlyForChanges()
{
    ReferenceRoutes* references = m_fixture->references();
    references->setCount(ReferenceRoutes::Buyers, 600);
    WorkerThread worker(newUpdater());
    QVERIFY(worker.runOnce());
    // The mark left by the first run must come back as ch_from on the second run's only request.
    const QString firstRun = pos()->lastUpdateClients();
    references->change(ReferenceRoutes::Buyers, {3});
    // Counters and the request log are cleared so the checks below see only the second run's
    // traffic.
    references->resetCounters();
    m_fixture->backend().clearRequestLog();
    QVERIFY(worker.runOnce());
    QCOMPARE(
        m_fixture->queries(QStringLiteral("clients")),
        QStringList{QStringLiteral("page_size=500&page_num=1&search=&type=5&with_debts=1&show_archive=1&ch_from=") +
                    firstRun});
    // Only buyer 3 changed, so the incremental run is served exactly one row.
    QCOMPARE(references->rowsServed(ReferenceRoutes::Buyers), 1);
    QCOMPARE(value(QStringLiteral("SELECT name FROM clients WHERE uid = 'p-3';")),
             QStringLiteral("покупатель 3 (ред. 1)"));
}

void TestClientListUpdater::deletedBuyer_data()
{
    QTest::addColumn<QJsonValue>("fdel");
    QTest::addColumn<int>("remaining");
    // Only a JSON true or the number 1 deletes the buyer; false and the string "1" leave both
    // buyers stored.
    QTest::newRow("fdel true") << QJsonValue(true) << 1;
    QTest::newRow("fdel 1") << QJsonValue(1) << 1;
    QTest::newRow("fdel false") << QJsonValue(false) << 2;
    QTest::newRow("fdel \"1\"") << QJsonValue(QStringLiteral("1")) << 2;
}

void TestClientListUpdater::deletedBuyer()
{
    QFETCH(QJsonValue, fdel);
    QFETCH(int, remaining);
    ReferenceRoutes* references = m_fixture->references();
    references->setCount(ReferenceRoutes::Buyers, 2);
    WorkerThread worker(newUpdater());
    QVERIFY(worker.runOnce());
    QJsonObject changed = references->row(ReferenceRoutes::Buyers, 2);
    changed.insert(QStringLiteral("fdel"), fdel);
    references->putRow(ReferenceRoutes::Buyers, changed);
    QVERIFY(worker.runOnce());
    QCOMPARE(storedBuyers(), remaining);
    // Buyer 1 stays in every row, so the deletion touches only the changed buyer.
    QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM clients WHERE uid = 'p-1';")), QStringLiteral("1"));
}

void TestClientListUpdater::failedPageKeepsTheLastUpdate()
{
    pos()->setLastUpdateClients(QStringLiteral("1600000000"));
    m_fixture->references()->setCount(ReferenceRoutes::Buyers, 1200);
    Failure failure;
    failure.list = QStringLiteral("clients");
    // Page 2 of three fails as malformed. Page 1's 500 buyers stay stored, page 3 is never asked
    // for, and the mark set above is kept.
    failure.page = 2;
    failure.kind = Failure::Malformed;
    m_fixture->references()->addFailure(failure);
    WorkerThread worker(newUpdater());
    QVERIFY(worker.runOnce());
    QCOMPARE(m_fixture->pageNumbers(QStringLiteral("clients")), (QStringList{"1", "2"}));
    QCOMPARE(pos()->lastUpdateClients(), QStringLiteral("1600000000"));
    QCOMPARE(storedBuyers(), 500);
    QVERIFY(m_fixture->log().contains(
        QStringLiteral("Ошибка загрузки списка клиентов: аттрибут partners должен быть массивом")));
}

void TestClientListUpdater::failedPageLogsItsOwnLine_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("logged");
    QTest::newRow("status 500") << int(Failure::Status)
                                << QStringLiteral("Ошибка загрузки списка клиентов. Error: InternalServerError, "
                                                  "status code: 500");
    QTest::newRow("not JSON") << int(Failure::NotJson)
                              << QStringLiteral("Ошибка загрузки списка клиентов: похоже, что в ответе не JSON");
    // The address follows the text directly.
    QTest::newRow("time-out") << int(Failure::Delay)
                              << QStringLiteral("Ошибка получения справочника клиентов: timeouthttp://");
    // A reply of the updater's own route: the rows are there, their total is a text.
    QTest::newRow("length as a text") << -1
                                      << QStringLiteral("Ошибка загрузки списка клиентов: аттрибут length должен "
                                                        "быть числом");
}

void TestClientListUpdater::failedPageLogsItsOwnLine()
{
    QFETCH(int, kind);
    QFETCH(QString, logged);
    pos()->setLastUpdateClients(QStringLiteral("1600000000"));
    m_fixture->references()->setCount(ReferenceRoutes::Buyers, 3);
    if (kind >= 0) {
        Failure failure;
        failure.list = QStringLiteral("clients");
        failure.kind = static_cast<Failure::Kind>(kind);
        // delayMs matters for the Delay kind: 3000 ms is well past the 300 ms request timeout set
        // below, so the request times out.
        failure.delayMs = 3000;
        m_fixture->references()->addFailure(failure);
    } else {
        // Kind -1 sets no Failure; this route for the clients path answers one row whose length is
        // a text.
        m_fixture->backend().addRoute("GET", QStringLiteral("/id77/data/clients\\.php"), [](const Sim::Request&) {
            return Sim::Reply::json({{QStringLiteral("partners"), QJsonArray{QJsonObject{{QStringLiteral("id"), 1}}}},
                                     {QStringLiteral("length"), QStringLiteral("1")},
                                     {QStringLiteral("server_time"), 1700000000}});
        });
    }
    auto* updater = newUpdater();
    updater->setRequestTimeout(300);
    WorkerThread worker(updater);
    QVERIFY(worker.runOnce());
    QVERIFY2(m_fixture->log().contains(logged), qPrintable(m_fixture->log().lines().join('\n').right(3000)));
    // No failure case stores any buyer, and the mark set above survives.
    QCOMPARE(storedBuyers(), 0);
    QCOMPARE(pos()->lastUpdateClients(), QStringLiteral("1600000000"));
}

void TestClientListUpdater::saveIsTriedThreeTimes_data()
{
    QTest::addColumn<bool>("recovers");
    QTest::newRow("the second attempt succeeds") << true;
    QTest::newRow("all three fail") << false;
}

void TestClientListUpdater::saveIsTriedThreeTimes()
{
    QFETCH(bool, recovers);
    // A database whose folder does not exist yet: starting a transaction fails until it is created.
    QTemporaryDir parent;
    const QString folder = parent.filePath(QStringLiteral("later"));
    ThreadDb db(QStringLiteral("QSQLITE"), folder + QStringLiteral("/reference.db"));
    pos()->setLastUpdateClients(QStringLiteral("1600000000"));
    m_fixture->references()->setCount(ReferenceRoutes::Buyers, 3);

    auto* updater = newUpdater(&db);
    // The recovering case pauses 3000 ms, which leaves time to create the folder and table between
    // the first and second attempt; the failing case pauses 100 ms so all three attempts end
    // quickly.
    updater->setSaveRetryPause(recovers ? 3000 : 100);
    WorkerThread worker(updater);
    // update() is called directly rather than through runOnce, because the test has to act while
    // the run is still going.
    updater->update();
    const QString retry = QStringLiteral("Ошибка при сохранении клиентов, повторим через ");
    if (recovers) {
        // Once the first retry notice is logged, the folder and the clients table are created so
        // the second attempt can start its transaction.
        QTRY_COMPARE(m_fixture->log().count(retry), 1);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(Client::init_table(&db));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!updater->isRunning(), 15000);

    const int attempts = m_fixture->log().count(QStringLiteral("Start transaction failed on db: "));
    // Recovering gives one failed start and one retry notice. Failing gives three failed starts
    // and two notices, one between each pair of attempts.
    QCOMPARE(attempts, recovers ? 1 : 3);
    QCOMPARE(m_fixture->log().count(retry), recovers ? 1 : 2);
    QCOMPARE(m_fixture->log().contains(QStringLiteral("Список клиентов сохранён в БД")), recovers);
    // Buyers that were never stored must be asked for again.
    QCOMPARE(pos()->lastUpdateClients() == QLatin1String("1600000000"), !recovers);
    // db lives on this stack frame, so the worker thread is joined before the database connections
    // are closed.
    QVERIFY(worker.quit(5000));
    db.closeAll();
}

void TestClientListUpdater::emptySessionSkipsTheRun()
{
    pos()->setLastSession(QString());
    auto* updater = newUpdater();
    // The spy is attached before the updater moves to the worker thread, and it confirms that a
    // skipped run still reports its end.
    QSignalSpy finished(updater, &ClientListUpdater::finishUpdate);
    WorkerThread worker(updater);
    QVERIFY(worker.runOnce());
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(m_fixture->queries(QStringLiteral("clients")).isEmpty());
    QVERIFY(m_fixture->log().contains(QStringLiteral("Невозможно обновить справочник клиентов, пустая сессия!")));
}

TALLYRA_TEST_MAIN(TestClientListUpdater)
#include "tst_clientlistupdater.moc"
