#pragma once

#include <QObject>

class Event;

// Uploads one queued event. The event queue keeps one pusher per event type as
// its Qt child; a type without a pusher cannot be uploaded yet and blocks the
// queue at that event. The pushers themselves (network work) live above the
// store, in the synchronisation module.
class EventPusher : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EventPusher)

public:
    explicit EventPusher(QObject* parent = nullptr) : QObject(parent) {}

    // True when the event was accepted.
    virtual bool push(const Event& event) = 0;
};
