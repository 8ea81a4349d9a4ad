/*
 * Builds the local server's handler and middleware chain from one table. Each entry names a class,
 * its kind, its RoutePolicy, whether it follows connectivity, and a factory that makes it from a
 * RouteContext, or returns null when it is switched off or absent. registerAll walks the table in
 * order, skips nulls, and wires each handler to the shared in-flight limit and the connectivity
 * state before adding it to the server. policyOf looks up the same table by class name, for one
 * class or along an object's class chain.
 */
#include "Routes.h"

#include "AbstractCRM.h"
#include "CRMHandler.h"
#include "CacheHandler.h"
#include "ClientCreateHandler.h"
#include "ClientHandler.h"
#include "CommentHandler.h"
#include "DatabaseSet.h"
#include "DiagnosticsHandler.h"
#include "EditnullCreateHandler.h"
#include "EditnullHandler.h"
#include "EnterHandler.h"
#include "FavouriteGoodsHandler.h"
#include "GoodsHandler.h"
#include "HttpRequest.h"
#include "HttpServer.h"
#include "InetChecker.h"
#include "Log.h"
#include "LoginHandler.h"
#include "LogoutHandler.h"
#include "Middleware.h"
#include "OrdersGetHandler.h"
#include "OutcomeHandler.h"
#include "OutcomePayHandler.h"
#include "OutcomeStore.h"
#include "OutcomelistHandler.h"
#include "ProxyHandler.h"
#include "ReturnineditHandler.h"
#include "ReturnineditnullHandler.h"
#include "Settings.h"
#include "SettingsApiHandler.h"
#include "ShiftCloseHandler.h"
#include "ShiftStatusHandler.h"
#include "StatusHandler.h"
#include "Tallyra.h"

namespace {

using Methods = RoutePolicy::Methods;
using Kind = Routes::Kind;

// Method sets used in the first two policy columns; None is the empty set.
constexpr Methods Any = RoutePolicy::AnyMethod;
constexpr Methods None = 0;
constexpr Methods Get = RoutePolicy::methodSet({HttpRequest::HTTP_GET});
constexpr Methods Post = RoutePolicy::methodSet({HttpRequest::HTTP_POST});
constexpr Methods GetPost = RoutePolicy::methodSet({HttpRequest::HTTP_GET, HttpRequest::HTTP_POST});

// Named values for the plain bools in the table: OfflineOnly/Always fill the policy's last field,
// and Follows/Alone fill followsConnectivity.
constexpr bool OfflineOnly = true;
constexpr bool Always = false;
constexpr bool Follows = true;
constexpr bool Alone = false;

// A handler with an enable switch: made only when enabled, either way logged.
template <typename Make> QObject* madeIf(bool enabled, Make make, const char* created, const char* disabled)
{
    // When the switch is off, the factory lambda is never called, so nothing is allocated, and the
    // null return makes registerAll skip the entry.
    if (!enabled) {
        tInfo() << disabled;
        return nullptr;
    }
    QObject* made = make();
    tInfo() << created;
    return made;
}

// Logs and passes the object through, so a factory can create and log in one expression.
QObject* logged(QObject* made, const char* created)
{
    tInfo() << created;
    return made;
}

// Reads the switches of the optional reference handlers; each call asks the Settings singleton
// again.
ReferencesSettings* references()
{
    return Settings::instance().references();
}

// Made by whoever opened the register; a null register handler leaves it out of the chain.
QObject* makeRegister(const RouteContext& c)
{
    return c.registerHandler;
}

QObject* makeScale(const RouteContext& c)
{
    return c.scaleHandler;
}

QObject* makePaycard(const RouteContext& c)
{
    // The creation line is logged only when a card handler exists, and a missing one is skipped
    // silently.
    return c.paycardHandler ? logged(c.paycardHandler, "Создан HTTP обработчик для платежных карт") : nullptr;
}

QObject* makeDisplay(const RouteContext& c)
{
    return c.displayHandler;
}

QObject* makeStatus(const RouteContext& c)
{
    // The startup signal reaches the application only when a Tallyra instance is given, so the
    // handler also works without one.
    auto* status = new StatusHandler(c.queue, c.databases->dbSys);
    if (c.app)
        QObject::connect(status, &StatusHandler::startup, c.app, &Tallyra::showStartupNotice);
    return logged(status, "Создан обработчик статуса приложения");
}

QObject* makeSales(const RouteContext& c)
{
    // Seeds OutcomeStore's uid generator from the reference database before the sales handler is
    // made, each time this factory runs.
    OutcomeStore::seedUidGenerator(c.databases->dbRef);
    return logged(new OutcomeHandler(c.queue, *c.databases), "Создан обработчик продаж");
}

QObject* makeExpense(const RouteContext& c)
{
    return logged(new EditnullCreateHandler(c.queue, c.databases->dbQueue),
                  "Создан HTTP обработчик создания денежного расхода");
}

QObject* makeShiftClose(const RouteContext& c)
{
    return logged(new ShiftCloseHandler(c.queue, c.databases->dbQueue), "Создан HTTP обработчик закрытия смены");
}

QObject* makeOrder(const RouteContext& c)
{
    return logged(new OrdersGetHandler(c.queue, c.databases->dbRef),
                  "Создан HTTP обработчик запроса одиночного заказа");
}

QObject* makePayment(const RouteContext& c)
{
    return logged(new OutcomePayHandler(c.queue, c.databases->dbRef), "Создан HTTP обработчик оплаты заказа");
}

QObject* makeComment(const RouteContext& c)
{
    return logged(new CommentHandler(c.queue), "Создан HTTP обработчик добавления комментария к продажам.");
}

QObject* makeLogin(const RouteContext& c)
{
    auto* login = new LoginHandler(c.proxy, c.databases->dbSys);
    // The online login triggers a reference update only when an application is present.
    if (c.app)
        QObject::connect(login, &LoginHandler::afterOnlineLogin, c.app, &Tallyra::updateReferences);
    return logged(login, "Создан HTTP обработчик оффлайн-логина");
}

QObject* makeEnter(const RouteContext&)
{
    return logged(new EnterHandler, "Создан HTTP обработчик оффлайн входа");
}

QObject* makeLogout(const RouteContext&)
{
    return logged(new LogoutHandler, "Создан HTTP обработчик оффлайн-логаута");
}

QObject* makeReturnCreation(const RouteContext& c)
{
    return madeIf(
        references()->returnineditnullHandlerEnabled(),
        [&] { return new ReturnineditnullHandler(c.queue, *c.databases); }, "Создан HTTP обработчик создания возврата",
        "HTTP обработчик создания возврата отключён");
}

QObject* makeExpenseForm(const RouteContext& c)
{
    // The reference handlers (this one to the settings API) are one group in the log.
    tInfo() << "Создание HTTP обработчиков справочников";
    return madeIf(
        references()->editnullHandlerEnabled(), [&] { return new EditnullHandler(*c.databases); },
        "Создан HTTP обработчик формы создания денежного расхода",
        "HTTP обработчик формы создания денежного расхода отключён");
}

QObject* makeGoods(const RouteContext& c)
{
    return madeIf(
        references()->goodsHandlerEnabled(), [&] { return new GoodsHandler(*c.databases); },
        "Создан HTTP обработчик остатков товаров на складе", "HTTP обработчик остатков товаров на складе отключён");
}

QObject* makeSalesList(const RouteContext& c)
{
    return madeIf(
        references()->outcomelistHandlerEnabled(), [&] { return new OutcomelistHandler(c.databases->dbRef); },
        "Создан HTTP обработчику получения списка продаж за последние 2 месяца",
        "HTTP обработчику получения списка продаж за последние 2 месяца отключён");
}

QObject* makeReturnEdit(const RouteContext& c)
{
    return madeIf(
        references()->returnineditHandlerEnabled(), [&] { return new ReturnineditHandler(c.queue, *c.databases); },
        "Создан HTTP обработчик returnineditoff", "HTTP обработчик returnineditoff отключён");
}

QObject* makeShiftStatus(const RouteContext&)
{
    return madeIf(
        references()->shiftStatusHandlerEnabled(), [] { return new ShiftStatusHandler; },
        "Создан HTTP обработчик запроса состояния смены", "HTTP обработчик запроса состояния смены отключён");
}

QObject* makeClients(const RouteContext& c)
{
    return logged(new ClientHandler(c.databases->dbRef), "Создан HTTP обработчик списка клиентов");
}

QObject* makeClientCreation(const RouteContext& c)
{
    return logged(new ClientCreateHandler(c.queue, c.databases->dbRef), "Создан HTTP обработчик создания клиента");
}

QObject* makeSettingsApi(const RouteContext&)
{
    return logged(new SettingsApiHandler, "Создан HTTP обработчик для работы с настройками приложения");
}

QObject* makeDiagnostics(const RouteContext& c)
{
    return logged(new DiagnosticsHandler(c.diagnostics, c.diagnosticsQueue), "Создан HTTP обработчик диагностики");
}

// The three middleware factories log nothing and always return an object.
QObject* makeLocalWeb(const RouteContext&)
{
    return new LocalWebMiddleware;
}

QObject* makeCookieDomain(const RouteContext&)
{
    return new CookieDomainMiddleware;
}

QObject* makeHomePage(const RouteContext&)
{
    return new ClientPosIdUpdateMiddleware;
}

QObject* makePageCache(const RouteContext& c)
{
    // With the cache switched off, the log records a warning and the entry is skipped.
    if (!Settings::instance().cache()->cacheEnabled()) {
        tWarning() << "Обработчик HTTP кэша отключён";
        return nullptr;
    }
    auto* cache = new CacheHandler(c.databases->dbSys);
    // Copies the proxy's timeout, excluded headers, TLS configuration and backend URL, so that
    // cached and forwarded requests go to the same backend; without a proxy the cache keeps its
    // own settings.
    if (c.proxy) {
        cache->setProxyTimeout(c.proxy->proxyTimeout());
        cache->setExcludedHeaders(c.proxy->excludedHeaders());
        cache->setSslConfiguration(c.proxy->sslConfiguration());
        cache->setBaseUrl(c.proxy->baseUrl());
    }
    // The queued connection runs the connectivity check later from the event loop, not inside the
    // call that timed out. The cache emits ProxyHandler's signal because it derives from
    // ProxyHandler.
    if (c.monitor)
        QObject::connect(cache, &ProxyHandler::timeout, c.monitor, &InetChecker::check, Qt::QueuedConnection);
    tInfo() << "Создан обработчик cache-запросов";
    // Logged after the copy above, so the lines show the backend the cache will actually use.
    Tallyra::logBackendLines(cache->baseUrl(), cache->sslConfiguration());
    tDebug() << "Путь к кэшу: " << Settings::instance().cache()->cacheDirectory();
    return cache;
}

QObject* makeFavourites(const RouteContext& c)
{
    return new FavouriteGoodsHandler(c.proxy, c.databases->dbGoods);
}

// Returns the proxy made by the caller; null removes the catch-all forwarder from the chain.
QObject* makeProxy(const RouteContext& c)
{
    return c.proxy;
}

} // namespace

namespace Routes {

// The static list is built on the first call and shared afterwards. Its order is the chain order,
// so any entry placed after ProxyHandler, which takes any method, would be registered behind it.
const QList<Entry>& table()
{
    // clang-format off
    static const QList<Entry> entries = {
        // class                         kind              methods  origin rule on  when         connectivity  factory
        {"CRMHandler",                   Kind::Handler,    {Any,    Any,  Always},      Follows, makeRegister}, // or EgaisCrmHandler
        {"ScaleHandler",                 Kind::Handler,    {Any,    Any,  Always},      Alone,   makeScale},
        {"PaycardHandler",               Kind::Handler,    {Any,    Any,  Always},      Follows, makePaycard},
        {"CustomerDisplayHandler",       Kind::Handler,    {Any,    Any,  Always},      Alone,   makeDisplay},
        {"StatusHandler",                Kind::Handler,    {Any,    None, Always},      Follows, makeStatus},
        {"OutcomeHandler",               Kind::Handler,    {GetPost, Post, Always},     Follows, makeSales},
        {"EditnullCreateHandler",        Kind::Handler,    {Post,   Post, Always},      Follows, makeExpense},
        {"ShiftCloseHandler",            Kind::Handler,    {Post,   Post, Always},      Follows, makeShiftClose},
        {"OrdersGetHandler",             Kind::Handler,    {Get,    None, OfflineOnly}, Follows, makeOrder},
        {"OutcomePayHandler",            Kind::Handler,    {Post,   Post, Always},      Follows, makePayment},
        {"CommentHandler",               Kind::Handler,    {Post,   Post, Always},      Follows, makeComment},
        {"LoginHandler",                 Kind::Handler,    {Any,    None, Always},      Follows, makeLogin},
        {"EnterHandler",                 Kind::Handler,    {Get,    None, OfflineOnly}, Follows, makeEnter},
        {"LogoutHandler",                Kind::Handler,    {Get,    None, OfflineOnly}, Follows, makeLogout},
        {"ReturnineditnullHandler",      Kind::Handler,    {Post,   Post, Always},      Follows, makeReturnCreation},
        {"EditnullHandler",              Kind::Handler,    {Get,    None, Always},      Follows, makeExpenseForm},
        {"GoodsHandler",                 Kind::Handler,    {Get,    None, Always},      Follows, makeGoods},
        {"OutcomelistHandler",           Kind::Handler,    {Get,    None, Always},      Follows, makeSalesList},
        {"ReturnineditHandler",          Kind::Handler,    {Any,    Any,  Always},      Follows, makeReturnEdit},
        {"ShiftStatusHandler",           Kind::Handler,    {Get,    None, OfflineOnly}, Follows, makeShiftStatus},
        {"ClientHandler",                Kind::Handler,    {Get,    None, OfflineOnly}, Follows, makeClients},
        {"ClientCreateHandler",          Kind::Handler,    {Post,   Post, Always},      Follows, makeClientCreation},
        {"SettingsApiHandler",           Kind::Handler,    {Any,    Any,  Always},      Alone,   makeSettingsApi},
        {"DiagnosticsHandler",           Kind::Handler,    {Get,    Any,  Always},      Alone,   makeDiagnostics},
        {"LocalWebMiddleware",           Kind::Middleware, {},                          Alone,   makeLocalWeb},
        {"CookieDomainMiddleware",       Kind::Middleware, {},                          Alone,   makeCookieDomain},
        {"ClientPosIdUpdateMiddleware",  Kind::Middleware, {},                          Alone,   makeHomePage},
        {"CacheHandler",                 Kind::Handler,    {Get,    None, OfflineOnly}, Follows, makePageCache},
        {"FavouriteGoodsHandler",        Kind::Handler,    {Post,   Post, Always},      Alone,   makeFavourites},
        {"ProxyHandler",                 Kind::Handler,    {Any,    None, Always},      Alone,   makeProxy},
    };
    // clang-format on
    return entries;
}

// Exact name comparison with the first match taken; an unlisted class gets a default-constructed
// RoutePolicy.
RoutePolicy policyOf(const char* className)
{
    for (const Entry& entry : table()) {
        if (qstrcmp(entry.className, className) == 0)
            return entry.policy;
    }
    return RoutePolicy();
}

// Starts at the object's own class and walks up the chain, so a subclass of a listed class (for
// example one derived from CRMHandler) gets the nearest listed ancestor's policy. The handler must
// not be null.
RoutePolicy policyOf(const QObject* handler)
{
    // A subclass (the register handler through EGAIS) stands where its base does.
    for (const QMetaObject* meta = handler->metaObject(); meta; meta = meta->superClass()) {
        for (const Entry& entry : table()) {
            if (qstrcmp(entry.className, meta->className()) == 0)
                return entry.policy;
        }
    }
    return RoutePolicy();
}

void registerAll(HttpServer* server, const RouteContext& context)
{
    // Makes the entries in table order, so log lines and the chain follow the table.
    for (const Entry& entry : table()) {
        QObject* made = entry.make(context);
        if (!made)
            continue;
        // The check that the factory made the class the entry names runs only in debug builds.
        Q_ASSERT(made->inherits(entry.className));
        // Middleware takes no policy, connectivity or limit; it is added and the loop continues.
        if (entry.kind == Kind::Middleware) {
            server->addMiddleware(static_cast<AbstractHttpMiddleware*>(made));
            continue;
        }
        auto* handler = static_cast<AbstractHttpHandler*>(made);
        // Every handler that forwards to the backend (the proxy, the page cache) counts against one limit.
        if (auto* forwarding = qobject_cast<ProxyHandler*>(handler))
            forwarding->setInFlightLimit(server->proxiedRequests());
        // The flag has an effect only on ConnectedHandler subclasses; for other handlers it is
        // ignored without notice.
        if (entry.followsConnectivity) {
            if (auto* connected = qobject_cast<ConnectedHandler*>(handler))
                connected->followConnectivity(context.connectivity);
        }
        server->addHandler(handler, entry.policy);
    }
}

} // namespace Routes
