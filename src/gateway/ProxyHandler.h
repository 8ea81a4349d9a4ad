#pragma once

#include "BackendForwarder.h"
#include "ConnectedHandler.h"

#include <QByteArray>
#include <QSslConfiguration>
#include <QStringList>
#include <QUrl>

class BackendClient;
class BackendExchange;
class InFlightLimit;
struct BackendRequest;
class ThreadDb;

// The last handler of the chain: forwards every request it gets to the backend
// with its own method, headers and body, and copies the answer back. Redirects
// are turned towards the local server ("/" becomes "/registration"), and the
// front-end's environment document is looked into for the marking-service token.
// A backend that does not answer within the time-out gets the 502 page that
// reloads itself, and timeout() is emitted (from the event loop, after the
// request) so the connectivity monitor can check at once.
//
// Nothing waits: handle() defers the response and returns; the answer completes
// it when it comes, so a slow page never holds a fast one that came after it.
// Each request has its own exchange; the requests share the connections the
// serving thread keeps to the backend (BackendClient). Nothing of a request is
// kept in members. The proxy itself answers alike online and offline; the page
// cache built on it does not.
class ProxyHandler : public ConnectedHandler, public BackendForwarder
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProxyHandler)

public:
    static constexpr int DefaultTimeoutMs = 60000;

    // Base URL, TLS configuration and excluded headers start as the settings
    // give them; the application sets them (and the time-out) after construction.
    explicit ProxyHandler(ThreadDb* systemDb, QObject* parent = nullptr);

    int proxyTimeout() const { return m_timeoutMs; }
    void setProxyTimeout(int ms) { m_timeoutMs = ms; }
    QStringList excludedHeaders() const { return m_excludedHeaders; }
    // Names are compared in lower case.
    void setExcludedHeaders(const QStringList& names);
    QSslConfiguration sslConfiguration() const { return m_sslConfiguration; }
    void setSslConfiguration(const QSslConfiguration& configuration) { m_sslConfiguration = configuration; }
    QUrl baseUrl() const { return m_baseUrl; }
    void setBaseUrl(const QUrl& url) { m_baseUrl = url; }
    ThreadDb* systemDb() const { return m_systemDb; }
    // The server's limit of proxied requests in flight (HttpServer::proxiedRequests);
    // none: no limit. A request over it is answered 429 at once.
    void setInFlightLimit(InFlightLimit* limit) { m_inFlightLimit = limit; }

    // Status 502 and a page that makes the browser try again after five seconds.
    static void fillGatewayTimeout(HttpResponse* response);

    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;
    // The offline handlers' way to the backend: what handle() does, with their own step at the end.
    void forward(HttpRequest* request, const HttpResponder& responder, Done done = Done()) override;

signals:
    void timeout();

protected:
    // Its exchanges end when the handler goes away.
    BackendClient* backend() const { return m_backend; }

private:
    // What the answer needs of the browser's request, which may be gone by then.
    struct Incoming
    {
        QString methodText;
        bool head = false;
        QUrl url;
        QString path;
    };

    BackendRequest outgoingRequest(const HttpRequest* request, const QByteArray& verb) const;
    void finish(const Incoming& incoming, const BackendExchange& reply, bool timedOut, HttpResponse* response,
                qint64 elapsedMs);
    void copyReply(const Incoming& incoming, const BackendExchange& reply, HttpResponse* response) const;
    static void rewriteLocation(const Incoming& incoming, const QUrl& requestUrl, const QByteArray& location,
                                HttpResponse* response);
    static void logExchange(const Incoming& incoming, const BackendExchange& reply, const HttpResponse* response,
                            qint64 elapsedMs);

    int m_timeoutMs = DefaultTimeoutMs;
    QStringList m_excludedHeaders;
    QSslConfiguration m_sslConfiguration;
    QUrl m_baseUrl;
    ThreadDb* m_systemDb = nullptr;
    BackendClient* m_backend = nullptr;
    InFlightLimit* m_inFlightLimit = nullptr;
};
