/*
 * Recognises the logout request and answers it with a redirect to the login page, changing nothing
 * stored.
 */
#include "LogoutHandler.h"

#include "HttpRequest.h"
#include "Log.h"
#include "OfflineReply.h"

bool LogoutHandler::canHandle(HttpRequest* request)
{
    // Static, so the anchored pattern is built once; any run of digits after "id" matches.
    static const QRegularExpression pattern =
        OfflineReply::pathPattern(QStringLiteral("/id([0-9]+)/addons/retail_tablet/logout.php"));
    if (request->method() != HttpRequest::HTTP_GET || !OfflineReply::pathMatches(pattern, request))
        return false;
    tDebug() << "HTTP запрос передан обработчику logout.php";
    return true;
}

void LogoutHandler::handle(HttpRequest*, HttpResponse* response)
{
    OfflineReply::redirect(response, QString::fromLatin1(LoginPage));
}
