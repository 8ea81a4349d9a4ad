/*
 * Answers a GET of the shift status page with one fixed JSON object, whatever client number the
 * path holds.
 */
#include "ShiftStatusHandler.h"

#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "OfflineReply.h"

bool ShiftStatusHandler::canHandle(HttpRequest* request)
{
    // Built once, on the first call, and reused by every later check.
    static const QRegularExpression pattern =
        OfflineReply::pathPattern(QStringLiteral("/id([0-9]+)/retail/shift_status.php"));
    if (request->method() != HttpRequest::HTTP_GET || !OfflineReply::pathMatches(pattern, request))
        return false;
    tDebug() << "HTTP запрос передан обработчику запроса состояния смены";
    return true;
}

void ShiftStatusHandler::handle(HttpRequest* request, HttpResponse* response)
{
    // The request is not read, so every client gets the same reply.
    Q_UNUSED(request)
    OfflineReply::setJson(response, 200,
                          QJsonObject{{QStringLiteral("opened_date"), 0},
                                      {QStringLiteral("close_date"), 0},
                                      {QStringLiteral("cash_start"), 0},
                                      {QStringLiteral("id"), 0},
                                      {QStringLiteral("cash"), QStringLiteral("---")},
                                      {QStringLiteral("is_offline"), 0}});
}
