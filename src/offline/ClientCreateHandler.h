#pragma once

#include "OfflineHandler.h"

#include <QPointer>

class EventQueue;
class ThreadDb;

// "/id<client>/partner/editnull.php", online and offline: a new buyer is
// written to the local buyers table at once (so the offline buyers list shows
// it) and queued for the backend (type 131). The reply does not depend on the
// local write: the queued event is what brings the buyer to the backend.
class ClientCreateHandler final : public OfflineHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClientCreateHandler)

public:
    static constexpr const char* Operation = "ClienCreate::Handler";

    ClientCreateHandler(EventQueue* queue, ThreadDb* dbRef, QObject* parent = nullptr);

    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

private:
    QPointer<EventQueue> m_queue;
    ThreadDb* m_dbRef = nullptr;
};
