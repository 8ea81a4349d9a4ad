#pragma once

#include "AbstractHttp.h"

#include <QJsonDocument>
#include <QPointer>

class HttpResponder;

// The response a handler fills. It starts as status 500 with an empty body;
// the server adds its default headers when it writes it.
//
// A handler that cannot answer at once (a backend call, a device operation)
// calls defer() before it returns and keeps the responder; the serving thread
// goes back to its other connections, and the response is written once the
// responder completes it. Everything about a response happens on the serving
// thread: work done elsewhere comes back there (a queued signal or call) and
// completes the responder there.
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
    // The same without the body: status line, headers and the blank line.
    QByteArray wireHead();

    // Turns this into a response answered later; call it from handle(), before it
    // returns. Calling it again gives another handle on the same response.
    HttpResponder defer();
    bool isDeferred() const { return m_deferred; }
    // Whether the response can be written: answered at once, or completed.
    bool isReady() const { return !m_deferred || m_completed; }

signals:
    // A deferred response was completed (emitted once). The server runs the
    // response middleware on it first, then the connection writes it.
    void completed();

private:
    friend class HttpResponder;
    void complete();

    int m_statusCode = 500;
    bool m_deferred = false;
    bool m_completed = false;
};

// The handle a handler keeps on a deferred response. Copyable; it does not own
// the response. The response goes away with its connection (the client closed,
// or the connection gave up waiting): response() is then null and complete()
// does nothing, so a late answer is simply dropped. Serving thread only.
//
// Usage:
//     void handle(HttpRequest* request, HttpResponse* response) override
//     {
//         HttpResponder responder = response->defer();
//         startWork(request->body(), this, [responder](const QJsonDocument& answer) mutable {
//             if (HttpResponse* out = responder.response())
//                 out->setJson(200, answer, QJsonDocument::Compact);
//             responder.complete();
//         });
//     }
class HttpResponder final
{
public:
    HttpResponder() = default;
    explicit HttpResponder(HttpResponse* response) : m_response(response) {}

    // The response to fill, or null once nobody waits for it any more.
    HttpResponse* response() const { return m_response.data(); }
    bool isOpen() const { return m_response && !m_response->isReady(); }
    // Sends the response as filled; later calls do nothing.
    void complete();

private:
    QPointer<HttpResponse> m_response;
};
