/*
 * Asks an HTTP server already at the configured address and port whether it is a running Tallyra
 * instance. The status endpoint is queried once, and the reply is sorted into no answer, this
 * system, or some other HTTP server.
 */
#include "StartupProbe.h"

#include "BackendClient.h"
#include "Log.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QUrl>

namespace StartupProbe {

Result probe(const QString& address, int port, int timeoutMs)
{
    const QString host = address == QLatin1String("0.0.0.0") ? QStringLiteral("localhost") : address;
    const QUrl url(QStringLiteral("http://%1:%2/tallyra_common/dktapp/off/status?startup").arg(host).arg(port));
    tDebug() << "Ожидаю ответ от приложения для проверки повторного запуска... " << url.toString();

    BackendClient client;
    const BackendReply answer = client.send(QNetworkRequest(url), QByteArrayLiteral("GET"), QByteArray(), timeoutMs);

    // A timeout, a network error or any status other than 200 all count as nothing listening.
    if (answer.timedOut || answer.error != QNetworkReply::NoError || answer.status != 200)
        return NoAnswer;
    const QJsonDocument document = QJsonDocument::fromJson(answer.body);
    // Only a JSON object with a string "app_version" counts as this application; for example, a
    // 200 reply with an HTML page gives OtherHttpServer.
    if (document.isObject() && document.object().value(QStringLiteral("app_version")).isString())
        return ThisSystem;
    return OtherHttpServer;
}

} // namespace StartupProbe
