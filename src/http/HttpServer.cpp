#include "HttpServer.h"

#include "AbstractHttpHandler.h"
#include "HttpConnection.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// QTcpServer stops accepting after any accept error other than "try again" (a
// client that reset before it was accepted, no file descriptors left); the
// server takes up accepting again after this pause.
constexpr int ResumeAcceptingDelay = 100;

} // namespace

HttpServer::HttpServer(QObject* parent) : QObject(parent), m_tcpServer(new QTcpServer(this))
{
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
    for (AbstractHttpMiddleware* item : middleware)
        item->processResponse(response);
}

void HttpServer::newConnection()
{
    while (m_tcpServer->hasPendingConnections()) {
        QTcpSocket* socket = m_tcpServer->nextPendingConnection();
        if (!socket)
            break;
        ++m_openConnections;
        auto* connection = new HttpConnection(socket, this);
        if (m_openConnections > m_maxConnections)
            connection->rejectBusy();
        else
            connection->start();
    }
}

void HttpServer::acceptError(int socketError)
{
    tDebug() << "Socket error: " << socketError;
    QTimer::singleShot(ResumeAcceptingDelay, m_tcpServer, [server = m_tcpServer] {
        if (server->isListening())
            server->resumeAccepting();
    });
}

void HttpServer::connectionFinished()
{
    --m_openConnections;
}
