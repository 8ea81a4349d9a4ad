#pragma once

#include <QtGlobal>

#include <initializer_list>

class AbstractHttpHandler;
class HttpRequest;
class HttpResponse;

// What the chain enforces around one handler. Declared beside the handler where
// the chain is assembled (the application's route table), so a handler's own
// code is only its actions.
struct RoutePolicy
{
    using Methods = quint64;
    static constexpr Methods AnyMethod = ~Methods(0);
    static constexpr int MethodBits = 64;

    // A set of HttpRequest::HttpMethod values.
    static constexpr Methods methodSet(std::initializer_list<int> list)
    {
        Methods set = 0;
        for (const int method : list) {
            if (method >= 0 && method < MethodBits)
                set |= Methods(1) << method;
        }
        return set;
    }
    static bool contains(Methods set, int method);

    // Requests of other methods pass this handler by.
    Methods methods = AnyMethod;
    // The methods on which the browser-origin rule applies (OriginRule): a
    // foreign "Origin" is answered 403 {"error": 403} before the handler runs.
    Methods originChecked = 0;
    // The handler takes requests only while the backend is known to be out of reach.
    bool offlineOnly = false;
};

// One handler in the chain under its policy. The server runs its routes in
// order; tests run a handler the same way.
//
// Usage:
//     HttpRoute route(handler, policy);
//     if (route.accepts(request))
//         route.run(request, response);
class HttpRoute final
{
public:
    HttpRoute(AbstractHttpHandler* handler, const RoutePolicy& policy);

    AbstractHttpHandler* handler() const { return m_handler; }
    const RoutePolicy& policy() const { return m_policy; }

    // The acceptance test under the policy: a declared method, an offline-only
    // route offline (as its ConnectedHandler reads the connectivity; any other
    // handler counts as online), and then the handler's own canHandle().
    bool accepts(HttpRequest* request) const;
    // The handler's handle() behind the origin rule where the policy applies it.
    void run(HttpRequest* request, HttpResponse* response) const;

private:
    AbstractHttpHandler* m_handler = nullptr;
    RoutePolicy m_policy;
};
