#pragma once

#include "ConnectedHandler.h"

// A handler of the offline back office; until the first connectivity check has
// ended it behaves as online. Handlers that answer only while the backend is
// out of reach say so in the route table, and the chain passes them by while
// online, so the same requests reach the backend through the proxy handler.
class OfflineHandler : public ConnectedHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OfflineHandler)

public:
    explicit OfflineHandler(QObject* parent = nullptr) : ConnectedHandler(true, parent) {}
};
