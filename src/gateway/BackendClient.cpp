#include "BackendClient.h"

#include "Log.h"
#include "Settings.h"

#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QPointer>

namespace {
const QByteArray SessionCookieName = QByteArrayLiteral("session");
const QByteArray CookieHeader = QByteArrayLiteral("Cookie");
const QByteArray ContentTypeHeader = QByteArrayLiteral("Content-Type");
// Used when "proxy_timeout" holds no usable limit: a wait must always end.
constexpr int FallbackTimeoutMs = 30000;
} // namespace

QByteArray BackendReply::rawHeader(const QByteArray& name) const
{
    for (const QNetworkReply::RawHeaderPair& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}

BackendClient::BackendClient(QObject* parent) : QObject(parent), m_network(new QNetworkAccessManager(this)) {}

QUrl BackendClient::baseUrl() const
{
    return Settings::instance().appServer()->baseUrl();
}

QSslConfiguration BackendClient::sslConfiguration() const
{
    return Settings::instance().appServer()->sslConfiguration();
}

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

int BackendClient::defaultTimeout()
{
    const int configured = Settings::instance().proxyServer()->proxyTimeout();
    return configured > 0 ? configured : FallbackTimeoutMs;
}

BackendReply BackendClient::get(const QString& pathAndQuery, const QString& session, int timeoutMs)
{
    return send(request(url(pathAndQuery), session), QByteArrayLiteral("GET"), QByteArray(), timeoutMs);
}

BackendReply BackendClient::post(const QString& pathAndQuery, const QByteArray& body, const QByteArray& contentType,
                                 const QString& session, int timeoutMs)
{
    QNetworkRequest prepared = request(url(pathAndQuery), session);
    if (!contentType.isEmpty())
        prepared.setRawHeader(ContentTypeHeader, contentType);
    return send(prepared, QByteArrayLiteral("POST"), body, timeoutMs);
}

BackendReply BackendClient::send(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body,
                                 int timeoutMs)
{
    QNetworkReply* started = nullptr;
    if (verb == "GET" && body.isEmpty())
        started = m_network->get(request);
    else if (verb == "HEAD")
        started = m_network->head(request);
    else if (verb == "POST")
        started = m_network->post(request, body);
    else if (verb == "PUT")
        started = m_network->put(request, body);
    else
        started = m_network->sendCustomRequest(request, verb, body);

    // The reply dies with the manager; guard against that happening inside the wait.
    const QPointer<QNetworkReply> reply = started;
    const TimedWait::Result waited = waitForReply(reply, timeoutMs);
    if (!reply) {
        BackendReply lost;
        lost.error = QNetworkReply::OperationCanceledError;
        lost.errorString = QStringLiteral("Запрос отменён");
        return lost;
    }
    BackendReply result = collect(reply, waited);
    reply->deleteLater();
    return result;
}

QByteArray BackendClient::sessionCookie(const QString& session)
{
    return SessionCookieName + '=' + session.toUtf8();
}

QString BackendClient::errorName(QNetworkReply::NetworkError error)
{
    const char* key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return key ? QString::fromLatin1(key) : QString::number(int(error));
}

QString BackendClient::parseSession(const QString& setCookie)
{
    // Several "Set-Cookie" headers reach us joined by line feeds; each of them is
    // split like a single one, so a cookie set before the session cannot hide it.
    QString session;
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

TimedWait::Result BackendClient::waitForReply(QNetworkReply* reply, int timeoutMs)
{
    if (!reply || reply->isFinished())
        return TimedWait::Finished;
    const int limit = timeoutMs > 0 ? timeoutMs : defaultTimeout();
    const QPointer<QNetworkReply> guard = reply;
    const TimedWait::Result result = TimedWait::forSignal(reply, &QNetworkReply::finished, limit);
    if (!guard)
        return TimedWait::Finished;
    if (result == TimedWait::TimedOut && !reply->isFinished()) {
        tDebug() << "Запрос к серверу прерван по таймауту " << limit
                 << " мс: " << reply->url().toString(QUrl::RemoveQuery);
        reply->abort();
        return TimedWait::TimedOut;
    }
    return TimedWait::Finished;
}

BackendReply BackendClient::collect(QNetworkReply* reply, TimedWait::Result waited)
{
    BackendReply result;
    if (!reply)
        return result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.headers = reply->rawHeaderPairs();
    if (waited == TimedWait::TimedOut) {
        // Whatever arrived before the limit is incomplete and must not pass for a reply.
        result.timedOut = true;
        result.error = QNetworkReply::TimeoutError;
        result.errorString = QStringLiteral("Превышено время ожидания ответа сервера");
        return result;
    }
    result.error = reply->error();
    if (result.error != QNetworkReply::NoError)
        result.errorString = reply->errorString();
    result.body = reply->readAll();
    return result;
}
