#pragma once

#include "EventPusher.h"

#include <QString>

class EventQueue;
class QJsonDocument;
class ThreadDb;

// A pusher that uploads to the backend. post() is the generic push: POST of
// `json` with "is_app" and "app_mode" set, to the backend path, with the last
// active session; success is HTTP 200 exactly. The reply body is stored as the
// event's error either way.
class BackendPusher : public EventPusher
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackendPusher)

public:
    explicit BackendPusher(QObject* parent = nullptr) : EventPusher(parent) {}

    // Sets the pushers of the back-office documents (every type but the sale)
    // on a queue of dbQueue.
    static void installDocumentPushers(EventQueue* queue, ThreadDb* dbQueue);

protected:
    static bool post(const Event& event, const QJsonDocument& json, const QString& path, ThreadDb* dbQueue);
};

// The push of an event's own JSON to a path pattern: %1 becomes the event's
// client id, %2 its object uid.
class PathPusher final : public BackendPusher
{
    Q_OBJECT

public:
    PathPusher(const QString& pathPattern, ThreadDb* dbQueue, QObject* parent = nullptr);

    bool push(const Event& event) override;
    QString pathFor(const Event& event) const;

private:
    const QString m_pathPattern;
    ThreadDb* m_dbQueue = nullptr;
};
