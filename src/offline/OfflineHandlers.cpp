/*
 * Builds the offline handlers and hands each to the HTTP server in a fixed order within each
 * register function, since the server's handler order decides which handler sees a request first.
 * add() wires a handler to the connectivity monitor, registers it and logs one line; addIf() does
 * the same only when a references setting enables it, and otherwise logs the disabled line without
 * constructing the handler. The register functions share nothing but the context and the settings
 * singleton, so the caller decides their relative order.
 */
#include "OfflineHandlers.h"

#include "ClientCreateHandler.h"
#include "ClientHandler.h"
#include "CommentHandler.h"
#include "EditnullCreateHandler.h"
#include "EditnullHandler.h"
#include "EnterHandler.h"
#include "FavouriteGoodsHandler.h"
#include "GoodsHandler.h"
#include "HttpServer.h"
#include "InetChecker.h"
#include "Log.h"
#include "LoginHandler.h"
#include "LogoutHandler.h"
#include "OrdersGetHandler.h"
#include "OutcomeHandler.h"
#include "OutcomePayHandler.h"
#include "OutcomeStore.h"
#include "OutcomelistHandler.h"
#include "ReturnineditHandler.h"
#include "ReturnineditnullHandler.h"
#include "Settings.h"
#include "ShiftCloseHandler.h"
#include "ShiftStatusHandler.h"
#include "StatusHandler.h"

namespace {

// Connects before registering, so the handler already follows connectivity changes when the server
// gets it; returns the same pointer so callers can keep it for signal connections.
template <typename Handler> Handler* add(const OfflineContext& context, Handler* handler, const char* logLine)
{
    OfflineHandlers::follow(context.monitor, handler);
    context.server->addHandler(handler);
    tInfo() << logLine;
    return handler;
}

// A handler with an enable switch: created (by `make`) and registered only when enabled.
template <typename Make>
void addIf(const OfflineContext& context, bool enabled, Make make, const char* created, const char* disabled)
{
    if (!enabled) {
        tInfo() << disabled;
        return;
    }
    // make() runs only here, so a disabled handler is never allocated; the lambdas capture the
    // context by reference, which holds because they are called before addIf returns.
    add(context, make(), created);
}

} // namespace

namespace OfflineHandlers {

void follow(InetChecker* monitor, OfflineHandler* handler)
{
    // Returning early leaves the handler with no connectivity signals at all.
    if (!monitor)
        return;
    QObject::connect(monitor, &InetChecker::inetConnected, handler, &OfflineHandler::inetConnected);
    QObject::connect(monitor, &InetChecker::inetDisconnected, handler, &OfflineHandler::inetDisconnected);
}

StatusHandler* registerStatusAndSales(const OfflineContext& context)
{
    // The uid generator is seeded from the reference database before OutcomeHandler is created and
    // can take requests.
    OutcomeStore::seedUidGenerator(context.databases.dbRef);
    StatusHandler* status =
        add(context, new StatusHandler(context.queue, context.databases.dbSys), "Создан обработчик статуса приложения");
    add(context, new OutcomeHandler(context.queue, context.databases), "Создан обработчик продаж");
    return status;
}

LoginHandler* registerOrdersAndSession(const OfflineContext& context)
{
    ThreadDb* dbRef = context.databases.dbRef;
    add(context, new OrdersGetHandler(context.queue, dbRef), "Создан HTTP обработчик запроса одиночного заказа");
    add(context, new OutcomePayHandler(context.queue, dbRef), "Создан HTTP обработчик оплаты заказа");
    add(context, new CommentHandler(context.queue), "Создан HTTP обработчик добавления комментария к продажам.");
    LoginHandler* login =
        add(context, new LoginHandler(context.proxy, context.databases.dbSys), "Создан HTTP обработчик оффлайн-логина");
    add(context, new EnterHandler, "Создан HTTP обработчик оффлайн входа");
    add(context, new LogoutHandler, "Создан HTTP обработчик оффлайн-логаута");
    return login;
}

void registerOutcomelist(const OfflineContext& context)
{
    // Same effect as addIf, written out: with the switch off nothing is created.
    if (!Settings::instance().references()->outcomelistHandlerEnabled()) {
        tInfo() << "HTTP обработчику получения списка продаж за последние 2 месяца отключён";
        return;
    }
    add(context, new OutcomelistHandler(context.databases.dbRef),
        "Создан HTTP обработчику получения списка продаж за последние 2 месяца");
}

void registerExpenseAndShiftClose(const OfflineContext& context)
{
    ThreadDb* dbQueue = context.databases.dbQueue;
    add(context, new EditnullCreateHandler(context.queue, dbQueue),
        "Создан HTTP обработчик создания денежного расхода");
    add(context, new ShiftCloseHandler(context.queue, dbQueue), "Создан HTTP обработчик закрытия смены");
}

void registerReturnCreation(const OfflineContext& context)
{
    addIf(
        context, Settings::instance().references()->returnineditnullHandlerEnabled(),
        [&] { return new ReturnineditnullHandler(context.queue, context.databases); },
        "Создан HTTP обработчик создания возврата", "HTTP обработчик создания возврата отключён");
}

void registerExpenseFormAndGoods(const OfflineContext& context)
{
    ReferencesSettings* references = Settings::instance().references();
    addIf(
        context, references->editnullHandlerEnabled(), [&] { return new EditnullHandler(context.databases); },
        "Создан HTTP обработчик формы создания денежного расхода",
        "HTTP обработчик формы создания денежного расхода отключён");
    addIf(
        context, references->goodsHandlerEnabled(), [&] { return new GoodsHandler(context.databases); },
        "Создан HTTP обработчик остатков товаров на складе", "HTTP обработчик остатков товаров на складе отключён");
}

void registerReturnEditShiftStatusAndClients(const OfflineContext& context)
{
    ReferencesSettings* references = Settings::instance().references();
    addIf(
        context, references->returnineditHandlerEnabled(),
        [&] { return new ReturnineditHandler(context.queue, context.databases); },
        "Создан HTTP обработчик returnineditoff", "HTTP обработчик returnineditoff отключён");
    // ShiftStatusHandler needs nothing from the context, so its lambda captures nothing.
    addIf(
        context, references->shiftStatusHandlerEnabled(), [] { return new ShiftStatusHandler; },
        "Создан HTTP обработчик запроса состояния смены", "HTTP обработчик запроса состояния смены отключён");
    ThreadDb* dbRef = context.databases.dbRef;
    // The client handlers have no switch and are registered after the two optional ones.
    add(context, new ClientHandler(dbRef), "Создан HTTP обработчик списка клиентов");
    add(context, new ClientCreateHandler(context.queue, dbRef), "Создан HTTP обработчик создания клиента");
}

void registerFavourites(const OfflineContext& context)
{
    // Registered directly instead of through add(): it is not connected to the monitor and no
    // creation line is logged.
    context.server->addHandler(new FavouriteGoodsHandler(context.proxy, context.databases.dbGoods));
}

} // namespace OfflineHandlers
