/*
 * Drives one backend connection through its life. start() opens the socket when needed and writes
 * the exchange's prepared bytes, and readAvailable() feeds every chunk to the reply parser. A
 * complete reply, a parse failure, a close by the peer and a socket error all lead to end(), which
 * records the outcome and emits exchangeEnded for the pool to read. A request waits in m_exchange
 * until connected() sets m_ready and writes it; bytes or closes that arrive with no exchange emit
 * lost instead. m_completed counts successful exchanges, which makes isReused() true and lets a
 * failure before any reply byte be marked retryable.
 */
#include "BackendConnection.h"

#include "BackendExchange.h"

#include <QSslSocket>
#include <QTcpSocket>

namespace {

// Maps a socket error onto the network-reply error that callers compare against. The three TLS
// errors all become SslHandshakeFailedError, and anything not listed becomes UnknownNetworkError.
QNetworkReply::NetworkError networkError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

} // namespace

BackendConnection::Origin BackendConnection::Origin::of(const QUrl& url)
{
    Origin origin;
    origin.scheme = url.scheme().toLower();
    origin.host = url.host();
    origin.port = url.port(origin.scheme == QLatin1String("https") ? 443 : 80);
    return origin;
}

BackendConnection::BackendConnection(const Origin& origin, const QSslConfiguration& sslConfiguration, QObject* parent)
    : QObject(parent), m_origin(origin), m_sslConfiguration(sslConfiguration)
{
    createSocket(sslConfiguration);
    // The idle clock runs from construction, so idleMs() is defined even before the first exchange
    // ends.
    m_idleSince.start();
}

BackendConnection::~BackendConnection()
{
    // Closing must not call back into a half-destroyed connection.
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
}

void BackendConnection::createSocket(const QSslConfiguration& sslConfiguration)
{
    m_encrypted = m_origin.scheme == QLatin1String("https");
    // The scheme alone picks TLS. An https connection counts as ready only after the handshake
    // (encrypted), not at the TCP connect.
    if (m_encrypted) {
        auto* socket = new QSslSocket(this);
        socket->setSslConfiguration(sslConfiguration);
        connect(socket, &QSslSocket::encrypted, this, &BackendConnection::connected);
        m_socket = socket;
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QAbstractSocket::connected, this, &BackendConnection::connected);
    }
    connect(m_socket, &QAbstractSocket::readyRead, this, &BackendConnection::readAvailable);
    connect(m_socket, &QAbstractSocket::disconnected, this, &BackendConnection::closedByPeer);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &BackendConnection::socketError);
}

bool BackendConnection::suits(const Origin& origin, const QSslConfiguration& sslConfiguration) const
{
    // The TLS configuration matters only for encrypted connections; a plain connection matches on
    // origin alone.
    return m_origin == origin && (!m_encrypted || m_sslConfiguration == sslConfiguration);
}

bool BackendConnection::isUsableIdle() const
{
    // Unread bytes on an idle connection would be taken as the start of the next reply, so such a
    // connection is not handed out.
    return !m_exchange && m_ready && m_socket->state() == QAbstractSocket::ConnectedState &&
           m_socket->bytesAvailable() == 0;
}

void BackendConnection::start(BackendExchange* exchange)
{
    m_exchange = exchange;
    // Each exchange gets a fresh parser, told whether the method is HEAD, whose reply carries no
    // body even when headers announce a length.
    m_parser = HttpReplyParser(exchange->request().method == "HEAD");
    m_failure = QNetworkReply::NoError;
    m_failureText.clear();
    m_canRetry = false;
    // m_keepAlive is set only by a complete reply, so a connection whose exchange fails is never
    // parked.
    m_keepAlive = false;
    if (m_ready) {
        writeRequest();
        return;
    }
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        return; // connecting: the request goes out once connected
    if (m_encrypted)
        static_cast<QSslSocket*>(m_socket)->connectToHostEncrypted(m_origin.host, quint16(m_origin.port));
    else
        m_socket->connectToHost(m_origin.host, quint16(m_origin.port));
}

void BackendConnection::drop()
{
    // Clearing m_exchange and m_ready means no later connected() or end() acts on the dropped
    // exchange. Disconnecting first keeps abort() from reporting a close or error back here.
    m_exchange = nullptr;
    m_keepAlive = false;
    m_ready = false;
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
}

void BackendConnection::connected()
{
    // Each request goes out in one write, so the small-packet delay never holds
    // it back: no LowDelayOption (a system call less per connection).
    m_ready = true;
    // A request started while connecting is written now; otherwise the connection just becomes
    // ready for the next start().
    if (m_exchange)
        writeRequest();
}

void BackendConnection::writeRequest()
{
    m_socket->write(m_exchange->m_wire);
    // Out now, not on the next turn of the event loop.
    m_socket->flush();
}

void BackendConnection::readAvailable()
{
    const QByteArray bytes = m_socket->readAll();
    if (!m_exchange) {
        // Nobody asked: the connection is out of step and cannot be reused.
        if (!bytes.isEmpty()) {
            m_ready = false;
            emit lost(this);
        }
        return;
    }
    // The parser keeps bytes from earlier calls, and each feed says whether the reply is now
    // whole.
    switch (m_parser.feed(bytes)) {
    case HttpReplyParser::Incomplete:
        if (!m_parser.body().isEmpty()) {
            bool known = false;
            // Without a numeric Content-Length the total is reported as -1; for example, 4096 body
            // bytes of "10000" emit (4096, 10000).
            const qint64 total = m_parser.header("Content-Length").toLongLong(&known);
            emit m_exchange->downloadProgress(m_parser.body().size(), known ? total : -1);
        }
        return;
    case HttpReplyParser::Complete:
        // Whether the connection may be reused is read from the complete reply's headers.
        m_keepAlive = m_parser.keepsConnection();
        end(QNetworkReply::NoError, QString());
        return;
    case HttpReplyParser::Failed:
        end(QNetworkReply::ProtocolFailure, m_parser.errorString());
        return;
    }
}

void BackendConnection::closedByPeer()
{
    m_ready = false;
    if (!m_exchange) {
        emit lost(this);
        return;
    }
    // What the socket still held came with readyRead before this.
    if (m_parser.finishAtClose() == HttpReplyParser::Complete) {
        m_keepAlive = false;
        end(QNetworkReply::NoError, QString());
        return;
    }
    // A retry is allowed only if this connection had finished an exchange before and nothing of
    // this reply arrived, which is what a stale kept-alive connection closed by the peer looks
    // like.
    m_canRetry = isReused() && !m_parser.receivedAnything();
    end(QNetworkReply::RemoteHostClosedError, m_parser.errorString());
}

void BackendConnection::socketError(QAbstractSocket::SocketError error)
{
    // A close by the peer ends in disconnected(), after the last bytes were read.
    if (error == QAbstractSocket::RemoteHostClosedError && m_socket->state() != QAbstractSocket::UnconnectedState)
        return;
    // With the socket already unconnected, the close is handled here exactly as closedByPeer
    // handles it.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        closedByPeer();
        return;
    }
    m_ready = false;
    if (!m_exchange) {
        emit lost(this);
        return;
    }
    // A reset on a connection the peer had already given up counts like a close.
    m_canRetry = isReused() && !m_parser.receivedAnything() && error == QAbstractSocket::NetworkError;
    end(networkError(error), m_socket->errorString());
}

void BackendConnection::end(QNetworkReply::NetworkError failure, const QString& text)
{
    // Taking and clearing m_exchange before emitting makes a second path, such as an error after a
    // close, find nothing and return, so each exchange ends once.
    BackendExchange* exchange = m_exchange;
    if (!exchange)
        return;
    m_exchange = nullptr;
    m_failure = failure;
    m_failureText = text;
    // Only a success counts toward isReused(), and any failure rules out reuse.
    if (failure == QNetworkReply::NoError)
        ++m_completed;
    else
        m_keepAlive = false;
    // The idle clock now measures time since this exchange ended, which the pool's sweep compares
    // with its limit.
    m_idleSince.restart();
    emit exchangeEnded(this, exchange);
}
