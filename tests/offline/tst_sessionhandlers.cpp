/*
 * Tests the offline enter, logout and status handlers. init binds owner id77 and pos 3 through
 * OfflineTest::bind and opens a LogCapture that lasts until cleanup. Enter and logout are built
 * directly and must answer with a redirect only when offline. Status tests build a Store and a
 * StatusHandler on its queue. They check the document's members, the listed waiting events, and
 * that the reply bytes equal a document rebuilt from the queue's rows. They also check that a
 * startup query item emits the startup signal.
 */
#include "AppStatus.h"
#include "EnterHandler.h"
#include "Event.h"
#include "EventQueue.h"
#include "LogCapture.h"
#include "LogoutHandler.h"
#include "OfflineTestSupport.h"
#include "Settings.h"
#include "StatusHandler.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <memory>

using OfflineTest::Exchange;

// The enter, logout and status endpoints of the offline session.
class TestSessionHandlers final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void redirects_data();
    void redirects();
    void statusMembers();
    void statusListsWaitingEvents();
    void statusDocumentAsTheRowsGiveIt_data();
    void statusDocumentAsTheRowsGiveIt();
    void statusStartupSignal_data();
    void statusStartupSignal();

private:
    // Created in init and dropped in cleanup, so log lines from one test function never reach the
    // next.
    std::unique_ptr<LogCapture> m_log;
};

void TestSessionHandlers::init()
{
    // The bound owner and pos reappear in the home redirect and in the status members owner_id
    // "id77" and pos_id "3".
    OfflineTest::bind(QStringLiteral("id77"), QStringLiteral("3"));
    m_log.reset(new LogCapture);
}

void TestSessionHandlers::cleanup()
{
    m_log.reset();
}

void TestSessionHandlers::redirects_data()
{
    QTest::addColumn<QString>("handler");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("online");
    // A non-empty location is expected as the redirect target of an accepted request.
    QTest::addColumn<QString>("location"); // empty: not accepted
    const QString home = QStringLiteral("/id77/addons/retail_tablet/3/home.php");
    const QString loginPage = QStringLiteral("/addons/retail_tablet/login.php");
    // The request names id5, yet the redirect goes to /id77/..., so the target comes from the
    // bound owner, not from the path.
    QTest::newRow("enter offline") << QStringLiteral("enter") << QByteArray("GET")
                                   << QStringLiteral("/id5/addons/retail_tablet/enter.php") << false << home;
    // The query string does not stop the match.
    QTest::newRow("enter with a query") << QStringLiteral("enter") << QByteArray("GET")
                                        << QStringLiteral("/id77/addons/retail_tablet/enter.php?pos_id=9") << false
                                        << home;
    QTest::newRow("enter online") << QStringLiteral("enter") << QByteArray("GET")
                                  << QStringLiteral("/id5/addons/retail_tablet/enter.php") << true << QString();
    QTest::newRow("enter by POST") << QStringLiteral("enter") << QByteArray("POST")
                                   << QStringLiteral("/id5/addons/retail_tablet/enter.php") << false << QString();
    // A path without an owner segment is refused.
    QTest::newRow("enter without client") << QStringLiteral("enter") << QByteArray("GET")
                                          << QStringLiteral("/addons/retail_tablet/enter.php") << false << QString();
    QTest::newRow("logout offline") << QStringLiteral("logout") << QByteArray("GET")
                                    << QStringLiteral("/id77/addons/retail_tablet/logout.php") << false << loginPage;
    QTest::newRow("logout online") << QStringLiteral("logout") << QByteArray("GET")
                                   << QStringLiteral("/id77/addons/retail_tablet/logout.php") << true << QString();
    QTest::newRow("logout by POST") << QStringLiteral("logout") << QByteArray("POST")
                                    << QStringLiteral("/id77/addons/retail_tablet/logout.php") << false << QString();
}

void TestSessionHandlers::redirects()
{
    QFETCH(QString, handler);
    QFETCH(QByteArray, method);
    QFETCH(QString, target);
    QFETCH(bool, online);
    QFETCH(QString, location);
    // Owns the handler for this row only; unique_ptr deletes it at the end of the function.
    std::unique_ptr<OfflineHandler> under;
    if (handler == QLatin1String("enter"))
        under.reset(new EnterHandler);
    else
        under.reset(new LogoutHandler);
    // The connection state is set before the request because both handlers refuse while online.
    online ? under->inetConnected() : under->inetDisconnected();
    // Set beforehand so the last check can show the request leaves the stored user as it was.
    Settings::instance().pos()->setLastUser(QStringLiteral("kassir"));

    const Exchange reply = OfflineTest::run(under.get(), method, target);
    // A request is taken exactly when the row expects a redirect.
    QCOMPARE(reply.accepted, !location.isEmpty());
    if (location.isEmpty())
        return;
    QCOMPARE(reply.status, 302);
    QCOMPARE(reply.header(QStringLiteral("Location")), location);
    QCOMPARE(reply.header(QStringLiteral("Content-Type")), QStringLiteral("application/json; charset=UTF-8"));
    QVERIFY(reply.body.isEmpty());
    // Logging out offline forgets nothing.
    QCOMPARE(Settings::instance().pos()->lastUser(), QStringLiteral("kassir"));
}

void TestSessionHandlers::statusMembers()
{
    OfflineTest::Store store;
    // Uses a fresh Store, so no events wait and the expected counts are 0 and an empty list.
    StatusHandler handler(store.queue(), store.databases().dbSys);
    Settings::instance().pos()->setLastUser(QStringLiteral("kassir"));
    // AppStatus is a shared instance. The error state set here is expected in the document as code
    // 3 with its description, and it is reset at the end so later tests see the default.
    AppStatus::instance().setReferencesUpdateResultCode(AppStatus::RefUpdateError);
    AppStatus::instance().setReferencesUpdateResultDescription(QStringLiteral("Нет связи"));

    // Runs both connection states; only is_offline is expected to change, as the inverse of
    // online.
    for (const bool online : {true, false}) {
        online ? handler.inetConnected() : handler.inetDisconnected();
        const Exchange reply = OfflineTest::get(&handler, QStringLiteral("/tallyra_common/dktapp/off/status"));
        QVERIFY(reply.accepted);
        QCOMPARE(reply.status, 200);
        const QJsonObject expected{
            {QStringLiteral("is_offline"), !online},
            {QStringLiteral("app_version"), QCoreApplication::applicationVersion()},
            {QStringLiteral("login"), QStringLiteral("kassir")},
            {QStringLiteral("owner_id"), QStringLiteral("id77")},
            {QStringLiteral("pos_id"), QStringLiteral("3")},
            {QStringLiteral("not_uploaded_events"), 0},
            {QStringLiteral("current_upload_error"), QString()},
            {QStringLiteral("not_uploaded_events_list"), QJsonArray()},
            {QStringLiteral("references_update_status_code"), 3},
            {QStringLiteral("references_update_status_description"), QStringLiteral("Нет связи")},
        };
        QCOMPARE(reply.json(), expected);
    }
    AppStatus::instance().setReferencesUpdateResultCode(AppStatus::RefUpdateNone);
    AppStatus::instance().setReferencesUpdateResultDescription(QString());
}

void TestSessionHandlers::statusListsWaitingEvents()
{
    OfflineTest::Store store;
    StatusHandler handler(store.queue(), nullptr);
    const QJsonObject sale{{QStringLiteral("outcome"), QJsonObject{{QStringLiteral("uid"), QStringLiteral("3.1")}}}};
    const QJsonObject comment{{QStringLiteral("comment"), QStringLiteral("Позвонить")}};
    // Adding a sale event and then a comment event fixes their order in the list as 111, then 115.
    QVERIFY(store.queue()->addOne(Event(QString(), QStringLiteral("3.1"), QStringLiteral("s"), QStringLiteral("77"),
                                        Event::OUTCOME, QJsonDocument(sale))));
    QVERIFY(store.queue()->addOne(Event(QString(), QStringLiteral("15"), QStringLiteral("s"), QStringLiteral("77"),
                                        Event::OUTCOME_COMMENT, QJsonDocument(comment))));
    // Writing an error onto the sale event's row is expected to show up as current_upload_error.
    store.rows(QStringLiteral("queue.db"),
               QStringLiteral("UPDATE events_queue SET error = 'HTTP 500' WHERE event_type = 111;"));
    store.queue()->addOne(Event(QString(), QStringLiteral("16"), QStringLiteral("s"), QStringLiteral("77"),
                                Event::OUTCOME_COMMENT, QJsonDocument(comment)));

    const QJsonObject status = OfflineTest::get(&handler, QStringLiteral("/tallyra_common/dktapp/off/status")).json();
    // The event that carries an error still counts as not uploaded, so all three are counted.
    QCOMPARE(status.value(QStringLiteral("not_uploaded_events")).toInt(), 3);
    QCOMPARE(status.value(QStringLiteral("current_upload_error")).toString(), QStringLiteral("HTTP 500"));
    const QJsonArray list = status.value(QStringLiteral("not_uploaded_events_list")).toArray();
    QCOMPARE(list.size(), 3);
    QCOMPARE(list.at(0).toObject(),
             (QJsonObject{{QStringLiteral("event_type"), 111}, {QStringLiteral("event_json"), sale}}));
    QCOMPARE(list.at(1).toObject(),
             (QJsonObject{{QStringLiteral("event_type"), 115}, {QStringLiteral("event_json"), comment}}));
}

namespace {

// The status document as written whole from the rows of the table: what the
// route answered before it kept the waiting list as text.
QByteArray statusFromRows(const QJsonObject& members, const EventQueue& queue)
{
    // Builds the list from notUploadedEventList in the queue's order. Each entry pairs the event
    // type with its JSON object, the same shape statusListsWaitingEvents expects.
    QJsonArray events;
    const QList<Event> list = queue.notUploadedEventList();
    for (const Event& event : list) {
        events.append(QJsonObject{{QStringLiteral("event_type"), event.eventType()},
                                  {QStringLiteral("event_json"), event.json().object()}});
    }
    QJsonObject whole = members;
    whole.insert(QStringLiteral("not_uploaded_events_list"), events);
    // Indented output is compared byte for byte with the reply, so the handler must write the same
    // layout and the same sorted key order.
    return QJsonDocument(whole).toJson(QJsonDocument::Indented);
}

Event eventWith(int type, const QJsonObject& json)
{
    // Every event shares object uid "o", session "s" and client 77; only the type and document
    // vary between rows.
    return Event(QString(), QStringLiteral("o"), QStringLiteral("s"), QStringLiteral("77"), type, QJsonDocument(json));
}

} // namespace

// documents are queued in order; behindTheQueue is SQL run straight on queue.db; restart reads the
// same files through a new EventQueue.
void TestSessionHandlers::statusDocumentAsTheRowsGiveIt_data()
{
    QTest::addColumn<QList<QJsonObject>>("documents");
    QTest::addColumn<QString>("behindTheQueue"); // a statement on queue.db after the adds
    QTest::addColumn<bool>("restart");           // a new queue on the same files before the answer
    const QJsonObject sale{
        {QStringLiteral("outcome"),
         QJsonObject{{QStringLiteral("uid"), QStringLiteral("3.1")},
                     {QStringLiteral("sum"), 1234.5},
                     {QStringLiteral("big"), 9007199254740993.0},
                     {QStringLiteral("goods"),
                      QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Сыр \"Российский\"\n45%")}},
                                 QJsonArray(), QJsonObject(), QJsonValue::Null, true, -0.000125}}}},
        {QStringLiteral("comment"), QStringLiteral("tab\there / слэш \\ и эмодзи \U0001F600")}};
    const QJsonObject comment{{QStringLiteral("comment"), QStringLiteral("Позвонить")}};
    QTest::newRow("nothing waits") << QList<QJsonObject>() << QString() << false;
    QTest::newRow("one event") << QList<QJsonObject>{comment} << QString() << false;
    QTest::newRow("empty document") << QList<QJsonObject>{QJsonObject()} << QString() << false;
    QTest::newRow("nested values and escapes") << QList<QJsonObject>{sale, comment, sale} << QString() << false;
    QTest::newRow("after a restart") << QList<QJsonObject>{sale, comment} << QString() << true;
    // The row holds JSON cut off mid-object. The expected document is rebuilt from the queue's own
    // list, so the reply must treat this row the same way the list does.
    QTest::newRow("damaged row written behind the queue")
        << QList<QJsonObject>{comment}
        << QStringLiteral("INSERT INTO events_queue (event_uid, object_uid, session, client_id, event_type, json) "
                          "VALUES ('3.0', 'x', 's', '77', 112, '{\"n\": 0,');")
        << false;
    // Marking the sale rows uploaded directly in the table checks that the reply follows the table
    // rather than what the queue added.
    QTest::newRow("uploaded behind the queue")
        << QList<QJsonObject>{sale, comment, comment}
        << QStringLiteral("UPDATE events_queue SET uploaded = 1 WHERE event_type = 111;") << false;
}

void TestSessionHandlers::statusDocumentAsTheRowsGiveIt()
{
    QFETCH(QList<QJsonObject>, documents);
    QFETCH(QString, behindTheQueue);
    QFETCH(bool, restart);
    OfflineTest::Store store;
    for (int n = 0; n < documents.size(); ++n)
        QVERIFY(store.queue()->addOne(eventWith(n % 2 ? Event::OUTCOME_COMMENT : Event::OUTCOME, documents.at(n))));
    if (!behindTheQueue.isEmpty())
        store.rows(QStringLiteral("queue.db"), behindTheQueue);
    std::unique_ptr<EventQueue> restarted;
    // A second queue on the same databases can only know the events from the files, which tests
    // the document after a restart.
    if (restart)
        restarted.reset(new EventQueue(store.databases()));
    EventQueue* queue = restart ? restarted.get() : store.queue();
    StatusHandler handler(queue, nullptr);
    handler.inetDisconnected();

    const Exchange reply = OfflineTest::get(&handler, QStringLiteral("/tallyra_common/dktapp/off/status"));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.header(QStringLiteral("Content-Type")), QStringLiteral("application/json; charset=UTF-8"));
    QJsonObject members = reply.json();
    // The count member must equal the length of the queue's own list.
    QCOMPARE(members.value(QStringLiteral("not_uploaded_events")).toInt(), queue->notUploadedEventList().size());
    // The list is removed and rebuilt from the queue by statusFromRows, so the whole reply body
    // can be compared as bytes.
    members.remove(QStringLiteral("not_uploaded_events_list"));
    QCOMPARE(reply.body, statusFromRows(members, *queue));
}

void TestSessionHandlers::statusStartupSignal_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("startups");
    // Only an item named exactly startup, with or without a value, emits the signal. startups does
    // not, and a longer path is not accepted at all.
    QTest::newRow("plain") << QStringLiteral("/tallyra_common/dktapp/off/status") << true << 0;
    QTest::newRow("startup") << QStringLiteral("/tallyra_common/dktapp/off/status?startup") << true << 1;
    QTest::newRow("startup among others")
        << QStringLiteral("/tallyra_common/dktapp/off/status?a=1&startup=") << true << 1;
    QTest::newRow("other item") << QStringLiteral("/tallyra_common/dktapp/off/status?startups") << true << 0;
    QTest::newRow("other path") << QStringLiteral("/tallyra_common/dktapp/off/status/x?startup") << false << 0;
}

void TestSessionHandlers::statusStartupSignal()
{
    QFETCH(QString, target);
    QFETCH(bool, accepted);
    QFETCH(int, startups);
    // Built with no queue and no database; an accepted request is still expected to answer JSON
    // containing app_version.
    StatusHandler handler(nullptr, nullptr);
    QSignalSpy spy(&handler, &StatusHandler::startup);
    const Exchange reply = OfflineTest::get(&handler, target);
    QCOMPARE(reply.accepted, accepted);
    QCOMPARE(spy.count(), startups);
    if (accepted)
        QVERIFY(reply.json().value(QStringLiteral("app_version")).isString());
}

TALLYRA_TEST_MAIN(TestSessionHandlers)
#include "tst_sessionhandlers.moc"
