#pragma once

#include <QJsonDocument>
#include <QJsonObject>

class HttpRequest;
class HttpResponse;

// The reply convention of the device and settings APIs under "/api/": JSON
// with CORS headers, so the front-end page may call them from its own origin.
// The browser-origin rule is the chain's (OriginRule, declared per route).
//
// Usage, first thing in handle():
//     DeviceApiReply::setHeaders(response);
namespace DeviceApiReply {

// Sets "Content-Type", "Access-Control-Allow-Origin" and "Access-Control-Allow-Headers".
void setHeaders(HttpResponse* response);

bool isApiPath(const HttpRequest* request);

// setHeaders(), then for an "/api/" path whose "Origin" is not allowed the
// refusal 403 {"error": 403}, returning false: the opening of a device API
// reply served without the chain's route policy.
bool begin(const HttpRequest* request, HttpResponse* response);

void setJson(HttpResponse* response, int status, const QJsonObject& body);
void setJson(HttpResponse* response, int status, const QJsonDocument& body);

} // namespace DeviceApiReply
