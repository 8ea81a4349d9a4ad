/*
 * Builds the upload to the UTM. body() wraps the XML as the single part of a multipart body.
 * request() makes a request whose cookies are set to manual handling. uploadRequest() adds the
 * fixed headers on top of request(), and post() chains these steps and sends through
 * BackendClient.
 */
#include "UtmUpload.h"

#include "MultipartBody.h"

namespace UtmUpload {

QByteArray body(const QByteArray& xml)
{
    return MultipartBody::write({{"xml_file", "egais.xml", "application/xml", xml}}, Boundary, MultipartBody::Crlf);
}

QNetworkRequest request(const QUrl& url)
{
    QNetworkRequest result(url);
    // The session goes only where it is written explicitly; nothing is stored or added from a cookie store.
    result.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    result.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    return result;
}

QNetworkRequest uploadRequest(const QUrl& url, int bodySize)
{
    QNetworkRequest result = request(url);
    result.setRawHeader("Content-Type", MultipartBody::contentType(Boundary));
    // The length must be that of the exact bytes sent, so post() builds the payload once and
    // passes its size here.
    result.setRawHeader("Content-Length", QByteArray::number(bodySize));
    result.setRawHeader("Expect", "100-continue");
    result.setRawHeader("Accept-Encoding", "identity");
    return result;
}

BackendReply post(BackendClient& client, const QUrl& url, const QByteArray& xml, int timeoutMs)
{
    const QByteArray payload = body(xml);
    // The payload is built only once so the Content-Length header and the bytes that are sent
    // cannot differ.
    return client.send(uploadRequest(url, payload.size()), QByteArrayLiteral("POST"), payload, timeoutMs);
}

} // namespace UtmUpload
