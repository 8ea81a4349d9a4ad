#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace Bench {

// Asks `done` every `everyMs` until it holds or `timeoutMs` has passed, delivering
// events in between. The benchmarks drive the desk from outside: the pause keeps
// their polling from loading the process they measure.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs, int everyMs = 100)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(everyMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

} // namespace Bench
