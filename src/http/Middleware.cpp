/*
 * Three middleware steps. LocalWebMiddleware refuses a request to a guarded path whose Host or
 * Origin fails OriginRule. ClientPosIdUpdateMiddleware redirects the home page of another client
 * or POS to the stored one. CookieDomainMiddleware rewrites each Set-Cookie of a response. The two
 * request steps return true only after they have filled the response themselves; false lets the
 * request go on.
 */
#include "Middleware.h"

#include "HttpRequest.h"
#include "HttpResponse.h"
#include "OriginRule.h"
#include "Settings.h"

#include <QRegularExpression>

bool LocalWebMiddleware::isGuarded(const HttpRequest* request)
{
    const QString path = request->path();
    // Exactly "/api" and any path under "/api/" are guarded, but "/apiary" is not; the diagnostics
    // page is guarded only as "/diagnostics" or "/diagnostics/", and pages below it are not.
    return path.startsWith(QLatin1String("/api/")) || path == QLatin1String("/api") ||
           path == QLatin1String("/diagnostics") || path == QLatin1String("/diagnostics/");
}

bool LocalWebMiddleware::processRequest(HttpRequest* request, HttpResponse* response)
{
    if (!isGuarded(request))
        return false;
    // Both checks must pass. The Host check runs first, so a request under a rebinding name is
    // refused before its Origin is looked at.
    if (OriginRule::isHostAllowed(request) && OriginRule::isAllowed(request))
        return false;
    OriginRule::refuse(request, response);
    return true;
}

bool ClientPosIdUpdateMiddleware::processRequest(HttpRequest* request, HttpResponse* response)
{
    static const QRegularExpression homePage(QStringLiteral("^/(id[0-9]+)/addons/retail_tablet/([0-9]+)/home.php$"));
    const QRegularExpressionMatch match = homePage.match(request->path());
    if (!match.hasMatch())
        return false;

    const TallyraSettings* tallyra = Settings::instance().tallyra();
    const QString clientId = tallyra->clientId();
    const QString posId = tallyra->posId();
    // Without a binding there is no home page to send the front-end to ("//addons/..."
    // would even leave this server for a host named "addons").
    if (clientId.isEmpty() || posId.isEmpty())
        return false;
    // Group 1 keeps its "id" letters and is compared with clientId as a whole. For example,
    // "/id7/addons/retail_tablet/3/home.php" with a stored "id7" and "5" gets a 302 to
    // "/id7/addons/retail_tablet/5/home.php".
    if (match.captured(1) == clientId && match.captured(2) == posId)
        return false;

    response->setStatusCode(302);
    response->setHeader(QStringLiteral("Content-Type"), QStringLiteral("text/html; charset=UTF-8"));
    response->setHeader(QStringLiteral("Location"), QLatin1Char('/') + clientId +
                                                        QStringLiteral("/addons/retail_tablet/") + posId +
                                                        QStringLiteral("/home.php"));
    return true;
}

void CookieDomainMiddleware::processResponse(HttpResponse* response)
{
    // Each "Set-Cookie" entry is rewritten on its own, so several cookies of one reply all survive.
    response->rewriteHeaderNamed(QStringLiteral("Set-Cookie"), [](const QString& cookie) {
        static const QRegularExpression domain(QStringLiteral(" domain=.*;"),
                                               QRegularExpression::InvertedGreedinessOption);
        QString value = cookie;
        // Inverted greediness makes ".*" stop at the first ";", so "a=1; domain=.x.org; path=/"
        // becomes "a=1; path=/".
        value.remove(domain);
        // Only the first lowercase "secure;" is removed, and the blanks around it stay.
        const int secure = value.indexOf(QLatin1String("secure;"));
        if (secure >= 0)
            value.remove(secure, int(qstrlen("secure;")));
        return value;
    });
}
