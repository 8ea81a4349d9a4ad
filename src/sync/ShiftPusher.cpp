/*
 * Uploads a shift close: push() puts the event's client id into the close path and posts the body
 * from prePush(). That body gets its "sid" from a blocking shift-status request made with the
 * stored session; when the request fails, the answer is not JSON or it has no "id", that id is 0.
 */
#include "ShiftPusher.h"

#include "BackendClient.h"
#include "Event.h"
#include "Log.h"
#include "Settings.h"

#include <QJsonObject>

ShiftPusher::ShiftPusher(ThreadDb* dbQueue, QObject* parent) : BackendPusher(parent), m_dbQueue(dbQueue) {}

bool ShiftPusher::push(const Event& event)
{
    // The "%1" in ClosePath takes the event's client id, so client "5" gives
    // "/id5/addons/retail_tablet/close.php".
    QString path = QString::fromLatin1(ClosePath);
    path.replace(QStringLiteral("%1"), event.clientId());
    return post(event, prePush(event), path, m_dbQueue);
}

qint64 ShiftPusher::currentShiftId() const
{
    TallyraSettings* tallyra = Settings::instance().tallyra();
    const QString session = Settings::instance().pos()->lastActiveSession();
    BackendClient backend;
    const QUrl url = backend.url(QLatin1Char('/') + tallyra->clientId() +
                                 QStringLiteral("/retail/shift_status.php?id=") + tallyra->posId());
    QNetworkRequest request = backend.request(url);
    request.setRawHeader(QByteArrayLiteral("Cookie"), BackendClient::sessionCookie(session));
    const BackendReply reply =
        backend.send(request, QByteArrayLiteral("GET"), QByteArray(), BackendClient::defaultTimeout());
    // A network error or any status other than 200 gives 0 after the critical line, so the close
    // still goes out.
    if (!reply.ok(200)) {
        tCritical() << "Ошибка обновления информации о смене. Error: " << BackendClient::errorName(reply.error)
                    << ", status code: " << reply.status;
        return 0;
    }
    tDebug() << "Получен ответ " << url.toString();
    // A body that is not a JSON object, or has no "id", also gives 0, without a log line.
    return QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("id")).toVariant().toLongLong();
}

QJsonDocument ShiftPusher::prePush(const Event& event) const
{
    // The status request runs on every call, even when the event keeps its own "sid".
    const qint64 shiftId = currentShiftId();
    QJsonObject object = event.json().object();
    const QJsonValue sid = object.value(QStringLiteral("sid"));
    // A "sid" that converts to 0, such as 0, "0" or "abc", counts as missing and is replaced.
    if (sid.isUndefined() || sid.isNull() || sid.toVariant().toLongLong() == 0)
        object.insert(QStringLiteral("sid"), shiftId);
    return QJsonDocument(object);
}
