#pragma once

#include "OfflineHandler.h"

#include <QPointer>

class EventQueue;
class ThreadDb;

// A new cash expense (POST "/id<client>/fin/editnull.php"), online and offline:
// its "finop" document is stored in `cost` under the next expense number and
// the whole request is queued for upload (type 125). The number comes from the
// counter of the system database registered with AppStatus.
class EditnullCreateHandler final : public OfflineHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EditnullCreateHandler)

public:
    static constexpr const char* Operation = "EditnullCreateHandler::handle";

    EditnullCreateHandler(EventQueue* queue, ThreadDb* dbQueue, QObject* parent = nullptr);

    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

private:
    QPointer<EventQueue> m_queue;
    ThreadDb* m_dbQueue = nullptr;
};
