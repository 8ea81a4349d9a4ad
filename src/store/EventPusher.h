#pragma once

#include <QObject>
#include <QString>

class Event;
class QJsonDocument;
class ThreadDb;

// Uploads one queued event to the backend. The event queue keeps one pusher per
// event type as its Qt child; a type without a pusher cannot be uploaded yet and
// blocks the queue at that event.
class EventPusher : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EventPusher)

public:
    explicit EventPusher(QObject* parent = nullptr) : QObject(parent) {}

    // True when the backend accepted the event.
    virtual bool push(const Event& event) = 0;

protected:
    // The generic push: POST of `json` with "is_app" and "app_mode" set, to the
    // backend path, with the last active session; success is HTTP 200 exactly.
    // The reply body is stored as the event's error either way.
    static bool post(const Event& event, const QJsonDocument& json, const QString& path, ThreadDb* dbQueue);
};

// The push of an event's own JSON to a path pattern: %1 becomes the event's
// client id, %2 its object uid.
class PathPusher final : public EventPusher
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
