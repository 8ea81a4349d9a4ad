#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMutex>
#include <QString>

#include <map>

// The waiting events of the upload queue as the status route lists them
// ("not_uploaded_events_list"), kept as text: one indented fragment per event,
// made once when the event is added and dropped when it is uploaded, in the
// queue's order (event uid as SQLite compares it). Assembling the list is then
// one copy of the fragments, however many events wait, instead of reading and
// converting every waiting row for each status answer.
//
// Usage (the queue on add and upload, the status route on read):
//     list.put(event.eventUid(), event.eventType(), jsonObject);
//     list.remove(uid);
//     const QByteArray text = list.arrayText();   // "[\n        {...},\n        {...}\n    ]"
//
// Thread-safe: the queue may add from workers while the serving thread reads.
class WaitingList final
{
    Q_DISABLE_COPY_MOVE(WaitingList)

public:
    WaitingList() = default;

    void put(const QString& eventUid, int eventType, const QJsonObject& json);
    void remove(const QString& eventUid);
    void clear();
    int size() const;

    // The list as Qt writes the member's value in the indented status document
    // (the array one level inside the root object); empty when no event waits, so
    // that the caller keeps the writer's own form of an empty array.
    QByteArray arrayText() const;
    // Appends that text to `out` (reserving room for it and `extraBytes` more, so that
    // what the caller appends next fits without moving the list); false, appending
    // nothing, when no event waits. An answer then copies the fragments once.
    bool appendArrayText(QByteArray* out, int extraBytes = 0) const;

    // {"event_type": ..., "event_json": ...} indented as an element of that array.
    static QByteArray fragment(int eventType, const QJsonObject& json);

private:
    mutable QMutex m_mutex;
    std::map<QByteArray, QByteArray> m_fragments;
    int m_bytes = 0;
};
