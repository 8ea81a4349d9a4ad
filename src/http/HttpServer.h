#pragma once

#include "HttpRoute.h"

#include <QHostAddress>
#include <QList>
#include <QObject>

class AbstractHttpHandler;
class AbstractHttpMiddleware;
class HttpConnection;
class HttpRequest;
class HttpResponse;
class QTcpServer;

// The local HTTP server: one request per connection, read asynchronously, run
// through the middleware and the first accepting handler in the main thread,
// answered with "Connection: close". Handlers may wait in local event loops;
// other connections are served meanwhile.
class HttpServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpServer)

public:
    static constexpr qint64 MaxRequestSize = 64 * 1024 * 1024;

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
    void setMaxConnections(int count) { m_maxConnections = count; }
    int openConnections() const { return m_openConnections; }
    // A request (header block and body) above this size is answered 413.
    qint64 maxRequestSize() const { return m_maxRequestSize; }
    void setMaxRequestSize(qint64 bytes) { m_maxRequestSize = bytes; }

    // Registration; the server becomes the Qt parent. The chain enforces the
    // policy around the handler (by default: any method, no origin rule).
    void addHandler(AbstractHttpHandler* handler, const RoutePolicy& policy = RoutePolicy());
    void addMiddleware(AbstractHttpMiddleware* middleware);
    const QList<AbstractHttpHandler*>& handlers() const { return m_handlers; }
    const QList<HttpRoute>& routes() const { return m_routes; }
    const QList<AbstractHttpMiddleware*>& middleware() const { return m_middleware; }

    // Runs the middleware and handler chain over one request.
    void process(HttpRequest* request, HttpResponse* response);

private slots:
    void newConnection();
    void acceptError(int socketError);

private:
    friend class HttpConnection;
    void connectionFinished();

    QTcpServer* m_tcpServer = nullptr;
    int m_maxExecutionTime = 60000;
    int m_readWriteTimeout = 2000;
    int m_maxConnections = 100;
    int m_openConnections = 0;
    qint64 m_maxRequestSize = MaxRequestSize;
    QList<AbstractHttpHandler*> m_handlers;
    QList<HttpRoute> m_routes;
    QList<AbstractHttpMiddleware*> m_middleware;
};
