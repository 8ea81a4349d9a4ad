/*
 * Builds the application status reply from the settings, the upload queue and AppStatus, then
 * splices the queue's own text of waiting events into the JSON in place of an empty array. handle
 * sends that document and, when the URL carries the startup item, emits startup afterwards.
 */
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
#include <QJsonDocument>
#include <QUrlQuery>

namespace {
// The member name is both written into the object and searched for in the serialized text, so both
// uses must share this one string.
const QString ListMember = QStringLiteral("not_uploaded_events_list");
} // namespace

StatusHandler::StatusHandler(EventQueue* queue, ThreadDb* systemDb, QObject* parent)
    : OfflineHandler(parent), m_queue(queue)
{
    Q_UNUSED(systemDb)
}

bool StatusHandler::canHandle(HttpRequest* request)
{
    // An exact path comparison; the method is not checked.
    if (request->path() != QLatin1String(Path))
        return false;
    tDebug() << "HTTP запрос передан обработчику статуса приложения";
    return true;
}

QByteArray StatusHandler::statusDocument() const
{
    const Settings& settings = Settings::instance();
    int waiting = 0;
    QString currentError;
    // Without a queue the count stays 0, the error stays empty and the list stays the empty array.
    if (m_queue) {
        waiting = m_queue->count();
        currentError = m_queue->currentError();
    }
    const AppStatus& app = AppStatus::instance();
    const QJsonObject members{
        {QStringLiteral("is_offline"), !isOnline()},
        {QStringLiteral("app_version"), QCoreApplication::applicationVersion()},
        {QStringLiteral("login"), settings.pos()->lastUser()},
        {QStringLiteral("owner_id"), settings.tallyra()->clientId()},
        {QStringLiteral("pos_id"), settings.tallyra()->posId()},
        {QStringLiteral("not_uploaded_events"), waiting},
        {QStringLiteral("current_upload_error"), currentError},
        {ListMember, QJsonArray()},
        {QStringLiteral("references_update_status_code"), static_cast<int>(app.referencesUpdateResultCode())},
        {QStringLiteral("references_update_status_description"), app.referencesUpdateResultDescription()},
    };
    const QByteArray document = QJsonDocument(members).toJson(QJsonDocument::Indented);
    if (!m_queue)
        return document;
    // The queue keeps the list as text: it takes the place of the empty array written
    // above, the only array of the document (every other member is a scalar). The
    // answer is written in one piece: the list is copied once, straight into it.
    const QByteArray key = '"' + ListMember.toUtf8() + "\": ";
    // The search includes the quotes and ": ", so "not_uploaded_events" can't be taken for the
    // list's key.
    const int at = document.indexOf(key);
    const int open = at < 0 ? -1 : at + key.size();
    // The array is empty here, so the first ']' after its '[' closes it.
    const int close = open < 0 ? -1 : document.indexOf(']', open);
    if (close < 0 || document.at(open) != '[') {
        tWarning() << "Статус: не найден список ожидающих событий в документе";
        return document;
    }
    // Counts the bytes after the ']': with a 500-byte document and ']' at 420, tail is 79.
    const int tail = document.size() - close - 1;
    QByteArray answer = document.left(open);
    // When the queue can't write the list, the plain document with its empty array is sent
    // instead.
    if (!m_queue->appendWaitingList(&answer, tail))
        return document;
    answer.append(document.constData() + close + 1, tail);
    return answer;
}

void StatusHandler::handle(HttpRequest* request, HttpResponse* response)
{
    OfflineReply::setJsonText(response, 200, statusDocument());
    if (QUrlQuery(request->url()).hasQueryItem(QStringLiteral("startup")))
        emit startup();
}
