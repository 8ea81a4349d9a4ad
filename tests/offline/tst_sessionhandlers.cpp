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
    void statusStartupSignal_data();
    void statusStartupSignal();

private:
    std::unique_ptr<LogCapture> m_log;
};

void TestSessionHandlers::init()
{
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
    QTest::addColumn<QString>("location"); // empty: not accepted
    const QString home = QStringLiteral("/id77/addons/retail_tablet/3/home.php");
    const QString loginPage = QStringLiteral("/addons/retail_tablet/login.php");
    QTest::newRow("enter offline") << QStringLiteral("enter") << QByteArray("GET")
                                   << QStringLiteral("/id5/addons/retail_tablet/enter.php") << false << home;
    QTest::newRow("enter with a query") << QStringLiteral("enter") << QByteArray("GET")
                                        << QStringLiteral("/id77/addons/retail_tablet/enter.php?pos_id=9") << false
                                        << home;
    QTest::newRow("enter online") << QStringLiteral("enter") << QByteArray("GET")
                                  << QStringLiteral("/id5/addons/retail_tablet/enter.php") << true << QString();
    QTest::newRow("enter by POST") << QStringLiteral("enter") << QByteArray("POST")
                                   << QStringLiteral("/id5/addons/retail_tablet/enter.php") << false << QString();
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
    std::unique_ptr<OfflineHandler> under;
    if (handler == QLatin1String("enter"))
        under.reset(new EnterHandler);
    else
        under.reset(new LogoutHandler);
    online ? under->inetConnected() : under->inetDisconnected();
    Settings::instance().pos()->setLastUser(QStringLiteral("kassir"));

    const Exchange reply = OfflineTest::run(under.get(), method, target);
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
    StatusHandler handler(store.queue(), store.databases().dbSys);
    Settings::instance().pos()->setLastUser(QStringLiteral("kassir"));
    AppStatus::instance().setReferencesUpdateResultCode(AppStatus::RefUpdateError);
    AppStatus::instance().setReferencesUpdateResultDescription(QStringLiteral("Нет связи"));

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
    QVERIFY(store.queue()->addOne(Event(QString(), QStringLiteral("3.1"), QStringLiteral("s"), QStringLiteral("77"),
                                        Event::OUTCOME, QJsonDocument(sale))));
    QVERIFY(store.queue()->addOne(Event(QString(), QStringLiteral("15"), QStringLiteral("s"), QStringLiteral("77"),
                                        Event::OUTCOME_COMMENT, QJsonDocument(comment))));
    store.rows(QStringLiteral("queue.db"),
               QStringLiteral("UPDATE events_queue SET error = 'HTTP 500' WHERE event_type = 111;"));
    store.queue()->addOne(Event(QString(), QStringLiteral("16"), QStringLiteral("s"), QStringLiteral("77"),
                                Event::OUTCOME_COMMENT, QJsonDocument(comment)));

    const QJsonObject status = OfflineTest::get(&handler, QStringLiteral("/tallyra_common/dktapp/off/status")).json();
    QCOMPARE(status.value(QStringLiteral("not_uploaded_events")).toInt(), 3);
    QCOMPARE(status.value(QStringLiteral("current_upload_error")).toString(), QStringLiteral("HTTP 500"));
    const QJsonArray list = status.value(QStringLiteral("not_uploaded_events_list")).toArray();
    QCOMPARE(list.size(), 3);
    QCOMPARE(list.at(0).toObject(),
             (QJsonObject{{QStringLiteral("event_type"), 111}, {QStringLiteral("event_json"), sale}}));
    QCOMPARE(list.at(1).toObject(),
             (QJsonObject{{QStringLiteral("event_type"), 115}, {QStringLiteral("event_json"), comment}}));
}

void TestSessionHandlers::statusStartupSignal_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("startups");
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
