// Throughput of the local store: events added per second, an upload pass over
// 1000 waiting events against an in-process backend, document numbers per
// second, and what the end of a result set costs. Runs on real files in a
// temporary folder with the application's own log handler writing its file.

#include "DatabaseSet.h"
#include "EventQueue.h"
#include "FakeBackend.h"
#include "GenerateReferencesId.h"
#include "LocalStore.h"
#include "LogHandler.h"
#include "Settings.h"
#include "TestEnvironment.h"
#include "ThreadDb.h"

#include <QEventLoop>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QSqlQuery>
#include <QThread>

#include <cstdio>
#include <memory>

namespace {

Event paymentEvent(int n)
{
    return Event(QString(), QStringLiteral("obj%1").arg(n), QStringLiteral("s"), QStringLiteral("77"),
                 Event::OUTCOME_PAY,
                 QJsonDocument(QJsonObject{{"n", n}, {"sum", 12345}, {"comment", QString(120, QLatin1Char('x'))}}));
}

void report(const char* what, int count, qint64 nsecs)
{
    const double seconds = nsecs / 1e9;
    std::printf("%-52s %6d in %8.3f s = %10.1f /s, %9.3f ms each\n", what, count, seconds, count / seconds,
                seconds * 1000.0 / count);
    std::fflush(stdout);
}

// Stores `count` waiting events in one transaction, as if they had piled up offline.
void pileUp(ThreadDb* db, int count)
{
    const QString name = QStringLiteral("bench.pileUp");
    db->transaction(name);
    for (int n = 0; n < count; ++n) {
        const Event event = paymentEvent(n);
        QSqlQuery insert = db->query(name);
        insert.prepare(QStringLiteral("INSERT INTO events_queue (event_uid, object_uid, session, client_id, "
                                      "event_type, json, uploaded) VALUES (?, ?, ?, ?, ?, ?, 0);"));
        insert.addBindValue(event.eventUid());
        insert.addBindValue(event.objectUid());
        insert.addBindValue(event.session());
        insert.addBindValue(event.clientId());
        insert.addBindValue(event.eventType());
        insert.addBindValue(QString::fromUtf8(event.jsonText()));
        db->execNoLock(insert);
    }
    db->commit(name);
}

void clearQueue(ThreadDb* db)
{
    QSqlQuery clear = db->query(QStringLiteral("bench.clear"));
    clear.prepare(QStringLiteral("DELETE FROM events_queue;"));
    db->exec(clear, QStringLiteral("bench.clear"));
}

} // namespace

int main(int argc, char** argv)
{
    TestSupport::TempHome home;
    QCoreApplication app(argc, argv);
    TestSupport::initApplication();
    Settings::instance().tallyra()->setPosId(QStringLiteral("77"));
    Settings::instance().tallyra()->setClientId(QStringLiteral("id77"));
    Settings::instance().createMembers();
    LogHandler::install(home.path() + QStringLiteral("/Logs"));
    Settings::instance().pos()->setLastSession(QStringLiteral("bench-session"));

    FakeBackend backend;
    if (!backend.start())
        return 1;
    QObject owner;
    DatabaseSet databases;
    const LocalStore::OpenResult opened = LocalStore::open(home.path() + QStringLiteral("/db"), databases, &owner);
    if (!opened.ok)
        return 1;
    EventQueue queue(databases);
    queue.setUploadDelay(3600000);
    queue.setPassPause(0);
    QElapsedTimer timer;

    // 1. addOne on an empty queue, then with 1000 events already waiting.
    constexpr int Adds = 300;
    timer.start();
    for (int n = 0; n < Adds; ++n)
        queue.addOne(paymentEvent(n));
    report("addOne, empty queue", Adds, timer.nsecsElapsed());
    clearQueue(databases.dbQueue);
    pileUp(databases.dbQueue, 1000);
    timer.start();
    for (int n = 0; n < Adds; ++n)
        queue.addOne(paymentEvent(n));
    report("addOne, 1000 events waiting", Adds, timer.nsecsElapsed());
    clearQueue(databases.dbQueue);

    // 2. One pass over 1000 waiting events, pause between events shortened to 0.
    constexpr int Waiting = 1000;
    pileUp(databases.dbQueue, Waiting);
    queue.addOne(paymentEvent(Waiting));
    timer.start();
    const int waiting = queue.count();
    report("status values read after an add, 1001 waiting", 1, timer.nsecsElapsed());
    timer.start();
    {
        // The pass runs in the queue's own thread; this waits for its end.
        QEventLoop loop;
        QObject::connect(&queue, &EventQueue::passFinished, &loop, &QEventLoop::quit);
        queue.upload();
        loop.exec();
    }
    const qint64 pass = timer.nsecsElapsed();
    report("upload pass, 1001 waiting, no pause", static_cast<int>(backend.requests().size()), pass);
    std::printf("%-52s %6d of %d left waiting\n", "", queue.count(), waiting);

    // 3. Document numbers, one thread and two threads.
    constexpr int Numbers = 500;
    timer.start();
    for (int i = 0; i < Numbers; ++i)
        GenerateReferencesId::generateId(databases.dbSys);
    report("generateId, one thread", Numbers, timer.nsecsElapsed());
    std::unique_ptr<QThread> threads[2];
    timer.start();
    for (auto& thread : threads) {
        thread.reset(QThread::create([&databases] {
            for (int i = 0; i < Numbers; ++i)
                GenerateReferencesId::generateId(databases.dbSys);
        }));
        thread->start();
    }
    for (auto& thread : threads)
        thread->wait();
    report("generateId, two threads together", 2 * Numbers, timer.nsecsElapsed());

    // 4. A query with no row, stepped to its end, and a failing statement (its retry).
    ThreadDb* db = databases.dbQueue;
    const QString name = QStringLiteral("bench.rows");
    constexpr int Steps = 1000;
    const int retriesBefore = db->retryCount();
    timer.start();
    for (int i = 0; i < Steps; ++i) {
        QSqlQuery query = db->query(name);
        query.prepare(QStringLiteral("SELECT error FROM events_queue WHERE event_uid = 'none';"));
        db->exec(query, name);
        while (db->next(query, name, true)) {
        }
    }
    report("query with no row + next to the end", Steps, timer.nsecsElapsed());
    std::printf("%-52s %6d retries\n", "", db->retryCount() - retriesBefore);
    timer.start();
    constexpr int Failures = 5;
    for (int i = 0; i < Failures; ++i) {
        QSqlQuery query = db->query(name);
        query.prepare(QStringLiteral("INSERT INTO events_queue (event_uid) VALUES (NULL);"));
        db->exec(query, name);
    }
    report("failing statement (tried twice)", Failures, timer.nsecsElapsed());

    LocalStore::close(databases);
    LogHandler::uninstall();
    return 0;
}
