/*
 * Tests the goods search handler and the favourite-flag handler on the goods table in goods.db.
 * init creates the search handler and inserts twelve goods stored the way searchKey prepares them.
 * Their stock, ignore-count flag, marking group, favourite flag and client vary to cover each
 * filter; good 9 belongs to client 78 and must never appear. Search, weight-barcode and paging
 * tests issue GET requests and compare the returned ids and "length", and failure tests hide the
 * table. The favourite test builds its own handler over a ProxyHandler and a FakeBackend, then
 * checks what was forwarded and what was stored.
 */
#include "FakeBackend.h"
#include "FavouriteGoodsHandler.h"
#include "GoodsHandler.h"
#include "OfflineTestSupport.h"
#include "ProxyHandler.h"
#include "Settings.h"
#include "TestEnvironment.h"
#include "ThreadDb.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

using OfflineTest::encoded;
using OfflineTest::Exchange;
using OfflineTest::get;
using OfflineTest::post;

namespace {

const QString GoodsPath = QStringLiteral("/id77/data/store_goods.php");

// One goods row as the tests need it; the defaults give an in-stock good of client 77 that is no
// favourite and has no marking group.
struct TestGood
{
    int id = 0;
    QString name;
    QString article;
    QString barcodes; // the `barcode_lower` column: "|a|b|"
    QString tags;     // "|a|b|"
    int avial = 1000;
    int ignoreCount = 0;
    QString markingGroup; // empty: NULL
    int favourite = 0;
    QString client = QStringLiteral("77");
};

// Names, articles and barcodes stored the way the goods updater stores them:
// lower case without non-word characters (letters of every script kept).
const QList<TestGood> Goods{
    {1, QStringLiteral("Milk32"), QStringLiteral("A-100"), QStringLiteral("|4600001|"), QStringLiteral("|dairy|")},
    {2, QStringLiteral("Молоко Простоквашино"), QStringLiteral("00124"), QStringLiteral("|4600002|"),
     QStringLiteral("|dairy|it's|")},
    {3, QStringLiteral("Пиво разливное"), QString(), QString(), QStringLiteral("|beer|"), 1000, 0,
     QStringLiteral("keg_beer")},
    {4, QStringLiteral("Пиво бутылочное"), QString(), QString(), QStringLiteral("|beer|"), 1000, 0,
     QStringLiteral("beer")},
    {5, QStringLiteral("Сыр весовой"), QStringLiteral("00123")},
    {6, QStringLiteral("Хлеб"), QString(), QString(), QString(), 0, 0},
    {7, QStringLiteral("Соль"), QString(), QString(), QString(), 0, 1},
    {8, QStringLiteral("Сахар"), QString(), QString(), QString(), 1000, 0, QString(), 1},
    {9, QStringLiteral("Milk other shop"), QString(), QString(), QStringLiteral("|dairy|"), 1000, 0, QString(), 0,
     QStringLiteral("78")},
    {10, QStringLiteral("Скидка"), QString(), QString(), QStringLiteral("|50%_off|")},
    {11, QStringLiteral("axb"), QString(), QString(), QStringLiteral("|xy|")},
    {12, QStringLiteral("Весы без артикула"), QString(), QStringLiteral("|2199999012335|")},
};

// Lower-cases the text and drops every non-word character. Unicode properties make Cyrillic
// letters count as word characters, so "A-100" becomes "a100" and "Молоко Простоквашино" becomes
// "молокопростоквашино". The underscore is a word character and stays.
QString searchKey(const QString& text)
{
    static const QRegularExpression nonWord(QStringLiteral("[^\\w]"), QRegularExpression::UseUnicodePropertiesOption);
    return text.toLower().remove(nonWord);
}

// Gathers the "id" of each good in reply order; search sorts the result, paging keeps the order.
QList<int> idsOf(const QJsonObject& reply)
{
    QList<int> ids;
    const QJsonArray goods = reply.value(QStringLiteral("goods")).toArray();
    for (const QJsonValue& good : goods)
        ids.append(good.toObject().value(QStringLiteral("id")).toInt());
    return ids;
}

QList<int> sorted(QList<int> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

// The goods search on the local goods table and the favourite flag.
class TestGoodsHandler final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void acceptance_data();
    void acceptance();
    void search_data();
    void search();
    void weightBarcode_data();
    void weightBarcode();
    void paging_data();
    void paging();
    void statementFailures_data();
    void statementFailures();
    void favourite_data();
    void favourite();

private:
    void insert(const TestGood& good);

    OfflineTest::HandlerFixture m_fixture;
    GoodsHandler* m_handler = nullptr;
};

void TestGoodsHandler::init()
{
    m_fixture.open();
    m_handler = m_fixture.make<GoodsHandler>(m_fixture.databases());
    for (const TestGood& good : Goods)
        insert(good);
    m_fixture.captureLog();
}

void TestGoodsHandler::cleanup()
{
    m_fixture.close();
}

// Inserts one good with a prepared statement. The bind calls must follow the thirteen placeholders
// in order, and is_alcohol and is_beer are fixed at 0. The good column holds a compact JSON of
// just id and name, which the favourite test reads back.
void TestGoodsHandler::insert(const TestGood& good)
{
    ThreadDb* db = m_fixture.databases().dbGoods;
    QSqlQuery query = db->query(QStringLiteral("test"));
    query.prepare(QStringLiteral(
        "INSERT INTO goods (session, client_id, good_id, good, good_name, is_favourite, article, good_name_lower, "
        "barcode_lower, article_lower, tags, avial, is_alcohol, is_beer, marking_group, ignore_good_count) "
        "VALUES ('', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, ?, ?);"));
    const QJsonObject json{{QStringLiteral("id"), good.id}, {QStringLiteral("name"), good.name}};
    query.addBindValue(good.client);
    query.addBindValue(good.id);
    query.addBindValue(QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)));
    query.addBindValue(good.name);
    query.addBindValue(good.favourite);
    query.addBindValue(good.article);
    query.addBindValue(searchKey(good.name));
    query.addBindValue(good.barcodes);
    query.addBindValue(searchKey(good.article));
    query.addBindValue(good.tags);
    query.addBindValue(good.avial);
    // An empty marking group is bound as a null string value, so the column holds NULL instead of
    // an empty string.
    query.addBindValue(good.markingGroup.isEmpty() ? QVariant(QVariant::String) : QVariant(good.markingGroup));
    query.addBindValue(good.ignoreCount);
    QVERIFY2(db->exec(query, QStringLiteral("test")), qPrintable(query.lastError().text()));
}

// The handler takes GET requests on the id77 store path online and offline alike, except with
// is_alcohol=true, which goes to the backend; a POST or another client's path is declined.
void TestGoodsHandler::acceptance_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("offline") << QByteArray("GET") << GoodsPath << false << true;
    QTest::newRow("online too") << QByteArray("GET") << GoodsPath << true << true;
    QTest::newRow("alcohol false") << QByteArray("GET") << GoodsPath + QStringLiteral("?is_alcohol=false") << false
                                   << true;
    QTest::newRow("alcohol true goes to the backend")
        << QByteArray("GET") << GoodsPath + QStringLiteral("?search=x&is_alcohol=true") << false << false;
    QTest::newRow("POST") << QByteArray("POST") << GoodsPath << false << false;
    QTest::newRow("other client path") << QByteArray("GET") << QStringLiteral("/idx/data/store_goods.php") << false
                                       << false;
}

void TestGoodsHandler::acceptance()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, target);
    QFETCH(bool, online);
    QFETCH(bool, accepted);
    QCOMPARE(OfflineTest::accepts(m_handler, method, target, online), accepted);
}

// noStoreSales sets the POS setting before the request. With 0, only goods with stock or with
// ignore_good_count are listed: good 6 (no stock) is left out and good 7 (no stock, count ignored)
// kept. With 1, good 6 appears too.
void TestGoodsHandler::search_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("noStoreSales");
    QTest::addColumn<QList<int>>("ids");

    const QList<int> inStock{1, 2, 3, 4, 5, 7, 8, 10, 11, 12};
    QTest::newRow("everything in stock") << QStringLiteral("?page_size=50") << 0 << inStock;
    QTest::newRow("without stock-keeping")
        << QStringLiteral("?page_size=50") << 1 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12};
    // Each word matches on its own: "milk" and "3" both occur in "milk32", though "milk 3" as one
    // string does not.
    QTest::newRow("words matched one by one") << QStringLiteral("?search=milk+3") << 0 << QList<int>{1};
    QTest::newRow("words, encoded space") << QStringLiteral("?search=milk%203") << 0 << QList<int>{1};
    QTest::newRow("Cyrillic lower case") << QStringLiteral("?search=") + encoded(QStringLiteral("молоко")) << 0
                                         << QList<int>{2};
    QTest::newRow("Cyrillic upper case") << QStringLiteral("?search=") + encoded(QStringLiteral("МОЛОКО простоКВАШ"))
                                         << 0 << QList<int>{2};
    QTest::newRow("whole barcode") << QStringLiteral("?search=4600002") << 0 << QList<int>{2};
    // Barcodes match whole between the pipes, so a prefix shared by 4600001 and 4600002 finds
    // neither.
    QTest::newRow("part of a barcode") << QStringLiteral("?search=460000") << 0 << QList<int>();
    // The search text is cleaned like the stored article, so "A-100" matches "a100".
    QTest::newRow("article cleaned") << QStringLiteral("?search=A-100") << 0 << QList<int>{1};
    // As a wildcard, a_b would match "axb" of good 11.
    QTest::newRow("underscore is no wildcard") << QStringLiteral("?search=a_b") << 0 << QList<int>();
    // Only the value 1 filters favourites, giving good 8; "true" leaves the filter off.
    QTest::newRow("favourites") << QStringLiteral("?favourite_goods=1") << 0 << QList<int>{8};
    QTest::newRow("favourites not 1") << QStringLiteral("?favourite_goods=true&page_size=50") << 0 << inStock;
    // is_alcohol=false drops good 3, marked keg_beer, but keeps good 4, marked beer.
    QTest::newRow("no keg beer") << QStringLiteral("?is_alcohol=false&page_size=50") << 0
                                 << QList<int>{1, 2, 4, 5, 7, 8, 10, 11, 12};
    QTest::newRow("tag") << QStringLiteral("?tags=dairy") << 0 << QList<int>{1, 2};
    // The comma separates two tags that must both be present, so only good 2, with dairy and it's,
    // matches. The stray characters after dairy are dropped, while the apostrophe stays part of
    // the tag.
    QTest::newRow("two tags") << QStringLiteral("?tags=") + encoded(QStringLiteral("dairy$%^|],it's")) << 0
                              << QList<int>{2};
    // % and _ in a tag are literal: 50%_off finds good 10, while % alone or x_ finds nothing,
    // although x_ as a wildcard would match xy of good 11.
    QTest::newRow("tag with % and _") << QStringLiteral("?tags=50%25_off") << 0 << QList<int>{10};
    QTest::newRow("tag % alone") << QStringLiteral("?tags=%25") << 0 << QList<int>();
    QTest::newRow("tag _ alone") << QStringLiteral("?tags=x_") << 0 << QList<int>();
    QTest::newRow("tag with SQL") << QStringLiteral("?tags=") + encoded(QStringLiteral("x' OR '1'='1")) << 0
                                  << QList<int>();
    QTest::newRow("tag closing the statement")
        << QStringLiteral("?tags=") + encoded(QStringLiteral("dairy|%'); DELETE FROM goods; --")) << 0 << QList<int>();
    QTest::newRow("search with SQL") << QStringLiteral("?search=") + encoded(QStringLiteral("' OR 1=1 --")) << 0
                                     << QList<int>();
    // %26 is decoded to & and then splits the query, so favourite_goods=1 becomes its own
    // parameter and only good 8 is returned.
    QTest::newRow("an encoded & splits the value")
        << QStringLiteral("?search=") + encoded(QStringLiteral("сахар")) + QStringLiteral("%26favourite_goods=1") << 0
        << QList<int>{8};
}

void TestGoodsHandler::search()
{
    QFETCH(QString, query);
    QFETCH(int, noStoreSales);
    QFETCH(QList<int>, ids);
    Settings::instance().pos()->setNoStoreSales(noStoreSales);
    const Exchange reply = get(m_handler, GoodsPath + query);
    QCOMPARE(reply.status, 200);
    // Ids are compared sorted here; the paging test covers the order.
    QCOMPARE(sorted(idsOf(reply.json())), ids);
    QCOMPARE(reply.json().value(QStringLiteral("length")).toInt(), ids.size());
    QCOMPARE(reply.header(QStringLiteral("X-Type")), QStringLiteral("Application"));
    QCOMPARE(reply.header(QStringLiteral("Content-Type")), QStringLiteral("application/json; charset=UTF-8"));
    // Whatever was searched, the table is untouched.
    QCOMPARE(m_fixture.store().count(QStringLiteral("goods.db"), QStringLiteral("goods")), Goods.size());
}

// The weight row's 13 digits start with 21. The next five, 00123, match the article of good 5, and
// the following five, 01233, give the quantity 1.233. When no good has the article, as with 99999,
// the ordinary search runs and finds good 12 by its whole barcode. A zero quantity, 12 digits or
// another prefix also fall back to the ordinary search, which finds nothing.
void TestGoodsHandler::weightBarcode_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<double>("cnt"); // 0: a normal search, no "cnt"
    QTest::newRow("weight good") << QStringLiteral("2100123012335") << QList<int>{5} << double(1.233F);
    QTest::newRow("article without a good: normal search") << QStringLiteral("2199999012335") << QList<int>{12} << 0.0;
    QTest::newRow("zero quantity is no weight barcode") << QStringLiteral("2100123000005") << QList<int>() << 0.0;
    QTest::newRow("12 digits") << QStringLiteral("210012301233") << QList<int>() << 0.0;
    QTest::newRow("other prefix") << QStringLiteral("2200123012335") << QList<int>() << 0.0;
}

void TestGoodsHandler::weightBarcode()
{
    QFETCH(QString, search);
    QFETCH(QList<int>, ids);
    QFETCH(double, cnt);
    // Offline mode, so each reply must carry is_offline true.
    m_handler->inetDisconnected();
    const Exchange reply = get(m_handler, GoodsPath + QStringLiteral("?search=") + search);
    QCOMPARE(reply.status, 200);
    QCOMPARE(idsOf(reply.json()), ids);
    QCOMPARE(reply.json().value(QStringLiteral("length")).toInt(), ids.size());
    QCOMPARE(reply.json().value(QStringLiteral("is_offline")).toBool(), true);
    const QJsonValue quantity =
        reply.json().value(QStringLiteral("goods")).toArray().at(0).toObject().value(QStringLiteral("cnt"));
    // Each fallback row expects no cnt and the fallback message in the log. With an empty goods
    // array, at(0) is undefined, so cnt is undefined too.
    if (cnt == 0) {
        QVERIFY(quantity.isUndefined());
        QVERIFY(m_fixture.log().contains(QStringLiteral("Весовой товар не найден, продолжаем обычный поиск")));
        return;
    }
    // The expected cnt is the float 1.233F widened to double.
    QCOMPARE(quantity.toDouble(), cnt);
    QVERIFY(quantity.toDouble() != 1.233); // held in single precision
    // Unlike the ordinary search replies, a weight-barcode reply has no X-Type header.
    QCOMPARE(reply.header(QStringLiteral("X-Type")), QString());
    QVERIFY(m_fixture.log().contains(QStringLiteral("Найден весовой товар: 5")));
}

// Ten goods are in stock, and Milk32 sorts before axb, so names compare by character code with
// upper case first. Pages count from 1 and page 0 acts as page 1. Page 2 of size 3 holds rows four
// to six (2, 4, 3), and page 4 only row ten (5).
void TestGoodsHandler::paging_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<int>>("ids");
    // In stock, ordered by name: Milk32, axb, Весы без артикула, Молоко..., Пиво бутылочное, Пиво разливное,
    // Сахар, Скидка, Соль, Сыр весовой.
    QTest::newRow("default page: first ten") << QString() << QList<int>{1, 11, 12, 2, 4, 3, 8, 10, 7, 5};
    QTest::newRow("no page number: from the first row") << QStringLiteral("?page_size=3") << QList<int>{1, 11, 12};
    QTest::newRow("page 0") << QStringLiteral("?page_num=0&page_size=3") << QList<int>{1, 11, 12};
    QTest::newRow("page 1") << QStringLiteral("?page_num=1&page_size=3") << QList<int>{1, 11, 12};
    QTest::newRow("page 2") << QStringLiteral("?page_num=2&page_size=3") << QList<int>{2, 4, 3};
    QTest::newRow("page 4") << QStringLiteral("?page_num=4&page_size=3") << QList<int>{5};
}

void TestGoodsHandler::paging()
{
    QFETCH(QString, query);
    QFETCH(QList<int>, ids);
    const Exchange reply = get(m_handler, GoodsPath + query);
    QCOMPARE(reply.status, 200);
    QCOMPARE(idsOf(reply.json()), ids);
    // "length" stays 10, the total of matches, whatever the page.
    QCOMPARE(reply.json().value(QStringLiteral("length")).toInt(), 10);
}

// Hiding the goods table makes the statement fail. The plain search answers "error", and the
// weight-barcode search answers its own message followed by ":error"; each logs its own warning.
void TestGoodsHandler::statementFailures_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("warning");
    QTest::newRow("search") << QStringLiteral("?search=milk") << QByteArray("error")
                            << QStringLiteral("Ошибка запроса к БД в обработчике остатков товара на складе ");
    QTest::newRow("weight barcode") << QStringLiteral("?search=2100123012335")
                                    << QByteArray("Ошибка поиска товара по весовому штрихкоду:error")
                                    << QStringLiteral("Ошибка поиска товара по весовому штрихкоду: ");
}

void TestGoodsHandler::statementFailures()
{
    QFETCH(QString, query);
    QFETCH(QByteArray, body);
    QFETCH(QString, warning);
    m_fixture.store().hideTable(QStringLiteral("goods.db"), QStringLiteral("goods"));
    const Exchange reply = get(m_handler, GoodsPath + query);
    QCOMPARE(reply.status, 500);
    QCOMPARE(reply.body, body);
    QVERIFY(m_fixture.log().contains(warning));
}

// The good id sits in the path between "good" and "_set_favourite". Only the text "1" sets the
// flag, as 1 in the column and is_favourite true in the stored good JSON; the other bodies leave 0
// and false, and "0" clears good 8. A good of client 78 or an unknown good fails with 500, is not
// forwarded, and leaves good 8 of client 77 at 1.
void TestGoodsHandler::favourite_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("stored");  // `is_favourite` afterwards
    QTest::addColumn<bool>("inJson"); // "is_favourite" of the stored good
    QTest::addColumn<bool>("forwarded");
    const QString good8 = QStringLiteral("/id77/good8_set_favourite.php");
    const QString good5 = QStringLiteral("/id77/good5_set_favourite.php");
    QTest::newRow("flag \"1\" as text") << good5 << QByteArray(R"({"flag": "1"})") << 1 << true << true;
    QTest::newRow("flag 1 as a number") << good5 << QByteArray(R"({"flag": 1})") << 0 << false << true;
    QTest::newRow("flag \"0\" clears") << good8 << QByteArray(R"({"flag": "0"})") << 0 << false << true;
    QTest::newRow("flag not a number") << good8 << QByteArray(R"({"flag": "yes"})") << 0 << false << true;
    QTest::newRow("no body") << good8 << QByteArray() << 0 << false << true;
    QTest::newRow("good of another shop")
        << QStringLiteral("/id78/good8_set_favourite.php") << QByteArray(R"({"flag": "0"})") << 1 << false << false;
    QTest::newRow("unknown good") << QStringLiteral("/id77/good404_set_favourite.php") << QByteArray(R"({"flag": "1"})")
                                  << 1 << false << false;
}

void TestGoodsHandler::favourite()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, stored);
    QFETCH(bool, inJson);
    QFETCH(bool, forwarded);
    // The FakeBackend answers 200 {"ok":1} to every request so forwarded posts can be seen; the
    // handler forwards through a ProxyHandler with a ten-second timeout.
    FakeBackend backend;
    QVERIFY(backend.start());
    backend.setResponder([](const FakeBackend::Request&) { return FakeBackend::Reply{200, "{\"ok\":1}"}; });
    ProxyHandler proxy(nullptr);
    proxy.setProxyTimeout(10000);
    FavouriteGoodsHandler handler(&proxy, m_fixture.databases().dbGoods);

    // A GET on the favourite path is never accepted; the POST is, even when it then fails.
    QVERIFY(!get(&handler, path).accepted);
    const Exchange reply = post(&handler, path, body);
    QVERIFY(reply.accepted);
    // "/id77/good8_set_favourite.php" yields "8". For the unknown good 404 the row of good 8 is
    // read instead, to show an existing favourite stays untouched.
    const QString goodId = path.section(QStringLiteral("good"), 1).section(QLatin1Char('_'), 0, 0);
    const QString row = m_fixture.store().value(
        QStringLiteral("goods.db"),
        QStringLiteral("SELECT is_favourite || '|' || good FROM goods WHERE client_id = '77' AND good_id = %1;")
            .arg(goodId == QLatin1String("404") ? QStringLiteral("8") : goodId));
    if (!forwarded) {
        QCOMPARE(reply.status, 500);
        QCOMPARE(reply.body, QByteArray("error"));
        QVERIFY(backend.requests().isEmpty());
        QCOMPARE(row.section(QLatin1Char('|'), 0, 0).toInt(), stored);
        return;
    }
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray("{\"ok\":1}"));
    // A forwarded post reaches the backend once, unchanged in method, path and body, and the
    // backend's reply is returned as it came.
    QCOMPARE(backend.requests().size(), 1);
    QCOMPARE(backend.requests().at(0).method, QByteArray("POST"));
    QCOMPARE(backend.requests().at(0).path, path);
    QCOMPARE(backend.requests().at(0).body, body);
    QCOMPARE(row.section(QLatin1Char('|'), 0, 0).toInt(), stored);
    const QJsonObject good = QJsonDocument::fromJson(row.section(QLatin1Char('|'), 1).toUtf8()).object();
    QCOMPARE(good.value(QStringLiteral("is_favourite")), QJsonValue(inJson));
    QCOMPARE(good.value(QStringLiteral("id")).toInt(), goodId.toInt());
}

TALLYRA_TEST_MAIN(TestGoodsHandler)
#include "tst_goodshandler.moc"
