/*
 * Serves the edit page of a return made here, for any method on the anchored returnineditoff path.
 * handle requires a JSON object body and looks the return up in `refunds` by number and client. It
 * fills the reply with the stored document, the stored goods and the currency name, then queues
 * the request body as a RETURN event. The reply is sent only after the event is queued. A failed
 * query or a missing row answers 500 "error".
 */
#include "ReturnineditHandler.h"

#include "Event.h"
#include "EventQueue.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "OfflineReply.h"
#include "OutcomeStore.h"
#include "Settings.h"
#include "ThreadDb.h"
#include "UidGenerator.h"

#include <QSqlQuery>

namespace {
const QRegularExpression& editPattern()
{
    static const QRegularExpression pattern =
        OfflineReply::pathPattern(QStringLiteral("/id([0-9]+)/store/returnineditoff_([0-9]+)_off.php"));
    return pattern;
}
} // namespace

ReturnineditHandler::ReturnineditHandler(EventQueue* queue, const DatabaseSet& databases, QObject* parent)
    : OfflineHandler(parent), m_queue(queue), m_databases(databases)
{
}

bool ReturnineditHandler::canHandle(HttpRequest* request)
{
    if (!OfflineReply::pathMatches(editPattern(), request))
        return false;
    tDebug() << "HTTP запрос передан обработчику returnineditoff";
    return true;
}

void ReturnineditHandler::handle(HttpRequest* request, HttpResponse* response)
{
    // These are the fixed parts of the edit page. The stored document, goods and currency name are
    // added once the row is found.
    QJsonObject reply{{QStringLiteral("is_offline"), true},
                      {QStringLiteral("payments"), QJsonArray()},
                      {QStringLiteral("history"), QJsonArray()},
                      {QStringLiteral("ext_module_services"), QJsonObject{{QStringLiteral("enabled"), false}}},
                      {QStringLiteral("partners"), QJsonArray()},
                      {QStringLiteral("poses"), QJsonArray()},
                      {QStringLiteral("stores"), QJsonArray()}};

    const QJsonDocument body = OfflineReply::parseBody(request);
    if (!body.isObject()) {
        OfflineReply::setText(response, 500, QByteArrayLiteral("Invalid json: not object"));
        return;
    }
    // The body's uid is the event's key. A body without one gets a fresh uid, so every event still
    // has a key.
    QString uid = OutcomeStore::textOf(body.object().value(QStringLiteral("uid")));
    if (uid.isEmpty())
        uid = UidGenerator::instance().next();

    // canHandle has matched this pattern, so both groups are present. For
    // "returnineditoff_15_off.php" group 2 is "15".
    const QRegularExpressionMatch match = OfflineReply::matchPath(editPattern(), request);
    const QString clientNumber = match.captured(1);
    const QString operation = QString::fromLatin1(Operation);
    // Returns live in the queue database, where ReturnineditnullHandler inserts them.
    ThreadDb* db = m_databases.dbQueue;
    QSqlQuery select = db->query(operation);
    select.prepare(QStringLiteral("SELECT * FROM refunds WHERE id = :id AND client_id = :client_id;"));
    select.bindValue(QStringLiteral(":id"), match.captured(2));
    select.bindValue(QStringLiteral(":client_id"), clientNumber);
    if (!db->exec(select, operation) || !db->next(select, operation, true)) {
        OfflineReply::setText(response, 500, QByteArrayLiteral("error"));
        return;
    }
    // fromJson() of unreadable text gives a null document, and object() of that is empty. A
    // damaged column therefore yields an empty "outcome" instead of an error.
    reply.insert(QStringLiteral("outcome"),
                 QJsonDocument::fromJson(select.value(QStringLiteral("refund")).toString().toUtf8()).object());
    reply.insert(QStringLiteral("goods"),
                 QJsonDocument::fromJson(select.value(QStringLiteral("goods")).toString().toUtf8()).array());
    reply.insert(QStringLiteral("cur_name"), Settings::instance().pos()->curName());
    // The statement is released before the event is queued.
    select.finish();

    const Event event(QString(), uid, OfflineReply::session(request), clientNumber, Event::RETURN, body);
    if (!m_queue || !m_queue->addOne(event)) {
        tWarning() << "Не удалось поместить возврат в очередь";
        OfflineReply::setText(response, 500, QByteArrayLiteral("equeue error"));
        return;
    }
    OfflineReply::setJson(response, 200, reply);
}
