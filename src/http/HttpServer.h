#pragma once

#include "HttpRoute.h"

#include <QHostAddress>
#include <QList>
#include <QObject>

class AbstractHttpHandler;
class AbstractHttpMiddleware;
class HttpConnection;
class HttpRequest;
class InFlightLimit;
class HttpResponse;
class QTcpServer;

// The local HTTP server: one request per connection, read asynchronously, run
// through the middleware and the first accepting handler in the main thread,
// answered with "Connection: close". A handler answers at once or defers its
// response (HttpResponse::defer) and completes it later; the serving thread
// goes on serving meanwhile, so replies leave when each is ready, in any order.
// A deferred reply not completed within deferredReplyLimit() is answered 504.
// A request must arrive within its
// deadlines; at the connection limit a new client takes the place of the oldest
// connection still reading its request, and gets 429 only when every held
// connection has a whole request in hand.
class HttpServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpServer)

public:
    static constexpr qint64 MaxRequestSize = 64 * 1024 * 1024;
    // Each wait of a read restarts the read/write time-out, so a client that
    // sends a byte now and then would hold its connection for ever; the request
    // as a whole has a deadline too. The header block of a browser or of curl
    // arrives in one piece, so a few seconds are plenty.
    static constexpr int HeaderDeadline = 5000;
    // The body may take as long as its size needs at this rate (well below what
    // loopback carries even on a busy till), but never less than the floor.
    static constexpr int BodyDeadlineFloor = 10000;
    static constexpr qint64 BodyMinimumBytesPerSecond = 256 * 1024;
    // The last resort for a deferred reply: every handler that defers has a
    // limit of its own (the proxy time-out, a device operation's limit, the
    // longest being a card dialogue of 180 s) and answers before this.
    static constexpr int DeferredReplyLimit = 300000;

    explicit HttpServer(QObject* parent = nullptr);
    ~HttpServer() override;

    bool listen(const QHostAddress& address, quint16 port);
    void close();
    bool isListening() const;
    QString errorString() const;
    QHostAddress serverAddress() const;
    quint16 serverPort() const;

    // Stored and reported only; the server does not enforce it.
    int maxExecutionTime() const { return m_maxExecutionTime; }
    void setMaxExecutionTime(int ms) { m_maxExecutionTime = ms; }
    int readWriteTimeout() const { return m_readWriteTimeout; }
    void setReadWriteTimeout(int ms) { m_readWriteTimeout = ms; }
    int maxConnections() const { return m_maxConnections; }
    // Also sets the limit of proxied requests (proxiedLimitFor).
    void setMaxConnections(int count);
    // Requests forwarded to the backend take a place here while they wait; at
    // its limit a further one is refused at once, so the connections it would
    // hold stay free for the local routes (status, devices, offline work).
    InFlightLimit* proxiedRequests() const { return m_proxiedRequests; }
    // A fifth of the connections (at least one) is kept for the local routes.
    static int proxiedLimitFor(int connections) { return qMax(1, connections - qMax(1, connections / 5)); }
    int openConnections() const { return m_openConnections; }
    // A request (header block and body) above this size is answered 413.
    qint64 maxRequestSize() const { return m_maxRequestSize; }
    void setMaxRequestSize(qint64 bytes) { m_maxRequestSize = bytes; }
    // The time from acceptance until the header block is complete, and the
    // least time the body gets once the header block is in (more for a large
    // body); a request not in by then is treated as a read that timed out.
    int headerDeadline() const { return m_headerDeadline; }
    void setHeaderDeadline(int ms) { m_headerDeadline = ms; }
    int bodyDeadlineFloor() const { return m_bodyDeadlineFloor; }
    void setBodyDeadlineFloor(int ms) { m_bodyDeadlineFloor = ms; }
    qint64 bodyDeadline(qint64 contentLength) const;
    int deferredReplyLimit() const { return m_deferredReplyLimit; }
    void setDeferredReplyLimit(int ms) { m_deferredReplyLimit = ms; }

    // Registration; the server becomes the Qt parent. The chain enforces the
    // policy around the handler (by default: any method, no origin rule).
    void addHandler(AbstractHttpHandler* handler, const RoutePolicy& policy = RoutePolicy());
    void addMiddleware(AbstractHttpMiddleware* middleware);
    const QList<AbstractHttpHandler*>& handlers() const { return m_handlers; }
    const QList<HttpRoute>& routes() const { return m_routes; }
    const QList<AbstractHttpMiddleware*>& middleware() const { return m_middleware; }

    // Runs the middleware and handler chain over one request. The response
    // middleware runs once the response is ready: at once, or when a deferred
    // response is completed (before anyone else hears of it, so the connection
    // writes the adjusted response).
    void process(HttpRequest* request, HttpResponse* response);

private slots:
    void newConnection();
    void acceptError(int socketError);

private:
    friend class HttpConnection;
    void connectionFinished(HttpConnection* connection);
    // At the connection limit: closes the oldest connection that is still
    // reading its request; false when every held connection has a whole request.
    bool makeRoom();

    QTcpServer* m_tcpServer = nullptr;
    InFlightLimit* m_proxiedRequests = nullptr;
    int m_maxExecutionTime = 60000;
    int m_readWriteTimeout = 2000;
    int m_maxConnections = 100;
    int m_openConnections = 0;
    qint64 m_maxRequestSize = MaxRequestSize;
    int m_headerDeadline = HeaderDeadline;
    int m_bodyDeadlineFloor = BodyDeadlineFloor;
    int m_deferredReplyLimit = DeferredReplyLimit;
    // Open connections, oldest first.
    QList<HttpConnection*> m_connections;
    QList<AbstractHttpHandler*> m_handlers;
    QList<HttpRoute> m_routes;
    QList<AbstractHttpMiddleware*> m_middleware;
};
