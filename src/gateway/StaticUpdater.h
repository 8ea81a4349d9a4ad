#pragma once

#include "PageCache.h"

#include <QObject>

class BackendClient;

// Downloads the files of "static_files" into the page cache whenever the backend
// announces a static-content version other than the stored "static_version"
// (the announced one is held by AppStatus), and on the first run after start
// whatever the versions say. Runs in a thread of its own.
//
// A run in which a file could not be fetched leaves the first-run rule in force,
// so the next run (the next inetConnected()) fetches everything again instead of
// waiting for a new version. Before any version was announced nothing is done.
// Between files the run stops when its thread is asked to (requestInterruption()).
//
// Usage (application start-up):
//     auto* updater = new StaticUpdater;
//     updater->moveToThread(staticThread);
//     connect(staticThread, &QThread::finished, updater, &QObject::deleteLater);
//     connect(monitor, &InetChecker::inetConnected, updater, &StaticUpdater::update, Qt::QueuedConnection);
//     staticThread->start();
class StaticUpdater final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StaticUpdater)

public:
    explicit StaticUpdater(QObject* parent = nullptr);

    bool isFirstRun() const { return m_firstRun; }
    // "static_files" with the first "%7B%2A%7D" of each entry replaced by "client_id"
    // and the next by "pos_id".
    static QStringList staticPaths();

public slots:
    void update();

signals:
    // After every run, whether it downloaded or skipped.
    void updateFinished();

private:
    void run();

    PageCache m_cache;
    BackendClient* m_backend = nullptr;
    bool m_firstRun = true;
    bool m_running = false;
    bool m_pending = false;
};
