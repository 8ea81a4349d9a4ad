#pragma once

#include "OfflineHandler.h"

class ThreadDb;

// Offline only (the route table declares it; the chain passes it by online): the buyers list
// ("/id<client>/data/clients.php") from the local copy that the clients updater keeps, filtered by "pid", "uid" and
// "search".
class ClientHandler final : public OfflineHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClientHandler)

public:
    explicit ClientHandler(ThreadDb* dbRef, QObject* parent = nullptr);

    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

private:
    ThreadDb* m_dbRef = nullptr;
};
