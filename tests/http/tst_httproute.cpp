/*
 * Checks HttpRoute, the policy wrapped around one handler, and the way HttpServer walks its
 * routes. A RoutePolicy here holds three values: the methods the route takes, the methods for
 * which a request carrying a foreign Origin is refused with 403, and whether it serves only while
 * its handler reports being offline. Requests are parsed from text built by request() and handled
 * by a CountingHandler, whose counter shows whether the route let the call through.
 */
#include "ConnectedHandler.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "HttpRoute.h"
#include "HttpServer.h"
#include "TestEnvironment.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Takes every request and counts the ones it answers.
class CountingHandler final : public ConnectedHandler
{
public:
    CountingHandler() : ConnectedHandler(true) {}
    // canHandle takes every request, so whether handled moves depends on the route's policy alone.
    bool canHandle(HttpRequest*) override { return true; }
    void handle(HttpRequest*, HttpResponse* response) override
    {
        ++handled;
        response->setStatusCode(200);
    }
    int handled = 0;
};

HttpRequest request(const QByteArray& method, const QByteArray& path, const QByteArray& origin = QByteArray())
{
    // Lines end in a bare newline, and the extra newline appended below closes the header block;
    // with no origin the Origin header is left out entirely.
    QByteArray data = method + ' ' + path + " HTTP/1.1\nHost: 127.0.0.1:8051\n";
    if (!origin.isEmpty())
        data += "Origin: " + origin + '\n';
    return HttpRequest(data + '\n', nullptr, 8051);
}

// Built once and shared; Post also serves as the set of methods the origin check covers in
// originRule and serverRunsRoutesInOrder.
const RoutePolicy::Methods Post = RoutePolicy::methodSet({HttpRequest::HTTP_POST});
const RoutePolicy::Methods GetPost = RoutePolicy::methodSet({HttpRequest::HTTP_GET, HttpRequest::HTTP_POST});

} // namespace

// The policy the chain enforces around one handler.
class TestHttpRoute final : public QObject
{
    Q_OBJECT

private slots:
    // Every test starts from the default settings, so a change made by one cannot leak into the
    // next.
    void init() { TestSupport::resetSettings(); }

    void methods_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("GET") << QByteArray("GET") << true;
        QTest::newRow("POST") << QByteArray("POST") << true;
        QTest::newRow("PUT") << QByteArray("PUT") << false;
        QTest::newRow("OPTIONS") << QByteArray("OPTIONS") << false;
        QTest::newRow("unknown method") << QByteArray("BREW") << false;
    }
    void methods()
    {
        QFETCH(QByteArray, method);
        QFETCH(bool, accepted);
        CountingHandler handler;
        HttpRequest get = request(method, "/x");
        // With GetPost only GET and POST pass, whatever the row's method; the default RoutePolicy
        // on the next line takes any method, BREW included.
        QCOMPARE(HttpRoute(&handler, {GetPost, 0, false}).accepts(&get), accepted);
        QVERIFY(HttpRoute(&handler, RoutePolicy()).accepts(&get));
    }

    void originRule_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("origin");
        QTest::addColumn<bool>("served");
        QTest::addColumn<QByteArray>("refusal");
        // The refusal body depends on the path: compact JSON under /api/, indented JSON with a
        // trailing newline elsewhere, both carrying error 403.
        QTest::newRow("foreign page, writing")
            << QByteArray("POST") << QByteArray("/id5/x.php") << QByteArray("http://evil.example") << false
            << QByteArray("{\n    \"error\": 403\n}\n");
        QTest::newRow("foreign page, under /api/")
            << QByteArray("POST") << QByteArray("/api/x") << QByteArray("http://evil.example") << false
            << QByteArray("{\"error\":403}");
        // The literal Origin value null counts as foreign.
        QTest::newRow("opaque origin") << QByteArray("POST") << QByteArray("/id5/x.php") << QByteArray("null") << false
                                       << QByteArray("{\n    \"error\": 403\n}\n");
        // A foreign GET is served because the origin check in this policy covers POST only.
        QTest::newRow("foreign page, reading") << QByteArray("GET") << QByteArray("/id5/x.php")
                                               << QByteArray("http://evil.example") << true << QByteArray();
        QTest::newRow("own page") << QByteArray("POST") << QByteArray("/id5/x.php")
                                  << QByteArray("http://localhost:8051") << true << QByteArray();
        QTest::newRow("no Origin") << QByteArray("POST") << QByteArray("/id5/x.php") << QByteArray() << true
                                   << QByteArray();
    }
    void originRule()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, origin);
        QFETCH(bool, served);
        QFETCH(QByteArray, refusal);
        CountingHandler handler;
        HttpRequest incoming = request(method, path, origin);
        HttpResponse response;
        // A refused request never reaches handle(), so the counter and the status code together
        // tell a refusal from a served call.
        HttpRoute(&handler, {GetPost, Post, false}).run(&incoming, &response);
        QCOMPARE(handler.handled, served ? 1 : 0);
        QCOMPARE(response.statusCode(), served ? 200 : 403);
        if (!served)
            QCOMPARE(response.body(), refusal);
    }

    void offlineOnly()
    {
        CountingHandler handler;
        // The third policy value makes the route accept only while the handler reports its backend
        // offline.
        const HttpRoute route(&handler, {RoutePolicy::AnyMethod, 0, true});
        HttpRequest get = request("GET", "/x");
        // Until the first check has ended the backend counts as in reach.
        QVERIFY(!route.accepts(&get));
        // inetDisconnected and inetConnected flip the handler's own state directly.
        handler.inetDisconnected();
        QVERIFY(route.accepts(&get));
        handler.inetConnected();
        QVERIFY(!route.accepts(&get));

        Connectivity shared;
        // After followConnectivity the route still refuses, and setOffline on the shared object
        // alone is enough to make it accept.
        handler.followConnectivity(&shared);
        QVERIFY(!route.accepts(&get));
        shared.setOffline();
        QVERIFY(route.accepts(&get));
    }

    // The server runs the first route that accepts; a refused request ends the chain there.
    void serverRunsRoutesInOrder()
    {
        HttpServer server;
        auto* first = new CountingHandler;
        auto* second = new CountingHandler;
        server.addHandler(first, {Post, Post, false});
        server.addHandler(second);
        // This GET fails first's method set, so the server passes it on to second.
        HttpRequest get = request("GET", "/id5/x.php", "http://evil.example");
        HttpResponse passed;
        server.process(&get, &passed);
        QCOMPARE(first->handled, 0);
        QCOMPARE(second->handled, 1);

        HttpRequest post = request("POST", "/id5/x.php", "http://evil.example");
        HttpResponse refused;
        // The POST passes first's method set, so first's route takes it; the foreign Origin then
        // ends the chain with 403 and second is never tried.
        server.process(&post, &refused);
        QCOMPARE(refused.statusCode(), 403);
        // Compared as parsed JSON, so the spacing of the refusal body plays no part here.
        QCOMPARE(QJsonDocument::fromJson(refused.body()).object(), (QJsonObject{{"error", 403}}));
        QCOMPARE(first->handled, 0);
        QCOMPARE(second->handled, 1);
    }
};

TALLYRA_TEST_MAIN(TestHttpRoute)
#include "tst_httproute.moc"
