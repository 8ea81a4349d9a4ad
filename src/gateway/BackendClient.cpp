/*
 * Builds backend requests and runs them as exchanges of the current thread's BackendConnections.
 * URL, SSL configuration and session cookie come from settings and the caller, and backendRequest
 * adds Accept-Encoding unless the caller set it. send blocks in a bounded wait, while call
 * registers a callback; both hand the exchange to collect, which marks time-outs and cancellations
 * and inflates compressed bodies. m_started keeps QPointers to started exchanges so that abort and
 * the destructor can end them.
 */
#include "BackendClient.h"

#include "BackendConnections.h"
#include "Gzip.h"
#include "HttpReplyParser.h"
#include "Log.h"
#include "Settings.h"

#include <QMetaEnum>

#include <algorithm>
#include <memory>

namespace {
const QByteArray SessionCookieName = QByteArrayLiteral("session");
const QByteArray CookieHeader = QByteArrayLiteral("Cookie");
const QByteArray ContentTypeHeader = QByteArrayLiteral("Content-Type");
const QByteArray AcceptEncodingHeader = QByteArrayLiteral("Accept-Encoding");
// What a backend call accepts unless its request names an encoding itself:
// list pages of a hundred thousand goods shrink to a tenth.
const QByteArray CompressedEncodings = QByteArrayLiteral("gzip, deflate");
// Used when "proxy_timeout" holds no usable limit: a wait must always end.
constexpr int FallbackTimeoutMs = 30000;
} // namespace

// Several headers with the same name come back joined into one value.
QByteArray BackendReply::rawHeader(const QByteArray& name) const
{
    return HttpReplyParser::joinedHeader(headers, name);
}

BackendClient::BackendClient(QObject* parent) : QObject(parent) {}

BackendClient::~BackendClient()
{
    // Whoever waits for one of them hears at once that no reply will come.
    abort();
}

QUrl BackendClient::baseUrl() const
{
    return Settings::instance().appServer()->baseUrl();
}

QSslConfiguration BackendClient::sslConfiguration() const
{
    return Settings::instance().appServer()->sslConfiguration();
}

// Example: "/items?page=2" gives path "/items" and query "page=2", and "items" gives "/items".
// Only the first '?' splits, and the query is parsed tolerantly.
QUrl BackendClient::url(const QString& pathAndQuery) const
{
    QUrl result = baseUrl();
    const int question = pathAndQuery.indexOf(QLatin1Char('?'));
    QString path = question < 0 ? pathAndQuery : pathAndQuery.left(question);
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    result.setPath(path, QUrl::DecodedMode);
    if (question >= 0)
        result.setQuery(pathAndQuery.mid(question + 1), QUrl::TolerantMode);
    return result;
}

QNetworkRequest BackendClient::request(const QUrl& url, const QString& session) const
{
    QNetworkRequest result(url);
    result.setSslConfiguration(sslConfiguration());
    if (!session.isEmpty())
        result.setRawHeader(CookieHeader, sessionCookie(session));
    return result;
}

// Read on each call. Example: proxy_timeout 15000 gives 15000, and 0 or a negative value gives
// 30000.
int BackendClient::defaultTimeout()
{
    const int configured = Settings::instance().proxyServer()->proxyTimeout();
    return configured > 0 ? configured : FallbackTimeoutMs;
}

BackendReply BackendClient::get(const QString& pathAndQuery, const QString& session, int timeoutMs)
{
    return send(request(url(pathAndQuery), session), QByteArrayLiteral("GET"), QByteArray(), timeoutMs);
}

// An empty contentType leaves the request without a Content-Type header.
BackendReply BackendClient::post(const QString& pathAndQuery, const QByteArray& body, const QByteArray& contentType,
                                 const QString& session, int timeoutMs)
{
    QNetworkRequest prepared = request(url(pathAndQuery), session);
    if (!contentType.isEmpty())
        prepared.setRawHeader(ContentTypeHeader, contentType);
    return send(prepared, QByteArrayLiteral("POST"), body, timeoutMs);
}

// The unique_ptr deletes the exchange on return, after collect has copied everything out. The
// QPointer in m_started then turns null.
BackendReply BackendClient::send(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body,
                                 int timeoutMs)
{
    const std::unique_ptr<BackendExchange> exchange(start(request, verb, body));
    return collect(exchange.get(), waitForReply(exchange.get(), timeoutMs));
}

void BackendClient::call(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body, int timeoutMs,
                         QObject* context, ReplyHandler done)
{
    // If the callback never runs, the exchange is still deleted along with the client.
    BackendExchange* exchange = start(request, verb, body);
    // Owned by the client: an exchange whose caller went away ends with it.
    exchange->setParent(this);
    // The limit is resolved here because onFinished needs a concrete number, which the time-out
    // log line reuses.
    const int limit = timeoutMs > 0 ? timeoutMs : defaultTimeout();
    exchange->onFinished(limit, this, [exchange, limit, context = QPointer<QObject>(context), done](bool timedOut) {
        if (timedOut) {
            tDebug() << "Запрос к серверу прерван по таймауту " << limit
                     << " мс: " << exchange->url().toString(QUrl::RemoveQuery);
        }
        // collect reads the exchange before deleteLater frees it. The exchange is deleted even
        // when `done` is skipped because `context` has gone.
        const BackendReply reply = collect(exchange, timedOut ? TimedWait::TimedOut : TimedWait::Finished);
        exchange->deleteLater();
        if (context)
            done(reply);
    });
}

// The list holds QPointers, so deleted exchanges show up as null and are purged before the new one
// is appended.
BackendExchange* BackendClient::start(const BackendRequest& request)
{
    // Exchanges that ended or went away are forgotten here, so the list stays short.
    m_started.erase(
        std::remove_if(m_started.begin(), m_started.end(),
                       [](const QPointer<BackendExchange>& started) { return !started || started->isFinished(); }),
        m_started.end());
    // The exchange belongs to the calling thread's connections, not to the thread that created
    // this client.
    BackendExchange* exchange = BackendConnections::ofCurrentThread()->send(request);
    m_started.append(exchange);
    return exchange;
}

BackendExchange* BackendClient::start(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body)
{
    return start(backendRequest(request, verb, body));
}

void BackendClient::abort()
{
    // The loop walks a snapshot while m_started is already empty. Exchanges already deleted are
    // null and skipped.
    const QList<QPointer<BackendExchange>> started = m_started;
    m_started.clear();
    for (const QPointer<BackendExchange>& exchange : started) {
        if (exchange)
            exchange->abort();
    }
}

BackendRequest BackendClient::backendRequest(const QNetworkRequest& request, const QByteArray& verb,
                                             const QByteArray& body)
{
    BackendRequest result;
    result.method = verb;
    result.url = request.url();
    result.sslConfiguration = request.sslConfiguration();
    result.body = body;
    const QList<QByteArray> names = request.rawHeaderList();
    for (const QByteArray& name : names)
        result.headers.append({name, request.rawHeader(name)});
    // Compression is requested, and inflateBody set, only when the caller named no encoding;
    // otherwise the body is returned exactly as received.
    if (!request.hasRawHeader(AcceptEncodingHeader)) {
        result.headers.append({AcceptEncodingHeader, CompressedEncodings});
        result.inflateBody = true;
    }
    return result;
}

QByteArray BackendClient::sessionCookie(const QString& session)
{
    // Example: session "abc" gives "session=abc".
    return SessionCookieName + '=' + session.toUtf8();
}

QString BackendClient::errorName(QNetworkReply::NetworkError error)
{
    // Example: QNetworkReply::TimeoutError gives "TimeoutError"; a value with no enum key gives
    // its number.
    const char* key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return key ? QString::fromLatin1(key) : QString::number(int(error));
}

QString BackendClient::parseSession(const QString& setCookie)
{
    // Several "Set-Cookie" headers reach us joined by line feeds; each of them is
    // split like a single one, so a cookie set before the session cannot hide it.
    QString session;
    // Example: "a=1; Path=/\nsession=XYZ; HttpOnly" gives "XYZ". Names match in any case, the last
    // match wins, a value containing '=' is ignored, and no match gives an empty string.
    const QStringList lines = setCookie.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QStringList pieces = line.split(QLatin1Char(';'));
        for (const QString& piece : pieces) {
            const QStringList nameAndValue = piece.trimmed().split(QLatin1Char('='));
            if (nameAndValue.size() == 2 && nameAndValue.at(0).toLower() == QLatin1String(SessionCookieName))
                session = nameAndValue.at(1);
        }
    }
    return session;
}

TimedWait::Result BackendClient::waitForReply(BackendExchange* exchange, int timeoutMs)
{
    // A null or already finished exchange returns Finished without waiting.
    if (!exchange || exchange->isFinished())
        return TimedWait::Finished;
    const int limit = timeoutMs > 0 ? timeoutMs : defaultTimeout();
    const TimedWait::Result result = exchange->wait(limit);
    if (result == TimedWait::TimedOut) {
        tDebug() << "Запрос к серверу прерван по таймауту " << limit
                 << " мс: " << exchange->url().toString(QUrl::RemoveQuery);
    }
    return result;
}

BackendReply BackendClient::collect(const BackendExchange* exchange, TimedWait::Result waited)
{
    BackendReply result;
    // A null exchange gives a default reply.
    if (!exchange)
        return result;
    // Status and headers are copied before the time-out check, so a timed-out reply may still show
    // a status.
    result.status = exchange->status();
    result.headers = exchange->rawHeaderPairs();
    if (waited == TimedWait::TimedOut) {
        // Whatever arrived before the limit is incomplete and must not pass for a reply.
        result.timedOut = true;
        result.error = QNetworkReply::TimeoutError;
        result.errorString = QStringLiteral("Превышено время ожидания ответа сервера");
        return result;
    }
    if (!exchange->isFinished()) {
        // The wait ended because the thread's event loops are ending: no reply will come.
        result.error = QNetworkReply::OperationCanceledError;
        result.errorString = QStringLiteral("Запрос отменён");
        return result;
    }
    // The body is kept even when an error is set, so error bodies still reach the caller's logs.
    result.error = exchange->error();
    if (result.error != QNetworkReply::NoError)
        result.errorString = exchange->errorString();
    result.body = exchange->body();
    if (exchange->request().inflateBody) {
        // Inflated only when this client asked for compression and the server answered gzip or
        // deflate; any other or missing encoding leaves the body untouched.
        const QByteArray encoding = exchange->rawHeader(QByteArrayLiteral("Content-Encoding")).trimmed().toLower();
        if (encoding == "gzip" || encoding == "deflate")
            result.body = Gzip::inflate(result.body);
    }
    return result;
}
