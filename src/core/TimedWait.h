#pragma once

#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>

// Waits for a signal in a local event loop with a time limit, so the waiting
// thread keeps delivering events (the server keeps serving other connections).
//
// Usage:
//     if (TimedWait::forSignal(exchange, &BackendExchange::finished, timeoutMs) == TimedWait::TimedOut)
//         exchange->abort();
namespace TimedWait {

enum Result { Finished, TimedOut };

// A negative limit would leave the timer unstarted and the wait endless.
inline int limit(int ms)
{
    return ms < 0 ? 0 : ms;
}

template <typename Sender, typename Signal> Result forSignal(const Sender* sender, Signal signal, int timeoutMs)
{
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
