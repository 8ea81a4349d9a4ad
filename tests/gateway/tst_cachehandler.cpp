/*
 * Tests the gateway's page cache end to end, using a simulated backend, an HttpServer with the
 * cache handler in front of the proxy handler, and CacheHandler's static helpers. init gives each
 * test a fresh backend, settings with one preload pattern and three static patterns, an emptied
 * cache directory, and a server on a free local port. Tests then switch the handler between online
 * and offline with inetConnected and inetDisconnected. Pages enter the cache only through preload,
 * which the preloaded helper waits on. Tests read them back through request while offline, or by
 * opening the cache files directly.
 */
#include "BackendSimulator.h"
#include "CacheHandler.h"
#include "HttpRoute.h"
#include "Routes.h"
#include "GatewayTestSupport.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "HttpServer.h"
#include "PageCache.h"
#include "Settings.h"
#include "TestEnvironment.h"

#include "LogCapture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <memory>

using namespace GatewayTest;

namespace {

// EnvPath uses the same prefix as HomePath but ends in the segment env, so
// CacheHandler::fileNameFor gives it the per-user file name that the fileNames rows describe.
const QByteArray HomePath = "/id7/addons/retail_tablet/3/home.php";
const QByteArray EnvPath = "/id7/addons/retail_tablet/3/env";
const QByteArray HomePage = "<html><body>Касса</body></html>";
// This is the 502 body the cache answers with when no usable file exists. Its meta refresh asks
// the browser to reload after five seconds. Tests compare it byte for byte.
const QByteArray GatewayPage = "<!DOCTYPE html>\n<html>\n<header><meta http-equiv=\"refresh\" content=\"5\"></header>\n"
                               "<body>Gateway Timeout</body>\n</html>";

// Puts the user inside crpt_token, so a test can tell whose document came back and whose token was
// parsed. For boris the token is tok-boris-0123456789, which environmentPerUser expects as the
// xApiKey.
QByteArray envDocument(const QString& user)
{
    return "{\"crpt_token\":\"tok-" + user.toUtf8() + "-0123456789\",\"user\":\"" + user.toUtf8() + "\"}";
}

// A preload fetches without waiting; this runs one and waits for its end.
template <typename... Args> bool preloaded(CacheHandler* cache, const Args&... args)
{
    // The spy exists before preload is called, so a preloadFinished emitted during the call itself
    // is still recorded.
    QSignalSpy finished(cache, &CacheHandler::preloadFinished);
    cache->preload(args...);
    // A signal already caught means the preload finished at once. Otherwise the helper waits up to
    // WaitLimitMs. False means no end was seen in time.
    return !finished.isEmpty() || finished.wait(WaitLimitMs);
}

} // namespace

// The page cache in front of the proxy: what it takes (offline GETs of listed
// pages only), what it serves (the preloaded answer, per user for the
// environment document), and how it fails (missing or damaged files give the
// reloading 502 page, and the server serves on).
class TestCacheHandler final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fileNames_data();
    void fileNames();
    void takes_data();
    void takes();
    void servesPreloadedPageOnlyOffline();
    void environmentPerUser();
    void preloadTargets_data();
    void preloadTargets();
    void preloadNeedsConnection();
    void failedFetchKeepsOldFile_data();
    void failedFetchKeepsOldFile();
    void damagedFileIsAMiss_data();
    void damagedFileIsAMiss();

private:
    WireReply request(const QByteArray& method, const QByteArray& path);

    std::unique_ptr<BackendSimulator> m_backend;
    std::unique_ptr<HttpServer> m_server;
    CacheHandler* m_cache = nullptr;
    // The backend routes read these three fields at every request, not when the routes are
    // registered. A test changes the backend's answers by assigning them, and init puts them back.
    QString m_envUser = QStringLiteral("anna");
    int m_homeStatus = 200;
    QByteArray m_homeBody = HomePage;
};

void TestCacheHandler::init()
{
    TestSupport::resetSettings();
    m_backend = std::make_unique<BackendSimulator>();
    QVERIFY(m_backend->listen());
    pointBackendAt(m_backend->hostAndPort());
    // This supplies what later preloads send. servesPreloadedPageOnlyOffline expects the session
    // cookie sess-0123456789abcdef, and preloadTargets expects the id7 paths when no client is
    // given.
    bindCashDesk(QStringLiteral("anna"));
    // Cache files of earlier tests must not answer for this one.
    QVERIFY(QDir(PageCache::directory()).removeRecursively());
    CacheSettings* settings = Settings::instance().cache();
    // Patterns are stored percent-encoded. The takes rows show how they match: the wildcard spans
    // folders, [0-9] is a one-character set, ? stands for exactly one character, and the whole
    // path must match with case respected.
    settings->setPreloadFiles({QStringLiteral("/%7B%2A%7D/addons/retail_tablet/%7B%2A%7D/home.php")});
    settings->setStaticFiles({QStringLiteral("/tallyra_common/static/%7B%2A%7D"), QStringLiteral("/js/app-[0-9].js"),
                              QStringLiteral("/img/logo?.png")});

    m_envUser = QStringLiteral("anna");
    m_homeStatus = 200;
    m_homeBody = HomePage;
    m_backend->addRoute("GET", QString::fromUtf8(HomePath), [this](const Sim::Request&) {
        // The content type and the extra header are sent in mixed case, so
        // servesPreloadedPageOnlyOffline can show that the cached copy comes back in lower case.
        return Sim::Reply::text(m_homeBody, m_homeStatus, "Text/HTML; Charset=UTF-8").setHeader("X-Mixed", "Value");
    });
    m_backend->addRoute("GET", QString::fromUtf8(EnvPath), [this](const Sim::Request&) {
        return Sim::Reply::text(envDocument(m_envUser), 200, "application/json");
    });

    m_server = std::make_unique<HttpServer>();
    // The cache handler is added before the proxy. Requests its route does not accept, such as any
    // POST, go to the proxy instead, which forwards them to the backend.
    m_cache = new CacheHandler(nullptr);
    m_cache->setProxyTimeout(WaitLimitMs);
    // This is the same policy that takes hands to HttpRoute, so the takes rows describe what this
    // server routes to the cache.
    m_server->addHandler(m_cache, Routes::policyOf(m_cache));
    auto* proxy = new ProxyHandler(nullptr);
    proxy->setProxyTimeout(WaitLimitMs);
    m_server->addHandler(proxy);
    // Port 0 lets the system pick a free port, and request reads the chosen one back through
    // serverPort.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

void TestCacheHandler::cleanup()
{
    m_server.reset();
    m_backend.reset();
}

WireReply TestCacheHandler::request(const QByteArray& method, const QByteArray& path)
{
    // Builds a raw request, sends it to the local server and returns the reply as read off the
    // wire. The server's port is passed to both calls.
    return exchange(m_server->serverPort(), requestBytes(method, path, m_server->serverPort()));
}

void TestCacheHandler::fileNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("fileName");

    QTest::newRow("slashes") << "/js/app.js"
                             << "anna"
                             << "_js_app.js";
    // Only a path whose last segment is env gets an underscore and the last user appended. An
    // empty user still leaves the trailing underscore, and _env inside a name, as in my_env.js,
    // adds nothing.
    QTest::newRow("environment per user") << "/id7/addons/retail_tablet/3/env"
                                          << "anna"
                                          << "_id7_addons_retail_tablet_3_env_anna";
    QTest::newRow("no user yet") << "/id7/addons/retail_tablet/3/env"
                                 << ""
                                 << "_id7_addons_retail_tablet_3_env_";
    QTest::newRow("_env inside a name stays") << "/js/my_env.js"
                                              << "anna"
                                              << "_js_my_env.js";
    // Slashes become underscores while dots stay, so .. never survives as a separate path segment.
    QTest::newRow("parent folders") << "/../../etc/passwd"
                                    << "anna"
                                    << "_.._.._etc_passwd";
    QTest::newRow("Cyrillic kept") << "/товары/список"
                                   << "anna"
                                   << "_товары_список";
    // Each of these characters becomes one underscore, so the adjacent > and | give two: h>|i
    // turns into h__i.
    QTest::newRow("other characters") << "/a b\\c:d*e?f\"g<h>|i%j"
                                      << "anna"
                                      << "_a_b_c_d_e_f_g_h__i_j";
    // The user part goes through the same reduction, so ../../evil becomes .._.._evil.
    QTest::newRow("user name reduced too") << "/x/env"
                                           << "../../evil"
                                           << "_x_env_.._.._evil";
}

void TestCacheHandler::fileNames()
{
    QFETCH(QString, path);
    QFETCH(QString, user);
    QFETCH(QString, fileName);
    // fileNameFor reads the last user from the POS settings, so the user must be set before the
    // call.
    Settings::instance().pos()->setLastUser(user);
    QCOMPARE(CacheHandler::fileNameFor(path), fileName);
    QVERIFY(!QFileInfo(PageCache::filePath(fileName)).fileName().isEmpty());
    // Both file checks must hold for every row, including those with .. and a user full of
    // slashes: the name is not empty, and its folder is the cache directory itself.
    QCOMPARE(QFileInfo(PageCache::filePath(fileName)).absolutePath(), QDir(PageCache::directory()).absolutePath());
}

void TestCacheHandler::takes_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("taken");

    // Online, the cache takes nothing and the request goes to the proxy. Offline, it takes only
    // GET requests.
    QTest::newRow("online, listed page") << true << QByteArray("GET") << HomePath << false;
    QTest::newRow("offline, listed page") << false << QByteArray("GET") << HomePath << true;
    QTest::newRow("offline, POST") << false << QByteArray("POST") << HomePath << false;
    QTest::newRow("offline, HEAD") << false << QByteArray("HEAD") << HomePath << false;
    // The environment document is taken offline even though no configured pattern names it.
    QTest::newRow("offline, environment") << false << QByteArray("GET") << EnvPath << true;
    // The environment path is taken only with the 3 of EnvPath; the same path with 4 is refused.
    QTest::newRow("offline, other POS environment")
        << false << QByteArray("GET") << QByteArray("/id7/addons/retail_tablet/4/env") << false;
    QTest::newRow("star spans folders") << false << QByteArray("GET")
                                        << QByteArray("/tallyra_common/static/js/deep/app.js") << true;
    // The request path is percent-decoded before matching, so encoded Cyrillic letters still fall
    // under the static pattern.
    QTest::newRow("percent-encoded path decoded")
        << false << QByteArray("GET") << QByteArray("/tallyra_common/static/%D1%87%D0%B5%D0%BA.css") << true;
    QTest::newRow("set matches") << false << QByteArray("GET") << QByteArray("/js/app-7.js") << true;
    QTest::newRow("set does not") << false << QByteArray("GET") << QByteArray("/js/app-x.js") << false;
    QTest::newRow("question mark, one character") << false << QByteArray("GET") << QByteArray("/img/logo1.png") << true;
    QTest::newRow("question mark, not two") << false << QByteArray("GET") << QByteArray("/img/logo12.png") << false;
    QTest::newRow("case-sensitive") << false << QByteArray("GET") << QByteArray("/JS/app-7.js") << false;
    QTest::newRow("whole path only") << false << QByteArray("GET") << QByteArray("/js/app-7.js.map") << false;
    QTest::newRow("unlisted") << false << QByteArray("GET") << QByteArray("/other/page.php") << false;
}

void TestCacheHandler::takes()
{
    QFETCH(bool, online);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(bool, taken);
    // The conditional is used only for its side effect of switching the handler's online state.
    online ? m_cache->inetConnected() : m_cache->inetDisconnected();
    HttpRequest request(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:8051\r\n\r\n");
    // Asks the route directly rather than the server, so no request is sent and only the
    // acceptance decision is compared.
    QCOMPARE(HttpRoute(m_cache, Routes::policyOf(m_cache)).accepts(&request), taken);
}

void TestCacheHandler::servesPreloadedPageOnlyOffline()
{
    // Preload needs the handler online, as preloadNeedsConnection shows; this one fetches the home
    // page with the stored session cookie.
    QVERIFY(preloaded(m_cache));
    const Sim::Request fetched = m_backend->requestsTo(QString::fromUtf8(HomePath)).value(0);
    QCOMPARE(fetched.cookie(QStringLiteral("session")), QStringLiteral("sess-0123456789abcdef"));
    QVERIFY(QFile::exists(PageCache::filePath(CacheHandler::fileNameFor(QString::fromUtf8(HomePath)))));

    // Online, the backend answers even though a file exists.
    m_homeBody = "<html>fresh</html>";
    QCOMPARE(request("GET", HomePath).body, m_homeBody);

    m_cache->inetDisconnected();
    // With the backend down, only the cache can give the 200. The body is HomePage as preloaded,
    // not the fresh body the backend served last.
    m_backend->setDown(true);
    const WireReply cached = request("GET", HomePath);
    QCOMPARE(cached.status, 200);
    QCOMPARE(cached.body, HomePage);
    // The stored form comes back in lower case.
    QCOMPARE(cached.values("content-type"), QList<QByteArray>{"text/html; charset=utf-8"});
    QCOMPARE(cached.values("x-mixed"), QList<QByteArray>{"value"});

    // Not a GET: passed on to the proxy, which cannot reach the backend.
    const WireReply posted = request("POST", HomePath);
    QCOMPARE(posted.status, 502);
    // Two requests reached this backend path: the preload and the online GET. The cached GET never
    // left the gateway, and the POST could not reach the downed backend.
    QCOMPARE(m_backend->requestsTo(QString::fromUtf8(HomePath)).size(), 2);
}

void TestCacheHandler::environmentPerUser()
{
    QVERIFY(preloaded(m_cache));
    // anna's preload stores the environment under a name ending in her user.
    QVERIFY(QFile::exists(PageCache::filePath(QStringLiteral("_id7_addons_retail_tablet_3_env_anna"))));

    m_cache->inetDisconnected();
    // With boris as the last user the lookup misses, since no file with his name exists yet.
    Settings::instance().pos()->setLastUser(QStringLiteral("boris"));
    LogCapture log;
    const WireReply none = request("GET", EnvPath);
    QCOMPARE(none.status, 502);
    QCOMPARE(none.body, GatewayPage);
    QVERIFY(log.contains(QStringLiteral("Cached file not found: ")));

    m_cache->inetConnected();
    m_envUser = QStringLiteral("boris");
    // Back online, a second preload fetches boris's document and stores it beside anna's file,
    // which stays.
    QVERIFY(preloaded(m_cache));
    m_cache->inetDisconnected();
    QCOMPARE(request("GET", EnvPath).body, envDocument(QStringLiteral("boris")));
    // The document from the cache is looked into like the backend's.
    QCOMPARE(Settings::instance().chz()->xApiKey(), QStringLiteral("tok-boris-0123456789"));

    Settings::instance().pos()->setLastUser(QStringLiteral("anna"));
    QSignalSpy changes(Settings::instance().chz(), &ChZSettings::xAPIKeyChanged);
    // anna's file from the first preload still answers, and reading it moves the key back to her
    // token.
    QCOMPARE(request("GET", EnvPath).body, envDocument(QStringLiteral("anna")));
    QCOMPARE(Settings::instance().chz()->xApiKey(), QStringLiteral("tok-anna-0123456789"));
    // Exactly one change signal is expected, for the switch from boris's token to anna's.
    QCOMPARE(changes.count(), 1);
    QVERIFY(log.contains(QStringLiteral("Env загружен из кеша.")));
}

void TestCacheHandler::preloadTargets_data()
{
    QTest::addColumn<QString>("session");
    QTest::addColumn<QString>("clientId");
    QTest::addColumn<QString>("homePath");
    QTest::addColumn<QString>("cookie");

    // Empty session and client id make the preload use the stored client, id7, and the last active
    // session. Given values replace both; client 9 gives the id9 home path.
    QTest::newRow("stored client, last active session") << ""
                                                        << ""
                                                        << "/id7/addons/retail_tablet/3/home.php"
                                                        << "sess-0123456789abcdef";
    QTest::newRow("given client and session") << "given-session"
                                              << "9"
                                              << "/id9/addons/retail_tablet/3/home.php"
                                              << "given-session";
}

void TestCacheHandler::preloadTargets()
{
    QFETCH(QString, session);
    QFETCH(QString, clientId);
    QFETCH(QString, homePath);
    QFETCH(QString, cookie);
    // init routes only the id7 home page, so the id9 target gets its own route here.
    m_backend->addRoute("GET", QStringLiteral("/id9/addons/retail_tablet/3/home.php"),
                        [](const Sim::Request&) { return Sim::Reply::text("nine"); });

    QVERIFY(preloaded(m_cache, session, clientId));
    const QList<Sim::Request> received = m_backend->requestLog();
    // One request goes to the environment and one to the home page, in that order.
    QCOMPARE(received.size(), 2);
    // The environment document first, always the stored client's.
    QCOMPARE(received.at(0).path, QString::fromUtf8(EnvPath));
    QCOMPARE(received.at(1).path, homePath);
    // Both fetches carry the same session cookie, either the stored one or the given one.
    for (const Sim::Request& request : received)
        QCOMPARE(request.cookie(QStringLiteral("session")), cookie);
    QVERIFY(QFile::exists(PageCache::filePath(CacheHandler::fileNameFor(homePath))));
}

void TestCacheHandler::preloadNeedsConnection()
{
    m_cache->inetDisconnected();
    QVERIFY(preloaded(m_cache));
    // Offline, preload still reports its end but sends nothing to the backend.
    QCOMPARE(m_backend->requestLog().size(), 0);
}

void TestCacheHandler::failedFetchKeepsOldFile_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("drop");

    QTest::newRow("status 500") << 500 << false;
    QTest::newRow("status 302") << 302 << false;
    QTest::newRow("connection dropped") << 200 << true;
}

void TestCacheHandler::failedFetchKeepsOldFile()
{
    QFETCH(int, status);
    QFETCH(bool, drop);
    QVERIFY(preloaded(m_cache));
    const QString file = PageCache::filePath(CacheHandler::fileNameFor(QString::fromUtf8(HomePath)));
    QFile before(file);
    QVERIFY(before.open(QIODevice::ReadOnly));
    const QByteArray stored = before.readAll();

    m_homeStatus = status;
    // A different body, so any overwrite of the stored file would show in the comparison below.
    m_homeBody = "<html>error</html>";
    if (drop)
        m_backend->addRoute("GET", QString::fromUtf8(HomePath), [](const Sim::Request&) { return Sim::Reply::drop(); });
    QVERIFY(preloaded(m_cache));
    QFile after(file);
    QVERIFY(after.open(QIODevice::ReadOnly));
    // The failed fetch, whether a 500, a 302 or a dropped connection, leaves the stored bytes
    // unchanged.
    QCOMPARE(after.readAll(), stored);

    m_cache->inetDisconnected();
    // Offline, the kept file still serves the first preload's page.
    QCOMPARE(request("GET", HomePath).body, HomePage);
}

void TestCacheHandler::damagedFileIsAMiss_data()
{
    QTest::addColumn<QString>("damage");

    QTest::newRow("cut in half") << "cut";
    QTest::newRow("another key") << "key";
    QTest::newRow("not enciphered") << "plain";
    QTest::newRow("empty file") << "empty";
}

void TestCacheHandler::damagedFileIsAMiss()
{
    QFETCH(QString, damage);
    QVERIFY(preloaded(m_cache));
    const QString file = PageCache::filePath(CacheHandler::fileNameFor(QString::fromUtf8(HomePath)));
    HttpResponse answer;
    answer.setStatusCode(200);
    answer.setBody(HomePage);
    // The plain stored form of a 200 reply with HomePage. It is written as it is for the plain
    // case, or enciphered with another key for the key case.
    const QByteArray plain = answer.toStoredText();
    QByteArray written;
    if (damage == QLatin1String("cut")) {
        QFile original(file);
        QVERIFY(original.open(QIODevice::ReadOnly));
        written = original.readAll();
        // Half of the real enciphered file, so its content ends early.
        written.truncate(written.size() / 2);
    } else if (damage == QLatin1String("key")) {
        // Enciphered with a key derived from the configured one, so the handler cannot read it
        // with the configured key.
        written = TextCipher(Settings::instance().cache()->cipherKey() ^ 0x5A5A).encryptToByteArray(plain);
    } else if (damage == QLatin1String("plain")) {
        written = plain;
    }
    QFile out(file);
    // For the empty case, written stays empty and the truncating open leaves a zero-byte file.
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(written);
    out.close();

    m_cache->inetDisconnected();
    LogCapture log;
    const WireReply reply = request("GET", HomePath);
    QCOMPARE(reply.status, 502);
    QCOMPARE(reply.body, GatewayPage);
    // The log line names the requested path, not the cache file name.
    QVERIFY(log.contains(QStringLiteral("Cached file not found: ") + QString::fromUtf8(HomePath)));

    // The server serves on: the intact environment file still answers.
    QCOMPARE(request("GET", EnvPath).status, 200);
}

TALLYRA_TEST_MAIN(TestCacheHandler)
#include "tst_cachehandler.moc"
