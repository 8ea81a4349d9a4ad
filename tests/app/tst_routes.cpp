#include "AbstractCRM.h"
#include "AbstractHttpHandler.h"
#include "CRMHandler.h"
#include "Connectivity.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "HttpServer.h"
#include "OfflineTestSupport.h"
#include "ProxyHandler.h"
#include "Routes.h"
#include "Settings.h"
#include "TestEnvironment.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The chain's order at start-up: the register (when one is opened), the device
// handlers (scale, customer display; the payment terminal's place is between them), the offline back
// office, the reference handlers, the settings API, the page cache, the
// favourite flag and last of all the proxy; the middleware in an order of its own.
const QStringList HandlerOrder = {"CRMHandler",
                                  "ScaleHandler",
                                  "PaycardHandler",
                                  "CustomerDisplayHandler",
                                  "StatusHandler",
                                  "OutcomeHandler",
                                  "EditnullCreateHandler",
                                  "ShiftCloseHandler",
                                  "OrdersGetHandler",
                                  "OutcomePayHandler",
                                  "CommentHandler",
                                  "LoginHandler",
                                  "EnterHandler",
                                  "LogoutHandler",
                                  "ReturnineditnullHandler",
                                  "EditnullHandler",
                                  "GoodsHandler",
                                  "OutcomelistHandler",
                                  "ReturnineditHandler",
                                  "ShiftStatusHandler",
                                  "ClientHandler",
                                  "ClientCreateHandler",
                                  "SettingsApiHandler",
                                  "DiagnosticsHandler",
                                  "CacheHandler",
                                  "FavouriteGoodsHandler",
                                  "ProxyHandler"};
const QStringList MiddlewareOrder = {"LocalWebMiddleware", "CookieDomainMiddleware", "ClientPosIdUpdateMiddleware"};

QStringList namesOf(Routes::Kind kind)
{
    QStringList names;
    for (const Routes::Entry& entry : Routes::table()) {
        if (entry.kind == kind)
            names.append(QString::fromLatin1(entry.className));
    }
    return names;
}

template <typename T> QStringList classesOf(const QList<T*>& objects)
{
    QStringList names;
    for (const T* object : objects)
        names.append(QString::fromLatin1(object->metaObject()->className()));
    return names;
}

} // namespace

// The route table: its order, and the policy it declares enforced by the chain.
class TestRoutes final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void tableOrder();
    void registeredInTableOrder();
    void foreignOriginRefusedBeforeTheHandler_data();
    void foreignOriginRefusedBeforeTheHandler();
    void offlineOnlyRoutesPassOnWhileOnline_data();
    void offlineOnlyRoutesPassOnWhileOnline();

private:
    // What the entries are made from: the fixture's store, a proxy, the connectivity state.
    RouteContext context() const;
    // Every entry of the table, the register handler without a register.
    void registerAll();
    HttpRequest request(const QByteArray& method, const QString& path, const QByteArray& origin) const;
    // The handler class of the route that takes the request.
    QString takenBy(HttpRequest* request) const;

    OfflineTest::HandlerFixture m_fixture;
    Connectivity* m_connectivity = nullptr;
    HttpServer* m_server = nullptr;
};

void TestRoutes::init()
{
    m_fixture.open();
    m_connectivity = m_fixture.make<Connectivity>();
    m_server = m_fixture.make<HttpServer>();
    m_fixture.captureLog();
}

void TestRoutes::cleanup()
{
    m_fixture.close();
}

RouteContext TestRoutes::context() const
{
    RouteContext context;
    context.databases = &m_fixture.databases();
    context.queue = m_fixture.queue();
    // Owned by the server once registered, like every entry.
    context.proxy = new ProxyHandler(nullptr);
    context.connectivity = m_connectivity;
    return context;
}

void TestRoutes::registerAll()
{
    RouteContext context = this->context();
    // A register handler without a register: it answers, but drives nothing.
    context.registerHandler = new CRMHandler(nullptr, nullptr);
    Routes::registerAll(m_server, context);
}

HttpRequest TestRoutes::request(const QByteArray& method, const QString& path, const QByteArray& origin) const
{
    QList<QPair<QByteArray, QByteArray>> headers;
    if (!origin.isEmpty())
        headers.append({"Origin", origin});
    return HttpRequest(OfflineTest::rawRequest(method, path, "{}", headers), nullptr, 8051);
}

QString TestRoutes::takenBy(HttpRequest* request) const
{
    for (const HttpRoute& route : m_server->routes()) {
        if (route.accepts(request))
            return QString::fromLatin1(route.handler()->metaObject()->className());
    }
    return QString();
}

void TestRoutes::tableOrder()
{
    QCOMPARE(namesOf(Routes::Kind::Handler), HandlerOrder);
    QCOMPARE(namesOf(Routes::Kind::Middleware), MiddlewareOrder);
}

void TestRoutes::registeredInTableOrder()
{
    Routes::registerAll(m_server, context());
    // Without a register, a scale, a payment handler or a display there are no handlers of theirs; everything else is
    // there, in order.
    QCOMPARE(classesOf(m_server->handlers()), HandlerOrder.mid(4));
    QCOMPARE(classesOf(m_server->middleware()), MiddlewareOrder);
    QCOMPARE(m_server->routes().size(), m_server->handlers().size());
    for (AbstractHttpHandler* handler : m_server->handlers())
        QCOMPARE(handler->parent(), m_server);
}

void TestRoutes::foreignOriginRefusedBeforeTheHandler_data()
{
    QTest::addColumn<QString>("handler");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");

    QTest::newRow("register") << "CRMHandler" << QByteArray("POST") << "/api/printer/x-report";
    QTest::newRow("register, GET") << "CRMHandler" << QByteArray("GET") << "/api/printer/status";
    QTest::newRow("register, pre-flight") << "CRMHandler" << QByteArray("OPTIONS") << "/api/printer/sale";
    QTest::newRow("new sale") << "OutcomeHandler" << QByteArray("POST") << "/id77/store/outcomeeditnull.php";
    QTest::newRow("sale update") << "OutcomeHandler" << QByteArray("POST") << "/id77/store/outcomeedit5.php";
    QTest::newRow("cash expense") << "EditnullCreateHandler" << QByteArray("POST") << "/id77/fin/editnull.php";
    QTest::newRow("shift close") << "ShiftCloseHandler" << QByteArray("POST") << "/id77/addons/retail_tablet/close.php";
    QTest::newRow("payment") << "OutcomePayHandler" << QByteArray("POST") << "/id77/store/outcomepay5.php";
    QTest::newRow("comment") << "CommentHandler" << QByteArray("POST") << "/id77/store/outcomecomment5.php";
    QTest::newRow("return") << "ReturnineditnullHandler" << QByteArray("POST") << "/id77/store/returnineditnull.php";
    QTest::newRow("return edit") << "ReturnineditHandler" << QByteArray("POST")
                                 << "/id77/store/returnineditoff_5_off.php";
    QTest::newRow("return edit, GET") << "ReturnineditHandler" << QByteArray("GET")
                                      << "/id77/store/returnineditoff_5_off.php";
    QTest::newRow("buyer") << "ClientCreateHandler" << QByteArray("POST") << "/id77/partner/editnull.php";
    QTest::newRow("settings, POST") << "SettingsApiHandler" << QByteArray("POST") << "/api/settings";
    QTest::newRow("settings, GET") << "SettingsApiHandler" << QByteArray("GET") << "/api/settings";
    QTest::newRow("diagnostics") << "DiagnosticsHandler" << QByteArray("GET") << "/api/diagnostics";
    QTest::newRow("support bundle") << "DiagnosticsHandler" << QByteArray("GET") << "/api/diagnostics/bundle";
    QTest::newRow("diagnostics page") << "DiagnosticsHandler" << QByteArray("GET") << "/diagnostics";
    QTest::newRow("favourite") << "FavouriteGoodsHandler" << QByteArray("POST") << "/id77/good5_set_favourite.php";
}

void TestRoutes::foreignOriginRefusedBeforeTheHandler()
{
    QFETCH(QString, handler);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    Settings::instance().references()->setReturnineditnullHandlerEnabled(true);
    Settings::instance().references()->setReturnineditHandlerEnabled(true);
    registerAll();

    // The route under test is the one that takes the request.
    HttpRequest foreign = request(method, path, "http://shop.example");
    QCOMPARE(takenBy(&foreign), handler);
    // Its policy declares the origin rule for the method.
    QVERIFY(RoutePolicy::contains(Routes::policyOf(handler.toLatin1().constData()).originChecked, foreign.method()));

    m_fixture.log().clear();
    HttpResponse response;
    m_server->process(&foreign, &response);
    QCOMPARE(response.statusCode(), 403);
    QCOMPARE(QJsonDocument::fromJson(response.body()).object(), (QJsonObject{{"error", 403}}));
    // The refusal is the last trace: the handler wrote, queued and logged nothing.
    QVERIFY(m_fixture.log().lines().last().contains(QStringLiteral("Запрос с чужого источника отклонён: ")));
    QVERIFY(m_fixture.store().waitingEvents().isEmpty());
    QCOMPARE(m_fixture.store().count(QStringLiteral("reference.db"), QStringLiteral("outcomes")), 0);

    // The page of this server is served by the same route (the favourite flag would go on to the backend).
    if (handler == QLatin1String("FavouriteGoodsHandler"))
        return;
    HttpRequest own = request(method, path, "http://127.0.0.1:8051");
    HttpResponse served;
    m_server->process(&own, &served);
    QVERIFY(served.statusCode() != 403);
}

void TestRoutes::offlineOnlyRoutesPassOnWhileOnline_data()
{
    QTest::addColumn<QString>("handler");
    QTest::addColumn<QString>("path");
    QTest::newRow("order") << "OrdersGetHandler"
                           << "/id77/webapi/stock/outcomes/5";
    QTest::newRow("enter") << "EnterHandler"
                           << "/id77/addons/retail_tablet/enter.php";
    QTest::newRow("logout") << "LogoutHandler"
                            << "/id77/addons/retail_tablet/logout.php";
    QTest::newRow("shift status") << "ShiftStatusHandler"
                                  << "/id77/retail/shift_status.php";
    QTest::newRow("buyers") << "ClientHandler"
                            << "/id77/data/clients.php";
    QTest::newRow("cached page") << "CacheHandler"
                                 << "/id77/addons/retail_tablet/3/env";
}

void TestRoutes::offlineOnlyRoutesPassOnWhileOnline()
{
    QFETCH(QString, handler);
    QFETCH(QString, path);
    Settings::instance().references()->setShiftStatusHandlerEnabled(true);
    registerAll();
    HttpRequest get = request("GET", path, QByteArray());
    // Until the first check has ended, and online, the backend answers (through the proxy).
    QCOMPARE(takenBy(&get), QStringLiteral("ProxyHandler"));
    m_connectivity->setOnline();
    QCOMPARE(takenBy(&get), QStringLiteral("ProxyHandler"));
    m_connectivity->setOffline();
    QCOMPARE(takenBy(&get), handler);
    QVERIFY(Routes::policyOf(handler.toLatin1().constData()).offlineOnly);
}

TALLYRA_TEST_MAIN(TestRoutes)
#include "tst_routes.moc"
