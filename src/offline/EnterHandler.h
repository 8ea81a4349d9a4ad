#pragma once

#include "OfflineHandler.h"

// Offline only (the route table declares it; the chain passes it by online): the enter page of the front-end leads to
// this cash desk's home page ("/<client_id>/addons/retail_tablet/<pos_id>/home.php").
class EnterHandler final : public OfflineHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EnterHandler)

public:
    explicit EnterHandler(QObject* parent = nullptr) : OfflineHandler(parent) {}

    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;
};
