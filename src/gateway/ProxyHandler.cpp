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
    forward(request, response->defer());
}

void ProxyHandler::forward(HttpRequest* request, const HttpResponder& responder, Done done)
{
    QElapsedTimer elapsed;
    elapsed.start();

    auto answer = [responder = HttpResponder(responder), done](HttpResponse* response) mutable {
        if (done)
            done(response);
        responder.complete();
    };

    HttpResponse* response = responder.response();
    const QByteArray verb = request->methodText().toUtf8();
    if (!BackendRequest::isToken(verb)) {
        // Such a method could not be written to the backend without changing the request.
        tWarning() << "Некорректный метод HTTP запроса: " << request->methodText().left(32);
        if (response) {
            response->setStatusCode(400);
            response->setBody(QByteArrayLiteral("Bad Request"));
        }
        answer(response);
        return;
    }

    // Held until the answer is in: the backend may keep this request waiting.
    auto slot = std::make_shared<InFlightLimit::Slot>(m_inFlightLimit);
    if (!slot->isTaken()) {
        tWarning() << "Превышено максимальное количество запросов к серверу: " << m_inFlightLimit->limit() << " "
                   << request->path().left(200);
        if (response) {
            response->setStatusCode(429);
            response->setBody(QByteArrayLiteral("Too Many Requests"));
        }
        answer(response);
        return;
    }

    const Incoming incoming{request->methodText(), request->method() == HttpRequest::HTTP_HEAD, request->url(),
                            request->path()};
    const BackendRequest outgoing = outgoingRequest(request, verb);
    tDebug() << "Отправляю новый proxy-запрос " << loggableUrl(outgoing.url);

    BackendExchange* exchange = m_backend->start(outgoing);
    // Goes with the handler when the server (and the handler) go first.
    exchange->setParent(this);
    tDebug() << "Ожидаю ответ...";
    exchange->onFinished(m_timeoutMs, this,
                         [this, exchange, incoming, responder, answer, elapsed, slot](bool timedOut) mutable {
                             exchange->deleteLater();
                             HttpResponse* response = responder.response();
                             // The client went away meanwhile: what the answer carries (a login's session) is still
                             // taken.
                             HttpResponse standIn;
                             if (!response) {
                                 tDebug() << "Клиент не дождался ответа: " << loggableUrl(incoming.url);
                                 response = &standIn;
                             }
                             finish(incoming, *exchange, timedOut, response, elapsed.elapsed());
                             slot.reset();
                             answer(response);
                         });
}

void ProxyHandler::finish(const Incoming& incoming, const BackendExchange& reply, bool timedOut, HttpResponse* response,
                          qint64 elapsedMs)
{
    if (timedOut) {
        tWarning() << "Ошибка получения ответа от сервера: timeout";
        // Queued: whoever listens (the connectivity monitor) runs after this reply has gone.
        QMetaObject::invokeMethod(this, &ProxyHandler::timeout, Qt::QueuedConnection);
        fillGatewayTimeout(response);
    } else {
        copyReply(incoming, reply, response);
    }
    logExchange(incoming, reply, response, elapsedMs);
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

void ProxyHandler::copyReply(const Incoming& incoming, const BackendExchange& reply, HttpResponse* response) const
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

    ReplyHeaders::copy(reply.rawHeaderPairs(), m_excludedHeaders, response,
                       incoming.head ? ReplyHeaders::ContentLength::Keep : ReplyHeaders::ContentLength::Drop);
    const QByteArray location = reply.rawHeader(QByteArrayLiteral("Location"));
    if (!location.isEmpty())
        rewriteLocation(incoming, reply.url(), location, response);

    response->setStatusCode(status);
    response->setBody(body);
    if (EnvDocument::isEnvPath(incoming.path))
        EnvDocument::inspect(body, EnvDocument::Source::Backend);
}

void ProxyHandler::rewriteLocation(const Incoming& incoming, const QUrl& requestUrl, const QByteArray& location,
                                   HttpResponse* response)
{
    // Relative targets are taken relative to the backend page that sent them.
    QUrl target = requestUrl.resolved(QUrl::fromEncoded(location.trimmed()));
    target.setUserInfo(QString());
    const QUrl& local = incoming.url;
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

void ProxyHandler::logExchange(const Incoming& incoming, const BackendExchange& reply, const HttpResponse* response,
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

    QString answer = QStringLiteral("Response for ") + incoming.methodText + QStringLiteral(" - ") +
                     loggableUrl(incoming.url) + QStringLiteral("\r\nStatus: ") +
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
