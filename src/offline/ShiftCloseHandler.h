#pragma once

#include "OfflineHandler.h"

#include <QJsonValue>
#include <QPointer>

class EventQueue;
class ThreadDb;

// The shift close ("/id<client>/addons/retail_tablet/close.php"), online and
// offline: queued for upload (type 102; the upload completes the shift number
// from the backend first) and answered with a redirect to the start page.
class ShiftCloseHandler final : public OfflineHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShiftCloseHandler)

public:
    // dbQueue is not used: the close is kept only as its event.
    ShiftCloseHandler(EventQueue* queue, ThreadDb* dbQueue, QObject* parent = nullptr);

    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

    // "close_time" as an unsigned 32-bit number (a whole number or a decimal
    // text); 0 when missing, not a number or out of range.
    static quint32 closeTimeOf(const QJsonValue& value);

private:
    QPointer<EventQueue> m_queue;
};
