#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QtGlobal>

#include <functional>

// Waits for a signal in a local event loop with a time limit, so the waiting
// thread keeps delivering events. For threads that serve nothing else (device
// workers, the upload pass, the reference updaters, the UTM and Shtrih-M
// exchanges): on the thread that serves HTTP such a wait would run every request
// that arrives meanwhile inside it, and its own reply could not leave before
// theirs (last in, first out). A handler there defers its response instead
// (HttpResponse::defer) and completes it when the work is done.
//
// The check: a handler of the local server runs inside a ServingScope (its
// route sets one around handle()); a wait started there on the main thread is a
// fault. It is logged, and it ends the process where waits are strict: debug
// builds, and every test run (the test registration sets TALLYRA_STRICT_WAITS=1).
//
// No handler is exempt: the devices (register, scale, payment terminal,
// customer display) are called in their own threads (DeviceWorker), the marking
// services and the diagnostics page answer by callbacks. What the check leaves
// out:
// - Waits outside any handler: start-up before the server listens (the probe of
//   a busy port), the shell's dialogs (their network steps start from the
//   user's clicks, never inside a handler), and tests that drive a component
//   directly.
// - Servers of other threads (tests run one in a thread of its own).
// A scope that allows waits stays possible for an exception that must be made
// one day; it is then listed and justified here.
//
// Usage (a worker thread):
//     if (TimedWait::forSignal(exchange, &BackendExchange::finished, timeoutMs) == TimedWait::TimedOut)
//         exchange->abort();
namespace TimedWait {

enum Result { Finished, TimedOut };

// Marks the running of one handler on this thread. `nestedWaitsAllowed`: an
// exception listed above (there is none today). Scopes nest (a request handled inside an allowed wait
// gets a scope of its own); the innermost decides.
class ServingScope final
{
public:
    explicit ServingScope(bool nestedWaitsAllowed = false) : m_allowed(nestedWaitsAllowed), m_outer(current())
    {
        current() = this;
    }
    ~ServingScope() { current() = m_outer; }
    ServingScope(const ServingScope&) = delete;
    ServingScope& operator=(const ServingScope&) = delete;

    // Whether a wait started now on this thread would hold a reply of the main thread's server.
    static bool waitWouldNest()
    {
        const QCoreApplication* application = QCoreApplication::instance();
        return current() && !current()->m_allowed && application && QThread::currentThread() == application->thread();
    }

private:
    static ServingScope*& current()
    {
        static thread_local ServingScope* scope = nullptr;
        return scope;
    }

    bool m_allowed = false;
    ServingScope* m_outer = nullptr;
};

// What happens to a refused wait; by default the log line and, where strict, the
// end of the process. Tests of the check put their own here. Returns the previous one.
using FaultHandler = std::function<void(const char* what)>;
inline FaultHandler& faultHandler()
{
    static FaultHandler handler;
    return handler;
}
inline FaultHandler setFaultHandler(FaultHandler handler)
{
    FaultHandler previous = faultHandler();
    faultHandler() = std::move(handler);
    return previous;
}

inline bool strict()
{
#ifndef QT_NO_DEBUG
    return true;
#else
    static const bool fromEnvironment = qEnvironmentVariableIntValue("TALLYRA_STRICT_WAITS") > 0;
    return fromEnvironment;
#endif
}

// Called first by every wait below.
inline void checkNotServing(const char* what)
{
    if (!ServingScope::waitWouldNest())
        return;
    if (faultHandler()) {
        faultHandler()(what);
        return;
    }
    qCritical("Вложенное ожидание (%s) в обработчике HTTP запроса: ответы будут задержаны", what);
    if (strict())
        qFatal("Nested wait (%s) inside an HTTP handler on the serving thread", what);
}

// A negative limit would leave the timer unstarted and the wait endless.
inline int limit(int ms)
{
    return ms < 0 ? 0 : ms;
}

template <typename Sender, typename Signal> Result forSignal(const Sender* sender, Signal signal, int timeoutMs)
{
    checkNotServing("forSignal");
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    bool timedOut = false;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    QObject::connect(sender, signal, &loop, &QEventLoop::quit);
    // A sender destroyed while we wait ends the wait as well.
    QObject::connect(sender, &QObject::destroyed, &loop, &QEventLoop::quit);
    timer.start(limit(timeoutMs));
    loop.exec();
    return timedOut ? TimedOut : Finished;
}

// Waits until the predicate holds, checking it after every event batch.
template <typename Predicate> Result until(Predicate done, int timeoutMs, int pollMs = 5)
{
    checkNotServing("until");
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QTimer poll;
    bool timedOut = false;
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    if (done())
        return Finished;
    deadline.start(limit(timeoutMs));
    poll.start(limit(pollMs));
    loop.exec();
    return timedOut && !done() ? TimedOut : Finished;
}

// A pause that keeps the event loop running.
inline void pause(int ms)
{
    checkNotServing("pause");
    QEventLoop loop;
    // Precise: a coarse timer may end a device pause up to 5 % early.
    QTimer::singleShot(limit(ms), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// A pause of a worker thread that ends early once the thread is told to quit
// (requestInterruption()), so quitting never waits for a long pause to run out.
// Returns false when the pause was cut short that way.
inline bool pauseUnlessInterrupted(int ms, int checkMs = 50)
{
    QThread* thread = QThread::currentThread();
    if (thread->isInterruptionRequested())
        return false;
    if (ms > 0)
        until([thread] { return thread->isInterruptionRequested(); }, ms, checkMs);
    return !thread->isInterruptionRequested();
}

} // namespace TimedWait
