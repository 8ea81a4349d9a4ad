#pragma once

#include "DatabaseSet.h"

#include <QAtomicInt>
#include <QObject>
#include <QSet>
#include <QString>

class EventQueue;

// Writes and queues the sales whose first save failed (the files of the
// failure folder, see FailFolder), in its own thread. Only files of this cash
// desk's client are taken; a file leaves the folder once its sale is written
// and queued, or, when it holds no sale at all, to the "rejected" subfolder.
// A file that still cannot be written stays and is tried at the next scan.
//
// One scan at a time: requestScan() (the application's timer, any thread)
// queues a scan only when none is queued or running, and says so in the log
// when the previous one is still running.
//
// Usage:
//     auto* monitor = new FailMonitor(queue, databases);
//     monitor->moveToThread(thread);
//     connect(timer, &QTimer::timeout, monitor, &FailMonitor::requestScan, Qt::DirectConnection);
class FailMonitor final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FailMonitor)

public:
    FailMonitor(EventQueue* queue, const DatabaseSet& databases, QObject* parent = nullptr);

    bool isRunning() const { return m_state.loadAcquire() == Running; }

    // Thread-safe.
    void requestScan();

public slots:
    // One pass over the folder, on the monitor's thread.
    void scan();

signals:
    void scanFinished();

private:
    enum State { Idle = 0, Queued = 1, Running = 2 };

    void scanFolder(const QString& folder);

    EventQueue* m_queue = nullptr;
    DatabaseSet m_databases;
    QAtomicInt m_state = Idle;
    // Names already reported as unreadable, so the log says it once, not every 20 seconds.
    QSet<QString> m_reported;
};
