/*
 * Helpers for a backend worker's own login. request builds a QNetworkRequest with the given TLS
 * settings, cookie handling switched to manual and, when given, an explicit session cookie; login
 * uses it to POST the credentials as JSON to the login path through BackendClient::send.
 * credentialsRefused and outcome read the returned reply, one for the decision to report an
 * authorisation error and one for the log line.
 */
#include "BackendSession.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace BackendSession {

QNetworkRequest request(const QUrl& url, const QSslConfiguration& configuration, const QString& session)
{
    QNetworkRequest result(url);
    result.setSslConfiguration(configuration);
    // With manual cookie load and save, the network layer neither adds cookies from its jar nor
    // stores the reply's cookies, so only the Cookie header set below is ever sent.
    result.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    result.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    if (!session.isEmpty())
        result.setRawHeader("Cookie", BackendClient::sessionCookie(session));
    return result;
}

BackendReply login(BackendClient& client, const QUrl& baseUrl, const QSslConfiguration& configuration,
                   const QString& login, const QString& password, int timeoutMs)
{
    QUrl url = baseUrl;
    // setPath replaces whatever path the base URL had instead of extending it; scheme, host and
    // port stay as given.
    url.setPath(LoginPath);
    QNetworkRequest prepared = request(url, configuration);
    prepared.setRawHeader("Content-Type", JsonContentType);
    const QJsonObject credentials{{QStringLiteral("login"), login}, {QStringLiteral("password"), password}};
    return client.send(prepared, QByteArrayLiteral("POST"), QJsonDocument(credentials).toJson(QJsonDocument::Indented),
                       timeoutMs);
}

bool credentialsRefused(const BackendReply& reply)
{
    // A 401 counts as refused credentials only when the call did not time out.
    return !reply.timedOut && reply.error == QNetworkReply::AuthenticationRequiredError;
}

QString outcome(const BackendReply& reply)
{
    return BackendClient::errorName(reply.error) + QStringLiteral(", status code: ") + QString::number(reply.status);
}

} // namespace BackendSession
