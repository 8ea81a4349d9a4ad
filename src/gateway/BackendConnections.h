#pragma once

#include "BackendExchange.h"

#include <QList>
#include <QObject>
#include <QTimer>

class BackendConnection;

// Sends requests to the backend over connections kept by this object: a reply
// that allows it leaves its connection open for the next request to the same
// origin, so neither a TCP nor a TLS handshake is paid per request. Everything
// runs in the thread the object lives in, on buffered sockets, without a
// network thread in between. Nothing of one request leaks into another: no
// cookies are stored or added, no credentials reused, no redirect followed.
//
// A request that fails on a reused connection before any byte of its reply
// arrived (the backend had closed the idle connection meanwhile) is sent once
// more on a new connection. Idle connections are closed after IdleLimitMs; at
// most MaxIdle stay open.
//
// Each thread that talks to the backend has one pool, ofCurrentThread(), which
// every BackendClient of that thread uses; a pool and its connections are only
// ever used in the thread they belong to.
//
// Usage:
//     BackendExchange* exchange = BackendConnections::ofCurrentThread()->send(request);
//     ... wait for exchange->finished() ...; exchange->deleteLater();
class BackendConnections final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackendConnections)

public:
    static constexpr int MaxIdle = 16;
    static constexpr int IdleLimitMs = 30000;

    explicit BackendConnections(QObject* parent = nullptr);
    // Unfinished exchanges end with OperationCanceledError.
    ~BackendConnections() override;

    // The calling thread's pool, created on first use. It goes with the thread
    // (with the application object for the main thread).
    static BackendConnections* ofCurrentThread();

    // Starts the request. The exchange belongs to the caller, who deletes it when done.
    BackendExchange* send(const BackendRequest& request);

    int inFlight() const;
    int idleCount() const { return m_idle.size(); }
    // How many connections were opened so far (the rest of the requests reused one).
    int connectionsOpened() const { return m_opened; }
    // How long an idle connection stays open; idle connections are looked at
    // every five seconds, or at the limit when it is shorter.
    void setIdleLimit(int ms);

private:
    friend class BackendExchange;

    void dispatch(BackendExchange* exchange, bool fresh);
    BackendConnection* takeIdle(const BackendExchange* exchange);
    void exchangeEnded(BackendConnection* connection, BackendExchange* exchange);
    void exchangeGone(BackendExchange* exchange);
    void discard(BackendConnection* connection);
    void park(BackendConnection* connection);
    void closeExpired();

    QList<BackendConnection*> m_idle;
    QList<BackendConnection*> m_busy;
    QTimer m_sweep;
    int m_idleLimitMs = IdleLimitMs;
    int m_opened = 0;
};
