/*
 * Takes a POSTed shift close, queues it as a SHIFT_CLOSE event carrying the whole JSON body, and
 * answers with the event uid, the shift number, the close time and a redirect to the start page.
 * canHandle and handle share one path pattern, so handle can read the client number from a path
 * that canHandle already accepted. closeTimeOf turns the sent close time into seconds, or into 0.
 */
#include "ShiftCloseHandler.h"

#include "Event.h"
#include "EventQueue.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "OfflineReply.h"
#include "Settings.h"

#include <QDateTime>

#include <cmath>
#include <limits>

namespace {
const QRegularExpression& closePattern()
{
    static const QRegularExpression pattern =
        OfflineReply::pathPattern(QStringLiteral("/id([0-9]+)/addons/retail_tablet/close.php"));
    return pattern;
}
} // namespace

ShiftCloseHandler::ShiftCloseHandler(EventQueue* queue, ThreadDb* dbQueue, QObject* parent)
    : OfflineHandler(parent), m_queue(queue)
{
    Q_UNUSED(dbQueue)
}

bool ShiftCloseHandler::canHandle(HttpRequest* request)
{
    if (request->method() != HttpRequest::HTTP_POST || !OfflineReply::pathMatches(closePattern(), request))
        return false;
    tDebug() << "HTTP запрос передан обработчику запроса состояния смены";
    return true;
}

// A string is read as a decimal integer and a number is truncated: "1700000000" gives 1700000000
// and 12.9 gives 12, while "12.5", -1 and 1700000000000 all give 0.
quint32 ShiftCloseHandler::closeTimeOf(const QJsonValue& value)
{
    if (value.isString()) {
        bool ok = false;
        const uint number = value.toString().toUInt(&ok, 10);
        return ok ? number : 0;
    }
    if (!value.isDouble())
        return 0;
    const double number = std::trunc(value.toDouble());
    // The negated comparison also turns NaN into 0.
    if (!(number >= 0) || number > static_cast<double>(std::numeric_limits<quint32>::max()))
        return 0;
    return static_cast<quint32>(number);
}

void ShiftCloseHandler::handle(HttpRequest* request, HttpResponse* response)
{
    const QString clientNumber = OfflineReply::matchPath(closePattern(), request).captured(1);
    const QJsonDocument body = OfflineReply::parseBody(request);
    if (!body.isObject()) {
        tWarning() << "JSON-запрос не содержит объекта";
        OfflineReply::setText(response, 400, QByteArrayLiteral("Valid json object not found"));
        return;
    }
    const QJsonObject close = body.object();
    // A missing or non-numeric "sid" or "id" reads as 0, so the shift uid is then "0".
    const int shiftId = close.value(QStringLiteral("sid")).toInt();
    const int posId = close.value(QStringLiteral("id")).toInt();
    const QString shiftUid = QString::number(shiftId);
    // Seconds since the epoch fit 32 bits; milliseconds do not and are replaced by the current time.
    const quint32 sentCloseTime = closeTimeOf(close.value(QStringLiteral("close_time")));
    const qint64 closeTime = sentCloseTime != 0 ? sentCloseTime : QDateTime::currentMSecsSinceEpoch();

    const Event event(QString(), shiftUid, OfflineReply::session(request), clientNumber, Event::SHIFT_CLOSE, body);
    // When the queue is gone or refuses the event, the reply is 500 and nothing is stored.
    if (!m_queue || !m_queue->addOne(event)) {
        const QString text = QStringLiteral("Не удалось поместить событие закрытия смены в очередь");
        tWarning() << text;
        OfflineReply::setText(response, 500, text);
        return;
    }
    // The close time goes back as text: the sent seconds, or the current milliseconds when none
    // came.
    OfflineReply::setJson(
        response, 200,
        QJsonObject{{QStringLiteral("uid"), event.eventUid()},
                    {QStringLiteral("shift_uid"), shiftUid},
                    {QStringLiteral("close_time"), QString::number(closeTime)},
                    {QStringLiteral("action"), QStringLiteral("redirect")},
                    {QStringLiteral("url"), Settings::instance().appServer()->startPageUrl(QString::number(posId))}});
}
