/*
 * Tests four offline handlers sharing one fixture: the cash-expense form (GET) and new expense
 * (POST) on the same fin/editnull.php path, the retail shift close, and the offline shift state.
 * init builds all four and sets the currency name the form echoes. Expense tests post a body, then
 * read the cost table in queue.db, the id_cost counter in sys.db and the queued events; failure
 * rows first break one of those stores with a SQL statement. Shift-close tests check how the reply
 * treats close_time and that the queued event keeps the request body as sent.
 */
#include "EditnullCreateHandler.h"
#include "EditnullHandler.h"
#include "Event.h"
#include "EventQueue.h"
#include "OfflineTestSupport.h"
#include "Settings.h"
#include "ShiftCloseHandler.h"
#include "ShiftStatusHandler.h"
#include "TestEnvironment.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

using OfflineTest::Exchange;
using OfflineTest::get;
using OfflineTest::post;

namespace {

const QString ExpensePath = QStringLiteral("/id77/fin/editnull.php");
const QString ClosePath = QStringLiteral("/id77/addons/retail_tablet/close.php");
const QString StatusPath = QStringLiteral("/id77/retail/shift_status.php");

// Only the "finop" object ends up in the cost table; pay_type and app travel only in the queued
// event, as consecutiveExpenses checks.
const QByteArray ExpenseBody =
    R"({"finop": {"type_id": 3, "summ": 150000, "comment": "Закупка воды"}, "pay_type": 1, "app": {"x": 1}})";

// Local date as yyyy-MM-dd, compared with the doc_date of a new expense.
QString today()
{
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace

// The cash-expense form and new expenses, the shift close and the offline shift state.
class TestExpenseShiftHandlers final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void acceptance_data();
    void acceptance();
    void formBeforeTheFirstRefresh();
    void formListsTheTypesOfThisClient();
    void formWithoutTable();
    void consecutiveExpenses();
    void expenseFailures_data();
    void expenseFailures();
    void shiftClose_data();
    void shiftClose();
    void shiftCloseFailures_data();
    void shiftCloseFailures();
    void shiftStatusPlaceholder();

private:
    // Reads the id_cost counter from sys.db; once id_seq has been emptied there is no row and this
    // reads 0.
    int costCounter() const
    {
        return m_fixture.store().value(QStringLiteral("sys.db"), QStringLiteral("SELECT id_cost FROM id_seq;")).toInt();
    }

    OfflineTest::HandlerFixture m_fixture;
    EditnullHandler* m_form = nullptr;
    EditnullCreateHandler* m_expense = nullptr;
    ShiftCloseHandler* m_close = nullptr;
    ShiftStatusHandler* m_status = nullptr;
};

void TestExpenseShiftHandlers::init()
{
    m_fixture.open();
    // The form reply echoes this value as cur_name.
    Settings::instance().pos()->setCurName(QStringLiteral("руб."));
    m_form = m_fixture.make<EditnullHandler>(m_fixture.databases());
    m_expense = m_fixture.make<EditnullCreateHandler>(m_fixture.queue(), m_fixture.databases().dbQueue);
    m_close = m_fixture.make<ShiftCloseHandler>(m_fixture.queue(), m_fixture.databases().dbQueue);
    m_status = m_fixture.make<ShiftStatusHandler>();
    m_fixture.captureLog();
}

void TestExpenseShiftHandlers::cleanup()
{
    m_fixture.close();
}

// Each row names the one handler expected to take the request, or none. The form takes an online
// GET and the expense and close handlers an online POST. The shift state handler takes only an
// offline GET, so an online one is left to the backend.
void TestExpenseShiftHandlers::acceptance_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("online");
    QTest::addColumn<QString>("handler"); // the one that takes it, empty for none
    QTest::newRow("form online") << QByteArray("GET") << ExpensePath << true << QStringLiteral("form");
    QTest::newRow("new expense online") << QByteArray("POST") << ExpensePath << true << QStringLiteral("expense");
    QTest::newRow("expense by PUT") << QByteArray("PUT") << ExpensePath << false << QString();
    QTest::newRow("close online") << QByteArray("POST") << ClosePath << true << QStringLiteral("close");
    QTest::newRow("close by GET") << QByteArray("GET") << ClosePath << false << QString();
    QTest::newRow("shift state offline") << QByteArray("GET") << StatusPath + QStringLiteral("?id=3") << false
                                         << QStringLiteral("status");
    QTest::newRow("shift state online goes to the backend") << QByteArray("GET") << StatusPath << true << QString();
    QTest::newRow("shift state by POST") << QByteArray("POST") << StatusPath << false << QString();
}

void TestExpenseShiftHandlers::acceptance()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(bool, online);
    QFETCH(QString, handler);
    const QList<QPair<QString, OfflineHandler*>> handlers{{QStringLiteral("form"), m_form},
                                                          {QStringLiteral("expense"), m_expense},
                                                          {QStringLiteral("close"), m_close},
                                                          {QStringLiteral("status"), m_status}};
    // Every handler is asked about every row, so a row passes only when exactly the named handler
    // accepts and all others decline.
    for (const auto& entry : handlers)
        QCOMPARE(OfflineTest::accepts(entry.second, method, path, online), entry.first == handler);
}

// Before any refresh the form has no partners, pay types or types, and every finop field is null;
// cur_name is the value set in init.
void TestExpenseShiftHandlers::formBeforeTheFirstRefresh()
{
    const Exchange reply = get(m_form, ExpensePath);
    QCOMPARE(reply.status, 200);
    const QJsonObject nulls{{QStringLiteral("payment_type_id"), QJsonValue::Null},
                            {QStringLiteral("doc_num"), QJsonValue::Null},
                            {QStringLiteral("doc_date"), QJsonValue::Null},
                            {QStringLiteral("type_id"), QJsonValue::Null}};
    QCOMPARE(reply.json(), QJsonObject({{QStringLiteral("partners"), QJsonArray()},
                                        {QStringLiteral("pay_types"), QJsonArray()},
                                        {QStringLiteral("finop"), nulls},
                                        {QStringLiteral("types"), QJsonArray()},
                                        {QStringLiteral("cur_name"), QStringLiteral("руб.")}}));
    QCOMPARE(reply.header(QStringLiteral("Content-Type")), QStringLiteral("application/json; charset=UTF-8"));
}

// Only the two types of client 77 are listed, each as id and name; the row of client 78 is left
// out.
void TestExpenseShiftHandlers::formListsTheTypesOfThisClient()
{
    m_fixture.store().rows(
        QStringLiteral("reference.db"),
        QStringLiteral("INSERT INTO finoptypes (session, client_id, id, name) VALUES "
                       "('', '77', 1, 'Зарплата'), ('', '77', 3, 'Закупка'), ('', '78', 2, 'Чужая');"));
    const Exchange reply = get(m_form, ExpensePath);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json().value(QStringLiteral("types")).toArray(),
             (QJsonArray{QJsonObject{{QStringLiteral("id"), 1}, {QStringLiteral("name"), QStringLiteral("Зарплата")}},
                         QJsonObject{{QStringLiteral("id"), 3}, {QStringLiteral("name"), QStringLiteral("Закупка")}}}));
}

// Dropping finoptypes makes the form fail with 500 and the bare body "error".
void TestExpenseShiftHandlers::formWithoutTable()
{
    m_fixture.store().rows(QStringLiteral("reference.db"), QStringLiteral("DROP TABLE finoptypes;"));
    const Exchange reply = get(m_form, ExpensePath);
    QCOMPARE(reply.status, 500);
    QCOMPARE(reply.body, QByteArray("error"));
}

// Two expenses in a row, the first without a cookie and the second with session "cash". The
// counter numbers them 1 and 2, so the second reply carries doc_num 2, the id "off_2_off" and
// today's date. The cost rows read "1|77|" and "2|77|cash", the first session empty.
void TestExpenseShiftHandlers::consecutiveExpenses()
{
    QCOMPARE(post(m_expense, ExpensePath, ExpenseBody).status, 200);
    const Exchange second = post(m_expense, ExpensePath, ExpenseBody, {{"Cookie", "session=cash"}});
    QCOMPARE(second.status, 200);
    QCOMPARE(second.json(), QJsonObject({{QStringLiteral("action"), QStringLiteral("")},
                                         {QStringLiteral("id"), QStringLiteral("off_2_off")},
                                         {QStringLiteral("is_offline"), true},
                                         {QStringLiteral("doc_num"), 2},
                                         {QStringLiteral("doc_date"), today()}}));

    QCOMPARE(m_fixture.store().rows(QStringLiteral("queue.db"),
                                    QStringLiteral("SELECT cost_id, client_id, session FROM cost ORDER BY cost_id;")),
             (QStringList{QStringLiteral("1|77|"), QStringLiteral("2|77|cash")}));
    // The table keeps the "finop" document, the queue the whole request.
    const QJsonObject body = QJsonDocument::fromJson(ExpenseBody).object();
    QCOMPARE(m_fixture.store()
                 .document(QStringLiteral("queue.db"), QStringLiteral("SELECT cost FROM cost WHERE cost_id = 2;"))
                 .object(),
             body.value(QStringLiteral("finop")).toObject());
    // Each expense queues one COST event. The second holds the whole request, its session and, as
    // object uid, the uid stored with cost row 2; the two events' object uids differ.
    const QList<Event> events = m_fixture.queue()->notUploadedEventList();
    QCOMPARE(events.size(), 2);
    QCOMPARE(events.at(1).eventType(), int(Event::COST));
    QCOMPARE(events.at(1).json().object(), body);
    QCOMPARE(events.at(1).session(), QStringLiteral("cash"));
    QCOMPARE(
        events.at(1).objectUid(),
        m_fixture.store().value(QStringLiteral("queue.db"), QStringLiteral("SELECT uid FROM cost WHERE cost_id = 2;")));
    QVERIFY(events.at(0).objectUid() != events.at(1).objectUid());
}

// Each row gives the body, an optional "database:statement" to run first, the reply body, the
// counter and cost row count afterwards, and an expected warning. Bad input (no finop, finop an
// array, or text that is not JSON) gives "error 2" before any number is taken. "error 3" covers a
// failed save: with cost renamed, number 1 is already used, while with id_seq emptied no number
// exists and nothing is saved. "error 4" means the expense was numbered and saved but queueing
// failed.
void TestExpenseShiftHandlers::expenseFailures_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("breakSql"); // run on queue.db or sys.db before the request
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("counter"); // `id_cost` afterwards
    QTest::addColumn<int>("stored");  // rows of `cost` afterwards
    QTest::addColumn<QString>("warning");
    QTest::newRow("no finop") << QByteArray(R"({"pay_type": 1})") << QString() << QByteArray("error 2") << 0 << 0
                              << QString();
    QTest::newRow("finop not an object") << QByteArray(R"({"finop": [1]})") << QString() << QByteArray("error 2") << 0
                                         << 0 << QString();
    QTest::newRow("not JSON") << QByteArray("finop") << QString() << QByteArray("error 2") << 0 << 0 << QString();
    // stored -1 skips the row count, as cost has been renamed away in this row.
    QTest::newRow("save fails, the number is used")
        << ExpenseBody << QStringLiteral("queue.db:ALTER TABLE cost RENAME TO cost_away;") << QByteArray("error 3") << 1
        << -1 << QStringLiteral("Не удалось сохранить денежный расход");
    QTest::newRow("no number, nothing saved")
        << ExpenseBody << QStringLiteral("sys.db:DELETE FROM id_seq;") << QByteArray("error 3") << 0 << 0
        << QStringLiteral("Не удалось сохранить денежный расход");
    QTest::newRow("queue fails, the expense stays")
        << ExpenseBody << QStringLiteral("queue.db:ALTER TABLE events_queue RENAME TO events_away;")
        << QByteArray("error 4") << 1 << 1 << QStringLiteral("Не удалось поместить денежный расход в очередь");
}

void TestExpenseShiftHandlers::expenseFailures()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, breakSql);
    QFETCH(QByteArray, reply);
    QFETCH(int, counter);
    QFETCH(int, stored);
    QFETCH(QString, warning);
    // The text before the first colon names the database; section(':', 1) keeps all the rest,
    // colons included, as the statement.
    if (!breakSql.isEmpty())
        m_fixture.store().rows(breakSql.section(QLatin1Char(':'), 0, 0), breakSql.section(QLatin1Char(':'), 1));
    const Exchange answer = post(m_expense, ExpensePath, body);
    QCOMPARE(answer.status, 500);
    QCOMPARE(answer.body, reply);
    QCOMPARE(costCounter(), counter);
    if (stored >= 0)
        QCOMPARE(m_fixture.store().count(QStringLiteral("queue.db"), QStringLiteral("cost")), stored);
    if (!warning.isEmpty())
        QVERIFY(m_fixture.log().contains(warning));
    // In the "error 4" row events_queue is renamed, so waiting events are read only in the other
    // rows, where none may be left.
    if (reply != "error 4")
        QVERIFY(m_fixture.store().waitingEvents().isEmpty());
}

// Each row gives the request, the expected shift_uid and close_time, and the pos id of the
// redirect. A close_time up to 4294967295, as a number or as text, is echoed as a string. A larger
// value such as milliseconds, a negative number or non-numeric text is replaced by the current
// time in milliseconds. Without sid the shift uid is "0".
void TestExpenseShiftHandlers::shiftClose_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("shiftUid");
    QTest::addColumn<QString>("closeTime"); // empty: the current time in milliseconds
    QTest::addColumn<QString>("pos");
    QTest::newRow("seconds are echoed") << QByteArray(R"({"sid": 57, "id": 3, "close_time": 1700000000})")
                                        << QStringLiteral("57") << QStringLiteral("1700000000") << QStringLiteral("3");
    QTest::newRow("largest 32-bit value")
        << QByteArray(R"({"sid": 57, "id": 3, "close_time": 4294967295})") << QStringLiteral("57")
        << QStringLiteral("4294967295") << QStringLiteral("3");
    QTest::newRow("seconds as text") << QByteArray(R"({"sid": 57, "id": 4, "close_time": "1700000000"})")
                                     << QStringLiteral("57") << QStringLiteral("1700000000") << QStringLiteral("4");
    QTest::newRow("milliseconds are replaced") << QByteArray(R"({"sid": 57, "id": 3, "close_time": 1700000000123})")
                                               << QStringLiteral("57") << QString() << QStringLiteral("3");
    QTest::newRow("just beyond 32 bits") << QByteArray(R"({"sid": 57, "id": 3, "close_time": 4294967296})")
                                         << QStringLiteral("57") << QString() << QStringLiteral("3");
    QTest::newRow("negative") << QByteArray(R"({"sid": 57, "id": 3, "close_time": -5})") << QStringLiteral("57")
                              << QString() << QStringLiteral("3");
    QTest::newRow("not a number") << QByteArray(R"({"sid": 57, "id": 3, "close_time": "soon"})") << QStringLiteral("57")
                                  << QString() << QStringLiteral("3");
    QTest::newRow("no sid, no close time")
        << QByteArray(R"({"id": 3})") << QStringLiteral("0") << QString() << QStringLiteral("3");
}

void TestExpenseShiftHandlers::shiftClose()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, shiftUid);
    QFETCH(QString, closeTime);
    QFETCH(QString, pos);
    // The request is bracketed by two clock readings, so a replaced close_time must fall between
    // them.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const Exchange reply = post(m_close, ClosePath, body, {{"Cookie", "session=z"}});
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(reply.status, 200);
    const QJsonObject answer = reply.json();
    QCOMPARE(answer.value(QStringLiteral("shift_uid")).toString(), shiftUid);
    QCOMPARE(answer.value(QStringLiteral("action")).toString(), QStringLiteral("redirect"));
    const QString url = answer.value(QStringLiteral("url")).toString();
    // The redirect goes to the start page of the pos given by the body's "id", and its url must
    // carry pos_id with that id.
    QCOMPARE(url, Settings::instance().appServer()->startPageUrl(pos));
    QVERIFY2(url.contains(QStringLiteral("pos_id=") + pos), qPrintable(url));
    QVERIFY(answer.value(QStringLiteral("close_time")).isString());
    const QString sent = answer.value(QStringLiteral("close_time")).toString();
    if (closeTime.isEmpty()) {
        QVERIFY2(sent.toLongLong() >= before && sent.toLongLong() <= after, qPrintable(sent));
    } else {
        QCOMPARE(sent, closeTime);
    }

    // Exactly one SHIFT_CLOSE event is queued. Its event uid is the reply's "uid", its object uid
    // the shift uid and its session the cookie value. Its JSON is the request body as sent, even
    // in rows where the reply replaced close_time.
    const QList<Event> events = m_fixture.queue()->notUploadedEventList();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.at(0).eventUid(), answer.value(QStringLiteral("uid")).toString());
    QCOMPARE(events.at(0).eventType(), int(Event::SHIFT_CLOSE));
    QCOMPARE(events.at(0).objectUid(), shiftUid);
    QCOMPARE(events.at(0).session(), QStringLiteral("z"));
    QCOMPARE(events.at(0).clientId(), QStringLiteral("77"));
    QCOMPARE(events.at(0).json(), QJsonDocument::fromJson(body));
}

// Bodies that are no JSON object give 400 with a fixed text; a broken queue gives 500 with a
// message that is both the reply body and the logged warning.
void TestExpenseShiftHandlers::shiftCloseFailures_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("breakQueue");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reply");
    QTest::newRow("not an object") << QByteArray("[57]") << false << 400
                                   << QStringLiteral("Valid json object not found");
    QTest::newRow("not JSON") << QByteArray("sid=57") << false << 400 << QStringLiteral("Valid json object not found");
    QTest::newRow("queue fails") << QByteArray(R"({"sid": 57})") << true << 500
                                 << QStringLiteral("Не удалось поместить событие закрытия смены в очередь");
}

void TestExpenseShiftHandlers::shiftCloseFailures()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, breakQueue);
    QFETCH(int, status);
    QFETCH(QString, reply);
    if (breakQueue)
        m_fixture.store().breakEventQueue();
    const Exchange answer = post(m_close, ClosePath, body);
    QCOMPARE(answer.status, status);
    QCOMPARE(QString::fromUtf8(answer.body), reply);
    // 400 rows log the generic JSON-object warning, 500 rows the reply text itself.
    QVERIFY(m_fixture.log().contains(status == 400 ? QStringLiteral("JSON-запрос не содержит объекта") : reply));
}

// Offline, the shift state is a fixed placeholder: zero opened_date, close_date, cash_start and
// id, with cash shown as "---".
void TestExpenseShiftHandlers::shiftStatusPlaceholder()
{
    m_status->inetDisconnected();
    const Exchange reply = get(m_status, StatusPath + QStringLiteral("?id=3"));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json(), QJsonObject({{QStringLiteral("opened_date"), 0},
                                        {QStringLiteral("close_date"), 0},
                                        {QStringLiteral("cash_start"), 0},
                                        {QStringLiteral("id"), 0},
                                        {QStringLiteral("cash"), QStringLiteral("---")},
                                        {QStringLiteral("is_offline"), 0}}));
    // A number, not the boolean the other offline replies carry.
    QVERIFY(reply.json().value(QStringLiteral("is_offline")).isDouble());
}

TALLYRA_TEST_MAIN(TestExpenseShiftHandlers)
#include "tst_expenseshifthandlers.moc"
