/*
 * Answers the retail-tablet enter page with a redirect to this cash desk's home page, built from
 * ids in settings.
 */
#include "EnterHandler.h"

#include "HttpRequest.h"
#include "Log.h"
#include "OfflineReply.h"
#include "Settings.h"

bool EnterHandler::canHandle(HttpRequest* request)
{
    static const QRegularExpression pattern =
        OfflineReply::pathPattern(QStringLiteral("/id([0-9]+)/addons/retail_tablet/enter.php"));
    if (request->method() != HttpRequest::HTTP_GET || !OfflineReply::pathMatches(pattern, request))
        return false;
    tDebug() << "HTTP запрос передан обработчику enter.php";
    return true;
}

void EnterHandler::handle(HttpRequest*, HttpResponse* response)
{
    const TallyraSettings* tallyra = Settings::instance().tallyra();
    // E.g. client id "7" and pos id "3" redirect to "/7/addons/retail_tablet/3/home.php".
    OfflineReply::redirect(
        response, QStringLiteral("/%1/addons/retail_tablet/%2/home.php").arg(tallyra->clientId(), tallyra->posId()));
}
