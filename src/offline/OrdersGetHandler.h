#pragma once

#include "OfflineHandler.h"

#include <QPointer>

class EventQueue;
class ThreadDb;

// Offline only (the route table declares it; the chain passes it by online): one stored sale by number
// ("/id<client>/webapi/stock/outcomes/<n>").
class OrdersGetHandler final : public OfflineHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OrdersGetHandler)

public:
    static constexpr const char* Operation = "OrdersGetHandler::handle";

    // The event queue is not used.
    OrdersGetHandler(EventQueue* queue, ThreadDb* dbRef, QObject* parent = nullptr);

    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

private:
    ThreadDb* m_dbRef = nullptr;
};
