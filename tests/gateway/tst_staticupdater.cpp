/*
 * Runs StaticUpdater against a BackendSimulator on a local port and checks what it fetches, which
 * version it records in the cache settings, and which files land in the page cache directory.
 * init() gives each test a reset store pointed at the simulator, an emptied cache directory, two
 * configured static entries with matching routes, and an announced version of v1; cleanup() drops
 * the simulator. fetches() counts logged requests, and clearing the log between update() calls
 * isolates one run. Two tests move the updater to a QThread and drive it with queued calls.
 */
#include "AppStatus.h"
#include "BackendSimulator.h"
#include "CacheHandler.h"
#include "GatewayTestSupport.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "PageCache.h"
#include "Settings.h"
#include "StaticUpdater.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QThread>

#include <memory>

using namespace GatewayTest;

namespace {
// Paths the simulator serves; AppJs is also a configured entry, and Manifest is the one request
// the pattern entry set in init() produces.
const QString AppJs = QStringLiteral("/tallyra_common/static/app.js");
const QString Manifest = QStringLiteral("/id7/addons/retail_tablet/3/manifest.json");
} // namespace

// The static-content updater: which runs download (the first one always, later
// ones on a new announced version), what it stores, and that the page cache
// serves its files.
class TestStaticUpdater final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstRunDownloadsEverything_data();
    void firstRunDownloadsEverything();
    void laterRunsOnlyOnNewVersion_data();
    void laterRunsOnlyOnNewVersion();
    void emptyListStoresVersion();
    void failedFileIsFetchedAgain();
    void nothingBeforeAnnouncement();
    void runsInItsOwnThreadForTheCache();
    void endingThreadStopsRun();

private:
    // Counts every request the simulator logged since it started or since the last
    // clearRequestLog().
    int fetches() const { return m_backend->requestLog().size(); }

    // Created in init() and released in cleanup(), so no route, error status or request log
    // carries over between tests.
    std::unique_ptr<BackendSimulator> m_backend;
};

void TestStaticUpdater::init()
{
    TestSupport::resetSettings();
    m_backend = std::make_unique<BackendSimulator>();
    QVERIFY(m_backend->listen());
    pointBackendAt(m_backend->hostAndPort());
    bindCashDesk();
    // Cache files of earlier tests must not answer for this one.
    QVERIFY(QDir(PageCache::directory()).removeRecursively());
    // The second entry is percent-encoded; its %7B%2A%7D segments decode to {*}.
    Settings::instance().cache()->setStaticFiles(
        {AppJs, QStringLiteral("/%7B%2A%7D/addons/retail_tablet/%7B%2A%7D/manifest.json")});
    // Cyrillic text with its own content type, so the cache test can check that both body bytes
    // and type come back.
    m_backend->addRoute("GET", AppJs, [](const Sim::Request&) {
        return Sim::Reply::text("console.log('касса');", 200, "application/javascript");
    });
    m_backend->addRoute("GET", Manifest, [](const Sim::Request&) { return Sim::Reply::json({{"name", "desk"}}); });
    AppStatus::instance().setStaticVersion(QStringLiteral("v1"));
}

void TestStaticUpdater::cleanup()
{
    m_backend.reset();
}

void TestStaticUpdater::firstRunDownloadsEverything_data()
{
    QTest::addColumn<QString>("storedVersion");

    // The first run of an updater downloads whatever version is stored, even one already equal to
    // the announced v1.
    QTest::newRow("stored version already the announced one") << "v1";
    QTest::newRow("another stored version") << "v0";
    QTest::newRow("nothing stored") << "";
}

void TestStaticUpdater::firstRunDownloadsEverything()
{
    QFETCH(QString, storedVersion);
    if (!storedVersion.isEmpty())
        Settings::instance().cache()->setStaticVersion(storedVersion);

    StaticUpdater updater;
    updater.update();
    // Two fetches, one per configured entry, each carrying the session cookie.
    QCOMPARE(fetches(), 2);
    QCOMPARE(m_backend->requestsTo(Manifest).size(), 1);
    QCOMPARE(m_backend->requestsTo(AppJs).value(0).cookie(QStringLiteral("session")),
             QStringLiteral("sess-0123456789abcdef"));
    QCOMPARE(Settings::instance().cache()->staticVersion(), QStringLiteral("v1"));
    QVERIFY(!updater.isFirstRun());
    // Stored without the user's name, even for names ending like the environment document.
    QVERIFY(QFile::exists(PageCache::filePath(QStringLiteral("_tallyra_common_static_app.js"))));
    QVERIFY(QFile::exists(PageCache::filePath(QStringLiteral("_id7_addons_retail_tablet_3_manifest.json"))));
}

void TestStaticUpdater::laterRunsOnlyOnNewVersion_data()
{
    QTest::addColumn<QString>("announced");
    QTest::addColumn<int>("fetched");

    // The comparison is exact and case-sensitive: only the unchanged v1 skips the download, V1
    // counts as new, and the stored version becomes the announced one in every row.
    QTest::newRow("same version") << "v1" << 0;
    QTest::newRow("new version") << "v2" << 2;
    QTest::newRow("version differing only in case") << "V1" << 2;
}

void TestStaticUpdater::laterRunsOnlyOnNewVersion()
{
    QFETCH(QString, announced);
    QFETCH(int, fetched);
    StaticUpdater updater;
    updater.update();
    m_backend->clearRequestLog();

    AppStatus::instance().setStaticVersion(announced);
    updater.update();
    QCOMPARE(fetches(), fetched);
    QCOMPARE(Settings::instance().cache()->staticVersion(), announced);
}

void TestStaticUpdater::emptyListStoresVersion()
{
    // With no entries there is nothing to fetch, but the run still records v1.
    Settings::instance().cache()->setStaticFiles({});
    StaticUpdater updater;
    updater.update();
    QCOMPARE(fetches(), 0);
    QCOMPARE(Settings::instance().cache()->staticVersion(), QStringLiteral("v1"));
}

void TestStaticUpdater::failedFileIsFetchedAgain()
{
    // Escaping makes the dots in the path literal in the simulator's regular expression; status
    // 500 fails only app.js, and 0 later lifts that.
    m_backend->setErrorStatus(QRegularExpression::escape(AppJs), 500);
    StaticUpdater updater;
    updater.update();
    // The version is recorded although a file failed, and the failed file is not written to the
    // cache.
    QCOMPARE(Settings::instance().cache()->staticVersion(), QStringLiteral("v1"));
    QVERIFY(!QFile::exists(PageCache::filePath(QStringLiteral("_tallyra_common_static_app.js"))));

    // Same version, but the last run missed a file: the next run fetches everything again.
    m_backend->setErrorStatus(QRegularExpression::escape(AppJs), 0);
    m_backend->clearRequestLog();
    updater.update();
    QCOMPARE(fetches(), 2);
    QVERIFY(QFile::exists(PageCache::filePath(QStringLiteral("_tallyra_common_static_app.js"))));

    m_backend->clearRequestLog();
    updater.update();
    // With every file present and the version unchanged, a third run fetches nothing.
    QCOMPARE(fetches(), 0);
}

void TestStaticUpdater::nothingBeforeAnnouncement()
{
    // An empty announced version means no run: nothing is fetched, v0 stays, and the updater still
    // counts as on its first run.
    AppStatus::instance().setStaticVersion(QString());
    Settings::instance().cache()->setStaticVersion(QStringLiteral("v0"));
    StaticUpdater updater;
    updater.update();
    QCOMPARE(fetches(), 0);
    QCOMPARE(Settings::instance().cache()->staticVersion(), QStringLiteral("v0"));
    QVERIFY(updater.isFirstRun());
}

void TestStaticUpdater::runsInItsOwnThreadForTheCache()
{
    QThread thread;
    // Once moved to the thread the updater is deleted there by deleteLater when the thread
    // finishes.
    auto* updater = new StaticUpdater;
    updater->moveToThread(&thread);
    connect(&thread, &QThread::finished, updater, &QObject::deleteLater);
    QSignalSpy finished(updater, &StaticUpdater::updateFinished);
    thread.start();

    // The queued call runs update() in the updater's thread; the spy waits for updateFinished to
    // know the run is over.
    QMetaObject::invokeMethod(updater, &StaticUpdater::update, Qt::QueuedConnection);
    QVERIFY(finished.wait(WaitLimitMs));
    thread.requestInterruption();
    thread.quit();
    QVERIFY(thread.wait(WaitLimitMs));
    QCOMPARE(fetches(), 2);

    // The page cache serves what the updater stored.
    CacheHandler cache(nullptr);
    // In its disconnected state the handler must answer the GET from the files the updater wrote,
    // with their stored content type.
    cache.inetDisconnected();
    HttpRequest request("GET /tallyra_common/static/app.js HTTP/1.1\r\nHost: 127.0.0.1:8051\r\n\r\n");
    HttpResponse response;
    QVERIFY(cache.canHandle(&request));
    cache.handle(&request, &response);
    QCOMPARE(response.statusCode(), 200);
    QCOMPARE(response.body(), QByteArray("console.log('касса');"));
    QCOMPARE(response.header(QStringLiteral("content-type")), QStringLiteral("application/javascript"));
}

void TestStaticUpdater::endingThreadStopsRun()
{
    // A stored v0 differs from the announced v1, so an unchanged v0 at the end shows the cut-off
    // run was not recorded.
    Settings::instance().cache()->setStaticVersion(QStringLiteral("v0"));
    // This AppJs route answers only after 20 seconds, so the run is still waiting when the thread
    // is told to quit.
    m_backend->addRoute("GET", AppJs, [](const Sim::Request&) {
        Sim::Reply reply = Sim::Reply::text("late");
        reply.delayMs = 20000;
        return reply;
    });
    QThread thread;
    auto* updater = new StaticUpdater;
    updater->moveToThread(&thread);
    connect(&thread, &QThread::finished, updater, &QObject::deleteLater);
    thread.start();
    QMetaObject::invokeMethod(updater, &StaticUpdater::update, Qt::QueuedConnection);
    // Waits for the first request to reach the simulator, so the thread quits in the middle of a
    // run.
    QTRY_COMPARE_WITH_TIMEOUT(fetches(), 1, WaitLimitMs);

    // The application quits: the thread ends without waiting for the backend, and
    // a half-done run does not count as the download of the announced version.
    thread.quit();
    QVERIFY(thread.wait(WaitLimitMs));
    // One fetch in total shows no further file was requested after the quit.
    QCOMPARE(fetches(), 1);
    QCOMPARE(Settings::instance().cache()->staticVersion(), QStringLiteral("v0"));
}

TALLYRA_TEST_MAIN(TestStaticUpdater)
#include "tst_staticupdater.moc"
