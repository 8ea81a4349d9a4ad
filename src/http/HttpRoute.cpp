/*
 * Applies a RoutePolicy around one handler: accepts() filters by the method bit, by offline state
 * for offline-only routes and by the handler's canHandle(); run() answers a foreign origin itself
 * and otherwise calls handle() inside a TimedWait serving scope.
 */
#include "HttpRoute.h"

#include "AbstractHttpHandler.h"
#include "ConnectedHandler.h"
#include "HttpRequest.h"
#include "OriginRule.h"
#include "TimedWait.h"

bool RoutePolicy::contains(Methods set, int method)
{
    // AnyMethod admits every value, -1 included; otherwise HTTP_POST (3) needs bit 1 << 3, that is
    // 8, in the set.
    if (set == AnyMethod)
        return true;
    // A method outside the known ones (-1) belongs to no declared set.
    return method >= 0 && method < MethodBits && (set & (Methods(1) << method)) != 0;
}

HttpRoute::HttpRoute(AbstractHttpHandler* handler, const RoutePolicy& policy) : m_handler(handler), m_policy(policy) {}

bool HttpRoute::accepts(HttpRequest* request) const
{
    if (!RoutePolicy::contains(m_policy.methods, request->method()))
        return false;
    if (m_policy.offlineOnly) {
        const auto* connected = qobject_cast<const ConnectedHandler*>(m_handler);
        // An offline-only route never accepts when its handler is not a ConnectedHandler.
        if (!connected || connected->isOnline())
            return false;
    }
    return m_handler->canHandle(request);
}

void HttpRoute::run(HttpRequest* request, HttpResponse* response) const
{
    if (RoutePolicy::contains(m_policy.originChecked, request->method()) && !OriginRule::isAllowed(request)) {
        OriginRule::refuse(request, response);
        return;
    }
    // No handler may wait in a local event loop here (see TimedWait.h).
    const TimedWait::ServingScope serving;
    m_handler->handle(request, response);
}
