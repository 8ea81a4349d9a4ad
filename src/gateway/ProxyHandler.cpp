#include "ProxyHandler.h"

#include "BackendClient.h"
#include "EnvDocument.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "InFlightLimit.h"
#include "Log.h"
#include "LogScrub.h"
#include "ReplyHeaders.h"
#include "Settings.h"

#include <QElapsedTimer>
#include <QPointer>

#include <memory>

namespace {

const QByteArray GatewayTimeoutPage =
    QByteArrayLiteral("<!DOCTYPE html>\n<html>\n<header><meta http-equiv=\"refresh\" content=\"5\"></header>\n"
                      "<body>Gateway Timeout</body>\n</html>");

// Request headers that belong to the connection with the browser, not to the
// request: the network layer writes its own towards the backend.
bool isHopByHop(const QString& key)
{
    static const QStringList names = {QStringLiteral("connection"),
                                      QStringLiteral("keep-alive"),
                                      QStringLiteral("proxy-connection"),
                                      QStringLiteral("te"),
                                      QStringLiteral("transfer-encoding"),
                                      QStringLiteral("upgrade"),
                                      QStringLiteral("content-length"),
                                      QStringLiteral("expect"),
                                      QStringLiteral("host")};
    return names.contains(key);
}

QString loggableUrl(const QUrl& url)
{
    return LogScrub::text(url.toString());
}

} // namespace

ProxyHandler::ProxyHandler(ThreadDb* systemDb, QObject* parent)
    : ConnectedHandler(true, parent), m_systemDb(systemDb), m_backend(new BackendClient(this))
{
    const Settings& settings = Settings::instance();
    setExcludedHeaders(settings.proxyServer()->excludedHeaders());
    m_sslConfiguration = settings.appServer()->sslConfiguration();
    m_baseUrl = settings.appServer()->baseUrl();
}

void ProxyHandler::setExcludedHeaders(const QStringList& names)
{
    m_excludedHeaders.clear();
    for (const QString& name : names)
        m_excludedHeaders.append(name.trimmed().toLower());
}

void ProxyHandler::fillGatewayTimeout(HttpResponse* response)
{
    response->setStatusCode(502);
    response->setHeader(QStringLiteral("Content-Type"), QStringLiteral("text/html;charset=utf-8"));
    response->setBody(GatewayTimeoutPage);
}

bool ProxyHandler::canHandle(HttpRequest*)
{
    return true;
}

void ProxyHandler::handle(HttpRequest* request, HttpResponse* response)
{
    QElapsedTimer elapsed;
    elapsed.start();

    const QByteArray verb = request->methodText().toUtf8();
    if (!BackendRequest::isToken(verb)) {
        // Such a method could not be written to the backend without changing the request.
        tWarning() << "Некорректный метод HTTP запроса: " << request->methodText().left(32);
        response->setStatusCode(400);
        response->setBody(QByteArrayLiteral("Bad Request"));
        return;
    }

    // Held until the answer is copied: the backend may keep this request waiting.
    const InFlightLimit::Slot slot(m_inFlightLimit);
    if (!slot.isTaken()) {
        tWarning() << "Превышено максимальное количество запросов к серверу: " << m_inFlightLimit->limit() << " "
                   << request->path().left(200);
        response->setStatusCode(429);
        response->setBody(QByteArrayLiteral("Too Many Requests"));
        return;
    }

    const BackendRequest outgoing = outgoingRequest(request, verb);
    tDebug() << "Отправляю новый proxy-запрос " << loggableUrl(outgoing.url);

    const QPointer<ProxyHandler> self(this);
    const std::unique_ptr<BackendExchange> exchange(m_backend->start(outgoing));
    tDebug() << "Ожидаю ответ...";
    const TimedWait::Result waited = exchange->wait(m_timeoutMs);
    // Other requests ran meanwhile; the server (and this handler, the connection
    // and the response with it) may be gone.
    if (!self)
        return;

    if (waited == TimedWait::TimedOut) {
        tWarning() << "Ошибка получения ответа от сервера: timeout";
        // Queued: the monitor's check waits in an event loop of its own and must not delay this reply.
        QMetaObject::invokeMethod(this, &ProxyHandler::timeout, Qt::QueuedConnection);
        fillGatewayTimeout(response);
    } else if (!exchange->isFinished()) {
        // The event loop is ending (the application quits): the answer will not come.
        exchange->abort();
        fillGatewayTimeout(response);
    } else {
        copyReply(request, *exchange, response);
    }

    logExchange(request, *exchange, response, elapsed.elapsed());
}

BackendRequest ProxyHandler::outgoingRequest(const HttpRequest* request, const QByteArray& verb) const
{
    BackendRequest outgoing;
    outgoing.method = verb;
    outgoing.url = m_baseUrl;
    outgoing.url.setPath(request->path(), QUrl::DecodedMode);
    const QString query = request->url().query(QUrl::FullyEncoded);
    if (!query.isEmpty())
        outgoing.url.setQuery(query, QUrl::TolerantMode);
    outgoing.sslConfiguration = m_sslConfiguration;
    outgoing.body = request->body();

    // "Host" is the backend's own, written from the URL with its port when that is not the scheme's default;
    // lines that could not be written as they are never leave (BackendRequest::wireFormat).
    const QMap<QString, QString> headers = request->headers();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (!isHopByHop(it.key().toLower()))
            outgoing.headers.append({it.key().toUtf8(), it.value().toUtf8()});
    }
    // The body goes back to the browser as the backend sent it (and the
    // environment document is read on the way): without an encoding of the
    // browser's own, ask for none.
    if (!request->hasHeader(QStringLiteral("Accept-Encoding")))
        outgoing.headers.append({QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity")});
    return outgoing;
}

void ProxyHandler::copyReply(const HttpRequest* request, const BackendExchange& reply, HttpResponse* response) const
{
    const int status = reply.status();
    if (reply.error() != QNetworkReply::NoError) {
        tInfo() << QStringLiteral("Ответ получен. Error code: %1, http status: %2")
                       .arg(static_cast<int>(reply.error()))
                       .arg(status);
    }
    const QByteArray& body = reply.body();
    tDebug() << LogScrub::body(body);

    if (status == 0) {
        // No HTTP answer at all (refused, reset, not HTTP): a status line "0" would
        // only break the browser; the reloading page lets it try again.
        tWarning() << "Сервер не прислал HTTP ответ: " << reply.errorString();
        fillGatewayTimeout(response);
        return;
    }

    const bool head = request->method() == HttpRequest::HTTP_HEAD;
    ReplyHeaders::copy(reply.rawHeaderPairs(), m_excludedHeaders, response,
                       head ? ReplyHeaders::ContentLength::Keep : ReplyHeaders::ContentLength::Drop);
    const QByteArray location = reply.rawHeader(QByteArrayLiteral("Location"));
    if (!location.isEmpty())
        rewriteLocation(request, reply.url(), location, response);

    response->setStatusCode(status);
    response->setBody(body);
    if (EnvDocument::isEnvPath(request->path()))
        EnvDocument::inspect(body, EnvDocument::Source::Backend);
}

void ProxyHandler::rewriteLocation(const HttpRequest* request, const QUrl& requestUrl, const QByteArray& location,
                                   HttpResponse* response)
{
    // Relative targets are taken relative to the backend page that sent them.
    QUrl target = requestUrl.resolved(QUrl::fromEncoded(location.trimmed()));
    target.setUserInfo(QString());
    const QUrl local = request->url();
    if (local.host().isEmpty()) {
        // A request without "Host": a target without scheme and host stays on whatever origin the browser used.
        target.setScheme(QString());
        target.setHost(QString());
        target.setPort(-1);
    } else {
        target.setScheme(local.scheme());
        target.setHost(local.host());
        target.setPort(local.port());
    }
    if (target.path().isEmpty() || target.path() == QLatin1String("/"))
        target.setPath(QStringLiteral("/registration"));
    response->setHeader(QStringLiteral("Location"), QString::fromUtf8(target.toEncoded()));
}

void ProxyHandler::logExchange(const HttpRequest* request, const BackendExchange& reply, const HttpResponse* response,
                               qint64 elapsedMs)
{
    QStringList replyHeaders;
    for (const auto& pair : reply.rawHeaderPairs()) {
        const QString name = QString::fromUtf8(pair.first);
        replyHeaders.append(name + QStringLiteral(": ") + LogScrub::headerValue(name, QString::fromUtf8(pair.second)));
    }
    tDebug() << "Server response: " << loggableUrl(reply.url()) << ";\r\n"
             << "Status: " << reply.status() << ";\r\n"
             << "Headers: " << replyHeaders.join(QStringLiteral(", "));

    QString answer = QStringLiteral("Response for ") + request->methodText() + QStringLiteral(" - ") +
                     loggableUrl(request->url()) + QStringLiteral("\r\nStatus: ") +
                     QString::number(response->statusCode()) + QStringLiteral("\r\nTime (ms): ") +
                     QString::number(elapsedMs) + QStringLiteral("\r\nHeaders:\r\n");
    const QMap<QString, QString> headers = response->headers();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        const QStringList values = response->headerValuesNamed(it.key());
        for (const QString& value : values)
            answer += it.key() + QStringLiteral(": ") + LogScrub::headerValue(it.key(), value) + QStringLiteral("\r\n");
    }
    answer += QStringLiteral("Body: ") + LogScrub::body(response->body());
    tDebug() << answer;
}
