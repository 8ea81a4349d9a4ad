#include "HttpServer.h"

#include "AbstractHttpHandler.h"
#include "HttpConnection.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "InFlightLimit.h"
#include "Log.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace {

// QTcpServer stops accepting after any accept error other than "try again" (a
// client that reset before it was accepted, no file descriptors left); the
// server takes up accepting again after this pause.
constexpr int ResumeAcceptingDelay = 100;

} // namespace

HttpServer::HttpServer(QObject* parent) : QObject(parent), m_tcpServer(new QTcpServer(this))
{
    m_proxiedRequests = new InFlightLimit(proxiedLimitFor(m_maxConnections), this);
    connect(m_tcpServer, &QTcpServer::newConnection, this, &HttpServer::newConnection);
    connect(m_tcpServer, &QTcpServer::acceptError, this,
            [this](QAbstractSocket::SocketError error) { acceptError(static_cast<int>(error)); });
}

HttpServer::~HttpServer()
{
    m_tcpServer->close();
}

bool HttpServer::listen(const QHostAddress& address, quint16 port)
{
    return m_tcpServer->listen(address, port);
}

void HttpServer::close()
{
    m_tcpServer->close();
}

bool HttpServer::isListening() const
{
    return m_tcpServer->isListening();
}

QString HttpServer::errorString() const
{
    return m_tcpServer->errorString();
}

QHostAddress HttpServer::serverAddress() const
{
    return m_tcpServer->serverAddress();
}

quint16 HttpServer::serverPort() const
{
    return m_tcpServer->serverPort();
}

void HttpServer::setMaxConnections(int count)
{
    m_maxConnections = count;
    m_proxiedRequests->setLimit(proxiedLimitFor(count));
}

void HttpServer::addHandler(AbstractHttpHandler* handler, const RoutePolicy& policy)
{
    handler->setParent(this);
    m_handlers.append(handler);
    m_routes.append(HttpRoute(handler, policy));
}

void HttpServer::addMiddleware(AbstractHttpMiddleware* middleware)
{
    middleware->setParent(this);
    m_middleware.append(middleware);
}

void HttpServer::process(HttpRequest* request, HttpResponse* response)
{
    // Copies: a handler's local event loop may run other requests through the chain.
    const QList<AbstractHttpMiddleware*> middleware = m_middleware;
    const QList<HttpRoute> routes = m_routes;

    for (AbstractHttpMiddleware* item : middleware) {
        if (item->processRequest(request, response))
            return;
    }
    for (const HttpRoute& route : routes) {
        if (route.accepts(request)) {
            route.run(request, response);
            break;
        }
    }
    const auto adjust = [middleware, response] {
        for (AbstractHttpMiddleware* item : middleware)
            item->processResponse(response);
    };
    if (response->isReady()) {
        adjust();
        return;
    }
    // Connected first, so it runs before whoever waits for the response.
    connect(response, &HttpResponse::completed, this, adjust);
}

void HttpServer::newConnection()
{
    while (m_tcpServer->hasPendingConnections()) {
        QTcpSocket* socket = m_tcpServer->nextPendingConnection();
        if (!socket)
            break;
        // A connection limit must not become a lock-out: clients that never
        // finish a request (an idle tab, a peer that trickles) give way to a
        // new one; only connections with a whole request are worth a 429.
        const bool full = m_openConnections >= m_maxConnections && !makeRoom();
        ++m_openConnections;
        auto* connection = new HttpConnection(socket, this);
        // Listed first: a connection may finish within the call below.
        m_connections.append(connection);
        if (full)
            connection->rejectBusy();
        else
            connection->start();
    }
}

bool HttpServer::makeRoom()
{
    const auto oldest = std::find_if(m_connections.cbegin(), m_connections.cend(),
                                     [](const HttpConnection* connection) { return connection->isReadingRequest(); });
    if (oldest == m_connections.cend())
        return false;
    // Leaves the list on the way.
    (*oldest)->dropForNewClient();
    return true;
}

qint64 HttpServer::bodyDeadline(qint64 contentLength) const
{
    return qMax<qint64>(m_bodyDeadlineFloor, contentLength * 1000 / BodyMinimumBytesPerSecond);
}

void HttpServer::acceptError(int socketError)
{
    tDebug() << "Socket error: " << socketError;
    QTimer::singleShot(ResumeAcceptingDelay, m_tcpServer, [server = m_tcpServer] {
        if (server->isListening())
            server->resumeAccepting();
    });
}

void HttpServer::connectionFinished(HttpConnection* connection)
{
    m_connections.removeOne(connection);
    --m_openConnections;
}
