#include "StatusHandler.h"

#include "AppStatus.h"
#include "Event.h"
#include "EventQueue.h"
#include "HttpRequest.h"
#include "Log.h"
#include "OfflineReply.h"
#include "Settings.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QUrlQuery>

StatusHandler::StatusHandler(EventQueue* queue, ThreadDb* systemDb, QObject* parent)
    : OfflineHandler(parent), m_queue(queue)
{
    Q_UNUSED(systemDb)
}

bool StatusHandler::canHandle(HttpRequest* request)
{
    if (request->path() != QLatin1String(Path))
        return false;
    tDebug() << "HTTP запрос передан обработчику статуса приложения";
    return true;
}

QJsonObject StatusHandler::status() const
{
    const Settings& settings = Settings::instance();
    int waiting = 0;
    QString currentError;
    QJsonArray events;
    if (m_queue) {
        waiting = m_queue->count();
        currentError = m_queue->currentError();
        const QList<Event> list = m_queue->notUploadedEventList();
        for (const Event& event : list) {
            events.append(QJsonObject{{QStringLiteral("event_type"), event.eventType()},
                                      {QStringLiteral("event_json"), event.json().object()}});
        }
    }
    const AppStatus& app = AppStatus::instance();
    return {
        {QStringLiteral("is_offline"), !isOnline()},
        {QStringLiteral("app_version"), QCoreApplication::applicationVersion()},
        {QStringLiteral("login"), settings.pos()->lastUser()},
        {QStringLiteral("owner_id"), settings.tallyra()->clientId()},
        {QStringLiteral("pos_id"), settings.tallyra()->posId()},
        {QStringLiteral("not_uploaded_events"), waiting},
        {QStringLiteral("current_upload_error"), currentError},
        {QStringLiteral("not_uploaded_events_list"), events},
        {QStringLiteral("references_update_status_code"), static_cast<int>(app.referencesUpdateResultCode())},
        {QStringLiteral("references_update_status_description"), app.referencesUpdateResultDescription()},
    };
}

void StatusHandler::handle(HttpRequest* request, HttpResponse* response)
{
    OfflineReply::setJson(response, 200, status());
    if (QUrlQuery(request->url()).hasQueryItem(QStringLiteral("startup")))
        emit startup();
}
