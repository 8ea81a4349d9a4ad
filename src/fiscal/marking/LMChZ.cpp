#include "LMChZ.h"

#include "ChZSettings.h"
#include "Log.h"
#include "Masking.h"
#include "Settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>

namespace {
const QByteArray JsonType = QByteArrayLiteral("application/json");
} // namespace

const QString LMChZ::Ready = QStringLiteral("ready");

LMChZ::LMChZ(QObject* parent) : QObject(parent)
{
    m_recheck.setInterval(RecheckIntervalMs);
    connect(&m_recheck, &QTimer::timeout, this, &LMChZ::recheck);
}

QUrl LMChZ::baseUrl()
{
    const ChZSettings* settings = Settings::instance().chz();
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(settings->lmHost());
    url.setPort(settings->lmPort());
    return url;
}

QByteArray LMChZ::authorization()
{
    const ChZSettings* settings = Settings::instance().chz();
    return "Basic " + (settings->lmUserName() + QLatin1Char(':') + settings->lmPassword()).toUtf8().toBase64();
}

BackendReply LMChZ::send(const QByteArray& verb, const QString& path, const QByteArray& body,
                         const QString& announcement)
{
    QUrl url = baseUrl();
    url.setPath(path);
    tDebug() << announcement << url.toString();
    QNetworkRequest request(url);
    const QByteArray auth = authorization();
    tDebug() << "Auth data: " << Masking::secret(QString::fromLatin1(auth));
    request.setRawHeader("Authorization", auth);
    request.setRawHeader("Accept", JsonType);
    if (verb == "POST")
        request.setRawHeader("Content-Type", JsonType);
    BackendClient client;
    const BackendReply reply = client.send(request, verb, body, m_timeoutMs);
    tDebug() << "Ответ от ЛМ ЧЗ получен. Error: " << BackendClient::errorName(reply.error)
             << "; status code: " << reply.status;
    return reply;
}

BackendReply LMChZ::outCheck(const QString& cis)
{
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("cis_list"), QJsonArray{QJsonObject{{QStringLiteral("cis"), cis}}}}})
            .toJson(QJsonDocument::Compact);
    const BackendReply reply = send(QByteArrayLiteral("POST"), QStringLiteral("/api/v2/cis/outCheck"), body,
                                    QStringLiteral("Отправляю запрос к ЛМ ЧЗ для проверки КИ: "));
    tDebug() << "Ответ от ЛМ ЧЗ: " << QString::fromUtf8(reply.body);
    return reply;
}

void LMChZ::init()
{
    const QString token = Settings::instance().chz()->xApiKey();
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("token"), token}}).toJson(QJsonDocument::Compact);
    // The token opens the marking operator's account: it never reaches the log whole.
    tDebug() << "Request body: "
             << QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("token"), Masking::secret(token)}})
                                      .toJson(QJsonDocument::Compact));
    const BackendReply reply = send(QByteArrayLiteral("POST"), QStringLiteral("/api/v2/init"), body,
                                    QStringLiteral("Отправляю запрос к ЛМ ЧЗ для инициализации: "));
    tDebug() << "Body: " << QString::fromUtf8(reply.body);
}

QString LMChZ::status()
{
    const BackendReply reply = send(QByteArrayLiteral("GET"), QStringLiteral("/api/v2/status"), QByteArray(),
                                    QStringLiteral("Отправляю запрос к ЛМ ЧЗ для получения статуса: "));
    const QString status = QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("status")).toString();
    tDebug() << "Текущий статус ЛМ ЧЗ: " << status;
    return status;
}

void LMChZ::store(const QString& status)
{
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged(status);
}

void LMChZ::updateStatus()
{
    if (m_checking)
        return;
    m_checking = true;
    store(status());
    if (m_status == Ready) {
        m_recheck.stop();
    } else {
        init();
        m_recheck.start();
    }
    m_checking = false;
}

void LMChZ::recheck()
{
    if (m_checking)
        return;
    m_checking = true;
    store(status());
    if (m_status == Ready)
        m_recheck.stop();
    m_checking = false;
}
