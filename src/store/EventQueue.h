#pragma once

#include "DatabaseSet.h"
#include "Event.h"
#include "WaitingList.h"

#include <QAtomicInt>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

class EventPusher;
class QThread;
class ThreadDb;

// The ordered upload queue of the documents made on this cash desk (`events_queue`
// in dbQueue). A pass uploads the waiting events one at a time, oldest uid first;
// the first failure ends the pass, so nothing overtakes an event that did not get
// through. The queue object lives on the main thread (addOne() may also be called
// from workers); the pass runs in a thread of its own, so the pushes and the
// pause between two events (a timer there, not a wait) never hold a request.
// upload() returns at once; passFinished() comes on the queue's thread.
//
// Usage (start-up):
//     auto* queue = new EventQueue(databases, this);
//     BackendPusher::installDocumentPushers(queue, databases.dbQueue);
//     queue->setPusher(Event::OUTCOME, new OutcomesPusher(databases));
//     connect(uploadTimer, &QTimer::timeout, queue, &EventQueue::upload);       // every 60000 ms
//     connect(monitor, &Monitor::inetConnected, queue, &EventQueue::upload, Qt::QueuedConnection);
// and queue->stop() in quit() before the databases close (it joins the pass thread).
class EventQueue final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EventQueue)

public:
    static constexpr int DefaultUploadDelayMs = 3000;
    static constexpr int DefaultPassPauseMs = 1000;
    // How long stop() (and the destructor) wait for the pass thread to end.
    static constexpr int StopWaitMs = 5000;

    explicit EventQueue(const DatabaseSet& databases, QObject* parent = nullptr);
    ~EventQueue() override;

    // Stores the event (replacing one of the same uid, which waits again) and
    // starts a pass after the upload delay. False when it could not be stored.
    bool addOne(const Event& event);

    // The status values: waiting events and the error of the oldest. An add or a
    // handled event marks them stale; they are read again when asked for next.
    // Before the first add or pass: 0, "".
    int count() const;
    QString currentError() const;
    // The waiting events as the status route lists them, kept up to date by every
    // add and upload (see WaitingList): its cost does not grow with reading the rows.
    QByteArray waitingListText() const;
    // Appends that text to `out` with room reserved for `extraBytes` more (see
    // WaitingList::appendArrayText); false, appending nothing, when no event waits.
    bool appendWaitingList(QByteArray* out, int extraBytes = 0) const;
    // The waiting events read from the table, oldest first.
    QList<Event> notUploadedEventList() const;

    // Creates `events_queue` when missing; true when the table exists afterwards.
    static bool initTable(ThreadDb* db);

    // Takes ownership; set before the first pass (the pass thread calls them).
    // The pushers (network work, waiting in the pass thread) come from the synchronisation
    // module: those of types 101, 102, 112, 115, 121, 122, 125 and 131, and the
    // sale pusher (111).
    void setPusher(int eventType, EventPusher* pusher);
    EventPusher* pusher(int eventType) const { return m_pushers.value(eventType); }

    // Delay between a successful add and its pass, and the pause between two
    // uploaded events (shortened by tests and benchmarks).
    void setUploadDelay(int ms) { m_uploadDelayMs = ms; }
    void setPassPause(int ms)
    {
        m_passPauseMs = ms;
        m_passPauseShared.storeRelease(ms);
    }
    bool isUploading() const { return m_uploading; }
    // The thread the passes run in.
    QThread* passThread() const { return m_passThread; }

public slots:
    // Starts one pass in the pass thread and returns; ignored while a pass runs.
    void upload();
    // No new pass starts, a running one ends after its current event (a wait for the
    // backend is cut short), and the pass thread is joined within StopWaitMs (at quit).
    void stop();

signals:
    void passFinished();
    // A push was refused or failed; the event's `error` holds what came back.
    void uploadFailed(const QString& eventUid);

private:
    class Pass;
    enum class Step { Found, NoMoreEvents, ReadError };

    // On the queue's thread, when the pass thread is done with a pass.
    void passEnded(int uploaded);
    // Drops an uploaded event from the waiting list (from the pass thread).
    void forgetWaiting(const QString& eventUid);

    Step readNext(const QString& after, Event* event, QString* jsonError) const;
    void scheduleUpload();
    void markStatusStale() { m_statusStale.storeRelease(1); }
    // Reads the three values again when stale; the caller holds m_statusMutex.
    void refreshIfStale() const;
    int readCount() const;
    QString readCurrentError() const;
    // Fills the waiting list from the table (at start, or should it disagree with the count).
    void loadWaitingList() const;
    void seedUidGenerator() const;
    static void createWaitingIndex(ThreadDb* db, const QString& name);

    ThreadDb* m_db = nullptr;
    QHash<int, EventPusher*> m_pushers;
    int m_uploadDelayMs = DefaultUploadDelayMs;
    int m_passPauseMs = DefaultPassPauseMs;
    bool m_uploading = false;
    // Read by the pass thread.
    QAtomicInt m_stopped{0};
    QAtomicInt m_passPauseShared{DefaultPassPauseMs};
    QThread* m_passThread = nullptr;
    Pass* m_pass = nullptr;

    // Starts stale: the first status read after a start counts what is already waiting.
    mutable QAtomicInt m_statusStale{1};
    mutable QMutex m_statusMutex;
    mutable int m_count = 0;
    mutable QString m_currentError;
    // Guards the waiting list: adds come from any thread, removals from the pass thread.
    mutable QMutex m_waitingMutex;
    mutable WaitingList m_waiting;
};
