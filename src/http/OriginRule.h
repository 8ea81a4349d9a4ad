#pragma once

#include <QStringList>

class HttpRequest;
class HttpResponse;

// The browser-origin rule: a page of a foreign site must not drive the cash
// desk. A request that carries an "Origin" is served only when that origin is
// this server's own (localhost, 127.0.0.1 and the listen address on its port),
// the backend's base URL, or listed in "http_server/allowed_origins"; requests
// without "Origin" (programs other than browsers) are served. The chain applies
// it to the routes that declare it (HttpRoute), before their handler runs.
namespace OriginRule {

// A request without "Origin" that a browser marks "Sec-Fetch-Site: cross-site"
// (an image, a link, a form of another site) counts as a foreign origin.
bool isAllowed(const HttpRequest* request);

bool isCrossSite(const HttpRequest* request);

// Whether the "Host" header names this computer (localhost, 127.0.0.1, ::1, the
// listen address, the machine's name) or a host listed in
// "http_server/allowed_hosts". A page on a name that a foreign DNS server points
// at 127.0.0.1 (DNS rebinding) is its own origin to the browser; only the Host
// header tells it apart.
bool isHostAllowed(const HttpRequest* request);
void setAllowedHosts(const QStringList& hosts);

// Answers 403 {"error": 403} and logs the refusal: under "/api/" in the form of
// the device APIs (compact JSON), elsewhere in the form of the back office
// (indented JSON). The refusal carries no CORS header.
void refuse(const HttpRequest* request, HttpResponse* response);

} // namespace OriginRule
