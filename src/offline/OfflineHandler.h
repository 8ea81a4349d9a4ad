#pragma once

#include "AbstractHttpHandler.h"

// A handler of the offline back office. It follows the connectivity monitor
// through inetConnected() and inetDisconnected(); until the first signal it
// behaves as online. Handlers that answer only while the backend is out of
// reach test isOnline() in canHandle(), so the same requests reach the
// backend through the proxy handler otherwise.
class OfflineHandler : public AbstractHttpHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OfflineHandler)

public:
    explicit OfflineHandler(QObject* parent = nullptr) : AbstractHttpHandler(parent) {}

    bool isOnline() const { return m_online; }

public slots:
    void inetConnected() { m_online = true; }
    void inetDisconnected() { m_online = false; }

private:
    bool m_online = true;
};
