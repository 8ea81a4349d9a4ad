/*
 * Keeps the page cache's static files in step with the static-content version the backend
 * announces. update() serialises runs, and run() compares the stored version with the announced
 * one. It then fetches every path from staticPaths() through one lazily created BackendClient,
 * enciphers each body with m_cache, stores it and records the announced version. m_firstRun is the
 * flag that forces a full refresh: a run clears it when it starts fetching, and an interrupted or
 * incomplete run sets it again.
 */
#include "StaticUpdater.h"

#include "AppStatus.h"
#include "BackendClient.h"
#include "Log.h"
#include "Settings.h"

#include <QFileInfo>
#include <QThread>

namespace {
const QString VariableSegment = QStringLiteral("%7B%2A%7D");

// Only the earliest occurrence is replaced; a path without the segment passes through unchanged.
void replaceFirst(QString& text, const QString& what, const QString& with)
{
    const int at = text.indexOf(what);
    if (at >= 0)
        text.replace(at, what.size(), with);
}

bool interrupted()
{
    return QThread::currentThread()->isInterruptionRequested();
}
} // namespace

StaticUpdater::StaticUpdater(QObject* parent) : QObject(parent) {}

QStringList StaticUpdater::staticPaths()
{
    const TallyraSettings* tallyra = Settings::instance().tallyra();
    QStringList paths = Settings::instance().cache()->staticFiles();
    for (QString& path : paths) {
        // The first call fills the earliest variable segment; the second call then finds the next
        // one.
        replaceFirst(path, VariableSegment, tallyra->clientId());
        replaceFirst(path, VariableSegment, tallyra->posId());
    }
    return paths;
}

void StaticUpdater::update()
{
    // A fetch waits in an event loop, where a further update() may be delivered:
    // it runs once the current run is over.
    if (m_running) {
        m_pending = true;
        return;
    }
    m_running = true;
    do {
        m_pending = false;
        run();
        // Emitted once per run, including skipped runs, so a repeated run emits twice.
        emit updateFinished();
    } while (m_pending && !interrupted());
    m_running = false;
}

void StaticUpdater::run()
{
    CacheSettings* cache = Settings::instance().cache();
    const QString current = cache->staticVersion();
    const QString actual = AppStatus::instance().staticVersion();
    tDebug() << "Check static version";
    tDebug() << "Current version: " << current;
    tDebug() << "Actual version: " << actual;
    if (actual.isEmpty()) {
        tDebug() << "Skip static update: no version announced yet";
        return;
    }
    // A forced run fetches even when the versions match.
    if (current == actual && !m_firstRun) {
        tDebug() << "Skip static update: current version is actual: " << actual;
        return;
    }
    // Cleared before fetching, so a run that succeeds ends the forced mode; the failure paths
    // below set it again.
    m_firstRun = false;
    tDebug() << "Start static update";

    // Created here, in the updater's own thread, where its replies are handled.
    if (!m_backend)
        m_backend = new BackendClient(this);
    PageCache::Source source;
    source.backend = m_backend;
    source.baseUrl = Settings::instance().appServer()->baseUrl();
    source.sslConfiguration = Settings::instance().appServer()->sslConfiguration();
    source.timeoutMs = BackendClient::defaultTimeout();

    bool complete = true;
    const QStringList paths = staticPaths();
    for (const QString& path : paths) {
        bool stopped = interrupted();
        QByteArray data;
        if (!stopped)
            data = PageCache::fetch(source, path, Settings::instance().pos()->lastActiveSession(), false, &stopped);
        if (stopped) {
            // The thread is ending: the version stays as it was, the next start fetches everything.
            tWarning() << "Обновление статики прервано";
            m_firstRun = true;
            return;
        }
        tDebug() << "Fetched " << data.size() << " bytes.";
        // An empty body counts as a failed file: nothing is stored, the run is marked incomplete,
        // and the remaining paths are still fetched.
        if (data.isEmpty()) {
            tWarning() << "Empty static file data for: " << path;
            complete = false;
            continue;
        }
        const QString fileName = PageCache::fileNameFor(path);
        const QByteArray enciphered = m_cache.encipher(data);
        tDebug() << "Save cache file: " << PageCache::filePath(fileName) << "; size:" << data.size();
        tDebug() << "Enrypted data size: " << enciphered.size();
        if (PageCache::store(fileName, enciphered) < 0) {
            complete = false;
            continue;
        }
        tDebug() << "Cache file saved (" << QFileInfo(PageCache::filePath(fileName)).size() << ")";
    }

    // Stored even when some files failed; the m_firstRun set below makes the next run fetch
    // everything regardless.
    cache->setStaticVersion(actual);
    cache->sync();
    tDebug() << "Static updated";
    if (!complete) {
        m_firstRun = true;
        tWarning() << "Не все файлы статики загружены: при следующем подключении загружу их снова";
    }
}
