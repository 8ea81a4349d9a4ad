/*
 * Builds the shared setup for the reference updater tests. Fixture starts a log capture, binds the
 * offline test client and starts the backend simulator. It then points the app server settings and
 * session at the simulator and opens the store. WorkerThread runs one updater in a QThread of its
 * own. Fixture can also read back what the simulator received for a list, as whole query strings
 * or as page numbers.
 */
#include "ReferenceTestSupport.h"

#include "ReferenceUpdater.h"
#include "Settings.h"

#include <QUrlQuery>
#include <QtTest>

namespace ReferenceTest {

namespace {
QString listPath(const QString& list)
{
    // The buyers list has a route of its own; any other list name is appended to the cache prefix,
    // so "goods" gives /id77/dktapp/off/cache/goods.
    if (list == QLatin1String("clients"))
        return QStringLiteral("/id77/data/clients.php");
    return QStringLiteral("/id77/dktapp/off/cache/") + list;
}
} // namespace

Fixture::Fixture()
{
    m_log.reset(new LogCapture);
    OfflineTest::bind();
    m_backend.reset(new BackendSimulator);
    if (!m_backend->listen())
        qFatal("the backend simulator does not listen");
    Settings& settings = Settings::instance();
    settings.appServer()->setScheme(QStringLiteral("http"));
    settings.appServer()->setHost(m_backend->hostAndPort());
    settings.pos()->setLastSession(QString::fromLatin1(Session));
    settings.references()->setOutcomelistUpdateInsertSleep(0);
    m_store.reset(new OfflineTest::Store);
}

Fixture::~Fixture()
{
    // Torn down in reverse order of creation, so the log capture is the last to go and still
    // records during teardown.
    m_store.reset();
    m_backend.reset();
    m_log.reset();
}

QStringList Fixture::queries(const QString& list) const
{
    QStringList result;
    const QList<Sim::Request> requests = m_backend->requestsTo(listPath(list));
    for (const Sim::Request& request : requests)
        result.append(request.query);
    return result;
}

QStringList Fixture::pageNumbers(const QString& list) const
{
    QStringList result;
    for (const QString& query : queries(list))
        result.append(QUrlQuery(query).queryItemValue(QStringLiteral("page_num")));
    return result;
}

WorkerThread::WorkerThread(ReferenceUpdater* updater) : m_updater(updater), m_thread(new QThread)
{
    m_updater->moveToThread(m_thread.get());
    // The updater is deleted in its own thread once that thread's event loop ends.
    QObject::connect(m_thread.get(), &QThread::finished, m_updater, &QObject::deleteLater);
    m_thread->start();
}

WorkerThread::~WorkerThread()
{
    if (!quit(30000))
        qFatal("a worker thread did not end");
}

bool WorkerThread::runOnce(int timeoutMs)
{
    m_updater->update();
    // qWaitFor keeps spinning the main event loop while it waits, so replies from the simulator
    // keep coming.
    return QTest::qWaitFor([this] { return !m_updater->isRunning(); }, timeoutMs);
}

bool WorkerThread::quit(int timeoutMs)
{
    if (m_thread->isFinished())
        return true;
    m_thread->requestInterruption();
    m_thread->quit();
    // The simulator answers from this thread: keep its events flowing while waiting.
    return QTest::qWaitFor([this] { return m_thread->isFinished(); }, timeoutMs);
}

} // namespace ReferenceTest
