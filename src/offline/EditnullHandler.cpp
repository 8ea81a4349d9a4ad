/*
 * Answers the form for a new cash expense. It reads the client's cash operation types from
 * `finoptypes` in the reference database. It returns them next to a blank finop, empty partner and
 * payment-type lists, and the cash desk's currency name. A failed select answers 500 "error" with
 * no form.
 */
#include "EditnullHandler.h"

#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "OfflineReply.h"
#include "Settings.h"
#include "ThreadDb.h"

#include <QSqlQuery>

EditnullHandler::EditnullHandler(const DatabaseSet& databases, QObject* parent)
    : OfflineHandler(parent), m_dbRef(databases.dbRef)
{
}

const QRegularExpression& EditnullHandler::pathPattern()
{
    // Built once, on first use, and shared with EditnullCreateHandler; group 1 is the client
    // number.
    static const QRegularExpression pattern = OfflineReply::pathPattern(QStringLiteral("/id([0-9]+)/fin/editnull.php"));
    return pattern;
}

bool EditnullHandler::canHandle(HttpRequest* request)
{
    // Only GET; the POST to the same path is left to EditnullCreateHandler.
    if (request->method() != HttpRequest::HTTP_GET || !OfflineReply::pathMatches(pathPattern(), request))
        return false;
    tDebug() << "HTTP запрос передан обработчику формы создания денежного расхода";
    return true;
}

void EditnullHandler::handle(HttpRequest* request, HttpResponse* response)
{
    const QString operation = QString::fromLatin1(Operation);
    QSqlQuery query = m_dbRef->query(operation);
    query.prepare(QStringLiteral("SELECT id, name FROM finoptypes WHERE client_id = :client_id;"));
    query.bindValue(QStringLiteral(":client_id"), OfflineReply::matchPath(pathPattern(), request).captured(1));
    if (!m_dbRef->exec(query, operation)) {
        OfflineReply::setText(response, 500, QByteArrayLiteral("error"));
        return;
    }
    QJsonArray types;
    while (m_dbRef->next(query, operation, true)) {
        // Each type becomes {id, name} with the id as a 64-bit integer, in whatever order the
        // database returns them, since the select has no ORDER BY.
        types.append(QJsonObject{{QStringLiteral("id"), query.value(0).toLongLong()},
                                 {QStringLiteral("name"), query.value(1).toString()}});
    }
    // Every finop field starts null: the number and date of an expense are given only when it is
    // saved by EditnullCreateHandler.
    const QJsonObject finop{{QStringLiteral("payment_type_id"), QJsonValue::Null},
                            {QStringLiteral("doc_num"), QJsonValue::Null},
                            {QStringLiteral("doc_date"), QJsonValue::Null},
                            {QStringLiteral("type_id"), QJsonValue::Null}};
    OfflineReply::setJson(response, 200,
                          QJsonObject{{QStringLiteral("partners"), QJsonArray()},
                                      {QStringLiteral("pay_types"), QJsonArray()},
                                      {QStringLiteral("finop"), finop},
                                      {QStringLiteral("types"), types},
                                      {QStringLiteral("cur_name"), Settings::instance().pos()->curName()}});
}
