#pragma once

#include "OfflineHandler.h"

#include <QPointer>

class EventQueue;
class ThreadDb;

// "/id<client>/store/outcomepay<n>.php", online and offline: the payment of a
// sale updates the stored sale (when it is stored here) and is queued for
// upload (type 112).
class OutcomePayHandler final : public OfflineHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OutcomePayHandler)

public:
    static constexpr const char* Operation = "OutcomePayHandler::handle";

    OutcomePayHandler(EventQueue* queue, ThreadDb* dbRef, QObject* parent = nullptr);

    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

private:
    QPointer<EventQueue> m_queue;
    ThreadDb* m_dbRef = nullptr;
};
