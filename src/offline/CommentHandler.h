#pragma once

#include "OfflineHandler.h"

#include <QPointer>

class EventQueue;

// "/id<client>/store/outcomecomment<n>.php", online and offline: a comment on
// a sale is only queued for upload (type 115), not stored here.
class CommentHandler final : public OfflineHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CommentHandler)

public:
    explicit CommentHandler(EventQueue* queue, QObject* parent = nullptr);

    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

private:
    QPointer<EventQueue> m_queue;
};
