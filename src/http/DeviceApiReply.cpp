/*
 * Gives device API replies their JSON and CORS headers, checks the browser origin of "/api/" paths
 * through OriginRule, and writes compact JSON bodies.
 */
#include "DeviceApiReply.h"

#include "HttpRequest.h"
#include "HttpResponse.h"
#include "OriginRule.h"

namespace {
const QString ApiPrefix = QStringLiteral("/api/");
} // namespace

namespace DeviceApiReply {

void setHeaders(HttpResponse* response)
{
    response->setHeader(QStringLiteral("Content-Type"), HttpResponse::jsonContentType());
    response->setHeader(QStringLiteral("Access-Control-Allow-Origin"), QStringLiteral("*"));
    response->setHeader(QStringLiteral("Access-Control-Allow-Headers"),
                        QStringLiteral("Origin, X-Requested-With, Content-Type, Accept"));
}

bool isApiPath(const HttpRequest* request)
{
    return request->path().startsWith(ApiPrefix);
}

bool begin(const HttpRequest* request, HttpResponse* response)
{
    setHeaders(response);
    // Paths outside "/api/" skip the origin check and always go on. setHeaders() runs first, so a
    // refused reply starts from the same headers.
    if (!isApiPath(request) || OriginRule::isAllowed(request))
        return true;
    OriginRule::refuse(request, response);
    return false;
}

void setJson(HttpResponse* response, int status, const QJsonObject& body)
{
    setJson(response, status, QJsonDocument(body));
}

void setJson(HttpResponse* response, int status, const QJsonDocument& body)
{
    response->setJson(status, body, QJsonDocument::Compact);
}

} // namespace DeviceApiReply
