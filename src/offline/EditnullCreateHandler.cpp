/*
 * Records a new cash expense posted to the editnull path. The body must be a JSON object with a
 * "finop" object. The handler keeps or makes a uid, draws the next expense number, writes the
 * finop document into `cost` through the database queue, and then queues the whole body as a COST
 * event. Each failing step answers 500 with its own text ("error 2", "error 3", "error 4") and
 * stops, so no later step runs after an earlier one failed.
 */
#include "EditnullCreateHandler.h"

#include "EditnullHandler.h"
#include "Event.h"
#include "EventQueue.h"
#include "GenerateReferencesId.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "OfflineReply.h"
#include "OutcomeStore.h"
#include "ThreadDb.h"
#include "UidGenerator.h"

#include <QSqlError>
#include <QSqlQuery>

EditnullCreateHandler::EditnullCreateHandler(EventQueue* queue, ThreadDb* dbQueue, QObject* parent)
    : OfflineHandler(parent), m_queue(queue), m_dbQueue(dbQueue)
{
}

bool EditnullCreateHandler::canHandle(HttpRequest* request)
{
    // Only POST is taken here: a GET to the same path belongs to EditnullHandler, whose pattern
    // both handlers share so they always match the same paths.
    if (request->method() != HttpRequest::HTTP_POST ||
        !OfflineReply::pathMatches(EditnullHandler::pathPattern(), request))
        return false;
    tDebug() << "HTTP запрос передан обработчику создания денежного расхода";
    return true;
}

void EditnullCreateHandler::handle(HttpRequest* request, HttpResponse* response)
{
    // Group 1 of the shared pattern is the client number, e.g. "/id42/fin/editnull.php" gives
    // "42".
    const QString clientNumber = OfflineReply::matchPath(EditnullHandler::pathPattern(), request).captured(1);
    const QJsonDocument body = OfflineReply::parseBody(request);
    const QJsonValue finop = body.object().value(QStringLiteral("finop"));
    // For a body that is not an object, object() is empty, so finop is undefined too and the same
    // 500 follows either way.
    if (!body.isObject() || !finop.isObject()) {
        OfflineReply::setText(response, 500, QByteArrayLiteral("error 2"));
        return;
    }
    // A uid sent by the client is kept so the stored row and the queued event share it; only an
    // empty one is replaced by a generated uid.
    QString uid = OutcomeStore::textOf(body.object().value(QStringLiteral("uid")));
    if (uid.isEmpty())
        uid = UidGenerator::instance().next();

    // Taken before the statement runs: a failed save still uses up its number.
    const int number = GenerateReferencesId::generateCostId();
    const QString operation = QString::fromLatin1(Operation);
    const QString session = OfflineReply::session(request);
    QSqlQuery insert = m_dbQueue->query(operation);
    insert.prepare(QStringLiteral("INSERT OR REPLACE INTO 'cost' (session, client_id, cost_id, cost, uid) "
                                  "VALUES (:session, :client_id, :cost_id, :cost, :uid);"));
    insert.bindValue(QStringLiteral(":session"), session);
    insert.bindValue(QStringLiteral(":client_id"), clientNumber);
    insert.bindValue(QStringLiteral(":cost_id"), number);
    // Only the finop object is stored in the row; the event below carries the whole body.
    insert.bindValue(QStringLiteral(":cost"), OfflineReply::jsonText(finop.toObject()));
    insert.bindValue(QStringLiteral(":uid"), uid);
    // The counter answers 0 only when it failed: saved under 0, the expense would
    // replace the last one that got no number either.
    if (number <= 0 || !m_dbQueue->exec(insert, operation)) {
        tWarning() << "Не удалось сохранить денежный расход";
        // Logs which cause applies: the missing number, otherwise the driver's error text.
        tDebug() << (number <= 0 ? QStringLiteral("не удалось получить номер расхода") : insert.lastError().text());
        OfflineReply::setText(response, 500, QByteArrayLiteral("error 3"));
        return;
    }

    // The event is queued only after the row is saved, so a queue failure leaves the row in `cost`
    // while the client still gets 500.
    const Event event(QString(), uid, session, clientNumber, Event::COST, body);
    // A queue that has been destroyed reads as null through QPointer and counts as a failure.
    if (!m_queue || !m_queue->addOne(event)) {
        tWarning() << "Не удалось поместить денежный расход в очередь";
        OfflineReply::setText(response, 500, QByteArrayLiteral("error 4"));
        return;
    }
    // The reply sets is_offline to true in every case; "id" is the offline id built from the
    // number, while doc_num is the bare number.
    OfflineReply::setJson(response, 200,
                          QJsonObject{{QStringLiteral("action"), QStringLiteral("")},
                                      {QStringLiteral("id"), OfflineReply::offlineId(number)},
                                      {QStringLiteral("is_offline"), true},
                                      {QStringLiteral("doc_num"), number},
                                      {QStringLiteral("doc_date"), OfflineReply::documentDate()}});
}
