#pragma once

class HttpRequest;
class HttpResponse;

// The browser-origin rule: a page of a foreign site must not drive the cash
// desk. A request that carries an "Origin" is served only when that origin is
// this server's own (localhost, 127.0.0.1 and the listen address on its port),
// the backend's base URL, or listed in "http_server/allowed_origins"; requests
// without "Origin" (programs other than browsers) are served. The chain applies
// it to the routes that declare it (HttpRoute), before their handler runs.
namespace OriginRule {

bool isAllowed(const HttpRequest* request);

// Answers 403 {"error": 403} and logs the refusal: under "/api/" in the form of
// the device APIs (their CORS headers, compact JSON), elsewhere in the form of
// the back office (indented JSON).
void refuse(const HttpRequest* request, HttpResponse* response);

} // namespace OriginRule
