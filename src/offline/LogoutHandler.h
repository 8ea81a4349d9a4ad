#pragma once

#include "OfflineHandler.h"

// Offline only (the route table declares it; the chain passes it by online): logging out leads back to the front-end's
// login page; nothing stored changes.
class LogoutHandler final : public OfflineHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogoutHandler)

public:
    static constexpr const char* LoginPage = "/addons/retail_tablet/login.php";

    explicit LogoutHandler(QObject* parent = nullptr) : OfflineHandler(parent) {}

    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;
};
