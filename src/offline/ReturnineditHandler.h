#pragma once

#include "DatabaseSet.h"
#include "OfflineHandler.h"

#include <QPointer>

class EventQueue;

// The edit page of a return made here ("/id<client>/store/returnineditoff_<n>_off.php",
// any method, online and offline): the stored return document and its lines
// from `refunds`; every request is queued for upload as well (type 122).
class ReturnineditHandler final : public OfflineHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReturnineditHandler)

public:
    static constexpr const char* Operation = "ReturnineditHandler::handle";

    ReturnineditHandler(EventQueue* queue, const DatabaseSet& databases, QObject* parent = nullptr);

    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

private:
    QPointer<EventQueue> m_queue;
    DatabaseSet m_databases;
};
