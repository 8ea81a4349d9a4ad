/*
 * Runs the proxy handler behind a real local HttpServer and checks, as raw bytes, both what a
 * socket client gets back and what the backend received. The backend is either the simulator or a
 * ScriptedBackend built from fixed bytes and a mode. init resets settings, starts a fresh
 * simulator, points the configured backend at it, calls bindCashDesk, and then starts a server
 * whose handler is a new ProxyHandler. cleanup destroys them in reverse order. Tests that need a
 * different backend or server layout either rebuild m_server or hand the proxy a new base URL
 * before sending. Each _data slot fills rows that its twin QFETCHes by column name, in the same
 * order.
 */
#include "BackendSimulator.h"
#include "GatewayTestSupport.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "HttpServer.h"
#include "InFlightLimit.h"
#include "Middleware.h"
#include "ProxyHandler.h"
#include "Settings.h"
#include "TestEnvironment.h"

#include "LogCapture.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

using namespace GatewayTest;

namespace {

// Answers its one path at once, as the local routes (status, devices) do.
class LocalHandler final : public AbstractHttpHandler
{
public:
    // Claims only the exact path /local, so in slowBackendLeavesRoomForLocalRoutes none of the
    // /slow requests is taken by this handler.
    bool canHandle(HttpRequest* request) override { return request->path() == QLatin1String("/local"); }
    void handle(HttpRequest*, HttpResponse* response) override
    {
        // The test looks for the literal body "local" at the end of the raw reply to tell this
        // answer apart from a proxied one.
        response->setStatusCode(200);
        response->setBody("local");
    }
};

// The exact bytes the proxy is expected to send, with status 502, when the backend times out or
// cannot be used. The meta refresh tells the browser to reload after 5 seconds.
const QByteArray GatewayPage = "<!DOCTYPE html>\n<html>\n<header><meta http-equiv=\"refresh\" content=\"5\"></header>\n"
                               "<body>Gateway Timeout</body>\n</html>";
// The path whose JSON reply the proxy is expected to inspect for a token, in environmentToken.
const QString EnvPath = QStringLiteral("/id7/addons/retail_tablet/3/env");

// The token is spliced in unescaped, so callers must pass only characters that are valid inside a
// JSON string.
QByteArray tokenDocument(const QByteArray& token)
{
    // Padding after the token, so a document cut short is no longer valid JSON.
    return "{\"crpt_token\":\"" + token + "\",\"padding\":\"" + QByteArray(4000, 'p') + "\"}";
}

} // namespace

// The proxy handler behind a real local server, against the backend simulator or
// backends that answer with fixed bytes: what the browser receives, what the
// backend receives, the time-out page, the environment document and the log.
class TestProxyHandler final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void redirects_data();
    void redirects();
    void responseHeaders_data();
    void responseHeaders();
    void requestHeaders();
    void methodsKeepTheirBody_data();
    void methodsKeepTheirBody();
    void severalCookiesSurvive();
    void nothingCarriedBetweenRequests();
    void concurrentRequestsKeepTheirAnswers();
    void slowPageHoldsNoOther_data();
    void slowPageHoldsNoOther();
    void backendConnectionsAreKeptAndRenewed();
    void timeoutGivesRefreshPage();
    void slowBackendLeavesRoomForLocalRoutes();
    void environmentToken_data();
    void environmentToken();
    void badBackend_data();
    void badBackend();
    void tenMegabyteBodies();
    void logHidesSecrets();

private:
    void startServer(bool cookieMiddleware = false);
    WireReply get(const QByteArray& target, const QByteArray& extraHeaders = QByteArray());

    // Owned simulator, rebuilt for every test function by init and destroyed by cleanup.
    std::unique_ptr<BackendSimulator> m_backend;
    std::unique_ptr<HttpServer> m_server;
    // Points at the handler most recently passed to m_server->addHandler. Tests use it only while
    // that server exists, and it is reassigned whenever a new server is built.
    ProxyHandler* m_proxy = nullptr;
};

void TestProxyHandler::init()
{
    // Settings are reset before the simulator exists, so that pointBackendAt writes into fresh
    // settings that the proxy then picks up when startServer creates it.
    TestSupport::resetSettings();
    m_backend = std::make_unique<BackendSimulator>();
    // A failed listen aborts init with a failure, so the test body never runs against a missing
    // backend.
    QVERIFY(m_backend->listen());
    pointBackendAt(m_backend->hostAndPort());
    bindCashDesk();
    startServer();
}

void TestProxyHandler::cleanup()
{
    // The server goes first and the simulator last, which is the reverse of the order init builds
    // them in.
    m_server.reset();
    m_backend.reset();
}

void TestProxyHandler::startServer(bool cookieMiddleware)
{
    // Assigning a new server destroys any earlier one, so severalCookiesSurvive can replace the
    // server that init started.
    m_server = std::make_unique<HttpServer>();
    // The middleware is added before the handler is registered, and only when a test asks for it.
    if (cookieMiddleware)
        m_server->addMiddleware(new CookieDomainMiddleware);
    m_proxy = new ProxyHandler(nullptr);
    // The proxy uses the same WaitLimitMs that the client-side waits use. Tests that need a
    // different limit reset it afterwards.
    m_proxy->setProxyTimeout(WaitLimitMs);
    m_server->addHandler(m_proxy);
    // Port 0 lets the system pick a free port. Every request reads it back through serverPort().
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

// Sends a single GET with a Host header for the server's port. Each entry in extraHeaders must end
// in CRLF because it is spliced into the header block as written.
WireReply TestProxyHandler::get(const QByteArray& target, const QByteArray& extraHeaders)
{
    return exchange(m_server->serverPort(), requestBytes("GET", target, m_server->serverPort(), extraHeaders));
}

void TestProxyHandler::redirects_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QByteArray>("expected");

    // The expected values are built on desk.local:8051, the Host that redirects() sends. A
    // Location pointing at the backend root, or a bare backend host, becomes that host's
    // /registration.
    QTest::newRow("root becomes registration")
        << 302 << QByteArray("/") << QByteArray("http://desk.local:8051/registration");
    QTest::newRow("backend root, absolute")
        << 302 << QByteArray("http://{backend}/") << QByteArray("http://desk.local:8051/registration");
    QTest::newRow("backend host without a path")
        << 301 << QByteArray("https://online.tallyra.ru") << QByteArray("http://desk.local:8051/registration");
    QTest::newRow("backend page keeps path and query")
        << 302 << QByteArray("https://online.tallyra.ru:443/id7/addons/retail_tablet/3/home.php?a=1&b=%D1%8F")
        << QByteArray("http://desk.local:8051/id7/addons/retail_tablet/3/home.php?a=1&b=%D1%8F");
    // Resolved against the requested page /id7/dir/page.php, so next.php?x=1 becomes
    // /id7/dir/next.php?x=1 on the browser-facing host.
    QTest::newRow("relative to the page")
        << 303 << QByteArray("next.php?x=1") << QByteArray("http://desk.local:8051/id7/dir/next.php?x=1");
    // The user:pw part and the backend host are both replaced, and only the path /x is kept.
    QTest::newRow("credentials dropped") << 307 << QByteArray("https://user:pw@online.tallyra.ru/x")
                                         << QByteArray("http://desk.local:8051/x");
}

void TestProxyHandler::redirects()
{
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(QByteArray, expected);
    // The {backend} placeholder is filled in at run time, because the simulator's port is known
    // only after it listens.
    location.replace("{backend}", m_backend->hostAndPort().toUtf8());
    m_backend->addRoute("GET", QStringLiteral("/id7/dir/page.php"), [=](const Sim::Request&) {
        return Sim::Reply::text("moved", status).setHeader("Location", location);
    });

    // Written by hand instead of through get() so that the Host header is desk.local:8051, the
    // host every expected Location is built on.
    const QByteArray request = "GET /id7/dir/page.php HTTP/1.1\r\nHost: desk.local:8051\r\n\r\n";
    const WireReply reply = exchange(m_server->serverPort(), request);
    QVERIFY(reply.complete);
    QCOMPARE(reply.status, status);
    // Exactly one Location header, with the rewritten value, must reach the client.
    QCOMPARE(reply.values("Location"), QList<QByteArray>{expected});
    QCOMPARE(reply.body, QByteArray("moved"));
}

void TestProxyHandler::responseHeaders_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QList<QByteArray>>("expected");

    // The scripted reply is chunked, 5 plus 6 bytes. The client must see no Transfer-Encoding,
    // only the server's own Connection: close, and a Content-Length of 11, the length of "hello
    // world" once the chunks are joined.
    QTest::newRow("transfer-encoding never") << QByteArray("Transfer-Encoding") << QList<QByteArray>{};
    QTest::newRow("connection only the server's") << QByteArray("Connection") << QList<QByteArray>{"close"};
    QTest::newRow("a configured exclusion") << QByteArray("X-Internal") << QList<QByteArray>{};
    QTest::newRow("other headers kept") << QByteArray("X-Kept") << QList<QByteArray>{"yes"};
    QTest::newRow("length of the body sent") << QByteArray("Content-Length") << QList<QByteArray>{"11"};
}

void TestProxyHandler::responseHeaders()
{
    QFETCH(QByteArray, name);
    QFETCH(QList<QByteArray>, expected);
    ScriptedBackend backend("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n"
                            "X-Internal: 1\r\nX-Kept: yes\r\nContent-Type: text/plain\r\n\r\n"
                            "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    pointBackendAt(backend.hostAndPort());
    // The proxy was built in init against the simulator, so the scripted backend's base URL is
    // handed to it explicitly after the settings are re-pointed.
    m_proxy->setBaseUrl(Settings::instance().appServer()->baseUrl());
    // The list mixes letter case. The row for X-Internal expects the lowercase entry x-internal to
    // still remove the header.
    m_proxy->setExcludedHeaders({"Transfer-Encoding", "location", "connection", "x-internal"});

    const WireReply reply = get("/page");
    QVERIFY(reply.complete);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray("hello world"));
    QCOMPARE(reply.values(name), expected);
}

void TestProxyHandler::requestHeaders()
{
    m_backend->addRoute("GET", QStringLiteral("/echo"), [](const Sim::Request&) { return Sim::Reply::text("ok"); });
    // The query is percent-encoded, and the request also carries the hop-by-hop Connection and
    // Keep-Alive headers next to ones that must pass through.
    const WireReply reply =
        get("/echo?q=%D1%87%D0%B5%D0%BA&x=1", "Cookie: session=abc; lang=ru\r\nX-Requested-With: XMLHttpRequest\r\n"
                                              "Connection: keep-alive\r\nKeep-Alive: 300\r\n");
    QCOMPARE(reply.status, 200);

    // value(0) yields an empty Request if nothing reached /echo. The comparisons below then fail
    // instead of reading past the end.
    const Sim::Request received = m_backend->requestsTo(QStringLiteral("/echo")).value(0);
    // The Host header is expected to be rewritten to the backend's host and port, not the local
    // server's.
    QCOMPARE(received.header("Host"), m_backend->hostAndPort().toUtf8());
    QCOMPARE(received.header("Cookie"), QByteArray("session=abc; lang=ru"));
    QCOMPARE(received.header("X-Requested-With"), QByteArray("XMLHttpRequest"));
    QCOMPARE(received.header("Keep-Alive"), QByteArray());
    // The browser asked for no encoding: the body must not be compressed behind its back.
    QCOMPARE(received.header("Accept-Encoding"), QByteArray("identity"));
    // The query must arrive still percent-encoded and byte for byte as the browser sent it.
    QCOMPARE(received.query, QStringLiteral("q=%D1%87%D0%B5%D0%BA&x=1"));
}

void TestProxyHandler::methodsKeepTheirBody_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("body");

    // Covers methods that carry a body, and empty bodies for those that usually don't. For
    // example, DELETE is tried both with {"id":5} and with nothing.
    QTest::newRow("DELETE with a body") << QByteArray("DELETE") << QByteArray("{\"id\":5}");
    QTest::newRow("DELETE without one") << QByteArray("DELETE") << QByteArray();
    QTest::newRow("PATCH") << QByteArray("PATCH") << QByteArray("{\"name\":\"Чек\"}");
    QTest::newRow("PUT") << QByteArray("PUT") << QByteArray("a=1");
    QTest::newRow("POST") << QByteArray("POST") << QByteArray("b=2");
    QTest::newRow("OPTIONS") << QByteArray("OPTIONS") << QByteArray();
    QTest::newRow("GET") << QByteArray("GET") << QByteArray();
    QTest::newRow("HEAD") << QByteArray("HEAD") << QByteArray();
}

void TestProxyHandler::methodsKeepTheirBody()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, body);
    // The "*" route accepts any method and echoes "method:body", so a method swapped or a body
    // dropped by the proxy shows up in the reply.
    m_backend->addRoute("*", QStringLiteral("/api/thing"), [](const Sim::Request& request) {
        return Sim::Reply::text(request.method + ':' + request.body);
    });

    const WireReply reply = exchange(m_server->serverPort(), requestBytes(method, "/api/thing", m_server->serverPort(),
                                                                          "Content-Type: application/json\r\n", body));
    QCOMPARE(reply.status, 200);
    const QList<Sim::Request> received = m_backend->requestsTo(QStringLiteral("/api/thing"));
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.at(0).method, method);
    QCOMPARE(received.at(0).body, body);
    // A HEAD reply carries no body under HTTP, so in that case only the status and what the
    // backend received are checked.
    if (method != "HEAD")
        QCOMPARE(reply.body, method + ':' + body);
}

void TestProxyHandler::severalCookiesSurvive()
{
    // Rebuilds the server with the cookie middleware. The proxy pointer is replaced along with it.
    startServer(true);
    m_backend->addRoute("GET", QStringLiteral("/login-page"), [](const Sim::Request&) {
        return Sim::Reply::text("ok")
            .addHeader("Set-Cookie", "session=abc; domain=.tallyra.ru; path=/; secure; HttpOnly")
            .addHeader("Set-Cookie", "lang=ru; domain=.tallyra.ru; path=/");
    });
    const WireReply reply = get("/login-page");
    QCOMPARE(reply.status, 200);
    // Each Set-Cookie stays a separate header. The domain and secure attributes are gone, and the
    // rest of the text is kept as it was, which leaves the doubled space where secure stood.
    const QList<QByteArray> expected{"session=abc; path=/;  HttpOnly", "lang=ru; path=/"};
    QCOMPARE(reply.values("Set-Cookie"), expected);
}

void TestProxyHandler::nothingCarriedBetweenRequests()
{
    m_backend->addRoute("GET", QStringLiteral("/a"), [](const Sim::Request&) {
        return Sim::Reply::text("a").addHeader("Set-Cookie", "session=from-a; path=/");
    });
    m_backend->addRoute("GET", QStringLiteral("/b"), [](const Sim::Request&) { return Sim::Reply::text("b"); });

    // Both sources of a cookie are set up here: the browser sends one to /a, and the backend sets
    // one in its reply to /a.
    QCOMPARE(get("/a", "Cookie: session=browser-a\r\n").status, 200);
    // /b is requested with no Cookie header at all.
    QCOMPARE(get("/b").status, 200);
    // A cookie is the browser's to send: neither the earlier request's nor the backend's reaches /b.
    QCOMPARE(m_backend->requestsTo(QStringLiteral("/b")).value(0).header("Cookie"), QByteArray());
}

void TestProxyHandler::concurrentRequestsKeepTheirAnswers()
{
    // 14 requests each held 200 ms by the backend, all sent together by exchangeAll.
    constexpr int Count = 14;
    m_backend->addRoute("GET", QStringLiteral("/item/[0-9]+"), [](const Sim::Request& request) {
        Sim::Reply reply = Sim::Reply::text(request.path.toUtf8());
        reply.delayMs = 200;
        return reply;
    });
    QList<QByteArray> requests;
    for (int i = 0; i < Count; ++i)
        requests.append(requestBytes("GET", "/item/" + QByteArray::number(i), m_server->serverPort()));

    // More at once than one connection pool to a host allows: every request still gets its own answer.
    const QList<WireReply> replies = exchangeAll(m_server->serverPort(), requests);
    for (int i = 0; i < Count; ++i) {
        QCOMPARE(replies.at(i).status, 200);
        // Each body is the request's own path, so a reply delivered to the wrong connection fails
        // the comparison for that index.
        QCOMPARE(replies.at(i).body, "/item/" + QByteArray::number(i));
    }
    // Exactly 14 requests reached the backend, so none was retried or sent twice.
    QCOMPARE(m_backend->requestLog().size(), Count);
}

void TestProxyHandler::slowPageHoldsNoOther_data()
{
    QTest::addColumn<int>("firstDelayMs");
    QTest::addColumn<int>("secondDelayMs");

    // Nested waits held every earlier reply until the later ones were answered.
    QTest::newRow("earlier page not held by a slower later one") << 300 << 3000;
    // In this row the quick page is the second one, which asks for its reply while the first is
    // already waiting 3000 ms at the backend.
    QTest::newRow("later quick page not held by a slow earlier one") << 3000 << 0;
}

void TestProxyHandler::slowPageHoldsNoOther()
{
    // Replies leave when each is ready, in any order.
    QFETCH(int, firstDelayMs);
    QFETCH(int, secondDelayMs);
    // 3000 ms in both rows. That gives the quick reply a bound of 1500 ms, counted from just
    // before the second request is sent.
    const int slowMs = qMax(firstDelayMs, secondDelayMs);
    for (const auto& page : {qMakePair(QStringLiteral("/first.php"), firstDelayMs),
                             qMakePair(QStringLiteral("/second.php"), secondDelayMs)}) {
        m_backend->addRoute("GET", page.first, [page](const Sim::Request&) {
            Sim::Reply reply = Sim::Reply::text(page.first.toUtf8());
            reply.delayMs = page.second;
            return reply;
        });
    }
    // Counts requests as they reach the backend. This is how the test knows the first request is
    // already being served before the second is sent.
    QSignalSpy received(m_backend.get(), &Sim::HttpServer::requestReceived);
    const quint16 port = m_server->serverPort();

    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(first.waitForConnected(WaitLimitMs));
    first.write(requestBytes("GET", "/first.php", port));
    // The first page is with the backend before the second is asked for.
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, WaitLimitMs);
    // The clock starts only after the first request has reached the backend, so the bound at the
    // quick read measures from the second request onwards.
    QElapsedTimer elapsed;
    elapsed.start();
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(second.waitForConnected(WaitLimitMs));
    second.write(requestBytes("GET", "/second.php", port));

    const bool firstIsQuick = firstDelayMs < secondDelayMs;
    QTcpSocket& quick = firstIsQuick ? first : second;
    QTcpSocket& slow = firstIsQuick ? second : first;
    // Gathers bytes until the server closes the socket or WaitLimitMs passes. It reads once more
    // afterwards, because data can arrive together with the close.
    const auto readToClose = [](QTcpSocket& socket) {
        QByteArray bytes;
        QTest::qWaitFor(
            [&] {
                bytes += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            WaitLimitMs);
        return bytes + socket.readAll();
    };

    const QByteArray quickReply = readToClose(quick);
    // For example, with a slow delay of 3000 ms the quick reply must be complete in under 1500 ms.
    // The elapsed time is printed if it is not.
    QVERIFY2(elapsed.elapsed() < slowMs / 2, qPrintable(QString::number(elapsed.elapsed())));
    const QByteArray quickPath = firstIsQuick ? "/first.php" : "/second.php";
    // The reply must be a 200 whose body ends with the quick page's own path, and not the slow
    // page's.
    QVERIFY2(quickReply.startsWith("HTTP/1.1 200") && quickReply.endsWith(quickPath), quickReply.constData());
    // The slow one is still on its way, and then gets its own answer.
    QVERIFY(slow.bytesAvailable() == 0 && slow.state() == QAbstractSocket::ConnectedState);
    const QByteArray slowReply = readToClose(slow);
    const QByteArray slowPath = firstIsQuick ? "/second.php" : "/first.php";
    QVERIFY2(slowReply.startsWith("HTTP/1.1 200") && slowReply.endsWith(slowPath), slowReply.constData());
}

void TestProxyHandler::backendConnectionsAreKeptAndRenewed()
{
    // With keep-alive on, the simulator holds its connection open between requests. That lets the
    // proxy reuse one connection even though every get() opens a new client connection.
    m_backend->setKeepAlive(true);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(get("/sim/echo?n=" + QByteArray::number(i)).status, 200);
    // One connection to the backend carried them all.
    QCOMPARE(m_backend->openConnections(), 1);

    // The backend restarts on the same port: the kept connection is gone and the
    // next request goes out on a new one instead of failing.
    const quint16 port = m_backend->port();
    // Closing and listening again on the same port leaves the proxy holding a connection that is
    // now dead.
    m_backend->close();
    QVERIFY(m_backend->listen(port));
    const WireReply after = get("/sim/echo?n=after");
    QCOMPARE(after.status, 200);
    // The echo route is expected to reflect the query, so finding "after" shows that this exact
    // request was served.
    QVERIFY2(after.body.contains("after"), after.body.constData());
}

void TestProxyHandler::timeoutGivesRefreshPage()
{
    // A 300 ms limit against a 5000 ms backend delay makes this request time out for certain.
    m_proxy->setProxyTimeout(300);
    QSignalSpy timeouts(m_proxy, &ProxyHandler::timeout);
    m_backend->addRoute("GET", QStringLiteral("/slow"), [](const Sim::Request&) {
        Sim::Reply reply = Sim::Reply::text("late");
        reply.delayMs = 5000;
        return reply;
    });
    m_backend->addRoute("GET", QStringLiteral("/fast"), [](const Sim::Request&) { return Sim::Reply::text("fast"); });

    const WireReply reply = get("/slow");
    // A time-out is answered as 502 with the refresh page, not as 504.
    QCOMPARE(reply.status, 502);
    QCOMPARE(reply.header("Content-Type"), QByteArray("text/html;charset=utf-8"));
    QCOMPARE(reply.body, GatewayPage);
    // Waited for rather than checked at once, because the signal may be emitted after the client
    // already has its reply.
    QTRY_COMPARE_WITH_TIMEOUT(timeouts.count(), 1, WaitLimitMs);
    // The backend's connection is dropped and the server serves on.
    QTRY_COMPARE_WITH_TIMEOUT(m_backend->openConnections(), 0, WaitLimitMs);
    QCOMPARE(get("/fast").body, QByteArray("fast"));
    // The successful /fast request must not raise the timeout signal again, so the count stays at
    // 1.
    QCOMPARE(timeouts.count(), 1);
}

// Slow proxied requests fill their own limit, not every connection: a local route is still served.
// The proxy waits in nested event loops, so what happens meanwhile is recorded by callbacks.
void TestProxyHandler::slowBackendLeavesRoomForLocalRoutes()
{
    constexpr int Connections = 10;
    constexpr int BackendDelayMs = 8000;
    // Replaces the server built in init. The local handler is registered before the proxy, and the
    // proxy shares the server's own limit on proxied requests.
    m_server = std::make_unique<HttpServer>();
    m_server->setMaxConnections(Connections);
    m_server->addHandler(new LocalHandler);
    m_proxy = new ProxyHandler(nullptr);
    m_proxy->setProxyTimeout(WaitLimitMs);
    m_proxy->setInFlightLimit(m_server->proxiedRequests());
    m_server->addHandler(m_proxy);
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    // The proxied limit for 10 connections must be below 10, which leaves room for at least one
    // connection that is not proxied.
    const int proxied = HttpServer::proxiedLimitFor(Connections);
    QVERIFY(proxied < Connections);
    m_backend->addRoute("GET", QStringLiteral("/slow"), [](const Sim::Request&) {
        Sim::Reply reply = Sim::Reply::text("late");
        reply.delayMs = BackendDelayMs;
        return reply;
    });

    std::vector<std::unique_ptr<QTcpSocket>> clients;
    // All 10 connections ask for /slow, more than the proxied limit allows. Requests beyond the
    // limit are expected to be refused with 429.
    for (int i = 0; i < Connections; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, m_server->serverPort());
        clients.back()->write(requestBytes("GET", "/slow", m_server->serverPort()));
    }
    // Once every slow request is in, a local one; its answer is recorded as it comes.
    QTcpSocket local;
    QByteArray localReply;
    // -1 means not recorded yet. Each value is written once, from inside a callback.
    int inFlightAtLocal = -1;
    int inFlightAtAnswer = -1;
    connect(&local, &QTcpSocket::readyRead, this, [&] {
        localReply += local.readAll();
        // Only the first readyRead records the in-flight count, so later chunks of the same reply
        // don't overwrite it.
        if (inFlightAtAnswer < 0)
            inFlightAtAnswer = m_server->proxiedRequests()->inFlight();
    });
    // Checked from inside the proxy's waits: the local request goes out once the
    // slow ones fill the proxied limit and those over it have been answered.
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        // Waits until the proxied limit is full and the refused connections have closed. For
        // example, with a limit of 7, three connections must have gone before the local request is
        // sent.
        if (m_server->proxiedRequests()->inFlight() < proxied || m_server->openConnections() > proxied)
            return;
        watch.stop();
        inFlightAtLocal = m_server->proxiedRequests()->inFlight();
        local.connectToHost(QHostAddress::LocalHost, m_server->serverPort());
        local.write(requestBytes("GET", "/local", m_server->serverPort()));
    });
    // Polls every 10 ms. It fires from inside the proxy's nested event loops while the slow
    // requests wait.
    watch.start(10);
    // Stops on success or on a 429, so a local request that was refused fails the next check at
    // once instead of running into the time-out.
    QTRY_VERIFY_WITH_TIMEOUT(localReply.endsWith("local") || localReply.contains(" 429"), 3 * WaitLimitMs);
    QVERIFY2(localReply.startsWith("HTTP/1.1 200"), localReply.constData());
    QCOMPARE(inFlightAtLocal, proxied);
    // Answered while the slow requests still waited for the backend.
    QCOMPARE(inFlightAtAnswer, proxied);

    // Every slow request must leave the proxied limit before the clients are counted.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->proxiedRequests()->inFlight(), 0, 3 * WaitLimitMs);
    int refused = 0;
    int served = 0;
    for (const auto& client : clients) {
        // A client counts as done once it is closed or has data waiting. The first status line it
        // reads decides between refused and served.
        QTRY_VERIFY_WITH_TIMEOUT(client->state() == QAbstractSocket::UnconnectedState || client->bytesAvailable() > 0,
                                 WaitLimitMs);
        const QByteArray reply = client->readAll();
        refused += reply.startsWith("HTTP/1.1 429") ? 1 : 0;
        served += reply.startsWith("HTTP/1.1 200") ? 1 : 0;
    }
    // Exactly the connections over the limit were refused, and exactly the proxied ones were
    // served.
    QCOMPARE(refused, Connections - proxied);
    QCOMPARE(served, proxied);
}

void TestProxyHandler::environmentToken_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentEncoding");
    QTest::addColumn<QString>("storedBefore");
    QTest::addColumn<QString>("storedAfter");
    QTest::addColumn<int>("changeCount");
    QTest::addColumn<QString>("logLine");

    // One document serves both the plain and the gzip rows, so they differ only in encoding.
    const QByteArray fresh = tokenDocument("tok-NEW-0123456789");
    QTest::newRow("new token") << fresh << QByteArray() << "tok-OLD"
                               << "tok-NEW-0123456789" << 1 << "ЦРПТ токен обнаружен: ";
    QTest::newRow("same token") << tokenDocument("tok-SAME-0123456789") << QByteArray() << "tok-SAME-0123456789"
                                << "tok-SAME-0123456789" << 0 << "ЦРПТ токен обнаружен: ";
    QTest::newRow("gzip, new token") << gzip(fresh) << QByteArray("gzip") << "tok-OLD"
                                     << "tok-NEW-0123456789" << 1 << "ЦРПТ токен обнаружен: ";
    // Half of the compressed bytes. The stored key must stay unchanged, and the log must report
    // the decompression error.
    QTest::newRow("gzip cut short") << gzip(fresh).left(gzip(fresh).size() / 2) << QByteArray("gzip") << "tok-OLD"
                                    << "tok-OLD" << 0 << "gUncompress: Input data is truncated";
    QTest::newRow("no token") << QByteArray("{\"a\":1}") << QByteArray() << "tok-OLD"
                              << "tok-OLD" << 0 << "ЦРПТ токен не обнаружен.";
    // An empty token counts as no token, so the old key is kept and no change is signalled.
    QTest::newRow("empty token") << QByteArray("{\"crpt_token\":\"\"}") << QByteArray() << "tok-OLD"
                                 << "tok-OLD" << 0 << "ЦРПТ токен не обнаружен.";
    // A top-level array is not an object, so the error line is logged instead of a token line.
    QTest::newRow("not an object") << QByteArray("[1,2]") << QByteArray() << "tok-OLD"
                                   << "tok-OLD" << 0 << "Ошибка env!";
}

void TestProxyHandler::environmentToken()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentEncoding);
    QFETCH(QString, storedBefore);
    QFETCH(QString, storedAfter);
    QFETCH(int, changeCount);
    QFETCH(QString, logLine);

    ChZSettings* chz = Settings::instance().chz();
    // The stored key is set before the spy is attached, so this setup does not count as a change.
    chz->setXApiKey(storedBefore);
    QSignalSpy changes(chz, &ChZSettings::xAPIKeyChanged);
    m_backend->addRoute("GET", EnvPath, [=](const Sim::Request&) {
        Sim::Reply reply = Sim::Reply::text(body, 200, "application/json");
        if (!contentEncoding.isEmpty())
            reply.setHeader("Content-Encoding", contentEncoding);
        return reply;
    });

    LogCapture log;
    // Accept-Encoding: gzip is sent only for the gzip rows. Without it the proxy asks the backend
    // for identity, as requestHeaders checks.
    const WireReply reply =
        get(EnvPath.toUtf8(), contentEncoding.isEmpty() ? QByteArray() : "Accept-Encoding: gzip\r\n");
    QCOMPARE(reply.status, 200);
    // Inspected on the way, passed on as the backend sent it.
    QCOMPARE(reply.body, body);
    QCOMPARE(reply.header("Content-Encoding"), contentEncoding);
    QCOMPARE(chz->xApiKey(), storedAfter);
    // A change is signalled only when the token differs from the stored one. The same token gives
    // 0.
    QCOMPARE(changes.count(), changeCount);
    QVERIFY2(log.contains(logLine), qPrintable(log.lines().join('\n')));
    // The new token never appears in full in the log, even in the rows that store it.
    QCOMPARE(log.count(QStringLiteral("tok-NEW-0123456789")), 0);
}

void TestProxyHandler::badBackend_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    // Both unusable answers, bytes that are not HTTP and a reset connection, end in the 502
    // refresh page.
    QTest::newRow("garbage") << QByteArray("this is not HTTP at all\r\n\r\n") << false << 502 << GatewayPage;
    QTest::newRow("reset connection") << QByteArray() << true << 502 << GatewayPage;
    // The backend promises 100 bytes, sends 5, then closes. The proxy is expected to forward the 5
    // bytes as a 200.
    QTest::newRow("closed before the body ends")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort") << false << 200 << QByteArray("short");
    // A header that is not valid UTF-8 must not stop a reply that is otherwise well formed.
    QTest::newRow("non-UTF-8 header")
        << QByteArray("HTTP/1.1 200 OK\r\nX-Name: \xF0\xF2\xF7\xE5\xF2\r\nContent-Length: 2\r\n\r\nok") << false << 200
        << QByteArray("ok");
}

void TestProxyHandler::badBackend()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, reset);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    ScriptedBackend backend(answer, reset ? ScriptedBackend::Reset : ScriptedBackend::Answer);
    // The scripted backend listens on its own port, so the proxy is pointed at it directly. The
    // simulator keeps running for the follow-up request.
    m_proxy->setBaseUrl(QUrl(QStringLiteral("http://") + backend.hostAndPort()));

    const WireReply reply = get("/page");
    QVERIFY(reply.complete);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.body, body);
    // Content-Length must match the body actually sent. In the short row that is 5, not the 100
    // the backend announced.
    QCOMPARE(reply.header("Content-Length"), QByteArray::number(body.size()));

    // The server keeps serving.
    m_backend->addRoute("GET", QStringLiteral("/next"), [](const Sim::Request&) { return Sim::Reply::text("next"); });
    // Pointing back at the simulator shows that the proxy still works after a bad backend.
    m_proxy->setBaseUrl(m_backend->baseUrl());
    QCOMPARE(get("/next").body, QByteArray("next"));
}

void TestProxyHandler::tenMegabyteBodies()
{
    // The simulator reads a large upload slowly; these limits only guard against a hang.
    constexpr int BigLimitMs = 60000;
    m_proxy->setProxyTimeout(BigLimitMs);
    // 10 MiB, which is 10485760 bytes, filled with a repeating a to z run. A lost or shifted block
    // therefore changes the content, not just the length.
    QByteArray big(10 * 1024 * 1024, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    m_backend->addRoute("GET", QStringLiteral("/big"),
                        [&big](const Sim::Request&) { return Sim::Reply::text(big, 200, "application/octet-stream"); });
    m_backend->addRoute("POST", QStringLiteral("/upload"), [](const Sim::Request& request) {
        return Sim::Reply::text(QByteArray::number(request.body.size()));
    });

    const WireReply down =
        exchange(m_server->serverPort(), requestBytes("GET", "/big", m_server->serverPort()), BigLimitMs);
    QVERIFY(down.complete);
    QCOMPARE(down.status, 200);
    QVERIFY(down.body == big);

    const WireReply up = exchange(
        m_server->serverPort(), requestBytes("POST", "/upload", m_server->serverPort(), QByteArray(), big), BigLimitMs);
    QCOMPARE(up.status, 200);
    // The backend's reply is its own count of the bytes received, so the upload must arrive at
    // full length.
    QCOMPARE(up.body, QByteArray::number(big.size()));
    QVERIFY(m_backend->requestsTo(QStringLiteral("/upload")).value(0).body == big);
}

void TestProxyHandler::logHidesSecrets()
{
    m_backend->addRoute("POST", QStringLiteral("/webapi/login.php"), [](const Sim::Request&) {
        return Sim::Reply::json({{QStringLiteral("token"), QStringLiteral("TOKENSECRET0123456")},
                                 {QStringLiteral("password"), QStringLiteral("PASSWORDSECRET987")}})
            .addHeader("Set-Cookie", "session=SESSIONSECRET4567; path=/")
            .addHeader("Set-Cookie", "remember=REMEMBERSECRET12; path=/");
    });

    LogCapture log;
    // Secrets travel in every place the proxy might log: request cookie, Authorization header,
    // request body, response JSON and both Set-Cookie lines.
    const WireReply reply =
        exchange(m_server->serverPort(),
                 requestBytes("POST", "/webapi/login.php", m_server->serverPort(),
                              "Cookie: session=BROWSERSECRET777\r\nAuthorization: Bearer AUTHSECRET5550000\r\n",
                              "{\"login\":\"demo\",\"password\":\"BODYSECRET12345\"}"));
    QCOMPARE(reply.status, 200);
    // Both Set-Cookie lines still reach the client, so any masking applies only to the log.
    QCOMPARE(reply.values("Set-Cookie").size(), 2);
    // Checks that the exchange was logged at all, so an empty log cannot pass the leak checks
    // below.
    QVERIFY(log.contains(QStringLiteral("Response for POST")));
    const QStringList secrets{"TOKENSECRET0123456", "PASSWORDSECRET987", "SESSIONSECRET4567", "REMEMBERSECRET12",
                              "BROWSERSECRET777",   "AUTHSECRET5550000", "BODYSECRET12345"};
    for (const QString& secret : secrets) {
        // Each secret is searched for as a substring in every captured line. Any line that
        // contains it is printed on failure.
        const QStringList leaks = log.lines().filter(secret);
        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
    }
    // The masked form stays recognisable for support staff.
    QVERIFY(log.contains(QStringLiteral("session=SESS…")));
}

// Expands to the test runner's entry point for this class. The moc include that follows is needed
// because the Q_OBJECT class is declared in this .cpp file.
TALLYRA_TEST_MAIN(TestProxyHandler)
#include "tst_proxyhandler.moc"
