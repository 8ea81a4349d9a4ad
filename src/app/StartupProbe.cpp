#include "StartupProbe.h"

#include "BackendClient.h"
#include "Log.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QUrl>

namespace StartupProbe {

Result probe(const QString& address, int port, int timeoutMs)
{
    const QString host = address == QLatin1String("0.0.0.0") ? QStringLiteral("localhost") : address;
    const QUrl url(QStringLiteral("http://%1:%2/tallyra_common/dktapp/off/status?startup").arg(host).arg(port));
    tDebug() << "Ожидаю ответ от приложения для проверки повторного запуска... " << url.toString();

    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(url));
    const BackendReply answer = BackendClient::collect(reply, BackendClient::waitForReply(reply, timeoutMs));
    reply->deleteLater();

    if (answer.timedOut || answer.error != QNetworkReply::NoError || answer.status != 200)
        return NoAnswer;
    const QJsonDocument document = QJsonDocument::fromJson(answer.body);
    if (document.isObject() && document.object().value(QStringLiteral("app_version")).isString())
        return ThisSystem;
    return OtherHttpServer;
}

} // namespace StartupProbe
