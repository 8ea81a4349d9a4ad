#pragma once

#include "HttpReplyParser.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>

class BackendExchange;

// One connection to the backend (plain TCP or TLS) that carries one exchange at
// a time and, when the reply allows it, further ones afterwards. Reads are
// buffered: each readyRead hands everything the socket has to the reply parser.
// Owned by BackendConnections, which hands out idle connections and is told
// when an exchange ends (exchangeEnded) or when an idle connection goes away.
class BackendConnection final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackendConnection)

public:
    // "http"/"https", host and port: connections are reused only for the same origin.
    struct Origin
    {
        QString scheme;
        QString host;
        int port = 0;

        static Origin of(const QUrl& url);
        bool operator==(const Origin& other) const
        {
            return port == other.port && scheme == other.scheme && host == other.host;
        }
    };

    BackendConnection(const Origin& origin, const QSslConfiguration& sslConfiguration, QObject* parent);
    ~BackendConnection() override;

    const Origin& origin() const { return m_origin; }
    // Whether a request to that origin with that TLS configuration may use this
    // connection (a connection made without peer verification never serves a
    // request that asks for it, and the other way round).
    bool suits(const Origin& origin, const QSslConfiguration& sslConfiguration) const;
    // Whether the connection has carried an exchange before (a failure before
    // the first byte of a reply may then be a close the peer sent meanwhile).
    bool isReused() const { return m_completed > 0; }
    // Connected, nothing in flight and nothing unasked waiting to be read.
    bool isUsableIdle() const;
    qint64 idleMs() const { return m_idleSince.elapsed(); }
    BackendExchange* exchange() const { return m_exchange; }

    // Writes the exchange's request and reads its reply; connects first when needed.
    void start(BackendExchange* exchange);
    // The exchange went away or was aborted: the reply will not be read, so the connection cannot be reused.
    void drop();

    // The outcome of the last exchange, valid in exchangeEnded().
    const HttpReplyParser& reply() const { return m_parser; }
    QNetworkReply::NetworkError failure() const { return m_failure; }
    QString failureText() const { return m_failureText; }
    bool canRetry() const { return m_canRetry; }
    bool keepsAlive() const { return m_keepAlive; }

signals:
    // The exchange ended: reply complete, or failed (failure() says how).
    void exchangeEnded(BackendConnection* connection, BackendExchange* exchange);
    // The connection closed or broke while idle.
    void lost(BackendConnection* connection);

private:
    void createSocket(const QSslConfiguration& sslConfiguration);
    void connected();
    void readAvailable();
    void closedByPeer();
    void socketError(QAbstractSocket::SocketError error);
    void end(QNetworkReply::NetworkError failure, const QString& text);
    void writeRequest();

    Origin m_origin;
    QSslConfiguration m_sslConfiguration;
    QAbstractSocket* m_socket = nullptr;
    bool m_encrypted = false;
    bool m_ready = false;
    QPointer<BackendExchange> m_exchange;
    HttpReplyParser m_parser;
    int m_completed = 0;
    QElapsedTimer m_idleSince;
    QNetworkReply::NetworkError m_failure = QNetworkReply::NoError;
    QString m_failureText;
    bool m_canRetry = false;
    bool m_keepAlive = false;
};
