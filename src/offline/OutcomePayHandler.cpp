/*
 * Records the payment of a sale. canHandle takes POSTs on the anchored outcomepay path. handle
 * checks the path number, requires an app.outcome object in the JSON body, updates the `outcomes`
 * row that has the paid document's uid, and then queues the whole body as an OUTCOME_PAY event
 * under the path's sale number. The row is updated before the event is queued. Only a queued event
 * earns 200 with an empty object. A uid that matches no row changes nothing and still goes on to
 * the queue.
 */
#include "OutcomePayHandler.h"

#include "Event.h"
#include "EventQueue.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "OfflineReply.h"
#include "OutcomeStore.h"
#include "ThreadDb.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {
// The pattern is built once, on first use, and canHandle and handle share it.
const QRegularExpression& payPattern()
{
    static const QRegularExpression pattern =
        OfflineReply::pathPattern(QStringLiteral("/id([0-9]+)/store/outcomepay([0-9]+).php"));
    return pattern;
}
} // namespace

OutcomePayHandler::OutcomePayHandler(EventQueue* queue, ThreadDb* dbRef, QObject* parent)
    : OfflineHandler(parent), m_queue(queue), m_dbRef(dbRef)
{
}

bool OutcomePayHandler::canHandle(HttpRequest* request)
{
    if (request->method() != HttpRequest::HTTP_POST || !OfflineReply::pathMatches(payPattern(), request))
        return false;
    tDebug() << "HTTP запрос передан обработчику оплаты заказа";
    return true;
}

void OutcomePayHandler::handle(HttpRequest* request, HttpResponse* response)
{
    const QString operation = QString::fromLatin1(Operation);
    const QRegularExpressionMatch match = OfflineReply::matchPath(payPattern(), request);
    qint64 saleNumber = 0;
    // canHandle has already matched the path. A number too long for 64 bits still stops here with
    // "error 1".
    if (!match.hasMatch() || !OfflineReply::toSaleNumber(match.captured(2), &saleNumber)) {
        OfflineReply::setText(response, 500, QByteArrayLiteral("error 1"));
        return;
    }
    const QString clientId = match.captured(1);

    const QJsonDocument body = OfflineReply::parseBody(request);
    // object() and value() of a missing or non-object level give empty values, so this chain runs
    // on any body. The check below rejects any level that is missing or not an object.
    const QJsonValue app = body.object().value(QStringLiteral("app"));
    const QJsonValue paid = app.toObject().value(QStringLiteral("outcome"));
    if (!body.isObject() || !app.isObject() || !paid.isObject()) {
        tWarning() << "JSON-запрос не содержит объект app.outcome";
        OfflineReply::setText(response, 500, QByteArrayLiteral("app.outcome object not found"));
        return;
    }
    const QJsonObject payment = paid.toObject();
    // The body is nested: app.outcome.outcome is the sale document, and app.outcome.goods and
    // app.outcome.payments are its lines.
    const QJsonObject document = payment.value(QStringLiteral("outcome")).toObject();
    const QString uid = OutcomeStore::textOf(document.value(QStringLiteral("uid")));

    QSqlQuery query = m_dbRef->query(operation);
    query.prepare(QStringLiteral("UPDATE outcomes SET outcome_id = :outcome_id, outcome = :outcome, goods = :goods, "
                                 "payments = :payments, pay_summ = :pay_summ, summ = :summ, "
                                 "date = COALESCE(:date, date) WHERE uid = :uid;"));
    query.bindValue(QStringLiteral(":uid"), uid);
    // The stored outcome_id comes from the document's "id". The event below uses the number from
    // the path.
    query.bindValue(QStringLiteral(":outcome_id"), OutcomeStore::numberOf(document.value(QStringLiteral("id"))));
    query.bindValue(QStringLiteral(":pay_summ"), OutcomeStore::textOf(document.value(QStringLiteral("pay_summ"))));
    query.bindValue(QStringLiteral(":summ"), OutcomeStore::textOf(document.value(QStringLiteral("summ"))));
    // A payment without a date keeps the sale's own: the column takes no NULL.
    const QJsonValue date = document.value(QStringLiteral("cr_date"));
    // A null QVariant of String type binds SQL NULL, and COALESCE then keeps the stored date. For
    // example, a body without "cr_date" leaves the sale's date unchanged.
    query.bindValue(QStringLiteral(":date"), date.isUndefined() || date.isNull()
                                                 ? QVariant(QVariant::String)
                                                 : QVariant(OutcomeStore::textOf(date)));
    query.bindValue(QStringLiteral(":outcome"), OfflineReply::jsonText(document));
    // toArray() of a missing key gives an empty array, so the column gets an empty JSON array
    // instead of NULL.
    query.bindValue(QStringLiteral(":goods"), OfflineReply::jsonText(payment.value(QStringLiteral("goods")).toArray()));
    query.bindValue(QStringLiteral(":payments"),
                    OfflineReply::jsonText(payment.value(QStringLiteral("payments")).toArray()));
    if (!m_dbRef->exec(query, operation)) {
        tCritical() << "Outcome " << uid << " DB update (outcome_pay) error";
        tDebug() << query.lastError().text();
        return;
    }
    // The statement is released before the queue runs its own work.
    query.finish();

    // The event carries the request document exactly as received, together with the session cookie
    // and the client number from the path.
    const Event event(QString(), QString::number(saleNumber), OfflineReply::session(request), clientId,
                      Event::OUTCOME_PAY, body);
    // A queue that has been destroyed since construction leaves the QPointer null, and that is
    // answered as a queue failure.
    if (!m_queue || !m_queue->addOne(event)) {
        tWarning() << "Не удалось поместить оплату в очередь";
        OfflineReply::setText(response, 500, QByteArrayLiteral("Error adding outcomepay to queue"));
        return;
    }
    OfflineReply::setJson(response, 200, QJsonObject());
}
