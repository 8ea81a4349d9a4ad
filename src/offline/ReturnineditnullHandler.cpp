/*
 * Creates a return from POSTs on returnineditnull.php. The body must be a JSON object with an
 * "outcome" object and a "goods" array. handle takes the return number from the document's
 * "doc_num" or from the return counter, and stamps the document with today's date, "OFF-В<n>" and
 * the number. It inserts the result into `refunds` in the queue database, queues the original body
 * as a RETURN_NULL event, and answers with "off_<n>_off". Each failing step answers 500 with its
 * own "error" text.
 */
#include "ReturnineditnullHandler.h"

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

#include <QSqlQuery>

namespace {
const QRegularExpression& createPattern()
{
    static const QRegularExpression pattern =
        OfflineReply::pathPattern(QStringLiteral("/id([0-9]+)/store/returnineditnull.php"));
    return pattern;
}
} // namespace

ReturnineditnullHandler::ReturnineditnullHandler(EventQueue* queue, const DatabaseSet& databases, QObject* parent)
    : OfflineHandler(parent), m_queue(queue), m_databases(databases)
{
}

bool ReturnineditnullHandler::canHandle(HttpRequest* request)
{
    if (request->method() != HttpRequest::HTTP_POST || !OfflineReply::pathMatches(createPattern(), request))
        return false;
    tDebug() << "HTTP запрос передан обработчику создания возврата";
    return true;
}

QString ReturnineditnullHandler::documentNumber(qint64 returnNumber)
{
    // For example, return number 42 gives "OFF-В42".
    return QStringLiteral("OFF-\u0412") + QString::number(returnNumber);
}

void ReturnineditnullHandler::handle(HttpRequest* request, HttpResponse* response)
{
    // canHandle has matched the same pattern, so group 1 holds the client digits.
    const QString clientNumber = OfflineReply::matchPath(createPattern(), request).captured(1);
    const QJsonDocument document = OfflineReply::parseBody(request);
    if (!document.isObject()) {
        OfflineReply::setText(response, 500, QByteArrayLiteral("error 2"));
        return;
    }
    const QJsonObject body = document.object();
    const QJsonValue outcome = body.value(QStringLiteral("outcome"));
    const QJsonValue goods = body.value(QStringLiteral("goods"));
    if (!outcome.isObject() || !goods.isArray()) {
        OfflineReply::setText(response, 500, QByteArrayLiteral("error 3"));
        return;
    }

    QJsonObject refund = outcome.toObject();
    // A number sent back by the front-end (an offline document number among them) that is no number gives 0.
    const QString docNum = OutcomeStore::textOf(refund.value(QStringLiteral("doc_num")));
    // Example: a "doc_num" of "17" reuses 17, "off_17_off" gives 0, and an empty value draws the
    // next number from the counter in the system database.
    qint64 number = docNum.isEmpty() ? GenerateReferencesId::generateReturnId(m_databases.dbSys) : docNum.toLongLong();
    if (docNum.isEmpty() && number <= 0) {
        // The counter answers 0 only when it failed; every such return would share that number.
        tWarning() << "Не удалось получить номер возврата";
        OfflineReply::setText(response, 500, QByteArrayLiteral("error 4"));
        return;
    }
    QString uid = OutcomeStore::textOf(body.value(QStringLiteral("uid")));
    if (uid.isEmpty())
        uid = UidGenerator::instance().next();

    // These three fields are overwritten, so the stored document always carries the number under
    // which it is filed.
    refund.insert(QStringLiteral("doc_date"), OfflineReply::documentDate());
    refund.insert(QStringLiteral("doc_num"), documentNumber(number));
    refund.insert(QStringLiteral("id"), number);

    const QString operation = QString::fromLatin1(Operation);
    const QString session = OfflineReply::session(request);
    QSqlQuery insert = m_databases.dbQueue->query(operation);
    insert.prepare(QStringLiteral("INSERT INTO 'refunds' (session, client_id, id, pos, is_retail, refund, goods, uid) "
                                  "VALUES (:session, :client_id, :id, :pos, :is_retail, :refund, :goods, :uid);"));
    insert.bindValue(QStringLiteral(":session"), session);
    insert.bindValue(QStringLiteral(":client_id"), clientNumber);
    insert.bindValue(QStringLiteral(":id"), number);
    insert.bindValue(QStringLiteral(":pos"), OutcomeStore::textOf(body.value(QStringLiteral("pos"))));
    // A missing or non-boolean "is_retail" reads as false and is stored as 0.
    insert.bindValue(QStringLiteral(":is_retail"), body.value(QStringLiteral("is_retail")).toBool() ? 1 : 0);
    insert.bindValue(QStringLiteral(":refund"), OfflineReply::jsonText(refund));
    insert.bindValue(QStringLiteral(":goods"), OfflineReply::jsonText(goods.toArray()));
    insert.bindValue(QStringLiteral(":uid"), uid);
    if (!m_databases.dbQueue->exec(insert, operation)) {
        OfflineReply::setText(response, 500, QByteArrayLiteral("error 4"));
        return;
    }

    // The event gets the request document as sent, not the stamped refund that was stored.
    const Event event(QString(), uid, session, clientNumber, Event::RETURN_NULL, document);
    if (!m_queue || !m_queue->addOne(event)) {
        tWarning() << "Не удалось поместить возврат в очередь";
        OfflineReply::setText(response, 500, QByteArrayLiteral("error 5"));
        return;
    }
    // offlineId() gives "off_<n>_off", which is the form ReturnineditHandler's path pattern reads
    // back.
    OfflineReply::setJson(response, 200,
                          QJsonObject{{QStringLiteral("is_offline"), true},
                                      {QStringLiteral("action"), QStringLiteral("")},
                                      {QStringLiteral("id"), OfflineReply::offlineId(number)}});
}
