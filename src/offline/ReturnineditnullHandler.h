#pragma once

#include "DatabaseSet.h"
#include "OfflineHandler.h"

#include <QPointer>

class EventQueue;

// A new return of goods ("/id<client>/store/returnineditnull.php"), online and
// offline: stored in `refunds` under a return number (the document's own
// "doc_num", or the next one of the return counter) with the document number
// "OFF-В<n>", queued for upload (type 121), and answered with the identifier
// "off_<n>_off" whose edit page ReturnineditHandler serves.
class ReturnineditnullHandler final : public OfflineHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReturnineditnullHandler)

public:
    static constexpr const char* Operation = "ReturnineditnullHandler::handle";

    ReturnineditnullHandler(EventQueue* queue, const DatabaseSet& databases, QObject* parent = nullptr);

    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

    // "OFF-В" (Cyrillic Ve) and the return number.
    static QString documentNumber(qint64 returnNumber);

private:
    QPointer<EventQueue> m_queue;
    DatabaseSet m_databases;
};
