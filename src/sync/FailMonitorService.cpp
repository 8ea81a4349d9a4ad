/*
 * Owns the failure monitor's thread and the timer that drives it. The monitor is created without a
 * parent so that it can move to the thread, and it is deleted there through deleteLater when the
 * thread finishes. The timer lives on the creating thread and calls requestScan directly, which
 * only posts a scan to the monitor's thread.
 */
#include "FailMonitorService.h"

#include "FailMonitor.h"
#include "Log.h"

#include <QThread>
#include <QTimer>

FailMonitorService::FailMonitorService(EventQueue* queue, const DatabaseSet& databases, QObject* parent)
    : QObject(parent), m_thread(new QThread(this)), m_monitor(new FailMonitor(queue, databases)),
      m_timer(new QTimer(this))
{
    m_thread->setObjectName(QStringLiteral("FailMonitor"));
    m_monitor->moveToThread(m_thread);
    // The parentless monitor is destroyed by its own thread's event loop as that thread ends.
    connect(m_thread, &QThread::finished, m_monitor, &QObject::deleteLater);
    // DirectConnection runs requestScan on the timer's thread, so timeouts do not queue up behind
    // a scan that is still running.
    connect(m_timer, &QTimer::timeout, m_monitor, &FailMonitor::requestScan, Qt::DirectConnection);
}

FailMonitorService::~FailMonitorService()
{
    // The thread is stopped before the QThread child is destroyed with this object.
    stop();
}

void FailMonitorService::start(int intervalMs)
{
    m_thread->start(QThread::InheritPriority);
    m_timer->start(intervalMs);
    tInfo() << "Запущен модуль сканирования пропадающих документов";
}

bool FailMonitorService::stop(int waitMs)
{
    m_timer->stop();
    // stop() may run twice, explicitly and then from the destructor; after a timed-out stop
    // m_thread is null and this returns true.
    if (!m_thread || !m_thread->isRunning())
        return true;
    // The interruption ends a running scan between files; quit() then ends the thread's event
    // loop.
    m_thread->requestInterruption();
    m_thread->quit();
    if (m_thread->wait(static_cast<unsigned long>(waitMs)))
        return true;
    // Destroying a running thread would end the process; it is left to the end of the process instead.
    tWarning() << "Модуль сканирования пропадающих документов не завершился за " << waitMs << " msec";
    // Unparented so that the service's destructor does not delete the still-running thread.
    m_thread->setParent(nullptr);
    m_thread = nullptr;
    return false;
}
