/*
 * Tests the goods updater end to end against the backend simulator, on real databases owned by a
 * Fixture that is rebuilt for every test. Each test sets up the simulator's goods list: its count,
 * extra rows, failures and delays. It then hands a new updater to a WorkerThread, runs it and
 * checks the request query strings, the page numbers, the stored rows, LastUpdateGoods and the
 * captured log. The search helper builds a LIKE query over the stored lower-case columns, so tests
 * can check which goods a search finds. LockGate hooks the Qt message handler to pause the updater
 * inside its first page's transaction, so a concurrent search can be seen waiting for the database
 * lock.
 */
#include "GoodsHandler.h"
#include "GoodsUpdater.h"
#include "ReferenceTestSupport.h"
#include "Settings.h"
#include "TestEnvironment.h"
#include "ThreadDb.h"

#include <QAtomicInt>
#include <QJsonArray>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>

#include <memory>

using ReferenceTest::Fixture;
using ReferenceTest::WorkerThread;
using Failure = ReferenceRoutes::Failure;

namespace {

// File name under which the fixture's store reads the goods database with plain SQL.
const QString GoodsDb = QStringLiteral("goods.db");
// Backend route of the goods list; secondUpdateDuringARunOnlyLogs delays the simulator's answers
// on it.
const QString GoodsPath = QStringLiteral("/id77/dktapp/off/cache/goods");
// Operation name the search passes to ThreadDb; LockGate and searchWaitsForThePageBeingWritten
// find the search's lock messages in the log by this name.
const QString SearchOperation = QStringLiteral("GoodsSearch");

// Builds one goods row as the simulator serves it: the extra members are copied first, then id and
// name are inserted, so they replace any id or name given in more.
QJsonObject good(int id, const QString& name, const QJsonObject& more = QJsonObject())
{
    QJsonObject result = more;
    result.insert(QStringLiteral("id"), id);
    result.insert(QStringLiteral("name"), name);
    return result;
}

// Holds the goods updater inside a page's transaction (right after it took the
// lock) until the search on the main thread has asked for the lock too.
class LockGate final
{
public:
    // Only one gate can be active at a time, because the handler reaches it through the single
    // static s_gate.
    LockGate()
    {
        s_gate = this;
        m_previous = qInstallMessageHandler(&LockGate::handler);
    }
    // The previous handler is put back before s_gate is cleared, so a message logged in between
    // still finds a gate or goes straight to the old handler.
    ~LockGate()
    {
        qInstallMessageHandler(m_previous);
        s_gate = nullptr;
    }
    Q_DISABLE_COPY_MOVE(LockGate)

    bool updaterHoldsLock() const { return m_holding.loadAcquire() == 1; }

private:
    // Runs on whichever thread logs. Every message is forwarded first, so the fixture's log
    // capture still records it. The first insert-lock message of the updater pauses that thread
    // while it holds the lock. The search's "Locking db ... GoodsSearch" message, logged on the
    // main thread, lets it go.
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        LockGate* gate = s_gate;
        if (!gate)
            return;
        if (gate->m_previous)
            gate->m_previous(type, context, message);
        // testAndSetOrdered swaps m_armed from 1 to 0 only once, so only the first page's lock is
        // held back and later pages run freely.
        if (message.contains(QStringLiteral(" locked for GoodsUpdater::updateGood.insert")) &&
            gate->m_armed.testAndSetOrdered(1, 0)) {
            gate->m_holding.storeRelease(1);
            // Blocks the updater thread while it holds the lock, for at most 10 seconds, so a
            // search that never asks cannot hang the run forever.
            gate->m_searchAsked.tryAcquire(1, 10000);
        } else if (message.startsWith(QStringLiteral("Locking db ")) && message.endsWith(SearchOperation)) {
            // A semaphore counts releases, so a search that asks before the updater reaches
            // tryAcquire still lets it through at once.
            gate->m_searchAsked.release();
        }
    }

    static LockGate* s_gate;
    QtMessageHandler m_previous = nullptr;
    // 1 until the first insert lock is seen, then 0 for the rest of the gate's life.
    QAtomicInt m_armed = 1;
    // Set with release ordering on the updater thread and read with acquire ordering on the test
    // thread once the updater is paused holding the lock.
    QAtomicInt m_holding = 0;
    QSemaphore m_searchAsked;
};

LockGate* LockGate::s_gate = nullptr;

} // namespace

// The goods updater against the backend simulator, on real databases.
class TestGoodsUpdater final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lengthZeroEndsAfterTheFirstPage();
    void serverTimeBeyond32Bits();
    void pagesFollowTheLength_data();
    void pagesFollowTheLength();
    void failedPageKeepsTheLastUpdate_data();
    void failedPageKeepsTheLastUpdate();
    void nextRunAsksOnlyForChanges();
    void storedColumns_data();
    void storedColumns();
    void emptyBarcodeIsSkippedWithOneWarning();
    void deletedGoodIsRemoved();
    void emptySessionSkipsTheRun();
    void forcedRunTakesPlaceInTheWorkerThread();
    void secondUpdateDuringARunOnlyLogs_data();
    void secondUpdateDuringARunOnlyLogs();
    void stopInTheMiddleOfAPage_data();
    void stopInTheMiddleOfAPage();
    void searchFindsStoredGoods_data();
    void searchFindsStoredGoods();
    void searchWaitsForThePageBeingWritten();

private:
    // Every updater is built on the fixture's goods ThreadDb, the same connection object the
    // search helper uses.
    GoodsUpdater* newUpdater() const { return new GoodsUpdater(m_fixture->store().databases().dbGoods); }
    QString value(const QString& sql) const { return m_fixture->store().value(GoodsDb, sql); }
    // Counts every row of the goods table, whatever its client_id.
    int storedGoods() const { return value(QStringLiteral("SELECT COUNT(*) FROM goods;")).toInt(); }
    // good_id of the goods a search finds, compared as the offline goods search compares them.
    QList<int> search(const QString& text, const QString& tags, bool* ok = nullptr) const;
    static PosSettings* pos() { return Settings::instance().pos(); }

    std::unique_ptr<Fixture> m_fixture;
};

void TestGoodsUpdater::init()
{
    // Built before every test and destroyed in cleanup, so each test starts from a Fixture of its
    // own.
    m_fixture.reset(new Fixture);
    // Reset for every test because pagesFollowTheLength changes it. The other tests assume 500:
    // for example, 1200 goods make pages 1 to 3, and a failed page 2 leaves exactly 500 stored.
    Settings::instance().references()->setGoodsUpdatePageSize(500);
}

void TestGoodsUpdater::cleanup()
{
    m_fixture.reset();
}

// Every condition is joined with AND, and values are bound rather than pasted into the SQL, so a
// tag like "o'key" needs no quoting. The text is cleaned by GoodsHandler::searchText and split on
// spaces, and each word must occur somewhere in the lower-case name. For example, "молочник
// весёлый" yields two LIKE '%word%' terms and matches whatever the word order. A barcode must
// match a whole bar-delimited entry, while an article may match any part.
QList<int> TestGoodsUpdater::search(const QString& text, const QString& tags, bool* ok) const
{
    QStringList conditions{QStringLiteral("client_id = :client_id")};
    QList<QPair<QString, QString>> values{
        {QStringLiteral(":client_id"), QString::fromLatin1(ReferenceTest::ClientNumber)}};
    // A null text adds no text condition. An empty, non-null text gets " 1=1 " in place of the
    // name words, which makes the whole text condition true.
    if (!text.isNull()) {
        const QString cleaned = GoodsHandler::searchText(text);
        QString names = QStringLiteral(" 1=1 ");
        if (!cleaned.isEmpty()) {
            QStringList words;
            const QStringList parts = cleaned.split(QLatin1Char(' '));
            for (int i = 0; i < parts.size(); ++i) {
                words.append(QStringLiteral("good_name_lower LIKE :word%1").arg(i));
                values.append({QStringLiteral(":word%1").arg(i), QLatin1Char('%') + parts.at(i) + QLatin1Char('%')});
            }
            names = QStringLiteral(" (") + words.join(QStringLiteral(" AND ")) + QStringLiteral(") ");
        }
        conditions.append(QStringLiteral("(") + names +
                          QStringLiteral("OR barcode_lower LIKE :barcode OR article_lower LIKE :article)"));
        // Bars on both sides mean only a whole stored barcode matches: "46012345" is not found
        // inside "|4601234567890|".
        values.append({QStringLiteral(":barcode"), QStringLiteral("%|") + cleaned + QStringLiteral("|%")});
        values.append({QStringLiteral(":article"), QLatin1Char('%') + cleaned + QLatin1Char('%')});
    }
    if (!tags.isEmpty()) {
        QStringList tagConditions;
        // Several tags arrive joined by this separator. Each one must appear whole between bars,
        // and all of them must be present, so "молоч" finds nothing.
        const QStringList list = tags.split(QStringLiteral("$%^|],"));
        for (int i = 0; i < list.size(); ++i) {
            tagConditions.append(QStringLiteral("tags LIKE :tag%1").arg(i));
            values.append({QStringLiteral(":tag%1").arg(i), QStringLiteral("%|") + list.at(i) + QStringLiteral("|%")});
        }
        conditions.append(QStringLiteral("(") + tagConditions.join(QStringLiteral(" AND ")) + QStringLiteral(")"));
    }

    ThreadDb* db = m_fixture->store().databases().dbGoods;
    // The query is taken under SearchOperation, the name whose lock and unlock messages the
    // lock-order test reads in the log.
    QSqlQuery query = db->query(SearchOperation);
    query.prepare(QStringLiteral("SELECT good_id FROM goods WHERE ") + conditions.join(QStringLiteral(" AND ")) +
                  QStringLiteral(" ORDER BY good_id;"));
    for (const auto& value : values)
        query.bindValue(value.first, value.second);
    // ok reports only whether the query ran; an empty list with ok true means nothing matched.
    const bool executed = db->exec(query, SearchOperation);
    if (ok)
        *ok = executed;
    QList<int> ids;
    while (executed && db->next(query, SearchOperation, true))
        ids.append(query.value(0).toInt());
    return ids;
}

// With zero goods the first page ends the list, so only page 1 is asked for. The server time of
// that answer becomes LastUpdateGoods and is logged.
void TestGoodsUpdater::lengthZeroEndsAfterTheFirstPage()
{
    m_fixture->references()->setCount(ReferenceRoutes::Goods, 0);
    m_fixture->references()->setServerTime(1700000000);
    WorkerThread worker(newUpdater());
    QVERIFY(worker.runOnce());
    QCOMPARE(m_fixture->pageNumbers(QStringLiteral("goods")), QStringList{QStringLiteral("1")});
    QCOMPARE(pos()->lastUpdateGoods(), QStringLiteral("1700000000"));
    // The delta is the local clock minus the server time: far in the past here.
    QVERIFY(pos()->serverTimeDelta() > 0);
    QVERIFY(m_fixture->log().contains(QStringLiteral("Справочники не загружались")));
    QVERIFY(m_fixture->log().contains(QStringLiteral("Set LastUpdateGoods:1700000000")));
}

// 4102444800 is above 2147483647, the largest 32-bit signed value, so the exact string comparison
// fails unless the time is carried as a 64-bit number all the way.
void TestGoodsUpdater::serverTimeBeyond32Bits()
{
    // 1 January 2100: beyond 2038 the backend's time no longer fits 32 bits.
    constexpr qint64 Later = 4102444800;
    m_fixture->references()->setCount(ReferenceRoutes::Goods, 0);
    m_fixture->references()->setServerTime(Later);
    WorkerThread worker(newUpdater());
    QVERIFY(worker.runOnce());
    QCOMPARE(pos()->lastUpdateGoods(), QString::number(Later));
}

// The page count is ceil(count / pageSize): 7 by 3 is 2.33, which gives 3 pages. 1000 by 500 is
// exactly 2, with no empty page asked for after it.
void TestGoodsUpdater::pagesFollowTheLength_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("pageSize");
    QTest::addColumn<QStringList>("pages");
    QTest::newRow("1001 by 500: ceil(2.002) = 3") << 1001 << 500 << QStringList{"1", "2", "3"};
    QTest::newRow("1000 by 500") << 1000 << 500 << QStringList{"1", "2"};
    QTest::newRow("one good") << 1 << 500 << QStringList{"1"};
    QTest::newRow("7 by 3") << 7 << 3 << QStringList{"1", "2", "3"};
}

// Apart from the pages and the stored count, the first request of a never-updated till carries the
// page size, page 1 and no ch_from.
void TestGoodsUpdater::pagesFollowTheLength()
{
    QFETCH(int, count);
    QFETCH(int, pageSize);
    QFETCH(QStringList, pages);
    Settings::instance().references()->setGoodsUpdatePageSize(pageSize);
    m_fixture->references()->setCount(ReferenceRoutes::Goods, count);
    WorkerThread worker(newUpdater());
    QVERIFY(worker.runOnce());
    QCOMPARE(m_fixture->pageNumbers(QStringLiteral("goods")), pages);
    QCOMPARE(storedGoods(), count);
    QVERIFY(!pos()->lastUpdateGoods().isEmpty());
    const QString query = m_fixture->queries(QStringLiteral("goods")).constFirst();
    QCOMPARE(query, QStringLiteral("page_size=%1&page_num=1&pos_id=3&return_suggestions=true").arg(pageSize));
}

void TestGoodsUpdater::failedPageKeepsTheLastUpdate_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("logged");
    QTest::newRow("status 500") << int(Failure::Status)
                                << QStringLiteral("Ошибка загрузки справочника товаров. Error: InternalServerError, "
                                                  "status code: 500");
    QTest::newRow("not JSON") << int(Failure::NotJson)
                              << QStringLiteral("Ошибка загрузки справочника товаров: похоже, что в ответе не JSON");
    QTest::newRow("no goods array") << int(Failure::Malformed) << QStringLiteral("аттрибут goods должен быть массивом");
    QTest::newRow("connection dropped") << int(Failure::Drop)
                                        << QStringLiteral("Ошибка загрузки справочника товаров. Error: ");
    QTest::newRow("time-out") << int(Failure::Delay) << QStringLiteral("Ошибка получения справочника товаров: timeout");
    // A trigger refuses one good of page 2: that page is rolled back, page 1 stays.
    QTest::newRow("row write refused") << -1 << QStringLiteral("Good700DB insert error");
}

// 1200 goods make three pages, and page 2 fails in each of several ways. Page 1's 500 goods stay
// committed and page 3 is never asked for. LastUpdateGoods keeps its earlier value 1600000000, so
// the next run starts from it again. In the trigger case good 700 lies on page 2 (goods 501 to
// 1000), and MAX(good_id) = 500 shows the page was rolled back as a whole.
void TestGoodsUpdater::failedPageKeepsTheLastUpdate()
{
    QFETCH(int, kind);
    QFETCH(QString, logged);
    pos()->setLastUpdateGoods(QStringLiteral("1600000000"));
    m_fixture->references()->setCount(ReferenceRoutes::Goods, 1200);
    if (kind >= 0) {
        Failure failure;
        failure.list = QStringLiteral("goods");
        failure.page = 2;
        failure.kind = static_cast<Failure::Kind>(kind);
        // Used only by the Delay kind: 3000 ms against the 300 ms request timeout set below makes
        // that page time out.
        failure.delayMs = 3000;
        m_fixture->references()->addFailure(failure);
    } else {
        // A CREATE TRIGGER statement returns no rows, so an empty list means it went through.
        QVERIFY(m_fixture->store()
                    .rows(GoodsDb, QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON goods WHEN NEW.good_id = 700 "
                                                  "BEGIN SELECT RAISE(ABORT, 'refused'); END;"))
                    .isEmpty());
    }
    auto* updater = newUpdater();
    updater->setRequestTimeout(300);
    WorkerThread worker(updater);
    QVERIFY(worker.runOnce());

    // A dropped connection is asked again once by the network layer itself; page 3 never is.
    QStringList pages = m_fixture->pageNumbers(QStringLiteral("goods"));
    // The dropped connection makes page 2 show up twice in the request log; duplicates are removed
    // before comparing.
    pages.removeDuplicates();
    QCOMPARE(pages, (QStringList{"1", "2"}));
    QCOMPARE(pos()->lastUpdateGoods(), QStringLiteral("1600000000"));
    QCOMPARE(storedGoods(), 500);
    QCOMPARE(value(QStringLiteral("SELECT MAX(good_id) FROM goods;")), QStringLiteral("500"));
    // On failure, the last 3000 characters of the log are printed to show what was logged instead.
    QVERIFY2(m_fixture->log().contains(logged), qPrintable(m_fixture->log().lines().join('\n').right(3000)));
    QVERIFY(!m_fixture->log().contains(QStringLiteral("Set LastUpdateGoods:")));
}

// The second run sends ch_from set to the first run's server time and receives only the changed
// rows: 2 changed, 2 removed and 1 new, which is 5 rows served. The table then holds 1200 − 2 + 1
// = 1199 goods. The changed good 600 carries the edit suffix and the new good 5000 its name.
void TestGoodsUpdater::nextRunAsksOnlyForChanges()
{
    ReferenceRoutes* references = m_fixture->references();
    references->setCount(ReferenceRoutes::Goods, 1200);
    WorkerThread worker(newUpdater());
    QVERIFY(worker.runOnce());
    const QString firstRun = pos()->lastUpdateGoods();
    QVERIFY(!firstRun.isEmpty());
    QCOMPARE(storedGoods(), 1200);

    references->change(ReferenceRoutes::Goods, {5, 600});
    references->remove(ReferenceRoutes::Goods, {7, 1100});
    references->putRow(ReferenceRoutes::Goods, good(5000, QStringLiteral("Новинка")));
    // Counters and the request log are cleared so that rowsServed and queries describe the second
    // run alone.
    references->resetCounters();
    m_fixture->backend().clearRequestLog();
    QVERIFY(worker.runOnce());

    QCOMPARE(m_fixture->queries(QStringLiteral("goods")),
             QStringList{
                 QStringLiteral("page_size=500&ch_from=%1&page_num=1&pos_id=3&return_suggestions=true").arg(firstRun)});
    QCOMPARE(references->rowsServed(ReferenceRoutes::Goods), 5);
    QCOMPARE(storedGoods(), 1199);
    QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM goods WHERE good_id IN (7, 1100);")), QStringLiteral("0"));
    QVERIFY(
        value(QStringLiteral("SELECT good_name FROM goods WHERE good_id = 600;")).endsWith(QStringLiteral("(ред. 1)")));
    QCOMPARE(value(QStringLiteral("SELECT good_name FROM goods WHERE good_id = 5000;")), QStringLiteral("Новинка"));
    QVERIFY(
        m_fixture->log().contains(QStringLiteral("Дата последнего обновления справочников клиента 77: ") + firstRun));
}

// Each row puts one good and names an SQL expression read back from its stored row. Barcodes are
// lower-cased with everything but letters and digits dropped: "46-01 23" and ["AB 1", ""] give
// "|460123|ab1|", and the empty entry is skipped. Names lose spaces and punctuation, so "3,2%"
// becomes "32". avial 2.5 is stored in thousandths as 2500. Only JSON true counts as a true flag:
// the number 1 and the text "1" are stored as 0.
void TestGoodsUpdater::storedColumns_data()
{
    QTest::addColumn<QJsonObject>("stored");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("expected");
    const QJsonObject barcodes = good(1, QStringLiteral("Тест"),
                                      {{QStringLiteral("barcode"), QStringLiteral("46-01 23")},
                                       {QStringLiteral("barcodes"), QJsonArray{QStringLiteral("AB 1"), QString("")}},
                                       {QStringLiteral("tags"), QJsonArray{QStringLiteral("a"), QStringLiteral("b")}}});
    QTest::newRow("barcodes between bars")
        << barcodes << QStringLiteral("barcode_lower") << QStringLiteral("|460123|ab1|");
    QTest::newRow("tags between bars") << barcodes << QStringLiteral("tags") << QStringLiteral("|a|b|");
    QTest::newRow("barcode as received") << barcodes << QStringLiteral("barcode") << QStringLiteral("46-01 23");
    QTest::newRow("Cyrillic name") << good(1, QStringLiteral("Молоко «Весёлый Молочник» 3,2%"))
                                   << QStringLiteral("good_name_lower") << QStringLiteral("молоковесёлыймолочник32");
    QTest::newRow("article") << good(1, QStringLiteral("x"), {{QStringLiteral("article"), QStringLiteral("NG/95-Б")}})
                             << QStringLiteral("article_lower") << QStringLiteral("ng95б");
    QTest::newRow("no tags: null member added")
        << good(1, QStringLiteral("x")) << QStringLiteral("json_type(good, '$.tags')") << QStringLiteral("null");
    // With no tags array the tags column holds a single bar, and the stored JSON gains a null tags
    // member.
    QTest::newRow("no tags: one bar") << good(1, QStringLiteral("x")) << QStringLiteral("tags") << QStringLiteral("|");
    QTest::newRow("null barcode") << good(1, QStringLiteral("x"), {{QStringLiteral("barcode"), QJsonValue::Null}})
                                  << QStringLiteral("barcode IS NULL") << QStringLiteral("1");
    QTest::newRow("missing barcode") << good(1, QStringLiteral("x")) << QStringLiteral("barcode = ''")
                                     << QStringLiteral("1");
    QTest::newRow("only barcodes") << good(1, QStringLiteral("x"), {{QStringLiteral("barcodes"), QJsonArray{"29-1"}}})
                                   << QStringLiteral("barcode_lower") << QStringLiteral("|291|");
    QTest::newRow("stock in thousandths") << good(1, QStringLiteral("x"), {{QStringLiteral("avial"), 2.5}})
                                          << QStringLiteral("avial") << QStringLiteral("2500");
    QTest::newRow("favourite true") << good(1, QStringLiteral("x"), {{QStringLiteral("is_favourite"), true}})
                                    << QStringLiteral("is_favourite") << QStringLiteral("1");
    QTest::newRow("favourite 1 is no truth") << good(1, QStringLiteral("x"), {{QStringLiteral("is_favourite"), 1}})
                                             << QStringLiteral("is_favourite") << QStringLiteral("0");
    QTest::newRow("marking group") << good(1, QStringLiteral("x"),
                                           {{QStringLiteral("marked_group_id"), QStringLiteral("keg_beer")}})
                                   << QStringLiteral("marking_group") << QStringLiteral("keg_beer");
    QTest::newRow("alcohol as text is 0")
        << good(1, QStringLiteral("x"), {{QStringLiteral("is_alcohol"), QStringLiteral("1")}})
        << QStringLiteral("is_alcohol") << QStringLiteral("0");
    QTest::newRow("client number") << good(1, QStringLiteral("x")) << QStringLiteral("client_id")
                                   << QStringLiteral("77");
    QTest::newRow("session empty") << good(1, QStringLiteral("x")) << QStringLiteral("session = ''")
                                   << QStringLiteral("1");
    // The good column holds the JSON indented, starting with a brace, a newline and four spaces.
    QTest::newRow("indented JSON") << good(1, QStringLiteral("x")) << QStringLiteral("substr(good, 1, 6)")
                                   << QStringLiteral("{\n    ");
}

// Zero generated goods plus one put row leaves good_id 1 as the only stored good, the one under
// test.
void TestGoodsUpdater::storedColumns()
{
    QFETCH(QJsonObject, stored);
    QFETCH(QString, column);
    QFETCH(QString, expected);
    m_fixture->references()->setCount(ReferenceRoutes::Goods, 0);
    m_fixture->references()->putRow(ReferenceRoutes::Goods, stored);
    WorkerThread worker(newUpdater());
    QVERIFY(worker.runOnce());
    QCOMPARE(value(QStringLiteral("SELECT %1 FROM goods WHERE good_id = 1;").arg(column)), expected);
}

// The empty entry in barcodes produces exactly one warning, which carries the whole list in
// compact JSON.
void TestGoodsUpdater::emptyBarcodeIsSkippedWithOneWarning()
{
    m_fixture->references()->setCount(ReferenceRoutes::Goods, 0);
    m_fixture->references()->putRow(ReferenceRoutes::Goods,
                                    good(1, QStringLiteral("x"),
                                         {{QStringLiteral("barcode"), QStringLiteral("46-01 23")},
                                          {QStringLiteral("barcodes"), QJsonArray{"AB 1", ""}}}));
    WorkerThread worker(newUpdater());
    QVERIFY(worker.runOnce());
    const QStringList warnings = m_fixture->log().lines(QtWarningMsg).filter(QStringLiteral("Empty barcode"));
    QCOMPARE(warnings, QStringList{QStringLiteral("Empty barcode in barcodes list:[\"AB 1\",\"\"]")});
}

// A row served with fdel true deletes good 2 on the next run and leaves goods 1 and 3.
void TestGoodsUpdater::deletedGoodIsRemoved()
{
    ReferenceRoutes* references = m_fixture->references();
    references->setCount(ReferenceRoutes::Goods, 3);
    WorkerThread worker(newUpdater());
    QVERIFY(worker.runOnce());
    QCOMPARE(storedGoods(), 3);
    references->putRow(ReferenceRoutes::Goods, {{QStringLiteral("id"), 2}, {QStringLiteral("fdel"), true}});
    QVERIFY(worker.runOnce());
    QCOMPARE(m_fixture->store().rows(GoodsDb, QStringLiteral("SELECT good_id FROM goods ORDER BY good_id;")),
             (QStringList{"1", "3"}));
}

// With an empty session, startUpdate and finishUpdate still fire once each, but no goods request
// is sent.
void TestGoodsUpdater::emptySessionSkipsTheRun()
{
    pos()->setLastSession(QString());
    auto* updater = newUpdater();
    QSignalSpy started(updater, &GoodsUpdater::startUpdate);
    QSignalSpy finished(updater, &GoodsUpdater::finishUpdate);
    WorkerThread worker(updater);
    QVERIFY(worker.runOnce());
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(started.count(), 1);
    QVERIFY(m_fixture->queries(QStringLiteral("goods")).isEmpty());
    QVERIFY(m_fixture->log().contains(QStringLiteral("Невозможно обновить справочник товаров, пустая сессия!")));
}

// The lambda runs directly in the emitting thread, so runThread records the thread that emitted
// startUpdate.
void TestGoodsUpdater::forcedRunTakesPlaceInTheWorkerThread()
{
    auto* updater = newUpdater();
    QThread* runThread = nullptr;
    connect(
        updater, &GoodsUpdater::startUpdate, this, [&runThread] { runThread = QThread::currentThread(); },
        Qt::DirectConnection);
    WorkerThread worker(updater);
    QVERIFY(worker.runOnce());
    QCOMPARE(runThread, worker.thread());
    // The worker thread's own connection wrote the goods.
    QVERIFY(m_fixture->log().contains(QStringLiteral(" locked for GoodsUpdater::updateGood.insert")));
    QCOMPARE(storedGoods(), ReferenceRoutes::DefaultGoodsCount);
}

void TestGoodsUpdater::secondUpdateDuringARunOnlyLogs_data()
{
    QTest::addColumn<bool>("fromWorkerThread");
    QTest::newRow("forced, from the main thread") << false;
    QTest::newRow("timer, queued into the worker thread") << true;
}

// The 700 ms delay keeps the first request open. A second update(), called from the main thread or
// queued into the worker thread, logs "уже выполняется" once and sends no request. Both calls log
// the start message, so that message is counted twice.
void TestGoodsUpdater::secondUpdateDuringARunOnlyLogs()
{
    QFETCH(bool, fromWorkerThread);
    m_fixture->backend().setPathDelay(GoodsPath, 700);
    auto* updater = newUpdater();
    QSignalSpy finished(updater, &GoodsUpdater::finishUpdate);
    WorkerThread worker(updater);
    updater->update();
    // Waits until the first request has reached the simulator, so the run is surely in progress.
    QTRY_COMPARE(m_fixture->queries(QStringLiteral("goods")).size(), 1);
    if (fromWorkerThread)
        QMetaObject::invokeMethod(updater, &GoodsUpdater::update, Qt::QueuedConnection);
    else
        updater->update();
    QTRY_COMPARE(m_fixture->log().count(QStringLiteral("Обновление справочников товаров уже выполняется")), 1);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(m_fixture->queries(QStringLiteral("goods")).size(), 1);
    QCOMPARE(m_fixture->log().count(QStringLiteral("Запускаю обновление справочников товаров")), 2);
}

void TestGoodsUpdater::stopInTheMiddleOfAPage_data()
{
    QTest::addColumn<bool>("quitThread");
    QTest::newRow("the thread quits") << true;
    QTest::newRow("stop()") << false;
}

// Page 2 is delayed for 60 s. Once page 1 is stored, the run is cut short either by quitting the
// worker thread or by stop(). Either way the 500 goods of page 1 stay, LastUpdateGoods stays empty
// and the interruption is logged. After stop(), calling update() again adds no third request by
// the time it returns.
void TestGoodsUpdater::stopInTheMiddleOfAPage()
{
    QFETCH(bool, quitThread);
    m_fixture->references()->setCount(ReferenceRoutes::Goods, 1200);
    Failure slowPage;
    slowPage.list = QStringLiteral("goods");
    slowPage.page = 2;
    slowPage.kind = Failure::Delay;
    slowPage.delayMs = 60000;
    m_fixture->references()->addFailure(slowPage);
    auto* updater = newUpdater();
    QSignalSpy finished(updater, &GoodsUpdater::finishUpdate);
    WorkerThread worker(updater);
    updater->update();
    // Two requests mean page 1 is done and page 2 is hanging.
    QTRY_COMPARE(m_fixture->queries(QStringLiteral("goods")).size(), 2);

    if (quitThread) {
        QVERIFY(worker.quit(5000));
    } else {
        updater->stop();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
        updater->update();
        QCOMPARE(m_fixture->queries(QStringLiteral("goods")).size(), 2);
    }
    QCOMPARE(storedGoods(), 500);
    QVERIFY(pos()->lastUpdateGoods().isEmpty());
    QVERIFY(m_fixture->log().contains(QStringLiteral("Обновление справочника товаров прервано")));
}

// Data rows for four stored goods. Two words found in any order match goods 1 and 2. "460123"
// matches "46-01 23" stored without its dash. Part of a barcode or part of a tag finds nothing.
// Several tags must all be present.
void TestGoodsUpdater::searchFindsStoredGoods_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tags");
    QTest::addColumn<QList<int>>("found");
    QTest::newRow("Cyrillic name") << QStringLiteral("молоко") << QString() << QList<int>{1};
    QTest::newRow("Cyrillic name, upper case") << QStringLiteral("МОЛОКО") << QString() << QList<int>{1};
    QTest::newRow("two words, each anywhere") << QStringLiteral("молочник весёлый") << QString() << QList<int>{1, 2};
    QTest::newRow("accented Latin") << QStringLiteral("Nescafé") << QString() << QList<int>{3};
    QTest::newRow("barcode") << QStringLiteral("4601234567890") << QString() << QList<int>{1};
    QTest::newRow("barcode stored without its dash") << QStringLiteral("460123") << QString() << QList<int>{3};
    QTest::newRow("second barcode") << QStringLiteral("ab1") << QString() << QList<int>{1};
    QTest::newRow("barcodes only") << QStringLiteral("2900000000042") << QString() << QList<int>{4};
    QTest::newRow("part of a barcode finds nothing") << QStringLiteral("46012345") << QString() << QList<int>{};
    QTest::newRow("article") << QStringLiteral("ng95") << QString() << QList<int>{3};
    QTest::newRow("article part") << QStringLiteral("h4") << QString() << QList<int>{4};
    QTest::newRow("tag") << QString() << QStringLiteral("молочка") << QList<int>{1, 2};
    QTest::newRow("two tags") << QString() << QStringLiteral("молочка$%^|],акция") << QList<int>{1};
    QTest::newRow("part of a tag finds nothing") << QString() << QStringLiteral("молоч") << QList<int>{};
    QTest::newRow("tag with an apostrophe") << QString() << QStringLiteral("o'key") << QList<int>{4};
    QTest::newRow("empty text and a tag") << QString("") << QStringLiteral("акция") << QList<int>{1};
}

// The four goods are loaded by one run, then the search runs on the main thread against the stored
// rows.
void TestGoodsUpdater::searchFindsStoredGoods()
{
    QFETCH(QString, text);
    QFETCH(QString, tags);
    QFETCH(QList<int>, found);
    ReferenceRoutes* references = m_fixture->references();
    references->setCount(ReferenceRoutes::Goods, 0);
    references->putRow(
        ReferenceRoutes::Goods,
        good(1, QStringLiteral("Молоко «Весёлый Молочник» 3,2%"),
             {{QStringLiteral("article"), QStringLiteral("M-001")},
              {QStringLiteral("barcode"), QStringLiteral("4601234567890")},
              {QStringLiteral("barcodes"), QJsonArray{QStringLiteral("AB 1")}},
              {QStringLiteral("tags"), QJsonArray{QStringLiteral("акция"), QStringLiteral("молочка")}}}));
    references->putRow(ReferenceRoutes::Goods, good(2, QStringLiteral("Кефир Весёлый молочник 1%"),
                                                    {{QStringLiteral("article"), QStringLiteral("K-002")},
                                                     {QStringLiteral("barcode"), QStringLiteral("4601234567891")},
                                                     {QStringLiteral("tags"), QJsonArray{QStringLiteral("молочка")}}}));
    references->putRow(ReferenceRoutes::Goods, good(3, QStringLiteral("Nescafé Gold 95 г"),
                                                    {{QStringLiteral("article"), QStringLiteral("NG/95")},
                                                     {QStringLiteral("barcode"), QStringLiteral("46-01 23")},
                                                     {QStringLiteral("tags"), QJsonArray()}}));
    references->putRow(ReferenceRoutes::Goods,
                       good(4, QStringLiteral("Хлеб Бородинский"),
                            {{QStringLiteral("article"), QStringLiteral("H-4")},
                             {QStringLiteral("barcode"), QJsonValue::Null},
                             {QStringLiteral("barcodes"), QJsonArray{QStringLiteral("2900000000042")}},
                             {QStringLiteral("tags"), QJsonArray{QStringLiteral("o'key")}}}));
    WorkerThread worker(newUpdater());
    QVERIFY(worker.runOnce());
    bool ok = false;
    QCOMPARE(search(text, tags, &ok), found);
    QVERIFY(ok);
}

// 600 goods make page 1 from goods 1 to 500. The expected list holds the page-1 goods whose
// simulator name starts with "Молоко". The search is started while the updater holds page 1's lock
// and has not written it, so finding all of them shows the search waited for the commit.
void TestGoodsUpdater::searchWaitsForThePageBeingWritten()
{
    ReferenceRoutes* references = m_fixture->references();
    references->setCount(ReferenceRoutes::Goods, 600);
    QList<int> firstPage;
    for (int id = 1; id <= 500; ++id) {
        if (references->row(ReferenceRoutes::Goods, id)
                .value(QStringLiteral("name"))
                .toString()
                .startsWith(QStringLiteral("Молоко")))
            firstPage.append(id);
    }
    QVERIFY(!firstPage.isEmpty());

    LockGate gate;
    auto* updater = newUpdater();
    QSignalSpy finished(updater, &GoodsUpdater::finishUpdate);
    WorkerThread worker(updater);
    updater->update();
    // Waits until the handler has paused the updater holding the lock.
    QTRY_VERIFY(gate.updaterHoldsLock());
    // The updater holds the lock of its first page and has written nothing yet: the
    // search waits for the commit and then sees the whole page.
    bool ok = false;
    QCOMPARE(search(QStringLiteral("молоко"), QString(), &ok), firstPage);
    QVERIFY(ok);
    const LogCapture& log = m_fixture->log();
    // The updater's unlock for its insert must be logged before the search's lock, which shows the
    // order in which the two took the database.
    const int released = log.indexOf(QStringLiteral(" unlocked for GoodsUpdater::updateGood.insert"));
    QVERIFY(released >= 0);
    QVERIFY(log.indexOf(QStringLiteral(" locked for GoodsSearch")) > released);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(storedGoods(), 600);
}

TALLYRA_TEST_MAIN(TestGoodsUpdater)
#include "tst_goodsupdater.moc"
