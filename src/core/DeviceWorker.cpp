#include "DeviceWorker.h"

#include "ActivityRecord.h"
#include "Log.h"
#include "Platform.h"

#include <QSemaphore>
#include <QThread>

#include <atomic>

// The device's thread: its component apartment is set up before the first
// event, and the device goes (deleted, or back home when adopted) before the
// apartment is left.
class DeviceThread final : public QThread
{
public:
    explicit DeviceThread(DeviceHost* host) : m_host(host) {}

protected:
    void run() override
    {
        Platform::initComponentThread();
        exec();
        // Only a device that really came here goes back (one still owned by another worker stays there).
        if (m_host->home && m_host->device && m_host->device->thread() == this)
            m_host->device->moveToThread(m_host->home);
        m_host->device = nullptr;
        delete m_host;
        Platform::leaveComponentThread();
    }

private:
    DeviceHost* m_host = nullptr;
};

DeviceWorker::DeviceWorker(const QString& name, QObject* parent) : QObject(parent), m_name(name)
{
    m_host = new DeviceHost;
    m_thread = new DeviceThread(m_host);
    m_thread->setObjectName(name);
    m_host->moveToThread(m_thread);
    connect(m_host, &DeviceHost::finished, this, &DeviceWorker::finished, Qt::QueuedConnection);
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, &DeviceWorker::expire);
    m_thread->start();
}

DeviceWorker::~DeviceWorker()
{
    stop();
}

void DeviceWorker::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_deadline.stop();
    // A simulated dialogue that never ends gives up once asked to; a vendor's call cannot be cut short.
    m_thread->requestInterruption();
    m_thread->quit();
    if (m_thread->wait(JoinTimeoutMs)) {
        delete m_thread;
        m_thread = nullptr;
        return;
    }
    // Deleting a running thread aborts the process; the device's call is left to end with it.
    tWarning() << "Поток " << m_thread->objectName() << " не завершился за " << JoinTimeoutMs << " msec";
}

bool DeviceWorker::create(const Factory& factory, int timeoutMs)
{
    struct Created
    {
        QSemaphore done;
        std::atomic<bool> ok{false};
    };
    auto created = std::make_shared<Created>();
    DeviceHost* host = m_host;
    const bool started = submit(
        QStringLiteral("create"), timeoutMs,
        [factory, created, host](QObject*) {
            QObject* device = factory ? factory() : nullptr;
            if (device && !device->parent())
                device->setParent(host);
            host->device = device;
            created->ok = device != nullptr;
            created->done.release();
        },
        nullptr, [](Outcome) {}, [] {});
    if (!started)
        return false;
    // Start-up only: nothing is served yet, so a plain wait holds nobody up.
    if (!created->done.tryAcquire(1, qMax(0, timeoutMs))) {
        tWarning() << "Устройство " << m_name << " не открылось за " << timeoutMs << " msec";
        return false;
    }
    // The device's thread is done with this call; its queued report finds nothing to do.
    m_deadline.stop();
    m_busy = false;
    m_current = Current();
    m_hasDevice = created->ok;
    return m_hasDevice;
}

void DeviceWorker::adopt(QObject* device)
{
    if (!device || m_busy)
        return;
    // Only a device of this thread without a parent can move; another (one a previous worker
    // still holds) is called from the worker's thread where it is.
    QThread* home = nullptr;
    if (device->thread() == QThread::currentThread() && !device->parent()) {
        home = device->thread();
        device->moveToThread(m_thread);
    }
    DeviceHost* host = m_host;
    // The first event of the thread sees the device; calls come after it.
    QMetaObject::invokeMethod(
        m_host,
        [host, device, home] {
            host->device = device;
            host->home = home;
        },
        Qt::QueuedConnection);
    m_hasDevice = true;
}

bool DeviceWorker::submit(const QString& operation, int timeoutMs, std::function<void(QObject*)> work, QObject* context,
                          std::function<void(Outcome)> done, std::function<void()> late)
{
    if (m_busy || m_stopped)
        return false;
    m_busy = true;
    m_current = Current();
    m_current.id = ++m_lastId;
    m_current.operation = operation;
    m_current.timeoutMs = timeoutMs;
    m_current.context = context;
    m_current.hasContext = context != nullptr;
    m_current.done = std::move(done);
    m_current.late = std::move(late);
    m_current.elapsed.start();
    m_deadline.start(qMax(0, timeoutMs));
    const quint64 id = m_current.id;
    DeviceHost* host = m_host;
    QMetaObject::invokeMethod(
        m_host,
        [host, work = std::move(work), id] {
            work(host->device.data());
            emit host->finished(id);
        },
        Qt::QueuedConnection);
    return true;
}

void DeviceWorker::finished(quint64 id)
{
    if (!m_busy || id != m_current.id)
        return;
    m_deadline.stop();
    const Current call = m_current;
    m_current = Current();
    // Free before the callbacks: they may start the next operation.
    m_busy = false;
    if (!call.expired) {
        if (contextAlive(call))
            call.done(Outcome::Finished);
        if (!m_busy)
            emit idle();
        return;
    }
    const qint64 elapsedMs = call.elapsed.elapsed();
    tWarning() << "Устройство " << m_name << " ответило после истечения времени ожидания: " << call.operation << ", "
               << elapsedMs << " msec";
    ++m_lateCount;
    m_lastLate = QStringLiteral("%1, %2 msec").arg(call.operation).arg(elapsedMs);
    m_lastLateAt = QDateTime::currentDateTimeUtc();
    emit lateFinished(call.operation, elapsedMs);
    if (contextAlive(call))
        call.late();
    if (!m_busy)
        emit idle();
}

QJsonObject DeviceWorker::details() const
{
    return {{QStringLiteral("busy"), m_busy},
            {QStringLiteral("operation"), runningOperation()},
            {QStringLiteral("late_results"), m_lateCount},
            {QStringLiteral("last_late_result"), m_lastLate},
            {QStringLiteral("last_late_result_at"), ActivityRecord::timeText(m_lastLateAt)}};
}

void DeviceWorker::expire()
{
    if (!m_busy || m_current.expired)
        return;
    m_current.expired = true;
    tWarning() << "Устройство " << m_name << " не ответило за " << m_current.timeoutMs
               << " msec: " << m_current.operation;
    if (contextAlive(m_current))
        m_current.done(Outcome::TimedOut);
}
