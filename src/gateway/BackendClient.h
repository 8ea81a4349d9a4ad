#pragma once

#include "TimedWait.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>

class QNetworkAccessManager;

// What every backend call ends with: a reply, a network error, or a time-out.
struct BackendReply
{
    bool timedOut = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    // No network error, no time-out and the expected HTTP status.
    bool ok(int expectedStatus = 200) const { return !timedOut && error == QNetworkReply::NoError && status == expectedStatus; }
    QByteArray rawHeader(const QByteArray& name) const;
};

// The system's side of the backend: base URL and TLS from the settings (read
// afresh on each call), the session cookie, and one way to wait for a reply
// with a time limit. Each thread that talks to the backend owns its own client.
//
// Usage:
//     BackendClient backend;
//     const BackendReply reply = backend.get(QStringLiteral("/tallyra_common/dktapp/off/config"));
//     if (!reply.ok()) ...
class BackendClient : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackendClient)

public:
    explicit BackendClient(QObject* parent = nullptr);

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

    QNetworkAccessManager* network() const { return m_network; }

    // "session=" followed by the value.
    static QByteArray sessionCookie(const QString& session);
    // The "session" value of a "Set-Cookie" header, or an empty string.
    static QString parseSession(const QString& setCookie);
    // The network layer's name of the error ("ConnectionRefusedError"), or its number when it has none.
    static QString errorName(QNetworkReply::NetworkError error);
    // Waits until the reply finishes or the limit runs out; a reply that runs
    // out is aborted. Nothing waits forever: a limit of 0 or less means defaultTimeout().
    static TimedWait::Result waitForReply(QNetworkReply* reply, int timeoutMs);
    static BackendReply collect(QNetworkReply* reply, TimedWait::Result waited);

private:
    QNetworkAccessManager* m_network = nullptr;
};
