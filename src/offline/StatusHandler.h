#pragma once

#include "OfflineHandler.h"

#include <QPointer>

class EventQueue;
class ThreadDb;

// "/tallyra_common/dktapp/off/status", online and offline: who is logged in,
// the binding, the waiting events of the upload queue and the last reference
// update. With the query item "startup" (a second instance asking whether this
// system holds the port) it then emits startup().
class StatusHandler final : public OfflineHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusHandler)

public:
    static constexpr const char* Path = "/tallyra_common/dktapp/off/status";

    // `systemDb` is not used.
    StatusHandler(EventQueue* queue, ThreadDb* systemDb, QObject* parent = nullptr);

    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

    // The reply: its ten members as indented JSON. The waiting list comes as text
    // from the queue, so an answer costs one copy of it, however long the queue.
    QByteArray statusDocument() const;

signals:
    void startup();

private:
    QPointer<EventQueue> m_queue;
};
