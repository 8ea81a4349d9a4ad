#pragma once

#include "DatabaseSet.h"

#include <QObject>

class EventQueue;
class FailMonitor;
class QThread;
class QTimer;

// The failure monitor in a thread of its own, scanned by a timer of the main
// thread. Stopping asks the thread to end and waits for it within a limit.
//
// Usage (start-up, after the server listens; quit):
//     m_failMonitor = new FailMonitorService(m_eventQueue, m_databases, this);
//     m_failMonitor->start();
//     ...
//     m_failMonitor->stop();
class FailMonitorService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FailMonitorService)

public:
    static constexpr int ScanIntervalMs = 20000;
    static constexpr int StopWaitMs = 5000;

    FailMonitorService(EventQueue* queue, const DatabaseSet& databases, QObject* parent = nullptr);
    ~FailMonitorService() override;

    void start(int intervalMs = ScanIntervalMs);
    // True when the thread ended within the limit.
    bool stop(int waitMs = StopWaitMs);

    FailMonitor* monitor() const { return m_monitor; }
    QTimer* timer() const { return m_timer; }

private:
    QThread* m_thread = nullptr;
    FailMonitor* m_monitor = nullptr;
    QTimer* m_timer = nullptr;
};
