#pragma once

#include "AbstractHttp.h"

#include <QJsonDocument>

// The response a handler fills. It starts as status 500 with an empty body;
// the server adds its default headers when it writes it.
class HttpResponse final : public AbstractHttp
{
    Q_OBJECT

public:
    explicit HttpResponse(QObject* parent = nullptr);

    int statusCode() const { return m_statusCode; }
    void setStatusCode(int code) { m_statusCode = code; }
    QString statusText() const { return statusTextFor(m_statusCode); }
    // The reason phrase of a code, empty for a code without one (429 among them).
    static QString statusTextFor(int code);

    // "application/json; charset=UTF-8"
    static QString jsonContentType() { return QStringLiteral("application/json; charset=UTF-8"); }
    // The status, the JSON content type (unless the response already has a
    // content type of its own) and the document as the body.
    void setJson(int status, const QJsonDocument& body, QJsonDocument::JsonFormat format);

    // The form kept in cache files: code, headers, blank line, body.
    QByteArray toStoredText() const;
    // Reads the stored form back; header names and values come back in lower case.
    void fromStoredText(const QByteArray& text);

    // Status line, headers (with the server's defaults where the handler set
    // none) and body, each line ending in a single LF.
    QByteArray toWireFormat();

private:
    int m_statusCode = 500;
};
