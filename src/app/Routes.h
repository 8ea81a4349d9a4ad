#pragma once

#include "HttpRoute.h"

#include <QList>

class CRMHandler;
class Connectivity;
class Diagnostics;
class EventQueue;
class HttpServer;
class InetChecker;
class ProxyHandler;
class QObject;
class Tallyra;
class UploadQueueSource;
struct DatabaseSet;

// What the entries of the chain are built from. Each factory takes what its
// own handler needs; the application, when present, receives the signals a
// handler gives to it (the second-instance notice, the online login).
struct RouteContext
{
    Tallyra* app = nullptr;
    const DatabaseSet* databases = nullptr;
    EventQueue* queue = nullptr;
    ProxyHandler* proxy = nullptr;
    // The handler of the opened register (made with the register, plain or through
    // EGAIS); none: no register handler.
    CRMHandler* registerHandler = nullptr;
    // The handlers of the opened scale and customer display; none: no such device.
    AbstractHttpHandler* scaleHandler = nullptr;
    AbstractHttpHandler* displayHandler = nullptr;
    // The card payment handler (with or without a terminal); none: not made.
    AbstractHttpHandler* paycardHandler = nullptr;
    // The one connectivity state followed by the handlers that declare so.
    Connectivity* connectivity = nullptr;
    // Told at once when a backend call of the proxy or the cache runs out of time.
    InetChecker* monitor = nullptr;
    // What the diagnostics page shows, and the queue's waiting events for the support bundle.
    Diagnostics* diagnostics = nullptr;
    UploadQueueSource* diagnosticsQueue = nullptr;
};

// The chain in one place: every handler and middleware of the local server in
// chain order, each with the policy the chain enforces around it (methods,
// the browser-origin rule, offline-only) and whether it follows the
// connectivity state. A new handler is one line of the table in Routes.cpp.
namespace Routes {

enum class Kind { Handler, Middleware };

struct Entry
{
    // The class made, as its meta-object names it.
    const char* className;
    Kind kind;
    RoutePolicy policy;
    bool followsConnectivity;
    // Makes the object and logs its creation; null when it is switched off
    // (having logged that) or has nothing to serve with.
    QObject* (*make)(const RouteContext& context);
};

const QList<Entry>& table();

// The declared policy of a handler class; the default policy for a class the table does not list.
RoutePolicy policyOf(const char* className);
RoutePolicy policyOf(const QObject* handler);

// Makes every entry in table order and registers it with the server.
void registerAll(HttpServer* server, const RouteContext& context);

} // namespace Routes
