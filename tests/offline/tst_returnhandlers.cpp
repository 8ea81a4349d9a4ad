/*
 * Exercises the two return handlers on one fixture. The create handler takes new returns on the
 * null path, numbers them and stores them in the refunds table of queue.db. The edit handler
 * answers the page of a stored return under an off_N_off path and queues an edit event. init
 * builds both on the same queue and databases, so a test creates return 17 with m_create before
 * reading it through m_edit. Checks cover reply JSON, refunds rows, the id_return counter in
 * sys.db, queued events and log lines.
 */
#include "Event.h"
#include "EventQueue.h"
#include "OfflineTestSupport.h"
#include "ReturnineditHandler.h"
#include "ReturnineditnullHandler.h"
#include "Settings.h"
#include "TestEnvironment.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>

using OfflineTest::Exchange;
using OfflineTest::post;

namespace {

const QString CreatePath = QStringLiteral("/id77/store/returnineditnull.php");

// Wraps the number between off_ and _off, e.g. "17" gives /id77/store/returnineditoff_17_off.php.
// client is changed only to test another client's path.
QString editPath(const QString& number, const QString& client = QStringLiteral("77"))
{
    return QStringLiteral("/id%1/store/returnineditoff_%2_off.php").arg(client, number);
}

// One returned good; compared with the stored goods column and with the edit page.
const QJsonArray ReturnedGoods{QJsonObject{{QStringLiteral("good_id"), 501}, {QStringLiteral("count"), 1000}}};

// A new return: the outcome gets `docNum` as its "doc_num" unless it is undefined.
QByteArray returnBody(const QJsonValue& docNum, const QJsonObject& extra = QJsonObject())
{
    // extra's keys sit at the top level beside outcome and goods; insert replaces any outcome or
    // goods that extra brings.
    QJsonObject outcome{{QStringLiteral("partner_id"), 5}, {QStringLiteral("summ"), 9900}};
    if (!docNum.isUndefined())
        outcome.insert(QStringLiteral("doc_num"), docNum);
    QJsonObject body = extra;
    body.insert(QStringLiteral("outcome"), outcome);
    body.insert(QStringLiteral("goods"), ReturnedGoods);
    // storedReturnAndEvent compares the queued event JSON with this body parsed back.
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

} // namespace

// New returns under offline numbers and the edit page of a stored return.
class TestReturnHandlers final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void acceptance_data();
    void acceptance();
    void numbering_data();
    void numbering();
    void storedReturnAndEvent();
    void rejectedBodies_data();
    void rejectedBodies();
    void repeatedUidFails();
    void createQueueFailure();
    void editPage_data();
    void editPage();
    void editPageQueueFailure();

private:
    // Rows in refunds of queue.db, the table new returns go to.
    int storedReturns() const { return m_fixture.store().count(QStringLiteral("queue.db"), QStringLiteral("refunds")); }

    // Gives both handlers the same queue and databases, so a return stored by m_create is visible
    // to m_edit.
    OfflineTest::HandlerFixture m_fixture;
    ReturnineditnullHandler* m_create = nullptr;
    ReturnineditHandler* m_edit = nullptr;
};

void TestReturnHandlers::init()
{
    m_fixture.open();
    Settings::instance().pos()->setCurName(QStringLiteral("руб."));
    m_create = m_fixture.make<ReturnineditnullHandler>(m_fixture.queue(), m_fixture.databases());
    m_edit = m_fixture.make<ReturnineditHandler>(m_fixture.queue(), m_fixture.databases());
    m_fixture.captureLog();
}

void TestReturnHandlers::cleanup()
{
    m_fixture.close();
}

// The create handler takes POST on the null path whatever the online flag is. The edit handler
// takes GET and PUT on off_N_off paths. A plain numbered returninedit17 path goes to neither.
void TestReturnHandlers::acceptance_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("create");
    QTest::addColumn<bool>("edit");
    QTest::newRow("new return online") << QByteArray("POST") << CreatePath << true << true << false;
    QTest::newRow("new return offline") << QByteArray("POST") << CreatePath << false << true << false;
    QTest::newRow("new return by GET") << QByteArray("GET") << CreatePath << false << false << false;
    QTest::newRow("edit page by GET online")
        << QByteArray("GET") << editPath(QStringLiteral("17")) << true << false << true;
    QTest::newRow("edit page by PUT") << QByteArray("PUT") << editPath(QStringLiteral("17")) << false << false << true;
    QTest::newRow("edit page of a backend return")
        << QByteArray("GET") << QStringLiteral("/id77/store/returninedit17.php") << false << false << false;
}

void TestReturnHandlers::acceptance()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(bool, online);
    QFETCH(bool, create);
    QFETCH(bool, edit);
    QCOMPARE(OfflineTest::accepts(m_create, method, path, online), create);
    QCOMPARE(OfflineTest::accepts(m_edit, method, path, online), edit);
}

// Each row first makes one return without doc_num, which draws 1. An absent or empty doc_num then
// draws 2, leaving the counter at 2. 17 as text or as a number is used as given and the counter
// stays 1. Other text gives number 0.
void TestReturnHandlers::numbering_data()
{
    QTest::addColumn<QJsonValue>("docNum");
    QTest::addColumn<qint64>("number");
    QTest::addColumn<int>("counter"); // `id_return` afterwards (one return was made before)
    QTest::newRow("no doc_num: next of the counter") << QJsonValue(QJsonValue::Undefined) << qint64(2) << 2;
    QTest::newRow("empty doc_num: next of the counter") << QJsonValue(QString()) << qint64(2) << 2;
    QTest::newRow("doc_num 17 as text") << QJsonValue(QStringLiteral("17")) << qint64(17) << 1;
    QTest::newRow("doc_num 17 as a number") << QJsonValue(17) << qint64(17) << 1;
    // A doc_num in the form the handler writes, its prefix plus 5, is not reused as a number.
    QTest::newRow("offline number sent back") << QJsonValue(QStringLiteral("OFF-\u04125")) << qint64(0) << 1;
    QTest::newRow("not a number") << QJsonValue(QStringLiteral("17a")) << qint64(0) << 1;
}

void TestReturnHandlers::numbering()
{
    QFETCH(QJsonValue, docNum);
    QFETCH(qint64, number);
    QFETCH(int, counter);
    // The first return gets off_1_off and moves the counter to 1, the base of every row's count.
    QCOMPARE(
        post(m_create, CreatePath, returnBody(QJsonValue::Undefined)).json().value(QStringLiteral("id")).toString(),
        QStringLiteral("off_1_off"));

    const Exchange reply = post(m_create, CreatePath, returnBody(docNum));
    QCOMPARE(reply.status, 200);
    // The reply id wraps the number, e.g. 17 gives off_17_off and 0 gives off_0_off.
    const QString offlineId = QStringLiteral("off_%1_off").arg(number);
    QCOMPARE(reply.json(), QJsonObject({{QStringLiteral("is_offline"), true},
                                        {QStringLiteral("action"), QStringLiteral("")},
                                        {QStringLiteral("id"), offlineId}}));
    // The row is looked up by that number; its stored doc_num is the offline prefix followed by
    // the number, and its id is numeric JSON.
    const QJsonObject document = m_fixture.store()
                                     .document(QStringLiteral("queue.db"),
                                               QStringLiteral("SELECT refund FROM refunds WHERE id = %1;").arg(number))
                                     .object();
    QCOMPARE(document.value(QStringLiteral("doc_num")).toString(), QStringLiteral("OFF-\u0412%1").arg(number));
    QCOMPARE(document.value(QStringLiteral("id")), QJsonValue(number));
    QCOMPARE(m_fixture.store().value(QStringLiteral("sys.db"), QStringLiteral("SELECT id_return FROM id_seq;")).toInt(),
             counter);
}

// uid, pos and is_retail sent at the top level become columns of the row, and the Cookie's session
// becomes its session.
void TestReturnHandlers::storedReturnAndEvent()
{
    const QJsonObject extra{{QStringLiteral("uid"), QStringLiteral("3.500")},
                            {QStringLiteral("pos"), QStringLiteral("3")},
                            {QStringLiteral("is_retail"), true}};
    const QByteArray body = returnBody(QStringLiteral("17"), extra);
    const Exchange reply = post(m_create, CreatePath, body, {{"Cookie", "session=ret-1"}});
    QCOMPARE(reply.status, 200);

    // Columns are joined with '|'; is_retail true is stored as 1, and id is 17 from doc_num.
    QCOMPARE(m_fixture.store().rows(QStringLiteral("queue.db"),
                                    QStringLiteral("SELECT session, client_id, id, pos, is_retail, uid FROM refunds;")),
             QStringList{QStringLiteral("ret-1|77|17|3|1|3.500")});
    const QJsonObject document =
        m_fixture.store().document(QStringLiteral("queue.db"), QStringLiteral("SELECT refund FROM refunds;")).object();
    // doc_date is today's local date in yyyy-MM-dd.
    QCOMPARE(document.value(QStringLiteral("doc_date")).toString(),
             QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    QCOMPARE(document.value(QStringLiteral("summ")).toInt(), 9900);
    QCOMPARE(document.value(QStringLiteral("partner_id")).toInt(), 5);
    QCOMPARE(
        m_fixture.store().document(QStringLiteral("queue.db"), QStringLiteral("SELECT goods FROM refunds;")).array(),
        ReturnedGoods);

    const QList<Event> events = m_fixture.queue()->notUploadedEventList();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.at(0).eventType(), int(Event::RETURN_NULL));
    QCOMPARE(events.at(0).objectUid(), QStringLiteral("3.500"));
    QCOMPARE(events.at(0).session(), QStringLiteral("ret-1"));
    QCOMPARE(events.at(0).clientId(), QStringLiteral("77"));
    // The event JSON equals the body as posted.
    QCOMPARE(events.at(0).json(), QJsonDocument::fromJson(body));

    // Without a uid of its own the return gets one of this POS.
    QCOMPARE(post(m_create, CreatePath, returnBody(QJsonValue::Undefined)).status, 200);
    // The second return draws id 1, because the first used 17 without drawing from the counter.
    const QString generated =
        m_fixture.store().value(QStringLiteral("queue.db"), QStringLiteral("SELECT uid FROM refunds WHERE id = 1;"));
    QVERIFY2(generated.startsWith(QStringLiteral("3.")) && generated.mid(2).toLongLong() > 0, qPrintable(generated));
    QCOMPARE(m_fixture.store().waitingEvents().last(), qMakePair(int(Event::RETURN_NULL), generated));
}

// Bodies that are not JSON objects get "error 2". Objects without an object outcome or an array
// goods get "error 3". In every row nothing is stored or queued and the counter stays 0.
void TestReturnHandlers::rejectedBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("not JSON") << QByteArray("outcome=1") << QByteArray("error 2");
    QTest::newRow("an array") << QByteArray("[]") << QByteArray("error 2");
    QTest::newRow("no outcome") << QByteArray(R"({"goods": []})") << QByteArray("error 3");
    QTest::newRow("outcome not an object") << QByteArray(R"({"outcome": "x", "goods": []})") << QByteArray("error 3");
    QTest::newRow("goods not an array") << QByteArray(R"({"outcome": {}, "goods": {}})") << QByteArray("error 3");
}

void TestReturnHandlers::rejectedBodies()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, reply);
    const Exchange answer = post(m_create, CreatePath, body);
    QCOMPARE(answer.status, 500);
    QCOMPARE(answer.body, reply);
    QCOMPARE(storedReturns(), 0);
    QVERIFY(m_fixture.store().waitingEvents().isEmpty());
    QCOMPARE(m_fixture.store().value(QStringLiteral("sys.db"), QStringLiteral("SELECT id_return FROM id_seq;")).toInt(),
             0);
}

// A second return with uid 3.9 fails with "error 4", leaving one row and one event.
void TestReturnHandlers::repeatedUidFails()
{
    const QByteArray body = returnBody(QStringLiteral("17"), {{QStringLiteral("uid"), QStringLiteral("3.9")}});
    QCOMPARE(post(m_create, CreatePath, body).status, 200);
    const Exchange again = post(m_create, CreatePath, body);
    QCOMPARE(again.status, 500);
    QCOMPARE(again.body, QByteArray("error 4"));
    QCOMPARE(storedReturns(), 1);
    QCOMPARE(m_fixture.store().waitingEvents().size(), 1);
}

// With the queue broken the return is still stored, yet the reply is 500 "error 5" with a log
// line.
void TestReturnHandlers::createQueueFailure()
{
    m_fixture.store().breakEventQueue();
    const Exchange reply = post(m_create, CreatePath, returnBody(QStringLiteral("17")));
    QCOMPARE(reply.status, 500);
    QCOMPARE(reply.body, QByteArray("error 5"));
    QVERIFY(m_fixture.log().contains(QStringLiteral("Не удалось поместить возврат в очередь")));
    QCOMPARE(storedReturns(), 1);
}

// 017 finds return 17, so the number is read as a value. Number 18 and client 78 give "error". A
// GET without a body and a POST of an array give "Invalid json: not object", so even a GET must
// carry a JSON object.
void TestReturnHandlers::editPage_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply"); // for failures
    const QByteArray uid = R"({"uid": "e-1"})";
    QTest::newRow("stored return") << QByteArray("POST") << editPath(QStringLiteral("17")) << uid << 200
                                   << QByteArray();
    QTest::newRow("stored return, leading zero")
        << QByteArray("GET") << editPath(QStringLiteral("017")) << uid << 200 << QByteArray();
    QTest::newRow("unknown number") << QByteArray("POST") << editPath(QStringLiteral("18")) << uid << 500
                                    << QByteArray("error");
    QTest::newRow("return of another client")
        << QByteArray("POST") << editPath(QStringLiteral("17"), "78") << uid << 500 << QByteArray("error");
    QTest::newRow("GET without body") << QByteArray("GET") << editPath(QStringLiteral("17")) << QByteArray() << 500
                                      << QByteArray("Invalid json: not object");
    QTest::newRow("POST of an array") << QByteArray("POST") << editPath(QStringLiteral("17")) << QByteArray("[]") << 500
                                      << QByteArray("Invalid json: not object");
}

// Each row first creates return 17 and notes the waiting events, so a failure can be shown to
// queue nothing.
void TestReturnHandlers::editPage()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QCOMPARE(post(m_create, CreatePath, returnBody(QStringLiteral("17"))).status, 200);
    const QList<QPair<int, QString>> before = m_fixture.store().waitingEvents();

    const Exchange answer = OfflineTest::run(m_edit, method, path, body, {{"Cookie", "session=ed"}});
    QCOMPARE(answer.status, status);
    QCOMPARE(storedReturns(), 1);
    if (status != 200) {
        QCOMPARE(answer.body, reply);
        QCOMPARE(m_fixture.store().waitingEvents(), before);
        return;
    }
    const QJsonObject page = answer.json();
    // A successful page has empty lists, a disabled ext_module_services, is_offline true, the
    // currency set in init, the stored doc_num and the returned goods.
    for (const char* list : {"payments", "history", "partners", "poses", "stores"})
        QCOMPARE(page.value(QLatin1String(list)), QJsonValue(QJsonArray()));
    QCOMPARE(page.value(QStringLiteral("ext_module_services")),
             QJsonValue(QJsonObject{{QStringLiteral("enabled"), false}}));
    QCOMPARE(page.value(QStringLiteral("is_offline")), QJsonValue(true));
    QCOMPARE(page.value(QStringLiteral("cur_name")).toString(), QStringLiteral("руб."));
    QCOMPARE(page.value(QStringLiteral("outcome")).toObject().value(QStringLiteral("doc_num")).toString(),
             QStringLiteral("OFF-\u041217"));
    QCOMPARE(page.value(QStringLiteral("goods")).toArray(), ReturnedGoods);

    // Success adds exactly one RETURN event carrying the body's uid e-1, the cookie's session ed
    // and the body as JSON.
    const QList<Event> events = m_fixture.queue()->notUploadedEventList();
    QCOMPARE(events.size(), before.size() + 1);
    QCOMPARE(events.last().eventType(), int(Event::RETURN));
    QCOMPARE(events.last().objectUid(), QStringLiteral("e-1"));
    QCOMPARE(events.last().session(), QStringLiteral("ed"));
    QCOMPARE(events.last().json(), QJsonDocument::fromJson(body));
}

// With return 17 stored and the queue then broken, the edit page replies 500 "equeue error" and
// logs the same line as createQueueFailure.
void TestReturnHandlers::editPageQueueFailure()
{
    QCOMPARE(post(m_create, CreatePath, returnBody(QStringLiteral("17"))).status, 200);
    m_fixture.store().breakEventQueue();
    const Exchange answer = post(m_edit, editPath(QStringLiteral("17")), "{}");
    QCOMPARE(answer.status, 500);
    QCOMPARE(answer.body, QByteArray("equeue error"));
    QVERIFY(m_fixture.log().contains(QStringLiteral("Не удалось поместить возврат в очередь")));
}

TALLYRA_TEST_MAIN(TestReturnHandlers)
#include "tst_returnhandlers.moc"
