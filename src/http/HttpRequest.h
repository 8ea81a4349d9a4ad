#pragma once

#include "AbstractHttp.h"

#include <QUrl>

// One parsed request. Parsing never fails: a malformed request line is logged
// and the defaults (GET, "/", version "1.0") are kept.
class HttpRequest final : public AbstractHttp
{
    Q_OBJECT

public:
    enum HttpMethod {
        HTTP_DELETE = 0,
        HTTP_GET = 1,
        HTTP_HEAD = 2,
        HTTP_POST = 3,
        HTTP_PUT = 4,
        HTTP_CONNECT = 5,
        HTTP_OPTIONS = 6,
        HTTP_TRACE = 7,
        HTTP_COPY = 8,
        HTTP_LOCK = 9,
        HTTP_MKCOL = 10,
        HTTP_MOVE = 11,
        HTTP_PROPFIND = 12,
        HTTP_PROPPATCH = 13,
        HTTP_SEARCH = 14,
        HTTP_UNLOCK = 15,
        HTTP_REPORT = 16,
        HTTP_MKACTIVITY = 17,
        HTTP_CHECKOUT = 18,
        HTTP_MERGE = 19,
        HTTP_MSEARCH = 20,
        HTTP_NOTIFY = 21,
        HTTP_SUBSCRIBE = 22,
        HTTP_UNSUBSCRIBE = 23,
        HTTP_PATCH = 24,
        HTTP_PURGE = 25
    };
    Q_ENUM(HttpMethod)

    // `data` is everything the server read: request line, headers and body.
    // `localPort` is the port the connection arrived on (0 when unknown).
    explicit HttpRequest(const QByteArray& data, QObject* parent = nullptr, quint16 localPort = 0);

    // An HttpMethod value, or -1 for a method that is not one of its keys.
    int method() const { return m_method; }
    QString methodText() const { return m_methodText; }
    QUrl url() const { return m_url; }
    // The URL path, fully decoded.
    QString path() const { return m_url.path(QUrl::FullyDecoded); }
    QString query() const { return m_url.query(); }
    QString version() const { return m_version; }
    quint16 localPort() const { return m_localPort; }

private:
    void parse(const QByteArray& data);
    void applyHost(const QString& host);
    void applyCookies(const QString& value);

    int m_method = HTTP_GET;
    QString m_methodText = QStringLiteral("GET");
    QUrl m_url;
    QString m_version = QStringLiteral("1.0");
    quint16 m_localPort = 0;
};
