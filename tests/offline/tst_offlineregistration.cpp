/*
 * Checks what Routes::registerAll puts on the HttpServer. The offline back-office handlers must
 * come in a fixed order, six of them must follow the ReferencesSettings enable switches, and each
 * must log its creation or its disabling line and end up parented to the server. init creates an
 * InetChecker, a Connectivity and the server through the fixture, wiring the checker's signals to
 * Connectivity. A second test registers everything, listens on a random local port and shows that
 * handlers follow the checker's offline signal, except the favourite-goods handler, which does
 * not.
 */
#include "AbstractHttpHandler.h"
#include "Connectivity.h"
#include "FavouriteGoodsHandler.h"
#include "GoodsHandler.h"
#include "HttpServer.h"
#include "InetChecker.h"
#include "OfflineHandler.h"
#include "OfflineTestSupport.h"
#include "ProxyHandler.h"
#include "Routes.h"
#include "Settings.h"
#include "TestEnvironment.h"

#include <QHostAddress>

namespace {

// The offline back-office handlers among the server's, in its order.
QStringList classesOf(const HttpServer& server)
{
    // Only handlers that qobject_cast to OfflineHandler are listed, so the proxy and any other
    // handlers are left out; names come from the meta-object.
    QStringList names;
    for (AbstractHttpHandler* handler : server.handlers()) {
        if (qobject_cast<OfflineHandler*>(handler))
            names.append(QString::fromLatin1(handler->metaObject()->className()));
    }
    return names;
}

} // namespace

// The offline back-office handlers in their places of the server's order, with their enable switches.
class TestOfflineRegistration final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void order_data();
    void order();
    void servedThroughTheServer();

private:
    // As the start-up registers them, from the route table (the page cache switched off).
    void registerAll();

    // The fixture creates these objects, and the raw pointers below are only views of them.
    OfflineTest::HandlerFixture m_fixture;
    InetChecker* m_monitor = nullptr;
    Connectivity* m_connectivity = nullptr;
    HttpServer* m_server = nullptr;
};

void TestOfflineRegistration::init()
{
    m_fixture.open();
    // Made in this order, deleted server first: the handlers it owns go before what they use.
    m_monitor = m_fixture.make<InetChecker>();
    m_connectivity = m_fixture.make<Connectivity>();
    // The monitor drives Connectivity, so emitting inetDisconnected later moves every handler that
    // follows Connectivity offline.
    QObject::connect(m_monitor, &InetChecker::inetConnected, m_connectivity, &Connectivity::setOnline);
    QObject::connect(m_monitor, &InetChecker::inetDisconnected, m_connectivity, &Connectivity::setOffline);
    m_server = m_fixture.make<HttpServer>();
    // Capture begins after construction but before registerAll, so the log holds the registration
    // lines that order checks.
    m_fixture.captureLog();
}

void TestOfflineRegistration::cleanup()
{
    m_fixture.close();
}

void TestOfflineRegistration::registerAll()
{
    Settings::instance().cache()->setCacheEnabled(false);
    RouteContext context;
    context.databases = &m_fixture.databases();
    context.queue = m_fixture.queue();
    // Owned by the server once registered, like every entry.
    context.proxy = new ProxyHandler(nullptr);
    context.connectivity = m_connectivity;
    context.monitor = m_monitor;
    Routes::registerAll(m_server, context);
}

// Turning all six switches off removes ReturnineditnullHandler, EditnullHandler, GoodsHandler,
// OutcomelistHandler, ReturnineditHandler and ShiftStatusHandler (19 classes down to 13), and the
// rest keep their order. Their log lines change from created to disabled.
void TestOfflineRegistration::order_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QStringList>("classes");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("every switch on")
        << true
        << QStringList{"StatusHandler",    "OutcomeHandler",      "EditnullCreateHandler",   "ShiftCloseHandler",
                       "OrdersGetHandler", "OutcomePayHandler",   "CommentHandler",          "LoginHandler",
                       "EnterHandler",     "LogoutHandler",       "ReturnineditnullHandler", "EditnullHandler",
                       "GoodsHandler",     "OutcomelistHandler",  "ReturnineditHandler",     "ShiftStatusHandler",
                       "ClientHandler",    "ClientCreateHandler", "FavouriteGoodsHandler"}
        << QStringList{"Создан HTTP обработчик создания денежного расхода",
                       "Создан HTTP обработчик закрытия смены",
                       "Создан HTTP обработчик создания возврата",
                       "Создан HTTP обработчик формы создания денежного расхода",
                       "Создан HTTP обработчик остатков товаров на складе",
                       "Создан HTTP обработчик returnineditoff",
                       "Создан HTTP обработчик запроса состояния смены",
                       "Создан HTTP обработчик списка клиентов",
                       "Создан HTTP обработчик создания клиента"};
    QTest::newRow("every switch off") << false << QStringList{"StatusHandler",         "OutcomeHandler",
                                                              "EditnullCreateHandler", "ShiftCloseHandler",
                                                              "OrdersGetHandler",      "OutcomePayHandler",
                                                              "CommentHandler",        "LoginHandler",
                                                              "EnterHandler",          "LogoutHandler",
                                                              "ClientHandler",         "ClientCreateHandler",
                                                              "FavouriteGoodsHandler"}
                                      << QStringList{"Создан HTTP обработчик создания денежного расхода",
                                                     "Создан HTTP обработчик закрытия смены",
                                                     "HTTP обработчик создания возврата отключён",
                                                     "HTTP обработчик формы создания денежного расхода отключён",
                                                     "HTTP обработчик остатков товаров на складе отключён",
                                                     "HTTP обработчик returnineditoff отключён",
                                                     "HTTP обработчик запроса состояния смены отключён",
                                                     "Создан HTTP обработчик списка клиентов",
                                                     "Создан HTTP обработчик создания клиента"};
}

void TestOfflineRegistration::order()
{
    QFETCH(bool, enabled);
    QFETCH(QStringList, classes);
    QFETCH(QStringList, lines);
    ReferencesSettings* references = Settings::instance().references();
    // All six switches are set before registration, since registerAll reads them only then.
    references->setReturnineditnullHandlerEnabled(enabled);
    references->setEditnullHandlerEnabled(enabled);
    references->setGoodsHandlerEnabled(enabled);
    references->setOutcomelistHandlerEnabled(enabled);
    references->setReturnineditHandlerEnabled(enabled);
    references->setShiftStatusHandlerEnabled(enabled);
    registerAll();
    QCOMPARE(classesOf(*m_server), classes);
    // Each expected line only has to appear somewhere in the log; their order is not checked.
    for (const QString& line : lines)
        QVERIFY2(m_fixture.log().contains(line), qPrintable(line));
    // Every registered handler, the proxy included, must be a child of the server.
    for (AbstractHttpHandler* handler : m_server->handlers())
        QCOMPARE(handler->parent(), m_server);
}

void TestOfflineRegistration::servedThroughTheServer()
{
    registerAll();
    // Port 0 lets the system pick a free port, which serverPort then reports.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort());

    // Followed handlers go offline with the monitor; the favourite flag follows nothing.
    emit m_monitor->inetDisconnected();
    OfflineTest::HttpReply status =
        OfflineTest::call("GET", base + QStringLiteral("/id77/retail/shift_status.php?id=3"));
    QVERIFY(status.finished);
    QCOMPARE(status.status, 200);
    QCOMPARE(status.json().value(QStringLiteral("cash")).toString(), QStringLiteral("---"));

    const OfflineTest::HttpReply goods =
        OfflineTest::call("GET", base + QStringLiteral("/id77/data/store_goods.php?search=%D0%BC%D0%BE%D0%BB"));
    QVERIFY(goods.finished);
    QCOMPARE(goods.status, 200);
    QCOMPARE(goods.header("X-Type"), QByteArray("Application"));
    QCOMPARE(goods.json().value(QStringLiteral("is_offline")), QJsonValue(true));

    // The goods handler followed the disconnect, but the favourite-goods handler stayed online.
    QVERIFY(!m_server->findChild<GoodsHandler*>()->isOnline());
    QVERIFY(m_server->findChild<FavouriteGoodsHandler*>()->isOnline());
}

TALLYRA_TEST_MAIN(TestOfflineRegistration)
#include "tst_offlineregistration.moc"
