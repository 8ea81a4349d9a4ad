/*
 * Answers GET requests for the buyers list from the local database. handle turns the query into a
 * parameter map, runs Client::search and Client::count with that same map, and returns the two
 * results under "partners" and "length", with "is_offline" set to true.
 */
#include "ClientHandler.h"

#include "Client.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "OfflineReply.h"

#include <QDebug>

ClientHandler::ClientHandler(ThreadDb* dbRef, QObject* parent) : OfflineHandler(parent), m_dbRef(dbRef) {}

bool ClientHandler::canHandle(HttpRequest* request)
{
    static const QRegularExpression pattern = OfflineReply::pathPattern(QStringLiteral("/id([0-9]+)/data/clients.php"));
    // Any method other than GET on this path is declined here.
    if (request->method() != HttpRequest::HTTP_GET || !OfflineReply::pathMatches(pattern, request))
        return false;
    tDebug() << "HTTP запрос передан обработчику data/clients";
    return true;
}

void ClientHandler::handle(HttpRequest* request, HttpResponse* response)
{
    const QMap<QString, QString> parameters = OfflineReply::listParameters(request);
    tDebug() << "ClientHandler parsed url query: " << parameters;
    // The list and its length under the same conditions; a failure of either only empties its part.
    const QStringList rows = Client::search(parameters, m_dbRef);
    QJsonArray partners;
    // Each row is JSON text. A row that does not parse as an object is appended as an empty
    // object, so "partners" keeps one entry per row.
    for (const QString& row : rows)
        partners.append(QJsonDocument::fromJson(row.toUtf8()).object());
    OfflineReply::setListJson(response, QJsonObject{{QStringLiteral("is_offline"), true},
                                                    {QStringLiteral("partners"), partners},
                                                    {QStringLiteral("length"), Client::count(parameters, m_dbRef)}});
}
