/*
 * Answers a GET for one stored sale by its number. canHandle accepts only GET on the anchored
 * path. handle reads the number from the path, selects the `outcomes` row with that outcome_id,
 * and returns the stored document, goods and payments marked as offline. A number too long for 64
 * bits gives 500 "error 1". A failed query or a missing row gives 500 with the query's error text.
 */
#include "OrdersGetHandler.h"

#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "OfflineReply.h"
#include "OutcomeStore.h"
#include "ThreadDb.h"

#include <QSqlError>
#include <QSqlQuery>

OrdersGetHandler::OrdersGetHandler(EventQueue* queue, ThreadDb* dbRef, QObject* parent)
    : OfflineHandler(parent), m_dbRef(dbRef)
{
    Q_UNUSED(queue)
}

bool OrdersGetHandler::canHandle(HttpRequest* request)
{
    static const QRegularExpression pattern =
        OfflineReply::pathPattern(QStringLiteral("/id([0-9]+)/webapi/stock/outcomes/([0-9]+)"));
    if (request->method() != HttpRequest::HTTP_GET || !OfflineReply::pathMatches(pattern, request))
        return false;
    tDebug() << "HTTP запрос передан обработчику получения списка продаж за последние 2 месяца";
    return true;
}

void OrdersGetHandler::handle(HttpRequest* request, HttpResponse* response)
{
    // This pattern is not anchored, and the loop keeps the last match. For
    // "/id5/webapi/stock/outcomes/77" the digits are "77". The anchored check in canHandle has
    // already run.
    static const QRegularExpression numberPattern(QStringLiteral("/webapi/stock/outcomes/([0-9]+)"));
    QString digits;
    QRegularExpressionMatchIterator matches = numberPattern.globalMatch(request->path());
    while (matches.hasNext())
        digits = matches.next().captured(1);
    qint64 saleNumber = 0;
    // Twenty digits do not fit a qint64, so they end here instead of reaching SQL.
    if (!OfflineReply::toSaleNumber(digits, &saleNumber)) {
        OfflineReply::setText(response, 500, QByteArrayLiteral("error 1"));
        return;
    }

    const QString operation = QString::fromLatin1(Operation);
    QSqlQuery query = m_dbRef->query(operation);
    query.prepare(QStringLiteral("SELECT * FROM outcomes WHERE outcome_id = :outcome_id;"));
    query.bindValue(QStringLiteral(":outcome_id"), saleNumber);
    // first() is false when no row has the number, so an unknown sale also answers 500.
    if (!m_dbRef->exec(query, operation) || !m_dbRef->first(query, operation, true)) {
        OfflineReply::setText(response, 500, query.lastError().text());
        return;
    }
    const OutcomeRow row = OutcomeRow::fromQuery(query);
    OfflineReply::setJson(response, 200,
                          QJsonObject{{QStringLiteral("is_offline"), true},
                                      {QStringLiteral("outcome"), row.outcome},
                                      {QStringLiteral("goods"), row.goods},
                                      {QStringLiteral("payments"), row.payments}});
}
