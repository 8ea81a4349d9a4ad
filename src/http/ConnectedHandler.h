#pragma once

#include "AbstractHttpHandler.h"
#include "Connectivity.h"

// A handler whose answers depend on whether the backend is in reach. It reads
// the application's connectivity state once it follows it (the route table
// hands it over); a handler on its own, as in its tests, keeps a state of its
// own, set through inetConnected()/inetDisconnected(). Until the first check has
// ended it counts as online or offline as its class says.
class ConnectedHandler : public AbstractHttpHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConnectedHandler)

public:
    explicit ConnectedHandler(bool onlineUntilKnown, QObject* parent = nullptr)
        : AbstractHttpHandler(parent), m_connectivity(onlineUntilKnown)
    {
    }

    bool isOnline() const { return m_connectivity.isOnline(); }
    Connectivity* connectivity() const { return m_connectivity.connectivity(); }
    void followConnectivity(Connectivity* shared) { m_connectivity.follow(shared); }

public slots:
    void inetConnected() { m_connectivity.set(true); }
    void inetDisconnected() { m_connectivity.set(false); }

private:
    ConnectivityView m_connectivity;
};
