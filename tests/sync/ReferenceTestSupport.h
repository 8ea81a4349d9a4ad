#pragma once

#include "BackendSimulator.h"
#include "LogCapture.h"
#include "OfflineTestSupport.h"
#include "ReferenceRoutes.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>

class ReferenceUpdater;

namespace ReferenceTest {

constexpr const char* Session = "sess-5f2e9a7c41";
// The client of OfflineTest::bind(), without "id".
constexpr const char* ClientNumber = "77";

// A settings store bound to client "id77", the backend simulator in this
// process as the backend, a stored session, the four databases in a folder of
// their own and a log capture.
class Fixture final
{
public:
    Fixture();
    ~Fixture();
    Q_DISABLE_COPY_MOVE(Fixture)

    BackendSimulator& backend() { return *m_backend; }
    ReferenceRoutes* references() { return ReferenceRoutes::of(m_backend.get()); }
    OfflineTest::Store& store() { return *m_store; }
    LogCapture& log() { return *m_log; }

    // Query items of the requests to a list ("goods", "clients", "outcomes"), oldest first.
    QStringList queries(const QString& list) const;
    QStringList pageNumbers(const QString& list) const;

private:
    std::unique_ptr<BackendSimulator> m_backend;
    std::unique_ptr<OfflineTest::Store> m_store;
    std::unique_ptr<LogCapture> m_log;
};

// An updater in a thread of its own for the life of this object; the thread is
// asked to stop and joined at the end, and the updater goes with it.
class WorkerThread final
{
public:
    explicit WorkerThread(ReferenceUpdater* updater);
    ~WorkerThread();
    Q_DISABLE_COPY_MOVE(WorkerThread)

    QThread* thread() const { return m_thread.get(); }
    // update() from this (the main) thread, then waits until the run is over.
    bool runOnce(int timeoutMs = 60000);
    // Asks the thread to end its work and joins it; true when it ended in time.
    bool quit(int timeoutMs);

private:
    ReferenceUpdater* m_updater = nullptr;
    std::unique_ptr<QThread> m_thread;
};

} // namespace ReferenceTest
