/*
 * Serves simulated HTTP endpoints on a local port, over plain TCP or TLS. Each accepted socket
 * gets a ConnectionState child that holds its unparsed bytes and an idle timer. readFrom() feeds
 * those bytes to parseRequest() and logs each complete request. sendReply() routes it, adds delays
 * and hands the reply to finish(), which writes it and then closes the socket or rearms it for the
 * next keep-alive request. All connections share the error-status rules, delay rules, down mode
 * and fallback handler, and these are read at answer time.
 */
#include "SimHttpServer.h"

#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace Sim {

// What a connection has received so far; owned by its socket.
class ConnectionState final : public QObject
{
public:
    // Parented to the socket, so it is deleted along with it. answered stays true from a parsed
    // request until finish() rearms a keep-alive connection.
    explicit ConnectionState(QTcpSocket* socket) : QObject(socket) {}

    QByteArray buffer;
    bool continueSent = false;
    bool answered = false;
    QTimer idle;
};

namespace {
QRegularExpression wholePath(const QString& pattern)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern));
}

// Replaces the rule of that pattern; a value of 0 or less removes it.
void setRule(QList<QPair<QRegularExpression, int>>& rules, const QString& pathPattern, int value)
{
    // Rules are compared by their anchored pattern text. Setting a pattern again removes every
    // earlier rule for it before appending the new one.
    const QString pattern = wholePath(pathPattern).pattern();
    for (int i = rules.size() - 1; i >= 0; --i) {
        if (rules.at(i).first.pattern() == pattern)
            rules.removeAt(i);
    }
    if (value > 0)
        rules.append({wholePath(pathPattern), value});
}

int ruleValue(const QList<QPair<QRegularExpression, int>>& rules, const QString& path)
{
    // The first rule in insertion order that matches the whole path wins, and 0 means that no rule
    // applies.
    for (const auto& rule : rules) {
        if (rule.first.match(path).hasMatch())
            return rule.second;
    }
    return 0;
}
} // namespace

void TcpServer::setTlsConfiguration(const QSslConfiguration& configuration)
{
    m_configuration = configuration;
    m_tls = true;
}

void TcpServer::incomingConnection(qintptr descriptor)
{
    if (!m_tls) {
        // Without TLS the base class wraps the descriptor in a plain QTcpSocket.
        QTcpServer::incomingConnection(descriptor);
        return;
    }
    auto* socket = new QSslSocket(this);
    // A descriptor the socket cannot take is dropped, so that connection is never announced.
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setSslConfiguration(m_configuration);
    socket->startServerEncryption();
    // Announced by the base class once this returns; readyRead then carries decrypted bytes only.
    addPendingConnection(socket);
}

QSslConfiguration selfSignedTls(QString* error)
{
    // Every failure returns a null configuration and, when error is given, the reason for it.
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return QSslConfiguration();
    };
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty() || !QSslSocket::supportsSsl())
        return fail(QStringLiteral("no openssl tool or no TLS support"));
    QTemporaryDir dir;
    if (!dir.isValid())
        return fail(QStringLiteral("no temporary folder"));
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
    QProcess process;
    process.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                            QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), keyPath,
                            QStringLiteral("-out"), certPath, QStringLiteral("-days"), QStringLiteral("1"),
                            QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                            QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return fail(QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(process.readAllStandardError()));
    QFile certFile(certPath);
    QFile keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("openssl wrote no certificate"));
    const QSslCertificate certificate(&certFile, QSsl::Pem);
    const QSslKey key(&keyFile, QSsl::Rsa, QSsl::Pem);
    if (certificate.isNull() || key.isNull())
        return fail(QStringLiteral("unreadable certificate or key"));
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    // VerifyNone: the server does not ask clients for a certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

HttpServer::HttpServer(QObject* parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::acceptConnections);
}

HttpServer::~HttpServer()
{
    close();
}

bool HttpServer::listen(quint16 port, const QHostAddress& address)
{
    return m_server.listen(address, port);
}

void HttpServer::close()
{
    m_server.close();
    // Open sockets are found as children of the listening server, aborted at once with no reply,
    // and deleted from the event loop.
    const QList<QTcpSocket*> sockets = m_server.findChildren<QTcpSocket*>();
    for (QTcpSocket* socket : sockets) {
        socket->abort();
        socket->deleteLater();
    }
}

QUrl HttpServer::baseUrl() const
{
    return QUrl((usesTls() ? QStringLiteral("https://") : QStringLiteral("http://")) + hostAndPort());
}

QString HttpServer::hostAndPort() const
{
    QHostAddress address = m_server.serverAddress();
    if (address.isNull() || address == QHostAddress::Any || address == QHostAddress::AnyIPv4)
        address = QHostAddress(QHostAddress::LocalHost);
    return address.toString() + QLatin1Char(':') + QString::number(port());
}

void HttpServer::addRoute(const QByteArray& method, const QString& pathPattern, Handler handler)
{
    // "*" is stored as an empty method, which matches any method. Other methods are upper-cased to
    // match the upper-cased request method.
    m_routes.append({method == "*" ? QByteArray() : method.toUpper(), wholePath(pathPattern), std::move(handler)});
}

void HttpServer::setErrorStatus(const QString& pathPattern, int status)
{
    setRule(m_errorStatuses, pathPattern, status);
}

void HttpServer::setPathDelay(const QString& pathPattern, int ms)
{
    setRule(m_pathDelays, pathPattern, ms);
}

QList<Request> HttpServer::requestsTo(const QString& path) const
{
    QList<Request> result;
    for (const Request& request : m_log) {
        if (request.path == path)
            result.append(request);
    }
    return result;
}

int HttpServer::openConnections() const
{
    // Counts every socket still parented to the server, including aborted ones that are waiting
    // for deletion.
    return m_server.findChildren<QTcpSocket*>().size();
}

void HttpServer::acceptConnections()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // Sockets stay children of the listening server, so close() and the destructor find them.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // In down mode with no exempt pattern, connections are aborted before a byte is read. With
        // a pattern, they are read so that the exempt paths can still be answered.
        if (m_down && m_answeredWhileDown.pattern().isEmpty()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* state = new ConnectionState(socket);
        state->idle.setSingleShot(true);
        connect(&state->idle, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        // Aborts a connection that sends no complete request within IdleTimeoutMs.
        state->idle.start(IdleTimeoutMs);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, state] { readFrom(socket, state); });
        // Bytes that arrived before readyRead was connected would otherwise wait for the next
        // packet, so they are read now.
        if (socket->bytesAvailable() > 0)
            readFrom(socket, state);
    }
}

void HttpServer::readFrom(QTcpSocket* socket, ConnectionState* state)
{
    if (state->answered) {
        // A keep-alive client may send its next request early; it waits its turn.
        if (m_keepAlive)
            state->buffer += socket->readAll();
        else
            socket->readAll();
        return;
    }
    state->buffer += socket->readAll();
    const ParseResult parsed = parseRequest(state->buffer, MaxBodySize);
    // Any final outcome, good or bad, marks the connection answered and stops the idle timer, so a
    // delayed reply is not cut off.
    if (parsed.status != ParseResult::Incomplete) {
        state->answered = true;
        state->idle.stop();
    }
    switch (parsed.status) {
    case ParseResult::Incomplete:
        // 100 Continue is sent at most once per request, and then the body is awaited.
        if (parsed.expectsContinue && !state->continueSent) {
            state->continueSent = true;
            socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        return;
    case ParseResult::BadRequest:
        // Malformed, oversized or chunked requests are answered and then closed. They are neither
        // logged nor routed.
        finish(socket, state, Reply::error(400), QString(), false, false);
        return;
    case ParseResult::TooLarge:
        finish(socket, state, Reply::error(413), QString(), false, false);
        return;
    case ParseResult::Unsupported:
        finish(socket, state, Reply::error(501, QStringLiteral("Transfer-Encoding is not supported")), QString(), false,
               false);
        return;
    case ParseResult::Complete:
        break;
    }

    const Request& request = parsed.request;
    // Only the consumed bytes are removed, which keeps a pipelined next request in the buffer.
    state->buffer.remove(0, int(parsed.consumed));
    m_log.append(request);
    emit requestReceived(QString::fromLatin1(request.method), request.path);
    // Down mode is checked here and again in finish(), so turning it on during a delay still drops
    // the reply.
    sendReply(socket, state, request, m_down && !answersWhileDown(request.path) ? Reply::drop() : answer(request));
}

void HttpServer::setAnsweredWhileDown(const QString& pathPattern)
{
    m_answeredWhileDown.setPattern(QRegularExpression::anchoredPattern(pathPattern));
}

bool HttpServer::answersWhileDown(const QString& path) const
{
    return !m_answeredWhileDown.pattern().isEmpty() && m_answeredWhileDown.match(path).hasMatch();
}

bool HttpServer::keepAliveFor(const Request& request) const
{
    if (!m_keepAlive)
        return false;
    bool close = false;
    bool keepAlive = false;
    // "Connection: Keep-Alive, Upgrade" is lowered and split, and once trimmed "keep-alive" sets
    // keepAlive, so an HTTP/1.0 client keeps its connection.
    const QList<QByteArray> options = request.header("Connection").toLower().split(',');
    for (const QByteArray& option : options) {
        close = close || option.trimmed() == "close";
        keepAlive = keepAlive || option.trimmed() == "keep-alive";
    }
    // HTTP/1.0 closes unless the client asks otherwise.
    return !close && (request.version != "HTTP/1.0" || keepAlive);
}

Reply HttpServer::answer(const Request& request) const
{
    Reply reply = routed(request);
    reply.delayMs += ruleValue(m_pathDelays, request.path);
    return reply;
}

Reply HttpServer::routed(const Request& request) const
{
    // Error-status rules come before every route.
    const int errorStatus = ruleValue(m_errorStatuses, request.path);
    if (errorStatus > 0)
        return Reply::error(errorStatus);
    bool pathKnown = false;
    // Routes are searched newest first, so a later addRoute for the same path overrides an earlier
    // one. A path that matches with the wrong method gives 405 rather than 404.
    for (int i = m_routes.size() - 1; i >= 0; --i) {
        const Route& route = m_routes.at(i);
        if (!route.path.match(request.path).hasMatch())
            continue;
        pathKnown = true;
        if (route.method.isEmpty() || route.method == request.method.toUpper())
            return route.handler(request);
    }
    if (pathKnown)
        return Reply::error(405);
    return m_fallback ? m_fallback(request) : Reply::error(404);
}

void HttpServer::sendReply(QTcpSocket* socket, ConnectionState* state, const Request& request, const Reply& reply)
{
    const bool headRequest = request.method.compare("HEAD", Qt::CaseInsensitive) == 0;
    const bool keepAlive = keepAliveFor(request);
    if (m_verbose) {
        std::fprintf(stderr, "%s %s -> %d\n", request.method.constData(), request.target.constData(),
                     reply.dropConnection ? 0 : reply.status);
        std::fflush(stderr);
    }
    // Negative delays count as 0. A server delay of 100 ms plus a reply delayMs of 50 waits 150
    // ms.
    const int delayMs = qMax(0, m_delayMs) + qMax(0, reply.delayMs);
    if (delayMs == 0) {
        finish(socket, state, reply, request.path, headRequest, keepAlive);
        return;
    }
    // The timer is parented to the socket and the guard checks that the socket still exists, since
    // it may close during the wait. state lives while its socket does.
    const QPointer<QTcpSocket> guard = socket;
    const QString path = request.path;
    QTimer::singleShot(delayMs, socket, [this, guard, state, reply, path, headRequest, keepAlive] {
        if (guard)
            finish(guard, state, reply, path, headRequest, keepAlive);
    });
}

void HttpServer::finish(QTcpSocket* socket, ConnectionState* state, const Reply& reply, const QString& path,
                        bool headRequest, bool keepAlive)
{
    if (reply.dropConnection || (m_down && !answersWhileDown(path))) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->write(serializeReply(reply, headRequest, keepAlive));
    // Without keep-alive the socket closes after the write drains, and its disconnected signal
    // deletes it.
    if (!keepAlive) {
        socket->disconnectFromHost();
        return;
    }
    socket->flush();
    // Rearms the connection for its next request, with a fresh idle timeout.
    state->answered = false;
    state->continueSent = false;
    state->idle.start(IdleTimeoutMs);
    if (!state->buffer.isEmpty()) {
        // The next request came while this one was answered.
        const QPointer<QTcpSocket> guard = socket;
        // Queued so the buffered request is parsed from the event loop rather than inside this
        // call, and only while the socket exists.
        QMetaObject::invokeMethod(
            socket,
            [this, guard, state] {
                if (guard)
                    readFrom(guard, state);
            },
            Qt::QueuedConnection);
    }
}

} // namespace Sim
