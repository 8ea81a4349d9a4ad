/*
 * Tests the recent-sales updater against the backend simulator, on real databases, using the same
 * Fixture and WorkerThread pattern as the goods tests. The static changedFrom rule that picks
 * ch_from is tested directly, and also through the query string of a real run. The other tests run
 * one update and check page numbers, rows stored in the outcomes table, LastUpdateOutcomes and the
 * log. The cases cover paging, empty and malformed lists, a list still being formed, row columns,
 * the lock held during per-row pauses and an empty session.
 */
#include "OutcomelistUpdater.h"
#include "ReferenceTestSupport.h"
#include "Settings.h"
#include "TestEnvironment.h"

#include <QDateTime>
#include <QJsonArray>
#include <QUrlQuery>

#include <memory>

using ReferenceTest::Fixture;
using ReferenceTest::WorkerThread;

namespace {
const QString ReferenceDb = QStringLiteral("reference.db");
// Seconds in a day; 60 * Day is the 5184000 cap in the expectations below.
constexpr qint64 Day = 86400;
} // namespace

// The recent-sales updater against the backend simulator, on real databases.
class TestOutcomelistUpdater final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void changedFrom_data();
    void changedFrom();
    void requestFollowsTheLastUpdate_data();
    void requestFollowsTheLastUpdate();
    void pages_data();
    void pages();
    void emptyListMeansNothingChanged();
    void listOfAnotherShapeIsAFailure();
    void waitingListIsAskedAgain();
    void storedRow_data();
    void storedRow();
    void pauseAfterEachRowKeepsTheLock();
    void emptySessionSkipsTheRun();

private:
    OutcomelistUpdater* newUpdater() const { return new OutcomelistUpdater(m_fixture->store().databases().dbRef); }
    QString value(const QString& sql) const { return m_fixture->store().value(ReferenceDb, sql); }
    int storedSales() const { return value(QStringLiteral("SELECT COUNT(*) FROM outcomes;")).toInt(); }
    static PosSettings* pos() { return Settings::instance().pos(); }

    std::unique_ptr<Fixture> m_fixture;
};

void TestOutcomelistUpdater::init()
{
    m_fixture.reset(new Fixture);
}

void TestOutcomelistUpdater::cleanup()
{
    m_fixture.reset();
}

// No earlier load gives 0, a full load. Otherwise ch_from is the last update minus a 1000 s
// overlap, but never earlier than 60 days before now, and text that is not a number falls back to
// that floor. For example, with now = 1700000000 and the last load an hour ago, ch_from is
// 1700000000 − 3600 − 1000 = 1699995400. With the last load 100 days ago it is 1700000000 −
// 5184000 − 1000 = 1694815000.
void TestOutcomelistUpdater::changedFrom_data()
{
    const qint64 now = 1700000000;
    QTest::addColumn<QString>("last");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("never loaded") << QString() << qint64(0);
    QTest::newRow("recent: 1000 s overlap") << QString::number(now - 3600) << now - 3600 - 1000;
    QTest::newRow("older than 60 days") << QString::number(now - 100 * Day) << now - 5184000 - 1000;
    QTest::newRow("exactly 60 days") << QString::number(now - 60 * Day) << now - 5184000 - 1000;
    QTest::newRow("not a number") << QStringLiteral("abc") << now - 5184000 - 1000;
}

void TestOutcomelistUpdater::changedFrom()
{
    QFETCH(QString, last);
    QFETCH(qint64, expected);
    QCOMPARE(OutcomelistUpdater::changedFrom(last, 1700000000), expected);
}

void TestOutcomelistUpdater::requestFollowsTheLastUpdate_data()
{
    QTest::addColumn<qint64>("lastAgo");
    QTest::addColumn<qint64>("expectedAgo");
    QTest::newRow("an hour ago") << qint64(3600) << qint64(3600 + 1000);
    QTest::newRow("100 days ago: 60 days back") << 100 * Day << qint64(5184000 + 1000);
}

// Within 60 days ch_from depends only on the stored value, so it is compared exactly. Beyond that
// it comes from the updater's own clock, so it is bounded by the readings taken before and after
// the run.
void TestOutcomelistUpdater::requestFollowsTheLastUpdate()
{
    QFETCH(qint64, lastAgo);
    QFETCH(qint64, expectedAgo);
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    pos()->setLastUpdateOutcomes(QString::number(before - lastAgo));
    WorkerThread worker(newUpdater());
    QVERIFY(worker.runOnce());
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    const QUrlQuery query(m_fixture->queries(QStringLiteral("outcomes")).constFirst());
    const qint64 from = query.queryItemValue(QStringLiteral("ch_from")).toLongLong();
    // The updater's clock read between the two readings of ours.
    if (lastAgo > 60 * Day)
        QVERIFY2(from >= before - expectedAgo && from <= after - expectedAgo, qPrintable(QString::number(from)));
    else
        QCOMPARE(from, before - expectedAgo);
    QCOMPARE(query.queryItemValue(QStringLiteral("view_mode")), QStringLiteral("full_view"));
}

void TestOutcomelistUpdater::pages_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("pages");
    QTest::newRow("one short page") << 20 << QStringList{"1"};
    QTest::newRow("length above the page size: next page") << 1001 << QStringList{"1", "2", "3"};
    // The last full page may end the list: the empty page after it is its end, no failure.
    QTest::newRow("two full pages") << 1000 << QStringList{"1", "2", "3"};
}

// ch_from is 0 because nothing was loaded before. The server time is offset by the count, so each
// row stores a different LastUpdateOutcomes. 1000 rows fill pages 1 and 2 exactly, and the empty
// page 3 ends the list without a critical message.
void TestOutcomelistUpdater::pages()
{
    QFETCH(int, count);
    QFETCH(QStringList, pages);
    m_fixture->references()->setCount(ReferenceRoutes::Sales, count);
    m_fixture->references()->setServerTime(1700000000 + count);
    WorkerThread worker(newUpdater());
    QVERIFY(worker.runOnce());
    QCOMPARE(m_fixture->pageNumbers(QStringLiteral("outcomes")), pages);
    QCOMPARE(QUrlQuery(m_fixture->queries(QStringLiteral("outcomes")).constFirst())
                 .queryItemValue(QStringLiteral("ch_from")),
             QStringLiteral("0"));
    QCOMPARE(storedSales(), count);
    QCOMPARE(pos()->lastUpdateOutcomes(), QString::number(1700000000 + count));
    QCOMPARE(m_fixture->log().lines(QtCriticalMsg), QStringList());
}

// Between two sales the backend has nothing newer than the last refresh: an empty
// list is that answer, not a failure, and the refresh moves on to the server's time.
void TestOutcomelistUpdater::emptyListMeansNothingChanged()
{
    pos()->setLastUpdateOutcomes(QString::number(QDateTime::currentSecsSinceEpoch() - 3600));
    m_fixture->references()->setCount(ReferenceRoutes::Sales, 0);
    m_fixture->references()->setServerTime(1700000123);
    WorkerThread worker(newUpdater());
    QVERIFY(worker.runOnce());
    QCOMPARE(m_fixture->pageNumbers(QStringLiteral("outcomes")), QStringList{"1"});
    QCOMPARE(pos()->lastUpdateOutcomes(), QStringLiteral("1700000123"));
    QCOMPARE(storedSales(), 0);
    QCOMPARE(m_fixture->log().lines(QtCriticalMsg), QStringList());
}

// A malformed first page leaves LastUpdateOutcomes as it was and logs the format error.
void TestOutcomelistUpdater::listOfAnotherShapeIsAFailure()
{
    pos()->setLastUpdateOutcomes(QString::number(QDateTime::currentSecsSinceEpoch() - 3600));
    const QString before = pos()->lastUpdateOutcomes();
    // The answer without its "outcomes" array.
    m_fixture->references()->addFailure({QStringLiteral("outcomes"), 1, ReferenceRoutes::Failure::Malformed});
    WorkerThread worker(newUpdater());
    QVERIFY(worker.runOnce());
    QCOMPARE(pos()->lastUpdateOutcomes(), before);
    QVERIFY(m_fixture->log().contains(
        QStringLiteral("Ошибка загрузки списка продаж: Неизвестный формат ответа или пустой список продаж.")));
}

// The simulator answers twice that the list is still being formed. Each time the updater waits and
// asks page 1 again, so page 1 is requested three times. The logged text names 10 seconds even
// though the pause is set to 50 ms here.
void TestOutcomelistUpdater::waitingListIsAskedAgain()
{
    m_fixture->references()->setSalesWaiting(2);
    auto* updater = newUpdater();
    updater->setWaitingPause(50);
    WorkerThread worker(updater);
    QVERIFY(worker.runOnce());
    QCOMPARE(m_fixture->pageNumbers(QStringLiteral("outcomes")), (QStringList{"1", "1", "1"}));
    QCOMPARE(m_fixture->log().count(QStringLiteral("Список продаж еще формируется, ждем дополнительные 10 секунд.")),
             2);
    QCOMPARE(storedSales(), ReferenceRoutes::DefaultSalesCount);
    QVERIFY(!pos()->lastUpdateOutcomes().isEmpty());
}

// Columns read back from one put row. The uid, given as a double above 2^32, comes back as a whole
// number. pay_summ sent as text is stored as 10. client_type comes from partner_data.legal_type_id
// and pay_status from pay_status_id. A row without payments stores "[\n]\n". The outcome column
// keeps the whole document.
void TestOutcomelistUpdater::storedRow_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("expected");
    QTest::newRow("uid as number") << QStringLiteral("uid") << QStringLiteral("1700000000123");
    QTest::newRow("sale number") << QStringLiteral("outcome_id") << QStringLiteral("9");
    QTest::newRow("sum with a fraction") << QStringLiteral("summ") << QStringLiteral("12.5");
    QTest::newRow("paid sum as text") << QStringLiteral("pay_summ") << QStringLiteral("10");
    QTest::newRow("date") << QStringLiteral("date") << QStringLiteral("1699999000");
    QTest::newRow("buyer type from partner_data") << QStringLiteral("client_type") << QStringLiteral("3");
    QTest::newRow("payment status") << QStringLiteral("pay_status") << QStringLiteral("2");
    QTest::newRow("document number") << QStringLiteral("doc_num") << QStringLiteral("A-9");
    QTest::newRow("no payments") << QStringLiteral("payments") << QStringLiteral("[\n]\n");
    QTest::newRow("session") << QStringLiteral("session") << QString::fromLatin1(ReferenceTest::Session);
    QTest::newRow("client number") << QStringLiteral("client_id") << QStringLiteral("77");
    QTest::newRow("whole document") << QStringLiteral("json_extract(outcome, '$.comment')")
                                    << QStringLiteral("Доставка");
}

void TestOutcomelistUpdater::storedRow()
{
    QFETCH(QString, column);
    QFETCH(QString, expected);
    // Zero generated sales plus the one put row leaves sale 9 as the only stored row.
    m_fixture->references()->setCount(ReferenceRoutes::Sales, 0);
    m_fixture->references()->putRow(
        ReferenceRoutes::Sales, {{QStringLiteral("id"), 9},
                                 {QStringLiteral("uid"), 1700000000123.0},
                                 {QStringLiteral("doc_num"), QStringLiteral("A-9")},
                                 {QStringLiteral("summ"), 12.5},
                                 {QStringLiteral("pay_summ"), QStringLiteral("10")},
                                 {QStringLiteral("cr_date"), 1699999000},
                                 {QStringLiteral("doc_time"), 1699999000},
                                 {QStringLiteral("pay_status_id"), 2},
                                 {QStringLiteral("partner_data"), QJsonObject{{QStringLiteral("legal_type_id"), 3}}},
                                 {QStringLiteral("comment"), QStringLiteral("Доставка")}});
    WorkerThread worker(newUpdater());
    QVERIFY(worker.runOnce());
    QCOMPARE(value(QStringLiteral("SELECT %1 FROM outcomes WHERE outcome_id = 9;").arg(column)), expected);
}

// Each insert is followed by a 200 ms pause, so 5 rows keep the insert lock for about a second. An
// update queued into the worker thread runs during a pause and is turned away, and the log shows
// the busy message before the unlock.
void TestOutcomelistUpdater::pauseAfterEachRowKeepsTheLock()
{
    Settings::instance().references()->setOutcomelistUpdateInsertSleep(200);
    m_fixture->references()->setCount(ReferenceRoutes::Sales, 5);
    auto* updater = newUpdater();
    WorkerThread worker(updater);
    updater->update();
    const LogCapture& log = m_fixture->log();
    QTRY_VERIFY(log.contains(QStringLiteral(" locked for OutcomelistUpdater::updateOutcome.insert")));
    // The pauses keep the worker's event loop running: its timer would be turned away here.
    QMetaObject::invokeMethod(updater, &OutcomelistUpdater::update, Qt::QueuedConnection);
    QTRY_VERIFY(log.contains(QStringLiteral("Обновление продаж уже выполняется")));
    // Waits for the run to end, so the unlock message is in the log before its position is read.
    QTRY_VERIFY(!updater->isRunning());
    const int busy = log.indexOf(QStringLiteral("Обновление продаж уже выполняется"));
    const int unlocked = log.indexOf(QStringLiteral(" unlocked for OutcomelistUpdater::updateOutcome.insert"));
    QVERIFY(unlocked > busy);
    QCOMPARE(storedSales(), 5);
}

// With an empty session no sales request is sent, and the skip is logged.
void TestOutcomelistUpdater::emptySessionSkipsTheRun()
{
    pos()->setLastSession(QString());
    WorkerThread worker(newUpdater());
    QVERIFY(worker.runOnce());
    QVERIFY(m_fixture->queries(QStringLiteral("outcomes")).isEmpty());
    QVERIFY(m_fixture->log().contains(QStringLiteral("Невозможно обновить справочник продаж, пустая сессия!")));
}

TALLYRA_TEST_MAIN(TestOutcomelistUpdater)
#include "tst_outcomelistupdater.moc"
