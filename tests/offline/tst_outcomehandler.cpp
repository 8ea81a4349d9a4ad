/*
 * Exercises the sale handler against a temporary store through the OfflineTest helpers. init opens
 * a fresh fixture, sets the currency name, empties the fail folder, builds the handler on the
 * fixture's queue and databases and starts capturing the log; cleanup closes the fixture, so no
 * test sees another's rows or events. Each test sends requests with post, get or run. It then
 * compares the reply's status, body and JSON with the outcomes table of reference.db, the id_seq
 * counter in sys.db, the waiting events and the fail folder. Data-driven tests pair a _data method
 * that declares columns and rows with a body that reads them through QFETCH.
 */
#include "Event.h"
#include "EventQueue.h"
#include "FailFolder.h"
#include "OfflineTestSupport.h"
#include "OutcomeHandler.h"
#include "Settings.h"
#include "TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

using OfflineTest::Exchange;
using OfflineTest::get;
using OfflineTest::post;
using OfflineTest::saleBody;

namespace {

// New-sale path: the number slot holds "null" and is accepted only for POST, while edits and views
// put a sale number in its place, as in outcomeedit15.php.
const QString NewSale = QStringLiteral("/id77/store/outcomeeditnull.php");

// Builds the smallest outcome the tests send, with summ 15000. uid and doc_num are added only when
// non-empty, so an empty uid lets sessionAndUid check the uid the handler makes itself, and an
// empty docNum lets the counter number the sale.
QJsonObject outcomeWith(const QString& uid, const QString& docNum = QString())
{
    QJsonObject outcome{{QStringLiteral("summ"), 15000}, {QStringLiteral("comment"), QStringLiteral("Продажа")}};
    if (!uid.isEmpty())
        outcome.insert(QStringLiteral("uid"), uid);
    if (!docNum.isEmpty())
        outcome.insert(QStringLiteral("doc_num"), docNum);
    return outcome;
}

// Reads back the stored outcome JSON for one uid. The uid is pasted into the SQL text, which suits
// the plain numeric uids these tests use.
QJsonObject storedOutcome(const OfflineTest::Store& store, const QString& uid)
{
    return store
        .document(QStringLiteral("reference.db"),
                  QStringLiteral("SELECT outcome FROM outcomes WHERE uid = '%1';").arg(uid))
        .object();
}

// Lists only regular files in the fail folder; because init removes the folder, an empty list
// means this test wrote nothing there.
QStringList failFiles()
{
    return QDir(FailFolder::path()).entryList(QDir::Files);
}

} // namespace

class TestOutcomeHandler final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void acceptance_data();
    void acceptance();
    void newSalesAreNumberedOneTwoThree();
    void replyCarriesTheStoredSale_data();
    void replyCarriesTheStoredSale();
    void checkCarryout_data();
    void checkCarryout();
    void editKeepsTheSaleNumber();
    void newSaleWithDocNumTakesItAsNumber();
    void viewAnswersFromTheTable();
    void badBodiesStoreNothing_data();
    void badBodiesStoreNothing();
    void saleNumberBeyond64Bits_data();
    void saleNumberBeyond64Bits();
    void bigSaleIsStoredWhole();
    void timesOfTheSale();
    void sessionAndUid_data();
    void sessionAndUid();
    void missingTableSendsTheSaleToTheFailFolder();
    void eachSaleIsQueuedUnderItsOwnUid();
    void queueFailureKeepsTheSale();
    void foreignOriginIsRefused_data();
    void foreignOriginIsRefused();

private:
    // Row count of outcomes in reference.db, checked after requests to show whether a sale was
    // stored.
    int outcomeCount() const
    {
        return m_fixture.store().count(QStringLiteral("reference.db"), QStringLiteral("outcomes"));
    }

    // Owns the databases, event queue and captured log for one test; open in init and close in
    // cleanup bracket every test.
    OfflineTest::HandlerFixture m_fixture;
    // Rebuilt by each init on the fixture's queue and databases, so handler state such as the
    // online flag starts afresh per test.
    OutcomeHandler* m_handler = nullptr;
};

void TestOutcomeHandler::init()
{
    // Must come first: make, queue and databases below all use what open sets up.
    m_fixture.open();
    Settings::instance().pos()->setCurName(QStringLiteral("руб."));
    // Clears failed-sale files from earlier tests, so the counts in badBodiesStoreNothing and
    // missingTableSendsTheSaleToTheFailFolder start from zero.
    QDir(FailFolder::path()).removeRecursively();
    m_handler = m_fixture.make<OutcomeHandler>(m_fixture.queue(), m_fixture.databases());
    // Capture starts after the handler is built, so log checks see messages from the test's own
    // requests.
    m_fixture.captureLog();
}

void TestOutcomeHandler::cleanup()
{
    m_fixture.close();
}

// Rows vary method, letter case, the client prefix, trailing text and percent-encoding. Only POST
// to the null path and POST or GET to a numbered edit path are accepted. %31%35 decodes to 15, so
// that path is taken like outcomeedit15.php.
void TestOutcomeHandler::acceptance_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("new sale") << QByteArray("POST") << NewSale << true;
    QTest::newRow("edit") << QByteArray("POST") << QStringLiteral("/id77/store/outcomeedit15.php") << true;
    QTest::newRow("view") << QByteArray("GET") << QStringLiteral("/id77/store/outcomeedit15.php") << true;
    QTest::newRow("GET of the new-sale path") << QByteArray("GET") << NewSale << false;
    QTest::newRow("PUT") << QByteArray("PUT") << QStringLiteral("/id77/store/outcomeedit15.php") << false;
    // Upper-case ID77 is refused, so the path match is case-sensitive.
    QTest::newRow("upper case") << QByteArray("POST") << QStringLiteral("/ID77/store/outcomeeditnull.php") << false;
    // A prefix without digits is refused: the client number is required.
    QTest::newRow("no client") << QByteArray("POST") << QStringLiteral("/id/store/outcomeeditnull.php") << false;
    QTest::newRow("longer path") << QByteArray("POST") << QStringLiteral("/id77/store/outcomeeditnull.php/x") << false;
    QTest::newRow("sales list") << QByteArray("GET") << QStringLiteral("/id77/store/outcomelist.php") << false;
    QTest::newRow("percent-encoded") << QByteArray("GET") << QStringLiteral("/id77/store/outcomeedit%31%35.php")
                                     << true;
}

// Each row is checked with both online values, so acceptance never depends on connectivity.
void TestOutcomeHandler::acceptance()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(bool, accepted);
    // The online flag plays no part: every sale passes through the local store.
    for (const bool online : {true, false})
        QCOMPARE(OfflineTest::accepts(m_handler, method, path, online), accepted);
}

// Three new sales without doc_num draw 1, 2 and 3 from the counter. Each number shows as both
// doc_num and id in the reply, and the row's outcome_id|doc_num reads "n|n", e.g. "3|3" for the
// third.
void TestOutcomeHandler::newSalesAreNumberedOneTwoThree()
{
    QStringList uids;
    for (int n = 1; n <= 3; ++n) {
        // arg appends n, giving uids 3.1700000000001 to 3.1700000000003.
        const QString uid = QStringLiteral("3.170000000000%1").arg(n);
        const Exchange reply = post(m_handler, NewSale, saleBody(outcomeWith(uid)));
        QCOMPARE(reply.status, 200);
        const QJsonObject outcome = reply.json().value(QStringLiteral("outcome")).toObject();
        QCOMPARE(outcome.value(QStringLiteral("doc_num")).toString(), QString::number(n));
        QCOMPARE(outcome.value(QStringLiteral("id")).toString(), QString::number(n));
        QCOMPARE(m_fixture.store().value(
                     QStringLiteral("reference.db"),
                     QStringLiteral("SELECT outcome_id || '|' || doc_num FROM outcomes WHERE uid = '%1';").arg(uid)),
                 QStringLiteral("%1|%1").arg(n));
        uids << uid;
    }
    // Each stored sale queues one event of type 111 under its uid, in the order posted.
    QList<QPair<int, QString>> expected;
    for (const QString& uid : uids)
        expected.append({111, uid});
    QCOMPARE(m_fixture.store().waitingEvents(), expected);
    QCOMPARE(m_fixture.queue()->count(), 3);
}

void TestOutcomeHandler::replyCarriesTheStoredSale_data()
{
    QTest::addColumn<bool>("online");
    QTest::newRow("online") << true;
    QTest::newRow("offline") << false;
}

// The same sale is posted once online and once offline; the reply's is_offline is the negation of
// the connection state set first.
void TestOutcomeHandler::replyCarriesTheStoredSale()
{
    QFETCH(bool, online);
    // The connectivity slot is called before the post so the reply reflects it.
    online ? m_handler->inetConnected() : m_handler->inetDisconnected();
    const QJsonObject extra{
        {QStringLiteral("price"), 4}, {QStringLiteral("pay_type"), 2}, {QStringLiteral("is_retail"), true}};
    const Exchange reply = post(m_handler, NewSale, saleBody(outcomeWith(QStringLiteral("3.1")), extra));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.header(QStringLiteral("Content-Type")), QStringLiteral("application/json; charset=UTF-8"));
    // Indented JSON puts a newline and four spaces before each key, which compact output would
    // lack.
    QVERIFY(reply.body.contains("\n    \"")); // indented

    const QJsonObject json = reply.json();
    // The reply has exactly 14 top-level keys; an added or dropped key fails here before the field
    // checks.
    QCOMPARE(json.keys().size(), 14);
    QCOMPARE(json.value(QStringLiteral("action")).toString(), QString());
    // The top-level id is the client number 77 from the path, not the sale number.
    QCOMPARE(json.value(QStringLiteral("id")).toString(), QStringLiteral("77"));
    QCOMPARE(json.value(QStringLiteral("is_offline")).toBool(), !online);
    QCOMPARE(json.value(QStringLiteral("ext_module_services")).toObject(),
             (QJsonObject{{QStringLiteral("enabled"), false}}));
    for (const char* empty : {"payments", "history", "partners", "poses", "stores"})
        QCOMPARE(json.value(QLatin1String(empty)).toArray(), QJsonArray());
    QCOMPARE(json.value(QStringLiteral("uid")).toString(), QStringLiteral("3.1"));
    QCOMPARE(json.value(QStringLiteral("goods")).toArray().size(), 1);
    // The body's price comes back as price_id.
    QCOMPARE(json.value(QStringLiteral("price_id")).toInt(), 4);
    QCOMPARE(json.value(QStringLiteral("cur_name")).toString(), QStringLiteral("руб."));
    // The reply's outcome equals the stored outcome column, so the reply shows what was saved.
    QCOMPARE(json.value(QStringLiteral("outcome")).toObject(), storedOutcome(m_fixture.store(), QStringLiteral("3.1")));
    // Columns are joined with '|': price 4, pay_type 2, is_retail true stored as 1, and pay_summ
    // and summ both 0 even though the outcome's summ is 15000.
    QCOMPARE(m_fixture.store().value(
                 QStringLiteral("reference.db"),
                 QStringLiteral("SELECT price || '|' || pay_type || '|' || is_retail || '|' || pay_summ || "
                                "'|' || summ FROM outcomes;")),
             QStringLiteral("4|2|1|0|0"));
    // The stored payments array's first entry carries 15000, the outcome's summ.
    const QJsonArray payments =
        m_fixture.store()
            .document(QStringLiteral("reference.db"), QStringLiteral("SELECT payments FROM outcomes;"))
            .array();
    QCOMPARE(payments.at(0).toObject().value(QStringLiteral("sum")).toInt(), 15000);
}

// Only a JSON boolean true suppresses the queued event; false and the string "true" both queue
// one. The sale is stored in every row.
void TestOutcomeHandler::checkCarryout_data()
{
    QTest::addColumn<QJsonValue>("carryout");
    QTest::addColumn<int>("events");
    QTest::newRow("true") << QJsonValue(true) << 0;
    QTest::newRow("false") << QJsonValue(false) << 1;
    QTest::newRow("text true") << QJsonValue(QStringLiteral("true")) << 1;
}

void TestOutcomeHandler::checkCarryout()
{
    QFETCH(QJsonValue, carryout);
    QFETCH(int, events);
    const Exchange reply =
        post(m_handler, NewSale,
             saleBody(outcomeWith(QStringLiteral("3.5")), {{QStringLiteral("check_carryout"), carryout}}));
    QCOMPARE(reply.status, 200);
    QCOMPARE(outcomeCount(), 1);
    QCOMPARE(m_fixture.store().waitingEvents().size(), events);
}

// The edit path's number 15 becomes outcome_id, and the sent doc_num A-1 is kept as is. An edit
// still queues one type 111 event under its uid.
void TestOutcomeHandler::editKeepsTheSaleNumber()
{
    const Exchange reply = post(m_handler, QStringLiteral("/id77/store/outcomeedit15.php"),
                                saleBody(outcomeWith(QStringLiteral("3.15"), QStringLiteral("A-1"))));
    QCOMPARE(reply.status, 200);
    QCOMPARE(m_fixture.store().value(QStringLiteral("reference.db"),
                                     QStringLiteral("SELECT outcome_id || '|' || doc_num FROM outcomes;")),
             QStringLiteral("15|A-1"));
    const QJsonObject outcome = reply.json().value(QStringLiteral("outcome")).toObject();
    QCOMPARE(outcome.value(QStringLiteral("id")).toString(), QStringLiteral("15"));
    QCOMPARE(outcome.value(QStringLiteral("doc_num")).toString(), QStringLiteral("A-1"));
    QCOMPARE(m_fixture.store().waitingEvents(), (QList<QPair<int, QString>>{{111, QStringLiteral("3.15")}}));
    // A number sent by the front-end draws nothing from the counter.
    QCOMPARE(m_fixture.store().value(QStringLiteral("sys.db"), QStringLiteral("SELECT id FROM id_seq;")),
             QStringLiteral("0"));
}

// A new sale that brings doc_num K-7 takes it as the reply's outcome id, and the counter stays at
// 0.
void TestOutcomeHandler::newSaleWithDocNumTakesItAsNumber()
{
    const Exchange reply =
        post(m_handler, NewSale, saleBody(outcomeWith(QStringLiteral("3.7"), QStringLiteral("K-7"))));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json().value(QStringLiteral("outcome")).toObject().value(QStringLiteral("id")).toString(),
             QStringLiteral("K-7"));
    QCOMPARE(m_fixture.store().value(QStringLiteral("sys.db"), QStringLiteral("SELECT id FROM id_seq;")),
             QStringLiteral("0"));
}

// Sale 15 is stored by an edit post first, and then viewed by GET on the same path. The view
// answers from the table, with is_offline false after inetConnected.
void TestOutcomeHandler::viewAnswersFromTheTable()
{
    const QByteArray edit = saleBody(outcomeWith(QStringLiteral("3.15"), QStringLiteral("A-1")));
    QCOMPARE(post(m_handler, QStringLiteral("/id77/store/outcomeedit15.php"), edit).status, 200);
    m_handler->inetConnected();
    const Exchange found = get(m_handler, QStringLiteral("/id77/store/outcomeedit15.php"));
    QCOMPARE(found.status, 200);
    QCOMPARE(found.json().value(QStringLiteral("uid")).toString(), QStringLiteral("3.15"));
    QCOMPARE(found.json().value(QStringLiteral("is_offline")).toBool(), false);

    // Sale 16 was never stored: the reply is 500 with a plain "db error" body and no Content-Type,
    // and the log line names sale 16 and client 77.
    const Exchange missing = get(m_handler, QStringLiteral("/id77/store/outcomeedit16.php"));
    QCOMPARE(missing.status, 500);
    QCOMPARE(missing.body, QByteArray("db error"));
    QVERIFY(missing.header(QStringLiteral("Content-Type")).isEmpty());
    QVERIFY(m_fixture.log().contains(QStringLiteral("Ошибка поиска продажи 16 клиент 77 в базе данных")));
    // Another client's sale of the same number is not this one.
    const Exchange otherClient = get(m_handler, QStringLiteral("/id78/store/outcomeedit15.php"));
    QCOMPARE(otherClient.status, 500);
    // Viewing queues nothing.
    QCOMPARE(m_fixture.store().waitingEvents().size(), 1);
}

// Every body lacks a JSON object under outcome: not JSON, a top-level array, a string or array
// outcome, no outcome key, empty, or a valid sale cut by three bytes so it no longer parses.
void TestOutcomeHandler::badBodiesStoreNothing_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("not JSON") << QByteArray("outcome=1&doc_num=2");
    QTest::newRow("array") << QByteArray("[{\"outcome\": {}}]");
    QTest::newRow("outcome is a string") << QByteArray("{\"outcome\": \"{}\"}");
    QTest::newRow("outcome is an array") << QByteArray("{\"outcome\": []}");
    QTest::newRow("no outcome") << QByteArray("{\"goods\": []}");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("truncated") << saleBody(outcomeWith(QStringLiteral("3.9"))).chopped(3);
}

// Both the new-sale and the edit path give the same 500 reply, so the log line is counted twice.
// Nothing is stored or queued, no number is drawn and no fail file appears, so the outcome check
// comes before numbering and before the fail-folder path.
void TestOutcomeHandler::badBodiesStoreNothing()
{
    QFETCH(QByteArray, body);
    for (const QString& path : {NewSale, QStringLiteral("/id77/store/outcomeedit15.php")}) {
        const Exchange reply = post(m_handler, path, body);
        QCOMPARE(reply.status, 500);
        QCOMPARE(reply.body, QByteArray("outcome object not found"));
    }
    QCOMPARE(m_fixture.log().count(QStringLiteral("JSON-запрос не содержит объект outcome")), 2);
    QCOMPARE(outcomeCount(), 0);
    QVERIFY(m_fixture.store().waitingEvents().isEmpty());
    QCOMPARE(m_fixture.store().value(QStringLiteral("sys.db"), QStringLiteral("SELECT id FROM id_seq;")),
             QStringLiteral("0"));
    QVERIFY(failFiles().isEmpty());
}

// Path numbers at the edge of 64 bits: 2^64 and 2^63 are refused with 400. 2^63 - 1, the largest
// signed 64-bit value, parses, and its view gets the 500 of a missing sale.
void TestOutcomeHandler::saleNumberBeyond64Bits_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("number");
    QTest::addColumn<int>("status");
    QTest::newRow("edit, 2^64") << QByteArray("POST") << QStringLiteral("18446744073709551616") << 400;
    QTest::newRow("view, 2^63") << QByteArray("GET") << QStringLiteral("9223372036854775808") << 400;
    QTest::newRow("view, 2^63 - 1") << QByteArray("GET") << QStringLiteral("9223372036854775807") << 500;
}

// run sends the row's method with a sale body, even for GET; no row leaves a sale, an event or a
// fail file behind.
void TestOutcomeHandler::saleNumberBeyond64Bits()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, number);
    QFETCH(int, status);
    const Exchange reply =
        OfflineTest::run(m_handler, method, QStringLiteral("/id77/store/outcomeedit%1.php").arg(number),
                         saleBody(outcomeWith(QStringLiteral("3.64"))));
    QCOMPARE(reply.status, status);
    QCOMPARE(outcomeCount(), 0);
    QVERIFY(m_fixture.store().waitingEvents().isEmpty());
    QVERIFY(failFiles().isEmpty());
}

// 12,500 goods, each with a 200-letter name of two UTF-8 bytes per letter, put about 5 MB of names
// alone into the body. The reply, the goods column and the queued event must each hold the whole
// array.
void TestOutcomeHandler::bigSaleIsStoredWhole()
{
    QJsonArray goods;
    const QString name = QString(200, QChar(0x0416)); // "Ж" x 200: two bytes each in UTF-8
    // The loop stops on the array size, and i gives good_id 0 to 12499.
    for (int i = 0; goods.size() < 12500; ++i)
        goods.append(QJsonObject{{QStringLiteral("good_id"), i}, {QStringLiteral("name"), name}});
    const QByteArray body = saleBody(outcomeWith(QStringLiteral("3.500")), {{QStringLiteral("goods"), goods}});
    QVERIFY(body.size() > 5 * 1000 * 1000);

    const Exchange reply = post(m_handler, NewSale, body);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json().value(QStringLiteral("goods")).toArray(), goods);
    const QJsonArray stored =
        m_fixture.store()
            .document(QStringLiteral("reference.db"), QStringLiteral("SELECT goods FROM outcomes;"))
            .array();
    QCOMPARE(stored, goods);
    QCOMPARE(
        m_fixture.queue()->notUploadedEventList().value(0).json().object().value(QStringLiteral("goods")).toArray(),
        goods);
}

// The server time delta is set to 3600 seconds. doc_time is in microseconds and equals local
// milliseconds minus 3,600,000, times 1000, e.g. local 1,000,000,000,000 ms gives
// 999,996,400,000,000.
void TestOutcomeHandler::timesOfTheSale()
{
    Settings::instance().pos()->setServerTimeDelta(3600);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(post(m_handler, NewSale, saleBody(outcomeWith(QStringLiteral("3.77")))).status, 200);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    const QJsonObject outcome = storedOutcome(m_fixture.store(), QStringLiteral("3.77"));
    // Microseconds of the server's clock: the local one corrected by the delta.
    const double docTime = outcome.value(QStringLiteral("doc_time")).toDouble();
    QVERIFY(docTime >= double(before - 3600000) * 1000);
    QVERIFY(docTime <= double(after - 3600000) * 1000);
    // doc_date must be exactly yyyy-MM-dd, ten characters.
    QCOMPARE(outcome.value(QStringLiteral("doc_date")).toString().size(), 10);
    QVERIFY(QDate::fromString(outcome.value(QStringLiteral("doc_date")).toString(), QStringLiteral("yyyy-MM-dd"))
                .isValid());

    // The date column holds local, uncorrected epoch seconds followed by six zeros, e.g.
    // 1700000000 stored as 1700000000000000.
    const QString date =
        m_fixture.store().value(QStringLiteral("reference.db"), QStringLiteral("SELECT date FROM outcomes;"));
    QVERIFY(date.endsWith(QStringLiteral("000000")));
    const qint64 seconds = date.chopped(6).toLongLong();
    QVERIFY(seconds >= before / 1000 && seconds <= after / 1000);
}

// Rows cover a session taken from a Cookie header among other cookies, no cookie giving an empty
// session, and no uid, leaving the handler to make one.
void TestOutcomeHandler::sessionAndUid_data()
{
    QTest::addColumn<QByteArray>("cookie");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("session");
    QTest::newRow("cookie and uid") << QByteArray("lang=ru; session=abc123") << QStringLiteral("3.42")
                                    << QStringLiteral("abc123");
    QTest::newRow("no cookie") << QByteArray() << QStringLiteral("3.43") << QString();
    QTest::newRow("no uid") << QByteArray("session=s1") << QString() << QStringLiteral("s1");
}

void TestOutcomeHandler::sessionAndUid()
{
    QFETCH(QByteArray, cookie);
    QFETCH(QString, uid);
    QFETCH(QString, session);
    // The Cookie header is added only when the row has one, so "no cookie" sends none at all.
    QList<QPair<QByteArray, QByteArray>> headers;
    if (!cookie.isEmpty())
        headers.append({"Cookie", cookie});
    const Exchange reply = post(m_handler, NewSale, saleBody(outcomeWith(uid)), headers);
    QCOMPARE(reply.status, 200);

    // A generated uid is "3." followed by 13 digits.
    const QString storedUid = reply.json().value(QStringLiteral("uid")).toString();
    if (uid.isEmpty())
        QVERIFY2(QRegularExpression(QStringLiteral("^3\\.[0-9]{13}$")).match(storedUid).hasMatch(),
                 qPrintable(storedUid));
    else
        QCOMPARE(storedUid, uid);
    // The outcome keeps the uid as it was sent (none when none was sent).
    QCOMPARE(storedOutcome(m_fixture.store(), storedUid).value(QStringLiteral("uid")).toString(), uid);
    QCOMPARE(m_fixture.store().value(QStringLiteral("reference.db"), QStringLiteral("SELECT session FROM outcomes;")),
             session);
    // The queued event carries the session, the uid actually used, client 77 from the path and the
    // outcome exactly as sent, so it has no uid key when none was sent.
    const Event event = m_fixture.queue()->notUploadedEventList().value(0);
    QCOMPARE(event.session(), session);
    QCOMPARE(event.objectUid(), storedUid);
    QCOMPARE(event.clientId(), QStringLiteral("77"));
    QCOMPARE(event.json().object().value(QStringLiteral("outcome")).toObject(), outcomeWith(uid));
}

// With outcomes hidden the save fails: 500 with body "error", a log line, no event, and the
// request body written to the fail folder.
void TestOutcomeHandler::missingTableSendsTheSaleToTheFailFolder()
{
    m_fixture.store().hideTable(QStringLiteral("reference.db"), QStringLiteral("outcomes"));
    const QByteArray body = saleBody(outcomeWith(QStringLiteral("3.99")));
    const Exchange reply = post(m_handler, NewSale, body);
    QCOMPARE(reply.status, 500);
    QCOMPARE(reply.body, QByteArray("error"));
    QVERIFY(m_fixture.log().contains(QStringLiteral("Ошибка создания продажи: ")));
    QVERIFY(m_fixture.store().waitingEvents().isEmpty());

    // The document number drawn for the failed save is in the name.
    const QStringList files = failFiles();
    QCOMPARE(files.size(), 1);
    // The name is 32 hex characters, then fields 1, 77 and 1. The second failure below gives 2, 77
    // and 15, so the middle field is the client and the last is the sale number.
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}_1_77_1\\.json$")).match(files.first()).hasMatch(),
             qPrintable(files.first()));
    QFile file(FailFolder::path() + QLatin1Char('/') + files.first());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray kept = file.readAll();
    // The file holds the body re-serialized as indented JSON, not the raw request bytes.
    QCOMPARE(kept, QJsonDocument::fromJson(body).toJson(QJsonDocument::Indented));

    // A failed edit keeps its own sale number.
    const Exchange edit = post(m_handler, QStringLiteral("/id77/store/outcomeedit15.php"),
                               saleBody(outcomeWith(QStringLiteral("3.15"), QStringLiteral("A-1"))));
    QCOMPARE(edit.status, 500);
    QCOMPARE(failFiles().filter(QRegularExpression(QStringLiteral("^[0-9a-f]{32}_2_77_15\\.json$"))).size(), 1);
}

// A back-office row already holds outcome_id 1. Sale 3.1 draws 1 from a counter at 0 and repeats
// that number, and 3.2 and 3.3 share doc_num A-1. Each still gets its own event by uid.
void TestOutcomeHandler::eachSaleIsQueuedUnderItsOwnUid()
{
    // A sale of the back office, loaded with its number 1, and two offline sales that share a document number.
    m_fixture.store().rows(
        QStringLiteral("reference.db"),
        QStringLiteral("INSERT INTO outcomes (session, client_id, outcome_id, uid, outcome, payments, date) "
                       "VALUES ('', '77', 1, 'zz-backend-sale', '{}', '[]', 0);"));
    QCOMPARE(post(m_handler, NewSale, saleBody(outcomeWith(QStringLiteral("3.1")))).status, 200);
    QCOMPARE(post(m_handler, NewSale, saleBody(outcomeWith(QStringLiteral("3.2"), QStringLiteral("A-1")))).status, 200);
    const Exchange second =
        post(m_handler, NewSale, saleBody(outcomeWith(QStringLiteral("3.3"), QStringLiteral("A-1"))));
    // The reply's uid belongs to the second A-1 sale, not the first.
    QCOMPARE(second.json().value(QStringLiteral("uid")).toString(), QStringLiteral("3.3"));
    QCOMPARE(m_fixture.store().waitingEvents(),
             (QList<QPair<int, QString>>{
                 {111, QStringLiteral("3.1")}, {111, QStringLiteral("3.2")}, {111, QStringLiteral("3.3")}}));
}

// With the queue broken the sale is stored, but the reply is 500 "Event insert error". After
// repair, the same body posted again gives 200, adds no second row and queues exactly one event.
void TestOutcomeHandler::queueFailureKeepsTheSale()
{
    m_fixture.store().breakEventQueue();
    const QByteArray body = saleBody(outcomeWith(QStringLiteral("3.8")));
    const Exchange reply = post(m_handler, NewSale, body);
    QCOMPARE(reply.status, 500);
    QCOMPARE(reply.body, QByteArray("Event insert error"));
    QVERIFY(m_fixture.log().contains(QStringLiteral("Не удалось поместить продажу в очередь")));
    QCOMPARE(outcomeCount(), 1);

    // The front-end saves it again once the queue takes events: stored once, queued once.
    m_fixture.store().repairEventQueue();
    QCOMPARE(post(m_handler, NewSale, body).status, 200);
    QCOMPARE(outcomeCount(), 1);
    QCOMPARE(m_fixture.store().waitingEvents(), (QList<QPair<int, QString>>{{111, QStringLiteral("3.8")}}));
}

void TestOutcomeHandler::foreignOriginIsRefused_data()
{
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<int>("status");
    QTest::newRow("foreign site") << QByteArray("http://shop.example") << 403;
    QTest::newRow("opaque") << QByteArray("null") << 403;
    QTest::newRow("this server") << QByteArray("http://127.0.0.1:8051") << 200;
    QTest::newRow("localhost") << QByteArray("http://localhost:8051") << 200;
}

void TestOutcomeHandler::foreignOriginIsRefused()
{
    QFETCH(QByteArray, origin);
    QFETCH(int, status);
    const Exchange reply =
        post(m_handler, NewSale, saleBody(outcomeWith(QStringLiteral("3.11"))), {{"Origin", origin}});
    QCOMPARE(reply.status, status);
    // A refused request stores nothing.
    QCOMPARE(outcomeCount(), status == 200 ? 1 : 0);
}

TALLYRA_TEST_MAIN(TestOutcomeHandler)
#include "tst_outcomehandler.moc"
