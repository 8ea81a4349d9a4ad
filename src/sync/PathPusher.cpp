/*
 * Uploads back-office documents from the event queue to backend paths chosen by event type.
 * installDocumentPushers() registers one PathPusher per entry of PushPaths and a ShiftPusher for
 * shift closing. Each PathPusher fills its path pattern from the event and hands the event's own
 * JSON to post(), which sends it and records the reply as the event's error.
 */
#include "PathPusher.h"

#include "BackendClient.h"
#include "Event.h"
#include "EventQueue.h"
#include "Log.h"
#include "Settings.h"
#include "ShiftPusher.h"

#include <QJsonObject>

namespace {

const QByteArray JsonContentType = QByteArrayLiteral("application/json;charset=UTF-8");

struct PathOfType
{
    int type;
    const char* path;
};

// The two return types share one path. A type that is neither in this table nor set below gets no
// pusher from this function.
const PathOfType PushPaths[] = {
    {Event::SHIFT_OPEN, "/id%1/addons/retail_tablet/open.php"},
    {Event::OUTCOME_PAY, "/id%1/store/outcomepay%2.php"},
    {Event::OUTCOME_COMMENT, "/id%1/store/outcomecomment%2.php"},
    {Event::RETURN_NULL, "/id%1/store/returnineditnull.php"},
    {Event::RETURN, "/id%1/store/returnineditnull.php"},
    {Event::COST, "/id%1/fin/editnull.php"},
    {Event::CLIENT_CREATE, "/id%1/partner/editnull.php"},
};

} // namespace

void BackendPusher::installDocumentPushers(EventQueue* queue, ThreadDb* dbQueue)
{
    for (const PathOfType& entry : PushPaths)
        queue->setPusher(entry.type, new PathPusher(QString::fromLatin1(entry.path), dbQueue));
    queue->setPusher(Event::SHIFT_CLOSE, new ShiftPusher(dbQueue));
}

bool BackendPusher::post(const Event& event, const QJsonDocument& json, const QString& path, ThreadDb* dbQueue)
{
    // The session is read on each post(), so a changed session applies from the next event on.
    const QString session = Settings::instance().pos()->lastActiveSession();

    BackendClient backend;
    const QUrl url = backend.url(path);
    QNetworkRequest request = backend.request(url);
    request.setRawHeader(QByteArrayLiteral("Cookie"), BackendClient::sessionCookie(session));
    request.setRawHeader(QByteArrayLiteral("Content-Type"), JsonContentType);

    // Any "is_app" or "app_mode" member already in the event's JSON is overwritten.
    QJsonObject object = json.object();
    object.insert(QStringLiteral("is_app"), true);
    object.insert(QStringLiteral("app_mode"), QStringLiteral("transaction"));
    const QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Indented);

    tDebug() << "Pushing event: " << event.eventUid() << ", url = " << url.toString()
             << ", json = " << QString::fromUtf8(body);
    const BackendReply reply = backend.send(request, QByteArrayLiteral("POST"), body, BackendClient::defaultTimeout());
    const bool ok = reply.ok(200);

    // The backend's answer is the event's error text; when no answer came at all (backend
    // unreachable, time limit), the transport's error says why the event still waits.
    const QString errorText =
        ok || !reply.body.isEmpty() ? QString::fromUtf8(reply.body) : QStringLiteral("Error: ") + reply.errorString;
    // This is written on success too, so an empty successful reply clears the text of an earlier
    // failure.
    Event::upload_error(dbQueue, event.eventUid(), errorText);
    if (!ok) {
        tWarning() << "Не удалось выгрузить событие " << event.eventUid();
        tWarning() << "Запрос " << QString::fromUtf8(body);
        tWarning() << "Error ("
                   << "Code:" << reply.errorString << ", HTTP:" << reply.status << ")";
        tWarning() << QString::fromUtf8(reply.body);
    }
    return ok;
}

PathPusher::PathPusher(const QString& pathPattern, ThreadDb* dbQueue, QObject* parent)
    : BackendPusher(parent), m_pathPattern(pathPattern), m_dbQueue(dbQueue)
{
}

QString PathPusher::pathFor(const Event& event) const
{
    QString path = m_pathPattern;
    // Example: "/id%1/store/outcomepay%2.php" with client id "42" and object uid "a1" gives
    // "/id42/store/outcomepaya1.php". The second replace leaves patterns without %2 unchanged.
    path.replace(QStringLiteral("%1"), event.clientId());
    path.replace(QStringLiteral("%2"), event.objectUid());
    return path;
}

bool PathPusher::push(const Event& event)
{
    return post(event, event.json(), pathFor(event), m_dbQueue);
}
