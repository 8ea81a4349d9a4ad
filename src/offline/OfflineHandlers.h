#pragma once

#include "DatabaseSet.h"

class EventQueue;
class HttpServer;
class InetChecker;
class LoginHandler;
class OfflineHandler;
class ProxyHandler;
class StatusHandler;

// What the handlers of the offline back office are built from.
struct OfflineContext
{
    HttpServer* server = nullptr;
    DatabaseSet databases;
    EventQueue* queue = nullptr;
    ProxyHandler* proxy = nullptr;
    // The connectivity monitor; without one the handlers stay online.
    InetChecker* monitor = nullptr;
};

// Creation and registration of the offline back-office handlers, in their
// places of the server's handler order; each handler gets the server as parent
// and follows the monitor's inetConnected()/inetDisconnected() (the favourite
// goods handler excepted). Handlers with an enable switch in "references" log
// either their creation or that they are switched off.
//
// Usage (start-up, between the registrations of the other handlers):
//     StatusHandler* status = OfflineHandlers::registerStatusAndSales(context);        // 5, 6
//     connect(status, &StatusHandler::startup, this, &Tallyra::showStartupNotice);
//     OfflineHandlers::registerExpenseAndShiftClose(context);                          // 7, 8
//     LoginHandler* login = OfflineHandlers::registerOrdersAndSession(context);        // 9 to 14
//     connect(login, &LoginHandler::afterOnlineLogin, this, &Tallyra::updateReferences);
//     OfflineHandlers::registerReturnCreation(context);                                // 15
// the reference handlers ("Создание HTTP обработчиков справочников"):
//     OfflineHandlers::registerExpenseFormAndGoods(context);                           // 16, 17
//     OfflineHandlers::registerOutcomelist(context);                                   // 18
//     OfflineHandlers::registerReturnEditShiftStatusAndClients(context);               // 19 to 22
//     ... settings API (23), page cache (24) ...
//     OfflineHandlers::registerFavourites(context);                                    // 25, before the proxy
namespace OfflineHandlers {

// StatusHandler, then OutcomeHandler.
StatusHandler* registerStatusAndSales(const OfflineContext& context);
// OrdersGetHandler, OutcomePayHandler, CommentHandler, LoginHandler, EnterHandler, LogoutHandler.
LoginHandler* registerOrdersAndSession(const OfflineContext& context);
// OutcomelistHandler when "outcomelist_handler_enabled" is set.
void registerOutcomelist(const OfflineContext& context);
// EditnullCreateHandler, then ShiftCloseHandler.
void registerExpenseAndShiftClose(const OfflineContext& context);
// ReturnineditnullHandler when "returnineditnull_handler_enabled" is set.
void registerReturnCreation(const OfflineContext& context);
// EditnullHandler ("editnull_handler_enabled"), then GoodsHandler ("goods_handler_enabled").
void registerExpenseFormAndGoods(const OfflineContext& context);
// ReturnineditHandler ("returninedit_handler_enabled"), ShiftStatusHandler
// ("shift_status_handler_enabled"), then ClientHandler and ClientCreateHandler.
void registerReturnEditShiftStatusAndClients(const OfflineContext& context);
// FavouriteGoodsHandler with the proxy handler; it follows no connectivity signal.
void registerFavourites(const OfflineContext& context);

void follow(InetChecker* monitor, OfflineHandler* handler);

} // namespace OfflineHandlers
