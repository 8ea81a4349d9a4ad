/*
 * Runs the built desk and the backend simulator as separate processes and checks how the desk
 * loads 100000 goods. The first run is stopped partway through the load. The second loads every
 * page. The third, after the backend changed and deleted some goods, fetches only those. State is
 * read from the desk's INI settings, its goods.db cache, its log and the simulator's goods
 * counters, which are cleared between runs.
 */
#include "DeskProcess.h"
#include "OfflineTestSupport.h"
#include "SimProcess.h"
#include "SqlProbe.h"
#include "TestEnvironment.h"

#include <QJsonDocument>
#include <QSettings>

using OfflineTest::call;

namespace {

// At 500 rows per page, this gives 200 pages for a full load.
constexpr int GoodsCount = 100000;
const QString StatusPath = QStringLiteral("/tallyra_common/dktapp/off/status");
const QString Control = QStringLiteral("/sim/references");

// The desk as the shop runs it, quick to notice the backend.
void configure(DeskProcess& desk, int port, int backendPort)
{
    // The desk checks the backend every 500 with a 1000 timeout, so it notices the simulator soon
    // after starting.
    desk.setDefaultBinding(port, backendPort);
    desk.setSetting(QStringLiteral("cache/inet_check_time"), 500);
    desk.setSetting(QStringLiteral("cache/inet_check_timeout"), 1000);
    desk.setSetting(QStringLiteral("cache/cache_enabled"), false);
}

} // namespace

// The built desk and backend simulator: a forced refresh after an online login
// loads 100 000 goods, a quit in the middle of the load ends at once, and the
// next run after the backend changed some goods fetches only the changes.
class TestReferencesEndToEnd final : public QObject
{
    Q_OBJECT

private slots:
    void goodsAreLoadedThenUpdated();

private:
    static QString local(int port, const QString& path)
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(port) + path;
    }
    // Starts the desk, waits until it sees the backend, logs in through it (the forced refresh).
    static bool startAndLogIn(DeskProcess& desk, int port);
    // Stays empty until a goods load completes. The interrupted run is checked against that.
    static QString lastUpdateGoods(const DeskProcess& desk)
    {
        QSettings settings(desk.settingsFile(), QSettings::IniFormat);
        return settings.value(QStringLiteral("tallyra/pos_1/last_update_goods")).toString();
    }
    static int storedGoods(const DeskProcess& desk)
    {
        return SqlProbe::value(desk.cacheDirectory() + QStringLiteral("/goods.db"),
                               QStringLiteral("SELECT COUNT(*) FROM goods;"))
            .toInt();
    }
    static QJsonObject goodsCounters(const SimProcess& backend)
    {
        return call("GET", backend.baseUrl() + Control).json().value(QStringLiteral("goods")).toObject();
    }
    static bool control(const SimProcess& backend, const QString& path, const QByteArray& body)
    {
        return call("POST", backend.baseUrl() + Control + path, body).status == 200;
    }
};

bool TestReferencesEndToEnd::startAndLogIn(DeskProcess& desk, int port)
{
    // The desk's status must report is_offline false within 20 s before the login is sent. Logging
    // in while the desk is offline would not start the online refresh.
    if (!desk.start() || !desk.waitForListening(port))
        return false;
    const bool online = QTest::qWaitFor(
        [&] {
            return call("GET", local(port, StatusPath)).json().value(QStringLiteral("is_offline")) == QJsonValue(false);
        },
        20000);
    if (!online)
        return false;
    const QByteArray credentials = QJsonDocument(QJsonObject{{QStringLiteral("login"), QStringLiteral("demo")},
                                                             {QStringLiteral("password"), QStringLiteral("demo")}})
                                       .toJson(QJsonDocument::Compact);
    return call("POST", local(port, QStringLiteral("/webapi/login.php")), credentials).status == 200;
}

void TestReferencesEndToEnd::goodsAreLoadedThenUpdated()
{
    SimProcess backend;
    QVERIFY(backend.start());
    QVERIFY(
        control(backend, QStringLiteral("/goods"), QByteArray("{\"count\": ") + QByteArray::number(GoodsCount) + '}'));
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    configure(desk, port, backend.port());

    // A quit in the middle of the load ends the run at once and keeps nothing half-read as read.
    QVERIFY(startAndLogIn(desk, port));
    // Stopping only after at least 10 pages were served makes sure the quit lands in the middle of
    // the load.
    QVERIFY(
        QTest::qWaitFor([&] { return goodsCounters(backend).value(QStringLiteral("pages")).toInt() >= 10; }, 30000));
    // The desk must exit with code 0 within 10 s. No timestamp is stored, fewer goods than the
    // full list are kept, and there is no log line about the goods thread failing to finish.
    QCOMPARE(desk.stop(10000), 0);
    QVERIFY(lastUpdateGoods(desk).isEmpty());
    QVERIFY(storedGoods(desk) < GoodsCount);
    QVERIFY(!desk.logLines().contains(QStringLiteral("Поток goods не завершился за 5000 msec")));

    // The next start loads everything from the beginning.
    QVERIFY(control(backend, QStringLiteral("/counters/clear"), QByteArray()));
    QVERIFY(startAndLogIn(desk, port));
    QVERIFY(QTest::qWaitFor([&] { return !lastUpdateGoods(desk).isEmpty(); }, 60000));
    const QString firstRun = lastUpdateGoods(desk);
    QCOMPARE(storedGoods(desk), GoodsCount);
    QCOMPARE(goodsCounters(backend).value(QStringLiteral("pages")).toInt(), GoodsCount / 500);
    QCOMPARE(goodsCounters(backend).value(QStringLiteral("rows")).toInt(), GoodsCount);
    QCOMPARE(desk.stop(), 0);

    // 100 changed goods plus 10 deleted ones give the 110 rows expected in one page. The stored
    // count drops by the 10 deleted goods.
    QVERIFY(control(backend, QStringLiteral("/goods/change"), "{\"first\": 1001, \"last\": 1100}"));
    QVERIFY(control(backend, QStringLiteral("/goods/delete"), "{\"first\": 5001, \"last\": 5010}"));
    QVERIFY(control(backend, QStringLiteral("/counters/clear"), QByteArray()));
    QVERIFY(startAndLogIn(desk, port));
    QVERIFY(QTest::qWaitFor([&] { return storedGoods(desk) == GoodsCount - 10; }, 30000));
    QVERIFY(QTest::qWaitFor([&] { return desk.logLines().filter(QStringLiteral("Set LastUpdateGoods:")).size() == 2; },
                            10000));
    const QJsonObject counters = goodsCounters(backend);
    QCOMPARE(counters.value(QStringLiteral("pages")).toInt(), 1);
    QCOMPARE(counters.value(QStringLiteral("rows")).toInt(), 110);
    const QString goods = desk.cacheDirectory() + QStringLiteral("/goods.db");
    // Changed goods get a suffix on their name, so exactly the 100 changed ids must carry it.
    QCOMPARE(SqlProbe::value(goods, QStringLiteral("SELECT COUNT(*) FROM goods WHERE good_name LIKE '%(ред. 1)';")),
             QStringLiteral("100"));
    QCOMPARE(SqlProbe::value(goods, QStringLiteral("SELECT COUNT(*) FROM goods WHERE good_id BETWEEN 5001 AND 5010;")),
             QStringLiteral("0"));
    // The incremental request must use the first run's stored timestamp as ch_from.
    QVERIFY(desk.logLines().contains(
        QStringLiteral("Обновляю список товаров для клиента 1 со страницы 1 с даты %1%2/id1/dktapp/off/cache/goods?"
                       "page_size=500&ch_from=%1&page_num=1&pos_id=1&return_suggestions=true")
            .arg(firstRun, backend.baseUrl())));
    QCOMPARE(desk.stop(), 0);
}

TALLYRA_TEST_MAIN(TestReferencesEndToEnd)
#include "tst_references_e2e.moc"
