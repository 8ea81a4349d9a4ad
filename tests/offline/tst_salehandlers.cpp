/*
 * Tests four offline handlers: sale payment, sale comment, single-sale lookup and the sales list.
 * Each test function gets a fresh HandlerFixture from init, which supplies the event queue, the
 * reference database and a captured log; cleanup closes it. Tests seed the outcomes table through
 * storeSale and send requests through OfflineTest post or get. They then check three things: the
 * reply status and body, the row left in reference.db, and the events waiting in the queue.
 * Payment bodies come from payBody, which nests a sale, its goods and its payments under
 * app.outcome.
 */
#include "CommentHandler.h"
#include "Event.h"
#include "EventQueue.h"
#include "OfflineTestSupport.h"
#include "OrdersGetHandler.h"
#include "OutcomePayHandler.h"
#include "OutcomelistHandler.h"
#include "TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>

using OfflineTest::Exchange;
using OfflineTest::get;
using OfflineTest::post;

namespace {

// The digits before .php are the sale number. After a payment the tests expect 15 as the stored
// outcome_id and as the event's object uid; outcomepay0042.php likewise yields "42", with the
// leading zeros dropped.
const QString PayPath = QStringLiteral("/id77/store/outcomepay15.php");
// Same numbered form as PayPath; a successful comment is expected to queue an event whose object
// uid is "15".
const QString CommentPath = QStringLiteral("/id77/store/outcomecomment15.php");

// Compared, after a payment, with the JSON read back from the row's goods column.
const QJsonArray PaidGoods{QJsonObject{{QStringLiteral("good_id"), 501}, {QStringLiteral("count"), 1000}}};
// Compared, after a payment, with the JSON read back from the row's payments column.
const QJsonArray Payments{QJsonObject{{QStringLiteral("type"), QStringLiteral("card")}, {QStringLiteral("sum"), 9900}}};

// The uid "3.1" matches the row that storeSale("3.1", 1) creates, so a payment with this sale
// updates that row. pay_summ, summ and cr_date are expected in the pay_summ, summ and date columns
// as "15|9900|9900.5|1700000000000000". The .5 in summ shows the fraction is kept.
QJsonObject paidSale()
{
    return {{QStringLiteral("uid"), QStringLiteral("3.1")},
            {QStringLiteral("id"), QStringLiteral("15")},
            {QStringLiteral("pay_summ"), 9900},
            {QStringLiteral("summ"), 9900.5},
            {QStringLiteral("cr_date"), QStringLiteral("1700000000000000")}};
}

// The default argument lets a test send a changed sale, for example one with cr_date removed,
// while keeping the same goods and payments.
QByteArray payBody(const QJsonObject& sale = paidSale())
{
    const QJsonObject paid{{QStringLiteral("outcome"), sale},
                           {QStringLiteral("goods"), PaidGoods},
                           {QStringLiteral("payments"), Payments}};
    // The whole body is expected to be queued unchanged: the event JSON is compared with
    // QJsonDocument::fromJson of these bytes.
    return QJsonDocument(QJsonObject{{QStringLiteral("app"), QJsonObject{{QStringLiteral("outcome"), paid}}}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

// Payment, comment, single sale and the inert sales-list handler.
class TestSaleHandlers final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void acceptance_data();
    void acceptance();
    void paymentUpdatesTheSaleAndIsQueued();
    void paymentOfASaleNotStoredHereIsQueued();
    void paymentWithoutDateKeepsTheSaleDate();
    void paymentRejects_data();
    void paymentRejects();
    void paymentUpdateFailureQueuesNothing();
    void comment_data();
    void comment();
    void queueFailures_data();
    void queueFailures();
    void singleSale_data();
    void singleSale();
    void singleSaleWithoutTable();

private:
    // Inserts an outcomes row with an empty session, date 0, empty payments and one good with id
    // 7. singleSale reads these back, and the payment tests expect them to be overwritten.
    void storeSale(const QString& uid, int outcomeId, const QString& clientId = QStringLiteral("77"));

    // Recreated for each test function through init and cleanup, so rows, events and log lines
    // never carry over between functions.
    OfflineTest::HandlerFixture m_fixture;
    // Made by the fixture in init with the queue and the reference database, because a payment
    // both updates the sale row and queues an event.
    OutcomePayHandler* m_pay = nullptr;
    // Given only the queue: a comment is queued and stored nowhere else.
    CommentHandler* m_comment = nullptr;
    // Reads a sale from the reference database; it only accepts requests while offline.
    OrdersGetHandler* m_orders = nullptr;
    // Given only the reference database; acceptance expects it to refuse requests in both states.
    OutcomelistHandler* m_list = nullptr;
};

void TestSaleHandlers::init()
{
    // Opening must come first, because databases() and queue() below are read from the opened
    // fixture.
    m_fixture.open();
    ThreadDb* dbRef = m_fixture.databases().dbRef;
    m_pay = m_fixture.make<OutcomePayHandler>(m_fixture.queue(), dbRef);
    m_comment = m_fixture.make<CommentHandler>(m_fixture.queue());
    m_orders = m_fixture.make<OrdersGetHandler>(m_fixture.queue(), dbRef);
    m_list = m_fixture.make<OutcomelistHandler>(dbRef);
    // Log capture starts after the handlers exist, so later tests can search the log for warnings
    // the handlers write.
    m_fixture.captureLog();
}

void TestSaleHandlers::cleanup()
{
    m_fixture.close();
}

void TestSaleHandlers::storeSale(const QString& uid, int outcomeId, const QString& clientId)
{
    // A minimal outcome document holding only uid and id; a payment is expected to replace it with
    // the full sale from paidSale.
    const QJsonObject outcome{{QStringLiteral("uid"), uid}, {QStringLiteral("id"), QString::number(outcomeId)}};
    // Each arg call fills the lowest remaining placeholder, and the two-argument call fills %3 and
    // %4 together. For storeSale("3.15", 15) the row gets client_id '77', outcome_id 15, uid
    // '3.15' and outcome {"id":"15","uid":"3.15"}, since QJsonObject writes its keys in sorted
    // order.
    m_fixture.store().rows(
        QStringLiteral("reference.db"),
        QStringLiteral("INSERT INTO outcomes (session, client_id, outcome_id, uid, outcome, payments, goods, "
                       "date) VALUES ('', '%1', %2, '%3', '%4', '[]', '[{\"good_id\": 7}]', 0);")
            .arg(clientId)
            .arg(outcomeId)
            .arg(uid, QString::fromUtf8(QJsonDocument(outcome).toJson(QJsonDocument::Compact))));
}

// Each row names a handler, a method, a path and a connection state, and says whether the handler
// should take the request. Payment is taken online and offline; comment needs POST; the single
// sale needs an offline GET on the exact path; the sales list is never taken.
void TestSaleHandlers::acceptance_data()
{
    QTest::addColumn<QString>("handler");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("accepted");
    const QString orders = QStringLiteral("/id77/webapi/stock/outcomes/15");
    QTest::newRow("pay online") << QStringLiteral("pay") << QByteArray("POST") << PayPath << true << true;
    QTest::newRow("pay offline") << QStringLiteral("pay") << QByteArray("POST") << PayPath << false << true;
    QTest::newRow("pay by GET") << QStringLiteral("pay") << QByteArray("GET") << PayPath << false << false;
    // The same file name with no sale number before .php is refused.
    QTest::newRow("pay without number") << QStringLiteral("pay") << QByteArray("POST")
                                        << QStringLiteral("/id77/store/outcomepay.php") << false << false;
    QTest::newRow("comment online") << QStringLiteral("comment") << QByteArray("POST") << CommentPath << true << true;
    QTest::newRow("comment by GET") << QStringLiteral("comment") << QByteArray("GET") << CommentPath << false << false;
    QTest::newRow("single sale offline") << QStringLiteral("orders") << QByteArray("GET") << orders << false << true;
    // The single-sale handler refuses the request while online, even though method and path match.
    QTest::newRow("single sale online") << QStringLiteral("orders") << QByteArray("GET") << orders << true << false;
    QTest::newRow("single sale by POST") << QStringLiteral("orders") << QByteArray("POST") << orders << false << false;
    // A path that continues past the sale number is refused, so matching is on the whole path, not
    // on a prefix.
    QTest::newRow("single sale, longer path")
        << QStringLiteral("orders") << QByteArray("GET") << orders + QStringLiteral("/goods") << false << false;
    QTest::newRow("sales list offline") << QStringLiteral("list") << QByteArray("GET")
                                        << QStringLiteral("/id77/store/outcomelist.php") << false << false;
    QTest::newRow("sales list online") << QStringLiteral("list") << QByteArray("GET")
                                       << QStringLiteral("/id77/store/outcomelist.php") << true << false;
}

void TestSaleHandlers::acceptance()
{
    QFETCH(QString, handler);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(bool, online);
    QFETCH(bool, accepted);
    // Maps the row's handler name to the instance made in init; all four names used in the data
    // appear here.
    const QHash<QString, OfflineHandler*> handlers{{QStringLiteral("pay"), m_pay},
                                                   {QStringLiteral("comment"), m_comment},
                                                   {QStringLiteral("orders"), m_orders},
                                                   {QStringLiteral("list"), m_list}};
    QCOMPARE(OfflineTest::accepts(handlers.value(handler), method, path, online), accepted);
}

void TestSaleHandlers::paymentUpdatesTheSaleAndIsQueued()
{
    // The row starts with outcome_id 1, so finding 15 afterwards proves the payment rewrote it
    // from the path number.
    storeSale(QStringLiteral("3.1"), 1);
    const QByteArray body = payBody();
    // The session cookie value is expected to become the queued event's session.
    const Exchange reply = post(m_pay, PayPath, body, {{"Cookie", "session=pay-session"}});
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json(), QJsonObject());
    QCOMPARE(reply.header(QStringLiteral("Content-Type")), QStringLiteral("application/json; charset=UTF-8"));

    // Joining the columns with '|' lets one string comparison check the id, both sums and the date
    // taken from cr_date.
    QCOMPARE(
        m_fixture.store().value(QStringLiteral("reference.db"),
                                QStringLiteral("SELECT outcome_id || '|' || pay_summ || '|' || summ || '|' || date "
                                               "FROM outcomes WHERE uid = '3.1';")),
        QStringLiteral("15|9900|9900.5|1700000000000000"));
    // The three JSON columns are joined with the 0x1f control character, which none of the JSON
    // here contains, so splitting on it gives back each column intact.
    const QStringList json = m_fixture.store()
                                 .value(QStringLiteral("reference.db"),
                                        QStringLiteral("SELECT outcome || '\x1f' || goods || '\x1f' || payments "
                                                       "FROM outcomes WHERE uid = '3.1';"))
                                 .split(QChar(0x1f));
    QCOMPARE(QJsonDocument::fromJson(json.value(0).toUtf8()).object(), paidSale());
    QCOMPARE(QJsonDocument::fromJson(json.value(1).toUtf8()).array(), PaidGoods);
    QCOMPARE(QJsonDocument::fromJson(json.value(2).toUtf8()).array(), Payments);

    const QList<Event> events = m_fixture.queue()->notUploadedEventList();
    // Exactly one event: the payment is queued once, on top of the row update.
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.at(0).eventType(), int(Event::OUTCOME_PAY));
    QCOMPARE(events.at(0).objectUid(), QStringLiteral("15"));
    QCOMPARE(events.at(0).clientId(), QStringLiteral("77"));
    QCOMPARE(events.at(0).session(), QStringLiteral("pay-session"));
    QCOMPARE(events.at(0).json(), QJsonDocument::fromJson(body));
}

void TestSaleHandlers::paymentOfASaleNotStoredHereIsQueued()
{
    // A sale made online: nothing to update here, the payment still goes up.
    const Exchange reply = post(m_pay, QStringLiteral("/id77/store/outcomepay0042.php"), payBody());
    QCOMPARE(reply.status, 200);
    // waitingEvents gives pairs of event type and object uid. With no stored row the payment is
    // still queued, as type 112 with the path number written without leading zeros.
    QCOMPARE(m_fixture.store().waitingEvents(), (QList<QPair<int, QString>>{{112, QStringLiteral("42")}}));
}

void TestSaleHandlers::paymentWithoutDateKeepsTheSaleDate()
{
    // The row starts with date 0, so that value surviving the payment shows a missing cr_date
    // leaves the date alone while the id is still updated.
    storeSale(QStringLiteral("3.1"), 1);
    QJsonObject sale = paidSale();
    sale.remove(QStringLiteral("cr_date"));
    QCOMPARE(post(m_pay, PayPath, payBody(sale)).status, 200);
    QCOMPARE(
        m_fixture.store().value(QStringLiteral("reference.db"),
                                QStringLiteral("SELECT outcome_id || '|' || date FROM outcomes WHERE uid = '3.1';")),
        QStringLiteral("15|0"));
    QCOMPARE(m_fixture.store().waitingEvents().size(), 1);
}

// Body-shape errors all answer 500 with the same text. A path number that doesn't fit answers 500
// with "error 1", and a foreign Origin answers 403 with an indented JSON error object.
void TestSaleHandlers::paymentRejects_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    const QByteArray notFound("app.outcome object not found");
    // A form-encoded body is not JSON at all, yet gets the same message as well-formed JSON of the
    // wrong shape.
    QTest::newRow("not JSON") << PayPath << QByteArray("app=1") << QByteArray() << 500 << notFound;
    QTest::newRow("array") << PayPath << QByteArray("[]") << QByteArray() << 500 << notFound;
    QTest::newRow("no app") << PayPath << QByteArray("{\"outcome\": {}}") << QByteArray() << 500 << notFound;
    QTest::newRow("app a string") << PayPath << QByteArray("{\"app\": \"x\"}") << QByteArray() << 500 << notFound;
    QTest::newRow("app.outcome a string")
        << PayPath << QByteArray("{\"app\": {\"outcome\": \"x\"}}") << QByteArray() << 500 << notFound;
    // Twenty nines exceed even the unsigned 64-bit maximum of 18446744073709551615, so the sale
    // number cannot be parsed.
    QTest::newRow("number beyond 64 bits") << QStringLiteral("/id77/store/outcomepay99999999999999999999.php")
                                           << payBody() << QByteArray() << 500 << QByteArray("error 1");
    // A valid body is used here, so the 403 comes from the Origin header alone.
    QTest::newRow("foreign origin") << PayPath << payBody() << QByteArray("http://shop.example") << 403
                                    << QByteArray("{\n    \"error\": 403\n}\n");
}

void TestSaleHandlers::paymentRejects()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, origin);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    // The seeded row lets the last check prove a rejected payment changed nothing: outcome_id
    // stays 1.
    storeSale(QStringLiteral("3.1"), 1);
    QList<QPair<QByteArray, QByteArray>> headers;
    // Only rows that supply an origin send the header, so the other rows test the body and path
    // alone.
    if (!origin.isEmpty())
        headers.append({"Origin", origin});
    const Exchange answer = post(m_pay, path, body, headers);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.body, reply);
    QVERIFY(m_fixture.store().waitingEvents().isEmpty());
    QCOMPARE(
        m_fixture.store().value(QStringLiteral("reference.db"), QStringLiteral("SELECT outcome_id FROM outcomes;")),
        QStringLiteral("1"));
}

void TestSaleHandlers::paymentUpdateFailureQueuesNothing()
{
    // With the outcomes table hidden the update fails. The test expects an empty 500 reply, a
    // logged error naming uid 3.1, and no queued event.
    m_fixture.store().hideTable(QStringLiteral("reference.db"), QStringLiteral("outcomes"));
    const Exchange reply = post(m_pay, PayPath, payBody());
    // The server's default answer: nothing was set.
    QCOMPARE(reply.status, 500);
    QVERIFY(reply.body.isEmpty());
    QVERIFY(m_fixture.log().contains(QStringLiteral("Outcome 3.1 DB update (outcome_pay) error")));
    QVERIFY(m_fixture.store().waitingEvents().isEmpty());
}

// A good comment answers 200 with an indented object whose action is empty. A body that is not a
// JSON object answers 400. An unparsable path number answers 400 with the handler's
// missing-client-id message in Russian.
void TestSaleHandlers::comment_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("objectUid");
    // Non-ASCII text checks that the queued event keeps the body exactly as sent.
    const QByteArray comment("{\"comment\": \"Клиент просил перезвонить\"}");
    QTest::newRow("comment") << CommentPath << comment << 200 << QByteArray("{\n    \"action\": \"\"\n}\n")
                             << QStringLiteral("15");
    QTest::newRow("not JSON") << CommentPath << QByteArray("comment=1") << 400
                              << QByteArray("Valid json object not found") << QString();
    QTest::newRow("array") << CommentPath << QByteArray("[1]") << 400 << QByteArray("Valid json object not found")
                           << QString();
    QTest::newRow("number beyond 64 bits")
        << QStringLiteral("/id77/store/outcomecomment99999999999999999999.php") << comment << 400
        << QStringLiteral("Отсутсвует client id в url запроса").toUtf8() << QString();
}

void TestSaleHandlers::comment()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(QString, objectUid);
    const Exchange answer = post(m_comment, path, body);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.body, reply);
    // Rejected rows carry an empty objectUid, which here means no event may be queued.
    if (objectUid.isEmpty()) {
        QVERIFY(m_fixture.store().waitingEvents().isEmpty());
        return;
    }
    // 115 is the type a comment event is stored with; the object uid comes from the path number.
    QCOMPARE(m_fixture.store().waitingEvents(), (QList<QPair<int, QString>>{{115, objectUid}}));
    QCOMPARE(m_fixture.queue()->notUploadedEventList().at(0).json(), QJsonDocument::fromJson(body));
    // The comment itself is kept nowhere else.
    QCOMPARE(m_fixture.store().count(QStringLiteral("reference.db"), QStringLiteral("outcomes")), 0);
}

// Each row gives the warning the handler logs and the reply it sends; the two texts are compared
// separately and need not match.
void TestSaleHandlers::queueFailures_data()
{
    QTest::addColumn<QString>("handler");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("payment") << QStringLiteral("pay") << QStringLiteral("Не удалось поместить оплату в очередь")
                             << QByteArray("Error adding outcomepay to queue");
    QTest::newRow("comment")
        << QStringLiteral("comment") << QStringLiteral("Не удалось поместить событие добавления комментария в очередь")
        << QStringLiteral("Не удалось поместить событие добавления комментарияы в очередь").toUtf8();
}

void TestSaleHandlers::queueFailures()
{
    QFETCH(QString, handler);
    QFETCH(QString, warning);
    QFETCH(QByteArray, reply);
    // Breaking the queue makes adding an event fail, so both handlers are expected to answer 500.
    m_fixture.store().breakEventQueue();
    const Exchange answer = handler == QLatin1String("pay") ? post(m_pay, PayPath, payBody())
                                                            : post(m_comment, CommentPath, QByteArray("{}"));
    QCOMPARE(answer.status, 500);
    QCOMPARE(answer.body, reply);
    QVERIFY(m_fixture.log().contains(warning));
}

// "0015" parses to the same number as "15". An unknown number answers 500 with an empty body, and
// an unparsable number answers 500 with "error 1".
void TestSaleHandlers::singleSale_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("uid");
    QTest::newRow("stored") << QStringLiteral("/id77/webapi/stock/outcomes/15") << 200 << QStringLiteral("3.15");
    QTest::newRow("leading zeros") << QStringLiteral("/id77/webapi/stock/outcomes/0015") << 200
                                   << QStringLiteral("3.15");
    QTest::newRow("not stored") << QStringLiteral("/id77/webapi/stock/outcomes/16") << 500 << QString();
    QTest::newRow("beyond 64 bits") << QStringLiteral("/id77/webapi/stock/outcomes/99999999999999999999") << 500
                                    << QStringLiteral("error 1");
}

void TestSaleHandlers::singleSale()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, uid);
    storeSale(QStringLiteral("3.15"), 15);
    // The handler only accepts requests while offline, so it is switched there before the request.
    m_orders->inetDisconnected();
    const Exchange reply = get(m_orders, path);
    QCOMPARE(reply.status, status);
    if (status != 200) {
        // The driver's error text: none when there simply is no such sale.
        QCOMPARE(QString::fromUtf8(reply.body), uid);
        return;
    }
    const QJsonObject json = reply.json();
    // QJsonObject::keys returns sorted keys, so this checks the reply has exactly these four
    // members.
    QCOMPARE(json.keys(), (QStringList{QStringLiteral("goods"), QStringLiteral("is_offline"), QStringLiteral("outcome"),
                                       QStringLiteral("payments")}));
    QCOMPARE(json.value(QStringLiteral("is_offline")).toBool(), true);
    QCOMPARE(json.value(QStringLiteral("outcome")).toObject().value(QStringLiteral("uid")).toString(), uid);
    // goods and payments are the stored columns from storeSale, passed through as JSON arrays.
    QCOMPARE(json.value(QStringLiteral("goods")).toArray(), (QJsonArray{QJsonObject{{QStringLiteral("good_id"), 7}}}));
    QCOMPARE(json.value(QStringLiteral("payments")).toArray(), QJsonArray());
}

void TestSaleHandlers::singleSaleWithoutTable()
{
    m_fixture.store().hideTable(QStringLiteral("reference.db"), QStringLiteral("outcomes"));
    m_orders->inetDisconnected();
    const Exchange reply = get(m_orders, QStringLiteral("/id77/webapi/stock/outcomes/15"));
    QCOMPARE(reply.status, 500);
    // The body is expected to carry the database driver's error text; QVERIFY2 prints it if the
    // check fails.
    QVERIFY2(reply.body.contains("no such table"), reply.body.constData());
}

TALLYRA_TEST_MAIN(TestSaleHandlers)
#include "tst_salehandlers.moc"
