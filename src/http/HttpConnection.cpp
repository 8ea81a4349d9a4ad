/*
 * Drives one client socket through a single request and reply as a state machine. It reads the
 * head and body into m_buffer under a deadline, hands the parsed request to the server, waits for
 * a deferred reply if needed, writes the reply, then closes. One single-shot timer, m_timer,
 * serves every state, and timedOut() decides from m_state what an expiry means. Oversized,
 * malformed, slow or unanswered requests end in shortReply(), a minimal status reply after which
 * the connection closes. finish() closes the socket, tells the server and deletes the connection
 * later; State::Closed makes a second call do nothing.
 */
#include "HttpConnection.h"

#include "HttpRequest.h"
#include "HttpResponse.h"
#include "HttpServer.h"
#include "Log.h"

#include <QTcpSocket>
#include <QTimerEvent>

namespace {

// The most the socket buffers on its own; the connection drains it on every
// readyRead while reading, and nothing piles up while a handler runs.
constexpr qint64 SocketReadBufferSize = 256 * 1024;

const QByteArray ContinueReply = QByteArrayLiteral("HTTP/1.1 100 Continue\n\n");

// From this size on, a body goes to the socket as it is, after the head: the
// socket keeps it without a copy. A smaller one is joined to the head, one write.
constexpr int SeparateBodyFrom = 64 * 1024;

} // namespace

HttpConnection::HttpConnection(QTcpSocket* socket, HttpServer* server)
    : QObject(server), m_server(server), m_socket(socket), m_timeout(server->readWriteTimeout()),
      m_maxRequestSize(server->maxRequestSize())
{
    // Reparenting ties the socket to this connection, so the deleteLater() in finish() takes it
    // along.
    m_socket->setParent(this);
    m_socket->setReadBufferSize(SocketReadBufferSize);
}

void HttpConnection::watchSocket()
{
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::readAvailable);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::bytesWritten);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnection::peerClosed);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &HttpConnection::socketError);
}

void HttpConnection::start()
{
    watchSocket();
    m_state = State::WaitingForData;
    // The header deadline bounds the whole head, while each single wait is capped by m_timeout;
    // whichever runs out first ends the read.
    m_readDeadline.setRemainingTime(m_server->headerDeadline());
    waitForMore();
    // Bytes that arrived before watchSocket() would otherwise sit until the next readyRead.
    if (m_socket->bytesAvailable() > 0)
        readAvailable();
}

void HttpConnection::rejectBusy()
{
    // Signals are watched so that the 429 write can complete, time out or see a close. send()
    // switches to Writing, so readAvailable() ignores incoming bytes.
    watchSocket();
    tCritical() << "Превышено максимальное количество соединений " << m_socket;
    shortReply(429, QStringLiteral("Too Many Requests"));
}

bool HttpConnection::isReadingRequest() const
{
    return m_state == State::WaitingForData || m_state == State::ReadingHeader || m_state == State::ReadingBody;
}

void HttpConnection::dropForNewClient()
{
    tWarning() << "Превышено максимальное количество соединений, закрыто незавершённое соединение " << m_socket << " "
               << m_buffer.size();
    finish();
}

void HttpConnection::waitForMore()
{
    // The remaining deadline is clamped to m_timeout: with 30 s left and a 10 s m_timeout the
    // timer gets 10 s, and a passed deadline gives 0, which fires at once.
    const qint64 left = qBound<qint64>(0, m_readDeadline.remainingTime(), m_timeout);
    m_timer.start(static_cast<int>(left), this);
}

void HttpConnection::readAvailable()
{
    if (m_state != State::WaitingForData && m_state != State::ReadingHeader && m_state != State::ReadingBody)
        return;
    m_buffer += m_socket->readAll();
    // The cap counts head and body together and is checked on every chunk before parsing.
    if (m_buffer.size() > m_maxRequestSize) {
        tCritical() << "Превышен допустимый размер HTTP запроса " << m_buffer.size() << " " << m_socket;
        shortReply(413, QStringLiteral("Request Entity Too Large"));
        return;
    }

    if (m_state == State::WaitingForData)
        m_state = State::ReadingHeader;
    // Header and body checks run in one pass, so a chunk that holds the whole request goes
    // straight to processing.
    if (m_state == State::ReadingHeader && m_scanner.scan(m_buffer) == HttpHeaderScanner::Complete)
        headerComplete();
    if (m_state == State::ReadingBody)
        checkBody(false);
    // Every wait of the read is a fresh one, within the deadline.
    if (m_state == State::ReadingHeader || m_state == State::ReadingBody)
        waitForMore();
}

void HttpConnection::headerComplete()
{
    if (!m_scanner.isMethodToken()) {
        // Not HTTP at all: nothing to hand to a handler or to pass on to the backend.
        tCritical() << "Некорректный метод HTTP запроса " << m_socket;
        shortReply(400, QStringLiteral("Bad Request"));
        return;
    }
    if (m_scanner.hasContentLength()) {
        if (!m_scanner.isContentLengthValid()) {
            tCritical() << "Некорректный заголовок content length " << m_socket;
            shortReply(400, QStringLiteral("Bad Request"));
            return;
        }
        const qint64 length = m_scanner.contentLength();
        // Subtracting the head from the cap avoids overflow for a huge declared length: with a
        // 1048576-byte cap and a 300-byte head, any length over 1048276 is refused before a body
        // byte is read.
        if (length > m_maxRequestSize - m_scanner.headerSize()) {
            tCritical() << "Превышен допустимый размер HTTP запроса " << m_scanner.headerSize() + length << " "
                        << m_socket;
            shortReply(413, QStringLiteral("Request Entity Too Large"));
            return;
        }
        tDebug() << "Content length: " << length << " " << m_socket;
        if (m_scanner.expectsContinue()) {
            tDebug() << "HTTP expect 100-continue " << m_socket;
            // Sent only after the length passed its checks, so a refused client gets the error
            // instead of an invitation to send.
            m_socket->write(ContinueReply);
            m_socket->flush();
        }
        // The body gets a deadline of its own from the declared length, replacing the header
        // deadline.
        m_readDeadline.setRemainingTime(m_server->bodyDeadline(length));
    }
    // A request without Content-Length also enters ReadingBody; checkBody() then processes it at
    // once, with no body.
    m_state = State::ReadingBody;
}

void HttpConnection::checkBody(bool waitOver)
{
    if (!m_scanner.hasContentLength()) {
        startProcessing();
        return;
    }
    const qint64 bodySize = m_buffer.size() - m_scanner.headerSize();
    const qint64 length = m_scanner.contentLength();
    // A short body keeps waiting; once the wait is over, it falls through to the mismatch reply.
    if (bodySize < length && !waitOver)
        return;
    // Bytes beyond the declared length also get 400.
    if (bodySize != length) {
        tCritical() << "Длина тела запроса и заголовок content length не совпадают " << bodySize << " " << length << " "
                    << m_socket;
        shortReply(400, QStringLiteral("Bad Request"));
        return;
    }
    startProcessing();
}

void HttpConnection::startProcessing()
{
    m_state = State::Processing;
    m_timer.stop();
    // Out of the socket's signal: a handler may run a local event loop.
    QMetaObject::invokeMethod(this, &HttpConnection::process, Qt::QueuedConnection);
}

void HttpConnection::process()
{
    if (!m_server) {
        finish();
        return;
    }
    // The request takes the whole buffer, and the buffer is then cleared.
    auto* request = new HttpRequest(m_buffer, m_socket, m_socket->localPort());
    auto* response = new HttpResponse(m_socket);
    m_buffer.clear();
    tInfo() << "Processing HttpRequest: " << request->url().toString();

    // Handlers may wait in local event loops; the server (and this connection
    // with it) could be gone when the chain returns.
    const QPointer<HttpConnection> self(this);
    m_server->process(request, response);
    if (!self)
        return;
    // The client may have left while handlers ran; peerClosed() does nothing during Processing, so
    // the check happens here.
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        finish();
        return;
    }
    m_response = response;
    // A handler that answered synchronously is sent at once; a deferred reply arrives through
    // completed.
    if (response->isReady()) {
        sendResponse(response);
        return;
    }
    m_state = State::AwaitingReply;
    connect(response, &HttpResponse::completed, this, &HttpConnection::replyReady);
    // With the server gone the limit is 0, so the timer fires at once and the client gets 504.
    m_timer.start(m_server ? m_server->deferredReplyLimit() : 0, this);
}

void HttpConnection::replyReady()
{
    // Ignores a late completed signal after a timeout or a close has moved the state on.
    if (m_state != State::AwaitingReply || !m_response)
        return;
    m_timer.stop();
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        finish();
        return;
    }
    sendResponse(m_response);
}

void HttpConnection::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    m_timer.stop();
    timedOut();
}

void HttpConnection::timedOut()
{
    switch (m_state) {
    // Not a byte arrived in time: the connection closes without a reply.
    case State::WaitingForData:
        finish();
        break;
    case State::ReadingHeader:
        tCritical() << "Не получен полный заголовок HTTP запроса " << m_buffer.size() << " " << m_socket;
        shortReply(400, QStringLiteral("Bad Request"));
        break;
    case State::ReadingBody:
        // With waitOver true, a body that is still short turns into a 400.
        checkBody(true);
        break;
    case State::Writing:
        // A short reply whose own write times out is not logged a second time.
        if (m_shortReplyCode == 0)
            tCritical() << "Превышено ожидание отправки данных TCP " << m_socket;
        finish();
        break;
    case State::AwaitingReply:
        tCritical() << "Превышено время ожидания ответа обработчика " << m_socket;
        // Disconnected first, so a handler completing after the 504 cannot start a second send
        // through replyReady().
        disconnect(m_response, nullptr, this, nullptr);
        shortReply(504, QStringLiteral("Gateway Timeout"));
        break;
    case State::Processing:
    case State::Closed:
        break;
    }
}

void HttpConnection::peerClosed()
{
    switch (m_state) {
    case State::WaitingForData:
    case State::ReadingHeader:
    case State::ReadingBody:
    case State::AwaitingReply: // nobody waits for the answer any more
    case State::Writing:
        finish();
        break;
    case State::Processing:
        // Answered (or not) once the handler returns; the connection must live until then.
    case State::Closed:
        break;
    }
}

void HttpConnection::socketError(QAbstractSocket::SocketError)
{
    // Only an error that left the socket unconnected counts as a close; any other error is left to
    // the timer.
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        peerClosed();
}

void HttpConnection::shortReply(int code, const QString& text)
{
    m_shortReplyCode = code;
    const QByteArray utf8 = text.toUtf8();
    // The reason text serves as the status text and again as the body.
    send("HTTP/1.1 " + QByteArray::number(code) + ' ' + utf8 + "\n\n" + utf8);
}

void HttpConnection::sendResponse(HttpResponse* response)
{
    const QByteArray body = response->body();
    if (body.size() < SeparateBodyFrom)
        send(response->toWireFormat());
    else
        send(response->wireHead(), body);
}

void HttpConnection::send(const QByteArray& bytes, const QByteArray& more)
{
    m_state = State::Writing;
    // bytesWritten restarts this timer whenever data leaves, so m_timeout bounds a stall, not the
    // whole transfer.
    m_timer.start(m_timeout, this);
    m_socket->write(bytes);
    if (!more.isEmpty())
        m_socket->write(more);
    m_socket->flush();
    // When the flush emptied the buffer, the connection finishes now instead of waiting for
    // bytesWritten.
    if (m_state == State::Writing && m_socket->bytesToWrite() == 0)
        written();
}

void HttpConnection::bytesWritten()
{
    if (m_state != State::Writing)
        return;
    if (m_socket->bytesToWrite() == 0)
        written();
    else
        m_timer.start(m_timeout, this); // progress: the client is reading, wait on
}

void HttpConnection::written()
{
    if (m_state != State::Writing)
        return;
    finish();
    if (m_shortReplyCode != 0)
        tDebug() << "Закрыто TCP соединение (" << m_shortReplyCode << ") " << m_socket;
}

void HttpConnection::finish()
{
    if (m_state == State::Closed)
        return;
    m_state = State::Closed;
    m_timer.stop();
    disconnect(m_socket, nullptr, this, nullptr);
    // Data still unsent at closing is dropped by abort(); otherwise a graceful close lets the peer
    // see the end of the stream.
    if (m_socket->bytesToWrite() > 0)
        m_socket->abort();
    else
        m_socket->disconnectFromHost();
    if (m_server)
        m_server->connectionFinished(this);
    // Deferred, because finish() runs from this object's own slots and signal handlers.
    deleteLater();
}
