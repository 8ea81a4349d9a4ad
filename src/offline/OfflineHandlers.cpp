#include "OfflineHandlers.h"

#include "CommentHandler.h"
#include "EnterHandler.h"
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
#include "Settings.h"
#include "StatusHandler.h"

namespace {

template <typename Handler> Handler* add(const OfflineContext& context, Handler* handler, const char* logLine)
{
    OfflineHandlers::follow(context.monitor, handler);
    context.server->addHandler(handler);
    tInfo() << logLine;
    return handler;
}

} // namespace

namespace OfflineHandlers {

void follow(InetChecker* monitor, OfflineHandler* handler)
{
    if (!monitor)
        return;
    QObject::connect(monitor, &InetChecker::inetConnected, handler, &OfflineHandler::inetConnected);
    QObject::connect(monitor, &InetChecker::inetDisconnected, handler, &OfflineHandler::inetDisconnected);
}

StatusHandler* registerStatusAndSales(const OfflineContext& context)
{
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
    if (!Settings::instance().references()->outcomelistHandlerEnabled()) {
        tInfo() << "HTTP обработчику получения списка продаж за последние 2 месяца отключён";
        return;
    }
    add(context, new OutcomelistHandler(context.databases.dbRef),
        "Создан HTTP обработчику получения списка продаж за последние 2 месяца");
}

} // namespace OfflineHandlers
