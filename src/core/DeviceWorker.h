#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class DeviceThread;

// Internal to DeviceWorker: lives in the device's thread, holds the device
// there and reports each finished call.
class DeviceHost final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeviceHost)

public:
    DeviceHost() = default;

    // Guarded: an adopted device may be destroyed by its owner while the thread is idle.
    QPointer<QObject> device;
    // Set for a device made elsewhere: it goes back there when the thread ends.
    QThread* home = nullptr;

signals:
    void finished(quint64 id);
};

// A device in a thread of its own. The device object is created (or adopted),
// called and destroyed in that thread, which initialises its component
// apartment first (Platform::initComponentThread()). One operation at a time:
// call() refuses a second one while the first runs (the caller answers its
// device's busy reply at once). Each call has a limit: when it passes, the
// caller hears TimedOut; the device stays busy until its library returns, and
// that late result is logged, kept for the diagnostics page and handed to the
// call's `late` callback. Results come back to the caller's thread by a queued
// call and are dropped when the `context` object has gone. Nothing here waits
// in an event loop; stopping joins the thread with a limit.
//
// Usage:
//     auto* worker = new DeviceWorker(QStringLiteral("register"), owner);
//     worker->create([] { return makeRegister(); }, OpenTimeoutMs);    // at start-up, before serving
//     HttpResponder responder = response->defer();
//     const bool started = worker->call<AbstractCRM>(
//         QStringLiteral("sale"), SaleTimeoutMs, [body](AbstractCRM* crm) { return crm->sale(body); }, this,
//         [responder](DeviceWorker::Outcome outcome, const CrmResult& result) mutable { ... responder.complete(); });
//     if (!started)
//         ... answer busy at once ...
class DeviceWorker final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeviceWorker)

public:
    // How long stopping waits for a device call that is still running.
    static constexpr int JoinTimeoutMs = 5000;

    enum class Outcome { Finished, TimedOut };
    // Makes the device; runs in the device's thread, which then owns it (a
    // device without a parent gets one there). Null: the device cannot be used.
    using Factory = std::function<QObject*()>;

    // `name` names the thread and the log lines ("register", "paycard", "scale").
    explicit DeviceWorker(const QString& name, QObject* parent = nullptr);
    // stop().
    ~DeviceWorker() override;

    QString name() const { return m_name; }

    // Makes the device in its thread and waits for it at most `timeoutMs` in a
    // plain wait (no event loop): for start-up, before anything is served.
    // False when the factory made nothing or did not end in time (the worker
    // then stays busy until it does).
    bool create(const Factory& factory, int timeoutMs);
    // Moves a device made in this thread (without a parent) into the worker's
    // thread; it comes back to this thread when the worker stops, undeleted.
    void adopt(QObject* device);
    bool hasDevice() const { return m_hasDevice; }

    bool isBusy() const { return m_busy; }
    // The running operation's name; empty when idle.
    QString runningOperation() const { return m_busy ? m_current.operation : QString(); }

    // Runs `work(device)` in the device's thread: false at once (nothing run)
    // while another operation runs. Otherwise `done(outcome, result)` is called
    // later in this thread, with a default result on TimedOut; `late(result)`
    // when the device answers after the limit. Neither is called once `context`
    // has gone. `Device` is the device's interface; work gets null without a device.
    template <typename Device, typename Work, typename Done, typename Late>
    bool call(const QString& operation, int timeoutMs, Work work, QObject* context, Done done, Late late)
    {
        using Result = decltype(work(static_cast<Device*>(nullptr)));
        auto result = std::make_shared<Result>();
        return submit(
            operation, timeoutMs,
            [work, result](QObject* device) mutable { *result = work(dynamic_cast<Device*>(device)); }, context,
            // The result is read only once the device's thread is done with it.
            [done, result](Outcome outcome) mutable {
                done(outcome, outcome == Outcome::Finished ? *result : Result());
            },
            [late, result]() mutable { late(*result); });
    }
    template <typename Device, typename Work, typename Done>
    bool call(const QString& operation, int timeoutMs, Work work, QObject* context, Done done)
    {
        using Result = decltype(work(static_cast<Device*>(nullptr)));
        return call<Device>(operation, timeoutMs, std::move(work), context, std::move(done), [](const Result&) {});
    }

    // Calls that ended after their limit: how many, and the last one
    // ("<operation>, <ms> msec") with its time. Read by the diagnostics page.
    int lateCount() const { return m_lateCount; }
    QString lastLate() const { return m_lastLate; }
    QDateTime lastLateAt() const { return m_lastLateAt; }
    // What the diagnostics page shows of the worker: {"busy", "operation",
    // "late_results", "last_late_result", "last_late_result_at" (ISO 8601 UTC, empty when none)}.
    QJsonObject details() const;

    // Asks the thread to end and waits at most JoinTimeoutMs for a running
    // call. A call that does not end is left to end with the process.
    void stop();

signals:
    // A call whose limit had passed has ended after all.
    void lateFinished(const QString& operation, qint64 elapsedMs);
    // The device is free again (after a call's callbacks, unless they started another).
    void idle();

private:
    struct Current
    {
        quint64 id = 0;
        QString operation;
        QElapsedTimer elapsed;
        int timeoutMs = 0;
        QPointer<QObject> context;
        bool hasContext = false;
        std::function<void(Outcome)> done;
        std::function<void()> late;
        bool expired = false;
    };

    bool submit(const QString& operation, int timeoutMs, std::function<void(QObject*)> work, QObject* context,
                std::function<void(Outcome)> done, std::function<void()> late);
    void finished(quint64 id);
    void expire();
    bool contextAlive(const Current& call) const { return !call.hasContext || call.context; }

    const QString m_name;
    DeviceThread* m_thread = nullptr;
    DeviceHost* m_host = nullptr;
    QTimer m_deadline;
    bool m_hasDevice = false;
    bool m_busy = false;
    bool m_stopped = false;
    quint64 m_lastId = 0;
    Current m_current;
    int m_lateCount = 0;
    QString m_lastLate;
    QDateTime m_lastLateAt;
};
