/*
 * Pools backend connections for one thread. send() wraps a request in an exchange, and dispatch()
 * puts it on an idle connection of the same origin or on a new one listed in m_busy. On
 * exchangeEnded the pool either retries once on a fresh connection, or copies the parsed reply
 * into the exchange, parks or discards the connection, and finishes the exchange. m_idle holds
 * parked connections oldest first, and the m_sweep timer runs only while that list is non-empty.
 * exchangeGone() detaches an exchange that goes away before its reply and throws away its
 * connection.
 */
#include "BackendConnections.h"

#include "BackendConnection.h"
#include "Log.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QThreadStorage>

BackendConnections::BackendConnections(QObject* parent) : QObject(parent)
{
    setIdleLimit(IdleLimitMs);
    connect(&m_sweep, &QTimer::timeout, this, &BackendConnections::closeExpired);
}

BackendConnections::~BackendConnections()
{
    // Walks a copy with m_busy already cleared, and disconnects each connection so that dropping
    // it sends nothing back into this pool.
    const QList<BackendConnection*> busy = m_busy;
    m_busy.clear();
    for (BackendConnection* connection : busy) {
        disconnect(connection, nullptr, this, nullptr);
        BackendExchange* exchange = connection->exchange();
        connection->drop();
        // Its wait ends now rather than at its time limit.
        if (exchange) {
            exchange->m_pool = nullptr;
            exchange->finishWith(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
        }
    }
}

BackendConnections* BackendConnections::ofCurrentThread()
{
    // The storage only points at the pool: the pool's end is tied to its thread below.
    static QThreadStorage<QPointer<BackendConnections>> pools;
    // localData() yields a null pointer on a thread's first call, and the QPointer turns null
    // again if the pool was deleted, so a new pool is made either way.
    QPointer<BackendConnections>& pool = pools.localData();
    if (!pool) {
        auto* created = new BackendConnections;
        QThread* thread = QThread::currentThread();
        QCoreApplication* application = QCoreApplication::instance();
        if (application && application->thread() == thread)
            created->setParent(application);
        else // deleted in the thread itself, as it finishes
            connect(thread, &QThread::finished, created, &QObject::deleteLater, Qt::DirectConnection);
        pool = created;
    }
    return pool;
}

void BackendConnections::setIdleLimit(int ms)
{
    // Negative limits become 0, and the sweep interval is the limit clamped to 10..5000 ms. For
    // example, 30000 sweeps every 5000 ms and 3 sweeps every 10 ms, so an expired connection is
    // closed at most one interval late.
    m_idleLimitMs = qMax(0, ms);
    m_sweep.setInterval(qBound(10, m_idleLimitMs, 5000));
}

int BackendConnections::inFlight() const
{
    return m_busy.size();
}

BackendExchange* BackendConnections::send(const BackendRequest& request)
{
    Q_ASSERT(QThread::currentThread() == thread());
    auto* exchange = new BackendExchange(request, this);
    dispatch(exchange, false);
    return exchange;
}

void BackendConnections::dispatch(BackendExchange* exchange, bool fresh)
{
    // fresh skips the idle list, so a retry always goes out on a newly opened connection.
    BackendConnection* connection = fresh ? nullptr : takeIdle(exchange);
    if (!connection) {
        connection = new BackendConnection(BackendConnection::Origin::of(exchange->url()),
                                           exchange->request().sslConfiguration, this);
        connect(connection, &BackendConnection::exchangeEnded, this, &BackendConnections::exchangeEnded);
        connect(connection, &BackendConnection::lost, this, &BackendConnections::discard);
        ++m_opened;
    }
    // The connection stays in m_busy until exchangeEnded, exchangeGone or discard takes it out.
    m_busy.append(connection);
    exchange->m_connection = connection;
    connection->start(exchange);
}

BackendConnection* BackendConnections::takeIdle(const BackendExchange* exchange)
{
    const BackendConnection::Origin origin = BackendConnection::Origin::of(exchange->url());
    // The most recently used first: the least likely to have been closed by the peer.
    for (int i = m_idle.size() - 1; i >= 0; --i) {
        BackendConnection* connection = m_idle.at(i);
        // A non-matching connection stays listed. A matching one is removed whether or not it
        // proves usable; an unusable one is closed and the search goes on with older ones.
        if (!connection->suits(origin, exchange->request().sslConfiguration))
            continue;
        m_idle.removeAt(i);
        if (connection->isUsableIdle())
            return connection;
        discard(connection);
    }
    return nullptr;
}

void BackendConnections::exchangeEnded(BackendConnection* connection, BackendExchange* exchange)
{
    m_busy.removeOne(connection);
    // m_retried marks the exchange, so a second failure on the fresh connection is reported rather
    // than retried again.
    if (connection->failure() != QNetworkReply::NoError && connection->canRetry() && !exchange->m_retried) {
        tDebug() << "Соединение с сервером было закрыто, повторяю запрос на новом соединении: "
                 << exchange->url().toString(QUrl::RemoveQuery);
        exchange->m_retried = true;
        discard(connection);
        dispatch(exchange, true);
        return;
    }

    const HttpReplyParser& reply = connection->reply();
    // Status, headers and body are copied even on failure, so a reply cut short still shows what
    // arrived.
    exchange->m_status = reply.status();
    exchange->m_reason = reply.reasonPhrase();
    exchange->m_headers = reply.headers();
    exchange->m_body = reply.body();
    QNetworkReply::NetworkError error = connection->failure();
    QString errorText = connection->failureText();
    if (error == QNetworkReply::NoError) {
        // The HTTP status decides the error only when the transport succeeded. A complete 404
        // reply, for example, gets the error errorForStatus gives for 404 and keeps its body.
        error = BackendExchange::errorForStatus(reply.status());
        // Worded as the network layer words it: log lines that print it read as they always did.
        if (error != QNetworkReply::NoError)
            errorText = QStringLiteral("Error transferring %1 - server replied: %2")
                            .arg(exchange->url().toString(), QString::fromUtf8(reply.reasonPhrase()));
    }

    // Only a complete exchange whose reply allows keep-alive returns its connection to the idle
    // list. The exchange is finished after the connection is parked or discarded.
    if (connection->failure() == QNetworkReply::NoError && connection->keepsAlive())
        park(connection);
    else
        discard(connection);
    exchange->finishWith(error, errorText);
}

void BackendConnections::exchangeGone(BackendExchange* exchange)
{
    BackendConnection* connection = exchange->m_connection;
    exchange->m_connection = nullptr;
    if (!connection)
        return;
    // The reply is only half read, if at all: the connection cannot carry another request.
    connection->drop();
    m_busy.removeOne(connection);
    discard(connection);
}

void BackendConnections::discard(BackendConnection* connection)
{
    // Removing from both lists covers a connection that is idle, busy, or already in neither.
    m_idle.removeOne(connection);
    m_busy.removeOne(connection);
    disconnect(connection, nullptr, this, nullptr);
    // deleteLater rather than delete, because discard can run inside the connection's own lost or
    // exchangeEnded signal.
    connection->deleteLater();
    // The sweep stops with the last idle connection, and park() starts it again.
    if (m_idle.isEmpty())
        m_sweep.stop();
}

void BackendConnections::park(BackendConnection* connection)
{
    m_idle.append(connection);
    // Beyond MaxIdle the oldest parked connections close first; a 17th parked connection closes
    // the one at the front.
    while (m_idle.size() > MaxIdle)
        discard(m_idle.first());
    if (!m_sweep.isActive())
        m_sweep.start();
}

void BackendConnections::closeExpired()
{
    // Iterates a copy because discard removes from m_idle. A connection closes when its idle time
    // reaches the limit or it broke or received unasked bytes.
    const QList<BackendConnection*> idle = m_idle;
    for (BackendConnection* connection : idle) {
        if (connection->idleMs() >= m_idleLimitMs || !connection->isUsableIdle())
            discard(connection);
    }
}
