/*
 * Tests the offline buyers list handler and the buyer creation handler against the clients table
 * in reference.db, held by an OfflineTest::HandlerFixture. init builds both handlers and calls
 * inetDisconnected on the list handler. It then writes four buyers of account id77 through
 * Client::upsert and adds one row of account id78, so every test starts from five rows. List tests
 * send GET queries and check the returned uids, the "length" and the row count. Create tests POST
 * a body and inspect the stored row and the queued event, and upsert tests call Client::upsert
 * directly to check its deletion and replacement rules.
 */
#include "Client.h"
#include "ClientCreateHandler.h"
#include "ClientHandler.h"
#include "Event.h"
#include "EventQueue.h"
#include "OfflineTestSupport.h"
#include "TestEnvironment.h"
#include "ThreadDb.h"

#include <QJsonArray>
#include <QJsonDocument>

using OfflineTest::encoded;
using OfflineTest::Exchange;

namespace {

const QString ListPath = QStringLiteral("/id77/data/clients.php");
const QString CreatePath = QStringLiteral("/id77/partner/editnull.php");

// Parses a JSON literal; text that is not a JSON object gives an empty QJsonObject, so a typo in
// test data shows up as a failed comparison.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

// The four buyers cover the search rows: a Cyrillic name, an upper-case e-mail, an apostrophe, a
// literal % and _ in "100% Sale_Shop", and two descriptions. u2 carries its id as the string "2",
// which the "pid" row still finds.
const QList<QJsonObject> Buyers{
    object(R"({"uid": "u1", "id": 1, "name": "Иван Петров", "email": "IVAN@MAIL.RU", "code": "C1", "phone": "+7900"})"),
    object("{\"uid\": \"u2\", \"id\": \"2\", \"name\": \"O'Brien\", \"code\": \"C2\"}"),
    object(R"({"uid": "u3", "id": 3, "name": "100% Sale_Shop", "description": "Опт"})"),
    object(R"({"uid": "u4", "id": 4, "name": "Ann", "description": "retail"})"),
};

// Collects the uid of each "partners" entry in reply order, so list comparisons also check
// ordering; a reply without "partners" yields an empty list.
QStringList uidsOf(const QJsonObject& reply)
{
    QStringList uids;
    const QJsonArray partners = reply.value(QStringLiteral("partners")).toArray();
    for (const QJsonValue& partner : partners)
        uids.append(partner.toObject().value(QStringLiteral("uid")).toString());
    return uids;
}

} // namespace

// The buyers list and the new buyer, with the operations on the buyers table.
class TestClientHandlers final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void acceptance_data();
    void acceptance();
    void list_data();
    void list();
    void listAndCountSurviveAMissingTable();
    void create();
    void createRejectsNonObject();
    void createQueueFailure();
    void upsert_data();
    void upsert();

private:
    bool upsert(const QJsonObject& partner);
    // Counts every clients row including the id78 buyer, so 5 means the four buyers and the
    // foreign one are all still there.
    int buyerRows() const { return m_fixture.store().count(QStringLiteral("reference.db"), QStringLiteral("clients")); }

    OfflineTest::HandlerFixture m_fixture;
    ClientHandler* m_list = nullptr;
    ClientCreateHandler* m_create = nullptr;
};

void TestClientHandlers::init()
{
    m_fixture.open();
    ThreadDb* dbRef = m_fixture.databases().dbRef;
    m_list = m_fixture.make<ClientHandler>(dbRef);
    // Offline mode, so each list reply is expected to carry "is_offline" true.
    m_list->inetDisconnected();
    m_create = m_fixture.make<ClientCreateHandler>(m_fixture.queue(), dbRef);
    // Buyers go through Client::upsert rather than raw SQL, so the stored names and search columns
    // come from the code under test; the upsert rows show names are stored lower-cased.
    for (const QJsonObject& buyer : Buyers)
        QVERIFY(upsert(buyer));
    // A buyer of another account in the same table.
    m_fixture.store().rows(QStringLiteral("reference.db"),
                           QStringLiteral("INSERT INTO clients (id, uid, client_id, name, json) VALUES "
                                          "('9', 'u9', 'id78', 'иван другой', '{\"uid\": \"u9\"}');"));
    m_fixture.captureLog();
}

void TestClientHandlers::cleanup()
{
    m_fixture.close();
}

// Runs Client::upsert inside a transaction named "test". Returns false at once if the transaction
// cannot start; otherwise it commits even when the write reported failure, and yields true only
// when both the write and the commit succeed.
bool TestClientHandlers::upsert(const QJsonObject& partner)
{
    ThreadDb* db = m_fixture.databases().dbRef;
    const QString name = QStringLiteral("test");
    if (!db->transaction(name))
        return false;
    const bool written = Client::upsert(partner, db);
    return db->commit(name) && written;
}

// Each row states whether the list handler and the create handler take a given method, path and
// online state. The list handler takes only an offline GET; the create handler takes a POST
// whether online or not.
void TestClientHandlers::acceptance_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("list");
    QTest::addColumn<bool>("create");
    QTest::newRow("list offline") << QByteArray("GET") << ListPath << false << true << false;
    QTest::newRow("list online") << QByteArray("GET") << ListPath << true << false << false;
    QTest::newRow("list by POST") << QByteArray("POST") << ListPath << false << false << false;
    QTest::newRow("create offline") << QByteArray("POST") << CreatePath << false << false << true;
    QTest::newRow("create online") << QByteArray("POST") << CreatePath << true << false << true;
    QTest::newRow("create by GET") << QByteArray("GET") << CreatePath << false << false << false;
}

void TestClientHandlers::acceptance()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(bool, online);
    QFETCH(bool, list);
    QFETCH(bool, create);
    // Both handlers are asked about every row, so a request taken by the wrong handler also fails
    // the row.
    QCOMPARE(OfflineTest::accepts(m_list, method, path, online), list);
    QCOMPARE(OfflineTest::accepts(m_create, method, path, online), create);
}

// Each row gives a query, the expected uids in order and the expected "length". The foreign buyer
// u9 is named "иван другой", so the "иван" search returning only u1 also proves the account
// filter.
void TestClientHandlers::list_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("uids");
    QTest::addColumn<int>("length");
    const QStringList all{QStringLiteral("u1"), QStringLiteral("u2"), QStringLiteral("u3"), QStringLiteral("u4")};
    QTest::newRow("all of this account") << QString() << all << 4;
    QTest::newRow("Cyrillic lower case") << QStringLiteral("?search=") + encoded(QStringLiteral("иван"))
                                         << QStringList{"u1"} << 1;
    QTest::newRow("Cyrillic upper case") << QStringLiteral("?search=") + encoded(QStringLiteral("ИВАН ПЕТ"))
                                         << QStringList{"u1"} << 1;
    QTest::newRow("e-mail in any case") << QStringLiteral("?search=Ivan@Mail") << QStringList{"u1"} << 1;
    QTest::newRow("description") << QStringLiteral("?search=") + encoded(QStringLiteral("ОПТ")) << QStringList{"u3"}
                                 << 1;
    QTest::newRow("apostrophe") << QStringLiteral("?search=") + encoded(QStringLiteral("O'BRIEN")) << QStringList{"u2"}
                                << 1;
    // %25 decodes to %, which must match only the literal percent of "100% Sale_Shop"; as a LIKE
    // wildcard it would return every buyer.
    QTest::newRow("% is literal") << QStringLiteral("?search=%25") << QStringList{"u3"} << 1;
    QTest::newRow("_ is literal") << QStringLiteral("?search=e_s") << QStringList{"u3"} << 1;
    // As a wildcard, a_n would match "ann", the stored name of u4; the empty result shows the
    // underscore matches only itself.
    QTest::newRow("_ matches no other letter") << QStringLiteral("?search=a_n") << QStringList() << 0;
    // SQL-shaped values for search, pid and uid must match nothing, and buyerRows afterwards shows
    // they removed nothing.
    QTest::newRow("search with SQL") << QStringLiteral("?search=") + encoded(QStringLiteral("x' OR '1'='1"))
                                     << QStringList() << 0;
    QTest::newRow("pid") << QStringLiteral("?pid=2") << QStringList{"u2"} << 1;
    QTest::newRow("pid with SQL") << QStringLiteral("?pid=") + encoded(QStringLiteral("2' OR '1'='1")) << QStringList()
                                  << 0;
    // An empty pid applies no filter and returns all four buyers.
    QTest::newRow("pid empty") << QStringLiteral("?pid=") << all << 4;
    QTest::newRow("uid") << QStringLiteral("?uid=u3") << QStringList{"u3"} << 1;
    QTest::newRow("uid with SQL") << QStringLiteral("?uid=") +
                                         encoded(QStringLiteral("' OR 1=1; DELETE FROM clients; --"))
                                  << QStringList() << 0;
    // uid and search must both hold: u1 exists and Ann matches "ann", yet no single buyer
    // satisfies both.
    QTest::newRow("uid and search together") << QStringLiteral("?uid=u1&search=ann") << QStringList() << 0;
    // "length" counts all matching buyers (4), not the page: page_size=2 without page_num gives
    // the first two, and page_num=2 gives the third and fourth.
    QTest::newRow("first page without page_num") << QStringLiteral("?page_size=2") << QStringList{"u1", "u2"} << 4;
    QTest::newRow("second page") << QStringLiteral("?page_num=2&page_size=2") << QStringList{"u3", "u4"} << 4;
}

void TestClientHandlers::list()
{
    QFETCH(QString, query);
    QFETCH(QStringList, uids);
    QFETCH(int, length);
    const Exchange reply = OfflineTest::get(m_list, ListPath + query);
    QCOMPARE(reply.status, 200);
    QCOMPARE(uidsOf(reply.json()), uids);
    QCOMPARE(reply.json().value(QStringLiteral("length")).toInt(), length);
    QCOMPARE(reply.json().value(QStringLiteral("is_offline")), QJsonValue(true));
    QCOMPARE(reply.header(QStringLiteral("X-Type")), QStringLiteral("Application"));
    // Whatever the query, the table keeps its five rows.
    QCOMPARE(buyerRows(), 5);
}

// With the clients table hidden, the list still answers 200 with an empty partners array and
// length 0, and the count-query failure is logged.
void TestClientHandlers::listAndCountSurviveAMissingTable()
{
    m_fixture.store().hideTable(QStringLiteral("reference.db"), QStringLiteral("clients"));
    const Exchange reply = OfflineTest::get(m_list, ListPath);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json().value(QStringLiteral("partners")).toArray(), QJsonArray());
    QCOMPARE(reply.json().value(QStringLiteral("length")).toInt(), 0);
    QVERIFY(m_fixture.log().contains(
        QStringLiteral("Ошибка запроса к БД в обработчике списка клиентов (запрос количества)")));
}

// Posts a new buyer with a session cookie, then checks the reply, the stored row, the queued event
// and a follow-up search. The row keeps id 10, gets client_id id77 and stores the name
// lower-cased. The event has no object uid, takes its session from the cookie and keeps the whole
// body, including the unrelated "extra" key.
void TestClientHandlers::create()
{
    const QByteArray body = QJsonDocument(object(R"({"partner": {"uid": "n1", "id": 10, "name": "Новый КЛИЕНТ",
                                                     "phone": "123"}, "extra": 1})"))
                                .toJson(QJsonDocument::Compact);
    const Exchange reply = OfflineTest::post(m_create, CreatePath, body, {{"Cookie", "session=s-1"}});
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json(), QJsonObject({{QStringLiteral("id"), QStringLiteral("")}}));

    QCOMPARE(m_fixture.store().value(QStringLiteral("reference.db"),
                                     QStringLiteral("SELECT id || '|' || client_id || '|' || name || '|' || phone "
                                                    "FROM clients WHERE uid = 'n1';")),
             QStringLiteral("10|id77|новый клиент|123"));
    const QList<Event> events = m_fixture.queue()->notUploadedEventList();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.at(0).eventType(), int(Event::CLIENT_CREATE));
    QCOMPARE(events.at(0).objectUid(), QString());
    QCOMPARE(events.at(0).clientId(), QStringLiteral("77"));
    QCOMPARE(events.at(0).session(), QStringLiteral("s-1"));
    QCOMPARE(events.at(0).json(), QJsonDocument::fromJson(body));

    // The offline list shows the new buyer at once.
    const Exchange found =
        OfflineTest::get(m_list, ListPath + QStringLiteral("?search=") + encoded(QStringLiteral("новый")));
    QCOMPARE(uidsOf(found.json()), QStringList{QStringLiteral("n1")});
}

// A JSON array is no object: the reply is 400 with a fixed text, no event waits in the queue, and
// the log records the rejection.
void TestClientHandlers::createRejectsNonObject()
{
    const Exchange reply = OfflineTest::post(m_create, CreatePath, QByteArray("[1, 2]"));
    QCOMPARE(reply.status, 400);
    QCOMPARE(reply.body, QByteArray("Valid json object not found"));
    QVERIFY(m_fixture.store().waitingEvents().isEmpty());
    QVERIFY(m_fixture.log().contains(QStringLiteral("JSON-запрос не содержит объекта")));
}

// With the event queue broken, the handler answers 500 with its own text and logs a warning, yet
// buyer n2 is found with its name "Q" stored as "q".
void TestClientHandlers::createQueueFailure()
{
    m_fixture.store().breakEventQueue();
    const Exchange reply =
        OfflineTest::post(m_create, CreatePath, QByteArray(R"({"partner": {"uid": "n2", "name": "Q"}})"));
    QCOMPARE(reply.status, 500);
    QCOMPARE(reply.body, QByteArray("event queue error client create"));
    QVERIFY(m_fixture.log().contains(QStringLiteral("Не удалось поместить событие создания клиента в очередь")));
    // The local write does not depend on the queue.
    QCOMPARE(m_fixture.store().value(QStringLiteral("reference.db"),
                                     QStringLiteral("SELECT name FROM clients WHERE uid = 'n2';")),
             QStringLiteral("q"));
}

// Every row starts from the five rows built by init. Deleting u4 leaves 4 rows and no name;
// replacing it keeps 5 and lower-cases the new name, so "ANNA" reads back as "anna". Only a
// boolean true or the number 1 in fdel deletes; the string "1" replaces. Without a uid, upsert
// returns false and changes nothing, while a uid full of SQL quotes becomes a sixth row.
void TestClientHandlers::upsert_data()
{
    QTest::addColumn<QByteArray>("partner");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QString>("u4"); // name of u4 afterwards, empty when gone
    QTest::addColumn<int>("rows");
    QTest::newRow("fdel true deletes") << QByteArray(R"({"uid": "u4", "fdel": true})") << true << QString() << 4;
    QTest::newRow("fdel 1 deletes") << QByteArray(R"({"uid": "u4", "fdel": 1})") << true << QString() << 4;
    QTest::newRow("fdel false replaces") << QByteArray(R"({"uid": "u4", "fdel": false, "name": "ANNA"})") << true
                                         << QStringLiteral("anna") << 5;
    QTest::newRow("fdel 0 replaces") << QByteArray(R"({"uid": "u4", "fdel": 0, "name": "Anna"})") << true
                                     << QStringLiteral("anna") << 5;
    QTest::newRow("fdel \"1\" is no deletion")
        << QByteArray(R"({"uid": "u4", "fdel": "1", "name": "Anna"})") << true << QStringLiteral("anna") << 5;
    QTest::newRow("no uid: nothing deleted")
        << QByteArray(R"({"id": 4, "fdel": true})") << false << QStringLiteral("ann") << 5;
    QTest::newRow("no uid: nothing stored")
        << QByteArray(R"({"id": 12, "name": "Nobody"})") << false << QStringLiteral("ann") << 5;
    // (no raw string here: moc reads an apostrophe in one as the start of a character literal)
    QTest::newRow("quotes stay text") << QByteArray("{\"uid\": \"x'); DROP TABLE clients; --\", \"name\": \"A'B\"}")
                                      << true << QStringLiteral("ann") << 6;
}

void TestClientHandlers::upsert()
{
    QFETCH(QByteArray, partner);
    QFETCH(bool, written);
    QFETCH(QString, u4);
    QFETCH(int, rows);
    QCOMPARE(upsert(QJsonDocument::fromJson(partner).object()), written);
    // A missing u4 reads back as an empty string, which is the expected name in the deletion rows.
    QCOMPARE(m_fixture.store().value(QStringLiteral("reference.db"),
                                     QStringLiteral("SELECT name FROM clients WHERE uid = 'u4';")),
             u4);
    QCOMPARE(buyerRows(), rows);
}

TALLYRA_TEST_MAIN(TestClientHandlers)
#include "tst_clienthandlers.moc"
