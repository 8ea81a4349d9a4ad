#pragma once

#include <QAtomicInt>
#include <QObject>

// Whether the backend is in reach, as the connectivity monitor last found it.
// The application keeps one; every part that behaves differently offline (the
// offline handlers, the register handler, the page cache and the chain's
// offline-only routes) reads that one object.
//
// Usage (start-up):
//     connect(monitor, &InetChecker::inetConnected, connectivity, &Connectivity::setOnline);
//     connect(monitor, &InetChecker::inetDisconnected, connectivity, &Connectivity::setOffline);
//     handler->followConnectivity(connectivity);
class Connectivity final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Connectivity)

public:
    enum class State { Unknown, Online, Offline };

    explicit Connectivity(QObject* parent = nullptr) : QObject(parent) {}

    State state() const { return static_cast<State>(m_state.loadAcquire()); }
    // Online or offline as last found; `whenUnknown` before the first check has ended.
    bool isOnline(bool whenUnknown) const;

public slots:
    void setOnline() { set(State::Online); }
    void setOffline() { set(State::Offline); }

signals:
    void changed(bool online);

private:
    void set(State state);

    QAtomicInt m_state{static_cast<int>(State::Unknown)};
};

// How one reader sees the connectivity: the shared object once it follows one
// (followConnectivity()), a state of its own until then (a handler on its own,
// as in its tests, set through its inetConnected()/inetDisconnected()). Readers
// differ only in what they assume before the first check has ended.
class ConnectivityView final
{
public:
    explicit ConnectivityView(bool onlineUntilKnown) : m_onlineUntilKnown(onlineUntilKnown) {}
    Q_DISABLE_COPY_MOVE(ConnectivityView)

    bool isOnline() const { return m_connectivity->isOnline(m_onlineUntilKnown); }
    // The state read (and written by set()): the shared object, or its own.
    Connectivity* connectivity() const { return m_connectivity; }
    void follow(Connectivity* shared) { m_connectivity = shared ? shared : &m_own; }
    void set(bool online) { online ? m_connectivity->setOnline() : m_connectivity->setOffline(); }

private:
    const bool m_onlineUntilKnown;
    Connectivity m_own;
    Connectivity* m_connectivity = &m_own;
};
