#pragma once

#include "TimedWait.h"

#include <QByteArray>
#include <QList>
// For QNetworkReply::NetworkError only: the error codes and names every backend log line uses.
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

#include <functional>

class BackendConnection;
class BackendConnections;

// One request to the backend as BackendConnections sends it: the method, the
// URL (scheme, host, port, path and query), header lines and the body. "Host"
// and "Content-Length" are written from the URL and the body unless given; a
// header whose name is not a token or whose value holds a line break or NUL
// is left out, so nothing from outside can add lines of its own.
struct BackendRequest
{
    QByteArray method = QByteArrayLiteral("GET");
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QSslConfiguration sslConfiguration = QSslConfiguration::defaultConfiguration();
    // The request asked for a compressed body on its caller's behalf (BackendClient
    // does for its calls), so a gzip or deflate body is inflated before the caller sees it.
    bool inflateBody = false;

    // RFC 7230 token characters: what a method or a header name may consist of.
    static bool isToken(const QByteArray& text);

    bool hasHeader(const QByteArray& name) const;
    // The request line, the header block and the body, as written to the socket.
    QByteArray wireFormat() const;
};

// One request and its reply. finished() is emitted once, when the reply is
// complete, when the request failed (no connection, a reset, not HTTP) or when
// it was aborted; then status, headers and body are final. Errors are told in
// the network layer's terms (QNetworkReply::NetworkError), HTTP error statuses
// included, so log lines read the same as for any other backend call.
//
// The exchange belongs to the caller, who deletes it (deleteLater is fine);
// deleting or aborting an unfinished exchange closes its connection.
class BackendExchange final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackendExchange)

public:
    ~BackendExchange() override;

    const BackendRequest& request() const { return m_request; }
    QUrl url() const { return m_request.url; }
    bool isFinished() const { return m_finished; }

    QNetworkReply::NetworkError error() const { return m_error; }
    QString errorString() const { return m_errorString; }
    // The HTTP status; 0 when no HTTP reply arrived.
    int status() const { return m_status; }
    QByteArray reasonPhrase() const { return m_reason; }
    // Header lines as received, one pair per line.
    const QList<QPair<QByteArray, QByteArray>>& rawHeaderPairs() const { return m_headers; }
    // That header (case-insensitive); several lines joined with ", ", "Set-Cookie" lines with line feeds.
    QByteArray rawHeader(const QByteArray& name) const;
    const QByteArray& body() const { return m_body; }

    // Waits in a local event loop (other events keep running) until finished()
    // or the time limit, which aborts the exchange (a limit of 0 or less is the
    // backend calls' default, "proxy_timeout"). The wait also ends early when
    // the thread's event loops are told to end: then isFinished() is still false.
    // Worker threads only (a thread that serves nothing else): the serving
    // thread uses onFinished().
    TimedWait::Result wait(int timeoutMs);

    // The same without waiting: `done` runs once, on this thread, when finished()
    // comes or the limit runs out (which aborts the exchange first; the argument
    // then is true). A limit of 0 or less is the backend calls' default. Nothing
    // runs when `context` goes away first. `done` may delete the exchange with
    // deleteLater(), not at once.
    void onFinished(int timeoutMs, QObject* context, std::function<void(bool timedOut)> done);

    // Stops waiting for the reply: the error becomes OperationCanceledError,
    // the connection is closed and finished() is emitted (once).
    void abort();

    // The error of an HTTP status as the network layer names it (NoError below 400).
    static QNetworkReply::NetworkError errorForStatus(int status);

signals:
    void finished();
    // Bytes of the body received so far, and the announced length (-1 when the reply names none).
    void downloadProgress(qint64 received, qint64 total);

private:
    friend class BackendConnections;
    friend class BackendConnection;

    BackendExchange(const BackendRequest& request, BackendConnections* pool);

    void finishWith(QNetworkReply::NetworkError error, const QString& errorString);

    BackendRequest m_request;
    QByteArray m_wire;
    QPointer<BackendConnections> m_pool;
    QPointer<BackendConnection> m_connection;
    bool m_finished = false;
    bool m_retried = false;
    QNetworkReply::NetworkError m_error = QNetworkReply::NoError;
    QString m_errorString;
    int m_status = 0;
    QByteArray m_reason;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QByteArray m_body;
};
