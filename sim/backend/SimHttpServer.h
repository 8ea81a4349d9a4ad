#pragma once

#include "SimHttp.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

namespace Sim {

class ConnectionState;

// A listening socket that hands out plain connections, or TLS ones once a
// server configuration (certificate and key) is set.
class TcpServer final : public QTcpServer
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TcpServer)

public:
    explicit TcpServer(QObject* parent = nullptr) : QTcpServer(parent) {}
    void setTlsConfiguration(const QSslConfiguration& configuration);
    bool usesTls() const { return m_tls; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslConfiguration m_configuration;
    bool m_tls = false;
};

// A small HTTP/1.1 server for simulated services: one request per connection,
// replies with CRLF, "Content-Length" and "Connection: close"; with keep-alive
// switched on, an HTTP/1.1 connection carries request after request (as the
// real backend's web server does) until the client asks for "close". Requests are read
// asynchronously, so many clients are served at once and a test that waits in
// a local event loop in the same thread is still answered.
//
// Routes are regular expressions over the path (without the query); the route
// added last wins, so a test can replace any built-in answer. Switches for
// failure tests: down (every connection is closed at once without an answer),
// a delay before every answer or before answers to chosen paths, and fixed
// error statuses for chosen paths. Every
// complete request is kept in a log the tests can inspect.
//
// Usage:
//     Sim::HttpServer server;
//     server.addRoute("GET", QStringLiteral("/ping"), [](const Sim::Request&) { return Sim::Reply::text("pong"); });
//     server.listen();   // a free port on 127.0.0.1
//     ... server.baseUrl() ...
class HttpServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpServer)

public:
    static constexpr qint64 MaxBodySize = 64 * 1024 * 1024;
    static constexpr int IdleTimeoutMs = 30000;

    explicit HttpServer(QObject* parent = nullptr);
    ~HttpServer() override;

    // Port 0 picks a free port; port() tells which.
    bool listen(quint16 port = 0, const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));
    // Stops listening and drops every open connection.
    void close();
    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    QString errorString() const { return m_server.errorString(); }
    // "http://127.0.0.1:PORT" ("https://" once TLS is on)
    QUrl baseUrl() const;
    // "127.0.0.1:PORT", the form of the backend "host" setting with an explicit port.
    QString hostAndPort() const;

    // `method` empty or "*" accepts any method. `pathPattern` must match the whole path.
    void addRoute(const QByteArray& method, const QString& pathPattern, Handler handler);

    // Serves HTTPS from now on with that certificate and key (see Sim::selfSignedTls()).
    void setTlsConfiguration(const QSslConfiguration& configuration) { m_server.setTlsConfiguration(configuration); }
    bool usesTls() const { return m_server.usesTls(); }

    void setKeepAlive(bool on) { m_keepAlive = on; }
    bool keepsAlive() const { return m_keepAlive; }
    void setDown(bool down) { m_down = down; }
    bool isDown() const { return m_down; }
    // Paths that match are still answered while down (a simulator's own control
    // paths, so that whoever switched it off can switch it on again).
    void setAnsweredWhileDown(const QString& pathPattern);
    // Every answer waits this long first (the connection stays open meanwhile).
    void setDelay(int ms) { m_delayMs = ms; }
    int delay() const { return m_delayMs; }
    // Requests whose path matches get this status with a JSON error; status 0 removes the rule.
    void setErrorStatus(const QString& pathPattern, int status);
    void clearErrorStatuses() { m_errorStatuses.clear(); }
    // Answers to paths that match wait this long first (on top of delay()); 0 removes the rule.
    void setPathDelay(const QString& pathPattern, int ms);
    void clearPathDelays() { m_pathDelays.clear(); }
    // Asked for a path that no route knows, before the 404 answer.
    void setFallback(Handler handler) { m_fallback = std::move(handler); }
    // Writes one line per request to stderr (for the command-line simulator).
    void setVerbose(bool verbose) { m_verbose = verbose; }

    QList<Request> requestLog() const { return m_log; }
    // Requests to exactly this path, oldest first.
    QList<Request> requestsTo(const QString& path) const;
    void clearRequestLog() { m_log.clear(); }
    int openConnections() const;

signals:
    void requestReceived(const QString& method, const QString& path);

private:
    struct Route
    {
        QByteArray method;
        QRegularExpression path;
        Handler handler;
    };

    void acceptConnections();
    void readFrom(QTcpSocket* socket, ConnectionState* state);
    Reply answer(const Request& request) const;
    Reply routed(const Request& request) const;
    void sendReply(QTcpSocket* socket, ConnectionState* state, const Request& request, const Reply& reply);
    void finish(QTcpSocket* socket, ConnectionState* state, const Reply& reply, const QString& path, bool headRequest,
                bool keepAlive);
    bool keepAliveFor(const Request& request) const;
    bool answersWhileDown(const QString& path) const;

    TcpServer m_server;
    QList<Route> m_routes;
    QList<QPair<QRegularExpression, int>> m_errorStatuses;
    QList<QPair<QRegularExpression, int>> m_pathDelays;
    Handler m_fallback;
    QRegularExpression m_answeredWhileDown;
    QList<Request> m_log;
    bool m_down = false;
    bool m_keepAlive = false;
    bool m_verbose = false;
    int m_delayMs = 0;
};

// A server configuration with a certificate for 127.0.0.1 and localhost made
// just now by the openssl tool (valid for a day); `error` says why it failed.
QSslConfiguration selfSignedTls(QString* error = nullptr);

} // namespace Sim
