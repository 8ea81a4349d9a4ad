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

// Creation and registration of the session and sale handlers, in their places
// of the server's handler order; each handler gets the server as parent and
// follows the monitor's inetConnected()/inetDisconnected().
//
// Usage (start-up, between the registrations of the other handlers):
//     StatusHandler* status = OfflineHandlers::registerStatusAndSales(context);        // 5, 6
//     connect(status, &StatusHandler::startup, this, &Tallyra::showStartupNotice);
//     ... 7, 8 ...
//     LoginHandler* login = OfflineHandlers::registerOrdersAndSession(context);        // 9 to 14
//     connect(login, &LoginHandler::afterOnlineLogin, this, &Tallyra::updateReferences);
//     ... 15 to 17 ...
//     OfflineHandlers::registerOutcomelist(context);                                   // 18
namespace OfflineHandlers {

// StatusHandler, then OutcomeHandler.
StatusHandler* registerStatusAndSales(const OfflineContext& context);
// OrdersGetHandler, OutcomePayHandler, CommentHandler, LoginHandler, EnterHandler, LogoutHandler.
LoginHandler* registerOrdersAndSession(const OfflineContext& context);
// OutcomelistHandler when "outcomelist_handler_enabled" is set.
void registerOutcomelist(const OfflineContext& context);

void follow(InetChecker* monitor, OfflineHandler* handler);

} // namespace OfflineHandlers
