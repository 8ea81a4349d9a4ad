#pragma once

#include "HttpResponse.h"

#include <QObject>
#include <QPointer>

#include <functional>

class HttpRequest;

// Sends a request on to the backend and fills the response with its answer.
// What an offline handler needs of the proxy while the backend is in reach
// (the online login, the favourite flag): that one operation, not the proxy.
//
// Nothing waits: forward() returns at once, and once the answer (or the failure
// page) is in the response, `done` runs on the serving thread and then the
// responder is completed. `done` gets the filled response (a stand-in when the
// client went away meanwhile, so what the answer carries is still taken), or
// null when there is nothing to take.
//
// Usage (in a handler's handle()):
//     const HttpResponder responder = response->defer();
//     m_backend->forward(request, responder, [](HttpResponse* answer) { if (answer) ...; });
class BackendForwarder
{
public:
    using Done = std::function<void(HttpResponse* response)>;

    virtual void forward(HttpRequest* request, const HttpResponder& responder, Done done = Done()) = 0;

protected:
    BackendForwarder() = default;
    ~BackendForwarder() = default;
    Q_DISABLE_COPY_MOVE(BackendForwarder)
};

// A forwarder as a handler keeps it: null once the object behind it is
// deleted (the application may close while a handler still holds it).
class ForwarderRef final
{
public:
    explicit ForwarderRef(BackendForwarder* forwarder = nullptr)
        : m_forwarder(forwarder), m_object(dynamic_cast<QObject*>(forwarder))
    {
    }

    BackendForwarder* get() const { return m_object ? m_forwarder : nullptr; }
    explicit operator bool() const { return get() != nullptr; }
    BackendForwarder* operator->() const { return get(); }

private:
    BackendForwarder* m_forwarder = nullptr;
    QPointer<QObject> m_object;
};
