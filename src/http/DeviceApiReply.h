#pragma once

#include <QJsonDocument>
#include <QJsonObject>

class HttpRequest;
class HttpResponse;

// The reply convention of the device and settings APIs under "/api/": JSON
// with CORS headers, so the front-end page may call them from its own origin.
//
// Usage, first thing in handle():
//     if (!DeviceApiReply::begin(request, response))
//         return; // a foreign browser origin: answered 403 {"error": 403}
namespace DeviceApiReply {

// Sets "Content-Type", "Access-Control-Allow-Origin" and
// "Access-Control-Allow-Headers". For an "/api/" path whose "Origin" is not
// allowed it answers 403 {"error": 403} and returns false.
bool begin(const HttpRequest* request, HttpResponse* response);

// Origins served: the local server's own (localhost, 127.0.0.1 and the listen
// address on its port), the backend's base URL and "http_server/allowed_origins".
bool isOriginAllowed(const HttpRequest* request);

void setJson(HttpResponse* response, int status, const QJsonObject& body);
void setJson(HttpResponse* response, int status, const QJsonDocument& body);

} // namespace DeviceApiReply
