/*
 * Answers matching requests from the page cache and refills that cache. canHandle matches the
 * request path against the configured static and preload patterns plus the environment path;
 * handle reads the file named by fileNameFor and turns it into the response, or into the
 * gateway-timeout page when the file is missing or not one of ours, and inspects the environment
 * document on its way out. preload expands the placeholders in the preload paths, then fetchNext
 * fetches them one after the other through PageCache::fetchLater, each callback storing its data
 * and starting the next. m_preloading blocks a second run until the list is done or the handler
 * goes offline.
 */
#include "CacheHandler.h"

#include "EnvDocument.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "Settings.h"
#include "WildcardPattern.h"

namespace {
// The placeholder as it appears in the configured paths: matching turns it into '*', preloading
// replaces it with the client and pos ids.
const QString VariableSegment = QStringLiteral("%7B%2A%7D");
const QString EnvMarker = QStringLiteral("_env");

// The stored text starts with the status code; anything else is not one of our files.
bool hasValidStatus(const QByteArray& stored)
{
    // Only the text up to the first '\n' is read, or all of it without one; non-numeric text reads
    // as 0 and fails the 100 to 599 range.
    const int status = stored.left(stored.indexOf('\n')).trimmed().toInt();
    return status >= 100 && status <= 599;
}
} // namespace

CacheHandler::CacheHandler(ThreadDb* systemDb, QObject* parent) : ProxyHandler(systemDb, parent) {}

QString CacheHandler::fileNameFor(const QString& path)
{
    const QString name = PageCache::fileNameFor(path);
    // Only the environment document's name changes: it gets '_' plus the last user's file name, or
    // a bare '_' when no user is known, so each user keeps a file of their own.
    if (!name.endsWith(EnvMarker))
        return name;
    const QString user = Settings::instance().pos()->lastUser();
    return name + QLatin1Char('_') + (user.isEmpty() ? QString() : PageCache::fileNameFor(user));
}

QString CacheHandler::environmentPath()
{
    const TallyraSettings* tallyra = Settings::instance().tallyra();
    // %1 takes the client id and %2 the pos id.
    return QStringLiteral("/%1/addons/retail_tablet/%2/env").arg(tallyra->clientId(), tallyra->posId());
}

bool CacheHandler::canHandle(HttpRequest* request)
{
    if (!matchesCachedPage(request->path()))
        return false;
    tDebug() << "Request " << request->url().toString() << " processed by cache handler";
    return true;
}

bool CacheHandler::matchesCachedPage(const QString& path) const
{
    const CacheSettings* cache = Settings::instance().cache();
    const QStringList patterns = cache->staticFiles() + cache->preloadFiles() + QStringList{environmentPath()};
    // Each pattern is a copy, so replacing the placeholder leaves the settings' lists untouched;
    // replace changes every occurrence in the pattern.
    for (QString pattern : patterns) {
        pattern.replace(VariableSegment, QStringLiteral("*"));
        if (WildcardPattern::matches(pattern, path))
            return true;
    }
    return false;
}

void CacheHandler::handle(HttpRequest* request, HttpResponse* response)
{
    const QString path = request->path();
    const QByteArray stored = m_cache.read(fileNameFor(path));
    // An empty read and a file without a valid status line are handled alike: logged as not found
    // and answered by fillGatewayTimeout.
    if (stored.isEmpty() || !hasValidStatus(stored)) {
        tWarning() << "Cached file not found: " << path;
        fillGatewayTimeout(response);
        return;
    }
    tDebug() << "Found cached file: " << path << "(" << stored.size() << ")";
    response->fromStoredText(stored);
    // The environment document is inspected after the response is filled, i.e. on the body exactly
    // as it is served.
    if (EnvDocument::isEnvPath(path))
        EnvDocument::inspect(response->body(), EnvDocument::Source::Cache);
}

void CacheHandler::preload()
{
    preload(QString(), QString());
}

void CacheHandler::preload(const QString& session)
{
    preload(session, QString());
}

void CacheHandler::preload(const QString& session, const QString& clientId)
{
    tDebug() << "Предварительная загрузка HTTP кэша для " << clientId;
    // Offline nothing is fetched, but preloadFinished is still emitted so that whoever waits for
    // it goes on; m_preloading stays as it was.
    if (!isOnline()) {
        emit preloadFinished();
        return;
    }
    // A second call during a run returns without a signal; the running preload emits
    // preloadFinished when it ends.
    if (m_preloading) {
        tDebug() << "Предварительная загрузка HTTP кэша уже выполняется";
        return;
    }

    const QString usedSession = session.isEmpty() ? Settings::instance().pos()->lastActiveSession() : session;
    // An empty session falls back to the last active one; a given client id is prefixed, e.g. "42"
    // becomes "id42", otherwise the settings' client id is used.
    const QString clientPart =
        clientId.isEmpty() ? Settings::instance().tallyra()->clientId() : QStringLiteral("id") + clientId;
    const QString posId = Settings::instance().tallyra()->posId();

    // The environment document is fetched first, before the configured files.
    QStringList paths{environmentPath()};
    const QStringList preloadFiles = Settings::instance().cache()->preloadFiles();
    for (QString path : preloadFiles) {
        // Only the first placeholder gets the client part and the second the pos id, e.g.
        // "/%7B%2A%7D/a/%7B%2A%7D/b" becomes "/<client>/a/<pos>/b"; a third would stay in the
        // path.
        int at = path.indexOf(VariableSegment);
        if (at >= 0)
            path.replace(at, VariableSegment.size(), clientPart);
        at = path.indexOf(VariableSegment);
        if (at >= 0)
            path.replace(at, VariableSegment.size(), posId);
        paths.append(path);
    }

    // Set before the first fetch; fetchNext clears it when the list runs out or the handler goes
    // offline.
    m_preloading = true;
    fetchNext(paths, usedSession);
}

void CacheHandler::fetchNext(QStringList paths, const QString& session)
{
    // Went offline meanwhile: the rest would fail as well.
    if (paths.isEmpty() || !isOnline()) {
        m_preloading = false;
        emit preloadFinished();
        return;
    }
    // The list is passed by value, so each callback carries only the paths still to fetch.
    const QString path = paths.takeFirst();
    PageCache::Source source;
    source.backend = backend();
    source.baseUrl = baseUrl();
    source.sslConfiguration = sslConfiguration();
    source.timeoutMs = proxyTimeout();
    // Empty data stores nothing and keeps any older file; non-empty data is enciphered and stored
    // under the name fileNameFor gives when the callback runs, then the next path is fetched.
    PageCache::fetchLater(source, path, session, true, this, [this, paths, session, path](const QByteArray& data) {
        if (data.isEmpty())
            tDebug() << "Empty cache data for url path " << path;
        else
            PageCache::store(fileNameFor(path), m_cache.encipher(data));
        fetchNext(paths, session);
    });
}
