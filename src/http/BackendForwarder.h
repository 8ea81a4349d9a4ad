#pragma once

#include <QObject>
#include <QPointer>

class HttpRequest;
class HttpResponse;

// Sends a request on to the backend and fills the response with its answer.
// What an offline handler needs of the proxy while the backend is in reach
// (the online login, the favourite flag): that one operation, not the proxy.
class BackendForwarder
{
public:
    virtual void forward(HttpRequest* request, HttpResponse* response) = 0;

protected:
    BackendForwarder() = default;
    ~BackendForwarder() = default;
    Q_DISABLE_COPY_MOVE(BackendForwarder)
};

// A forwarder as a handler keeps it: null once the object behind it is
// deleted (a forward waits in an event loop, during which the application
// may close).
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
