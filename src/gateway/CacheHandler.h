#pragma once

#include "PageCache.h"
#include "ProxyHandler.h"

// Serves the front-end's pages, scripts and environment document from the page
// cache while the backend is unreachable: a GET whose decoded path matches a
// pattern of "static_files", "preload_files" or the environment path (where
// "%7B%2A%7D" stands for any run of characters) is answered from its file, or
// with the reloading 502 page when there is none. It is an offline-only GET
// route of the chain (the route table says so), so online it takes nothing. preload() refreshes the files of
// "preload_files" and the environment document while online; the environment document is kept per user ("last_user").
// A preload fetches one file after the other without waiting (the serving thread
// goes on serving) and emits preloadFinished() at its end.
//
// Usage (application start-up):
//     auto* cache = new CacheHandler(databases.dbSys, &server);   // then the setters of ProxyHandler
//     cache->followConnectivity(connectivity);
//     connect(preloadTimer, &QTimer::timeout, cache, qOverload<>(&CacheHandler::preload));
class CacheHandler final : public ProxyHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CacheHandler)

public:
    explicit CacheHandler(ThreadDb* systemDb, QObject* parent = nullptr);

    // "<cache directory>/shared", where the files lie.
    QString cacheDirectory() const { return PageCache::directory(); }
    // The file of a request path; the environment document's carries the last user's name.
    static QString fileNameFor(const QString& path);
    // "/<client_id>/addons/retail_tablet/<pos_id>/env", from the settings.
    static QString environmentPath();

    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

    bool isPreloading() const { return m_preloading; }

public slots:
    // Starts a preload and returns; ignored while one runs.
    void preload(const QString& session, const QString& clientId);
    void preload(const QString& session);
    void preload();

signals:
    // A preload ended (also one that found the backend out of reach and fetched nothing).
    void preloadFinished();

private:
    bool matchesCachedPage(const QString& path) const;
    // Fetches the first of the paths and goes on with the rest once it is in.
    void fetchNext(QStringList paths, const QString& session);

    PageCache m_cache;
    bool m_preloading = false;
};
