/*
 * Sends GET or POST requests through one shared network manager and waits, with the event loop
 * running, until the reply finishes. The reply body is then parsed as a JSON object.
 */
#include "SimControl.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

namespace SimControl {

namespace {

QJsonObject answerOf(QNetworkReply* reply, const QString& url, int timeoutMs)
{
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, timeoutMs))
        qWarning("no answer from %s", qPrintable(url));
    // A timed-out or non-JSON body yields an empty object here instead of an error.
    const QJsonObject object = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return object;
}

QNetworkAccessManager& network()
{
    // The manager is created on first use and reused by every call.
    static QNetworkAccessManager manager;
    return manager;
}

} // namespace

QJsonObject getJson(const QString& url, int timeoutMs)
{
    return answerOf(network().get(QNetworkRequest(QUrl(url))), url, timeoutMs);
}

QJsonObject postJson(const QString& url, const QJsonObject& body, int timeoutMs)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    return answerOf(network().post(request, QJsonDocument(body).toJson()), url, timeoutMs);
}

} // namespace SimControl
