#pragma once

#include "BackendClient.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QUrl>

// Requests to the shop's UTM, and the one by which an XML document is handed to
// it: a POST of "multipart/form-data" with the document as the file
// "egais.xml" of the field "xml_file". The UTM is strict about the layout, so
// boundary, headers and CR LF line ends are fixed here for every caller.
//
// UTM requests carry neither the backend's session nor its TLS settings, and
// never touch a cookie store: the UTM is a different service in the shop's
// own network.
//
// Usage:
//     const BackendReply reply = UtmUpload::post(client, utmUrl, xml, UtmUpload::TimeoutMs);
namespace UtmUpload {

// The boundary as the header names it; the body's delimiters add two hyphens.
inline const QByteArray Boundary = QByteArrayLiteral("------------------------9b4cade204ba50fa");
// Every wait for the UTM has a limit: it is a device service in the shop's network.
constexpr int TimeoutMs = 30000;

// The multipart body that carries `xml` unchanged.
QByteArray body(const QByteArray& xml);
// A bare request to the UTM: no cookie, no backend TLS settings, cookie store left alone.
QNetworkRequest request(const QUrl& url);
// The upload request for a body of `bodySize` bytes.
QNetworkRequest uploadRequest(const QUrl& url, int bodySize);
// POSTs the document and waits for the UTM's answer at most `timeoutMs`.
BackendReply post(BackendClient& client, const QUrl& url, const QByteArray& xml, int timeoutMs);

} // namespace UtmUpload
