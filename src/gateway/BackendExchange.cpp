/*
 * Builds the bytes of one backend request and tracks how its exchange ends.
 * BackendRequest::wireFormat turns the method, URL, headers and body into the request line, header
 * block and body, leaving out header lines that could break into lines of their own. The
 * constructor stores that text once in m_wire. An exchange ends only through finishWith, which
 * sets m_finished, drops the connection and emits finished() at most once. abort and the
 * destructor first tell the pool when the exchange has not finished, and wait and onFinished put a
 * time limit on that end, one by blocking and one by callback.
 */
#include "BackendExchange.h"

#include "BackendClient.h"
#include "BackendConnection.h"
#include "BackendConnections.h"
#include "HttpReplyParser.h"

#include <QTimer>

#include <memory>

namespace {

// Header names compare without regard to case, so "content-length" and "Content-Length" count as
// the same name.
bool sameName(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A CR, LF or NUL inside a value could end the header line early on the wire, so any of them makes
// the value unusable.
bool isSafeValue(const QByteArray& value)
{
    return !value.contains('\r') && !value.contains('\n') && !value.contains('\0');
}

QByteArray hostHeaderOf(const QUrl& url)
{
    // An IPv6 literal such as ::1 contains a colon and becomes "[::1]"; QUrl::port() gives -1 when
    // the URL has none, so only a real, non-default port is added, e.g. https on 8443 gives
    // "host:8443" while https on 443 gives "host".
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    if (host.contains(':'))
        host = '[' + host + ']';
    const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const int port = url.port();
    if (port > 0 && port != (https ? 443 : 80))
        host += ':' + QByteArray::number(port);
    return host;
}

} // namespace

bool BackendRequest::isToken(const QByteArray& text)
{
    // Empty text is never a token; each character must be a letter, a digit or one of the listed
    // signs, so a space, a colon or a control character fails the whole name.
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        QByteArrayLiteral("!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

bool BackendRequest::hasHeader(const QByteArray& name) const
{
    for (const auto& header : headers) {
        if (sameName(header.first, name))
            return true;
    }
    return false;
}

QByteArray BackendRequest::wireFormat() const
{
    // The request line needs a target, so an empty path becomes "/"; a query is appended after '?'
    // in its encoded form.
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();

    QByteArray wire;
    wire.reserve(256 + body.size());
    wire += method + ' ' + target + " HTTP/1.1\r\n";
    // A Host header from the caller wins; only without one is it derived from the URL.
    if (!hasHeader("Host"))
        wire += "Host: " + hostHeaderOf(url) + "\r\n";
    for (const auto& header : headers) {
        // The length is always ours; a line break would start a header of its own.
        if (sameName(header.first, "Content-Length") || sameName(header.first, "Transfer-Encoding") ||
            !isToken(header.first) || !isSafeValue(header.second))
            continue;
        wire += header.first + ": " + header.second + "\r\n";
    }
    // The length is written whenever there is a body, and as 0 for POST, PUT and PATCH even
    // without one, e.g. an empty POST carries "Content-Length: 0" while an empty GET carries none.
    if (!body.isEmpty() || method == "POST" || method == "PUT" || method == "PATCH")
        wire += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    wire += "\r\n";
    wire += body;
    return wire;
}

// The wire text is built once from the request as stored, so m_wire and m_request always describe
// the same request.
BackendExchange::BackendExchange(const BackendRequest& request, BackendConnections* pool)
    : m_request(request), m_wire(request.wireFormat()), m_pool(pool)
{
}

BackendExchange::~BackendExchange()
{
    // Only an unfinished exchange is reported to the pool here; a finished one has already cleared
    // its connection in finishWith.
    if (!m_finished && m_pool)
        m_pool->exchangeGone(this);
}

QByteArray BackendExchange::rawHeader(const QByteArray& name) const
{
    return HttpReplyParser::joinedHeader(m_headers, name);
}

TimedWait::Result BackendExchange::wait(int timeoutMs)
{
    if (m_finished)
        return TimedWait::Finished;
    // A limit of 0 or less takes BackendClient's default.
    const int limit = timeoutMs > 0 ? timeoutMs : BackendClient::defaultTimeout();
    const TimedWait::Result result = TimedWait::forSignal(this, &BackendExchange::finished, limit);
    // On a real time-out the exchange is aborted, so its error becomes OperationCanceledError and
    // finished() is emitted; any other result, including an event loop told to end, is returned as
    // Finished, which is why callers still check isFinished().
    if (result == TimedWait::TimedOut && !m_finished) {
        abort();
        return TimedWait::TimedOut;
    }
    return TimedWait::Finished;
}

void BackendExchange::onFinished(int timeoutMs, QObject* context, std::function<void(bool timedOut)> done)
{
    if (m_finished) {
        // Still never inside the caller's own call: the caller may not be ready for it yet.
        QMetaObject::invokeMethod(
            context, [done] { done(false); }, Qt::QueuedConnection);
        return;
    }
    const int limit = timeoutMs > 0 ? timeoutMs : BackendClient::defaultTimeout();
    // The flag is shared by the timer's slot and the finished slot: abort emits finished()
    // synchronously through finishWith, so the flag is already true when done runs after a
    // time-out.
    auto timedOut = std::make_shared<bool>(false);
    // The timer is a child of the exchange and goes with it; the finished connection uses context
    // as receiver, so done never runs once context is destroyed.
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, timedOut] {
        if (m_finished)
            return;
        *timedOut = true;
        abort();
    });
    connect(this, &BackendExchange::finished, context, [timer, timedOut, done] {
        timer->stop();
        done(*timedOut);
    });
    timer->start(TimedWait::limit(limit));
}

void BackendExchange::abort()
{
    if (m_finished)
        return;
    // The pool is told while m_connection is still set, before finishWith clears it and emits
    // finished().
    if (m_pool)
        m_pool->exchangeGone(this);
    finishWith(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
}

void BackendExchange::finishWith(QNetworkReply::NetworkError error, const QString& errorString)
{
    if (m_finished)
        return;
    // The state is final before the signal, so finished() handlers already see isFinished() true
    // and the final error.
    m_finished = true;
    m_connection = nullptr;
    m_error = error;
    m_errorString = errorString;
    emit finished();
}

QNetworkReply::NetworkError BackendExchange::errorForStatus(int status)
{
    // Named statuses map one to one, 418 sharing 400's error; the rest fall back by class, e.g.
    // 502 gives UnknownServerError, 429 gives UnknownContentError and 302 gives NoError.
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        break;
    }
    if (status >= 500)
        return QNetworkReply::UnknownServerError;
    if (status >= 400)
        return QNetworkReply::UnknownContentError;
    return QNetworkReply::NoError;
}
