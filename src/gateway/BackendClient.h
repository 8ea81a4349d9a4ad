#pragma once

#include "BackendExchange.h"
#include "TimedWait.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

#include <functional>

class BackendConnections;

// What every backend call ends with: a reply, a network error, or a time-out.
struct BackendReply
{
    bool timedOut = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    int status = 0;
    QByteArray body;
    // Header lines as received, one pair per line.
    QList<QPair<QByteArray, QByteArray>> headers;

    // No network error, no time-out and the expected HTTP status.
    bool ok(int expectedStatus = 200) const
    {
        return !timedOut && error == QNetworkReply::NoError && status == expectedStatus;
    }
    // That header (case-insensitive); several lines joined with ", ", "Set-Cookie" lines with line feeds.
    QByteArray rawHeader(const QByteArray& name) const;
};

// The system's side of the backend: base URL and TLS from the settings (read
// afresh on each call), the session cookie, and one way to wait for a reply
// with a time limit. Every call goes over the connections kept by the calling
// thread (BackendConnections::ofCurrentThread()), so consecutive calls reuse one
// connection instead of paying a TCP (and TLS) handshake each; a client may be
// created per call. A client is used in one thread at a time.
//
// get(), post() and send() wait for the reply: worker threads only. The serving
// (main) thread uses call(), which returns at once and hands the reply over later.
//
// Usage (a worker thread):
//     BackendClient backend;
//     const BackendReply reply = backend.get(QStringLiteral("/tallyra_common/dktapp/off/config"));
//     if (!reply.ok()) ...
// Usage (the serving thread):
//     m_backend->call(request, "POST", body, timeoutMs, this, [this](const BackendReply& reply) { ... });
class BackendClient : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackendClient)

public:
    explicit BackendClient(QObject* parent = nullptr);
    // Ends the exchanges it started that are still waiting, as abort() does.
    ~BackendClient() override;

    QUrl baseUrl() const;
    QSslConfiguration sslConfiguration() const;
    // The base URL with the given path and optional query ("/a/b?x=1").
    QUrl url(const QString& pathAndQuery) const;
    // A request for `url` with the TLS configuration and, when given, the session cookie.
    QNetworkRequest request(const QUrl& url, const QString& session = QString()) const;

    // "proxy_timeout": the limit of a backend call where its caller names none
    // (30000 ms when the stored value is not a positive number).
    static int defaultTimeout();

    BackendReply get(const QString& pathAndQuery, const QString& session = QString(), int timeoutMs = -1);
    BackendReply post(const QString& pathAndQuery, const QByteArray& body, const QByteArray& contentType,
                      const QString& session = QString(), int timeoutMs = -1);
    // Any method, any prepared request; the reply is waited for with the time limit.
    BackendReply send(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body = QByteArray(),
                      int timeoutMs = -1);

    using ReplyHandler = std::function<void(const BackendReply& reply)>;
    // Starts the request and returns at once; `done` runs on this thread with the
    // reply, the failure or the time-out (a limit of 0 or less means defaultTimeout()).
    // Nothing runs when `context` goes away first; the exchange ends with this client.
    void call(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body, int timeoutMs,
              QObject* context, ReplyHandler done);

    // Starts the request on the calling thread's connections without waiting.
    // The exchange belongs to the caller; waitForReply() and collect() finish it.
    BackendExchange* start(const BackendRequest& request);
    BackendExchange* start(const QNetworkRequest& request, const QByteArray& verb = QByteArrayLiteral("GET"),
                           const QByteArray& body = QByteArray());
    // Ends every exchange this client started that is still waiting (OperationCanceledError).
    void abort();

    // The request as the connections write it: method, URL, TLS configuration, header lines and body.
    static BackendRequest backendRequest(const QNetworkRequest& request, const QByteArray& verb,
                                         const QByteArray& body = QByteArray());
    // "session=" followed by the value.
    static QByteArray sessionCookie(const QString& session);
    // The "session" value of a "Set-Cookie" header, or an empty string.
    static QString parseSession(const QString& setCookie);
    // The network layer's name of the error ("ConnectionRefusedError"), or its number when it has none.
    static QString errorName(QNetworkReply::NetworkError error);
    // Waits until the exchange finishes or the limit runs out; an exchange that
    // runs out is aborted. Nothing waits forever: a limit of 0 or less means defaultTimeout().
    static TimedWait::Result waitForReply(BackendExchange* exchange, int timeoutMs);
    static BackendReply collect(const BackendExchange* exchange, TimedWait::Result waited);

private:
    QList<QPointer<BackendExchange>> m_started;
};
