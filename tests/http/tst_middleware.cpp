/*
 * Qt Test cases that pin down how HttpServer runs each request and how three middleware of the
 * system decide. The server calls each middleware's processRequest in the order added; one
 * returning true ends the request, with no handler and no processResponse. Otherwise handlers are
 * asked canHandle in order, the first that accepts handles, and every middleware's processResponse
 * runs, again in the order added. The journal helpers append to a QStringList owned by the test,
 * so the whole call order can be compared at once. Settings are reset before each test.
 */
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "HttpServer.h"
#include "Middleware.h"
#include "OriginRule.h"
#include "Settings.h"
#include "TestEnvironment.h"

namespace {

// Writes what the chain asked of it into a shared journal.
class JournalMiddleware final : public AbstractHttpMiddleware
{
    Q_OBJECT

public:
    // Keeps a pointer to the caller's journal without owning it, so the list must outlive both the
    // middleware and the server running it.
    JournalMiddleware(const QString& name, bool answers, QStringList* journal)
        : m_name(name), m_answers(answers), m_journal(journal)
    {
    }
    // Logs the call. When built to answer, it sets 204 and returns true, which the chain treats as
    // the request being finished.
    bool processRequest(HttpRequest*, HttpResponse* response) override
    {
        m_journal->append(m_name + ".request");
        if (m_answers)
            response->setStatusCode(204);
        return m_answers;
    }
    // Only logs, so a test can see whether post-processing ran and in which order.
    void processResponse(HttpResponse*) override { m_journal->append(m_name + ".response"); }

private:
    QString m_name;
    bool m_answers;
    // Shared with the other journal helpers of one test, so entries from all of them interleave in
    // call order.
    QStringList* m_journal;
};

// Logs each question and each handle call to the shared journal. Acceptance depends only on the
// flag, so several instances can model a handler list in which some decline.
class JournalHandler final : public AbstractHttpHandler
{
    Q_OBJECT

public:
    JournalHandler(const QString& name, bool accepts, QStringList* journal)
        : m_name(name), m_accepts(accepts), m_journal(journal)
    {
    }
    bool canHandle(HttpRequest*) override
    {
        m_journal->append(m_name + ".canHandle");
        return m_accepts;
    }
    void handle(HttpRequest*, HttpResponse* response) override
    {
        m_journal->append(m_name + ".handle");
        // Sets 200 so a test can tell a handled request from the 500 that remains when no handler
        // accepts.
        response->setStatusCode(200);
    }

private:
    QString m_name;
    bool m_accepts;
    QStringList* m_journal;
};

// Accepts everything and counts.
class CountingHandler final : public AbstractHttpHandler
{
    Q_OBJECT

public:
    bool canHandle(HttpRequest*) override { return true; }
    void handle(HttpRequest*, HttpResponse* response) override
    {
        ++calls;
        response->setStatusCode(200);
    }
    // Public so a test can check after process whether the chain reached the handler. It stays 0
    // when a middleware answered or refused.
    int calls = 0;
};

} // namespace

// The chain the server runs over each request, and the two middleware of the system.
class TestMiddleware final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void chainOrder_data();
    void chainOrder();
    void baseHandlerDeclines();
    void clientPosRedirect_data();
    void clientPosRedirect();
    void redirectEndsTheChain();
    void cookieDomain_data();
    void cookieDomain();
    void cookieDomainRewritesEveryCookie();
    void localWeb_data();
    void localWeb();
};

// Runs before every test function. The tests write client id, POS id and allowed origins into the
// Settings singleton, and without the reset one test's values would carry into the next.
void TestMiddleware::init()
{
    TestSupport::resetSettings();
}

// Three JournalHandlers are registered. H1 always declines, while H2 and H3 follow
// secondHandlerAccepts. The journal column is the exact expected call sequence and status is the
// final code.
void TestMiddleware::chainOrder_data()
{
    QTest::addColumn<bool>("firstAnswers");
    QTest::addColumn<bool>("secondAnswers");
    QTest::addColumn<bool>("secondHandlerAccepts");
    QTest::addColumn<QStringList>("journal");
    QTest::addColumn<int>("status");

    // H2 accepts, so H3 is never asked. Post-processing runs M1 then M2, in the order added rather
    // than reversed.
    QTest::newRow("first accepting handler, then every post-processing")
        << false << false << true << QStringList{"M1.request", "M2.request",  "H1.canHandle", "H2.canHandle",
                                                 "H2.handle",  "M1.response", "M2.response"}
        << 200;
    // M1 answering with 204 stops everything, including M2's processRequest. No processResponse
    // runs, not even M1's own.
    QTest::newRow("first middleware answers") << true << false << true << QStringList{"M1.request"} << 204;
    QTest::newRow("second middleware answers")
        << false << true << true << QStringList{"M1.request", "M2.request"} << 204;
    // With every handler declining, all three are asked and post-processing still runs. The result
    // is 500 with an empty body.
    QTest::newRow("no handler accepts") << false << false << false
                                        << QStringList{"M1.request",   "M2.request",  "H1.canHandle", "H2.canHandle",
                                                       "H3.canHandle", "M1.response", "M2.response"}
                                        << 500;
}

void TestMiddleware::chainOrder()
{
    QFETCH(bool, firstAnswers);
    QFETCH(bool, secondAnswers);
    QFETCH(bool, secondHandlerAccepts);
    QFETCH(QStringList, journal);
    QFETCH(int, status);

    QStringList written;
    HttpServer server;
    server.addMiddleware(new JournalMiddleware(QStringLiteral("M1"), firstAnswers, &written));
    server.addMiddleware(new JournalMiddleware(QStringLiteral("M2"), secondAnswers, &written));
    server.addHandler(new JournalHandler(QStringLiteral("H1"), false, &written));
    server.addHandler(new JournalHandler(QStringLiteral("H2"), secondHandlerAccepts, &written));
    server.addHandler(new JournalHandler(QStringLiteral("H3"), secondHandlerAccepts, &written));
    // addHandler makes the server the QObject parent of each handler, which is why the test never
    // deletes the handlers it creates with new.
    QCOMPARE(server.handlers().first()->parent(), &server);

    // Lines end in a bare newline, and the empty line closes the header block.
    HttpRequest request("GET / HTTP/1.1\n\n");
    HttpResponse response;
    server.process(&request, &response);
    QCOMPARE(written, journal);
    QCOMPARE(response.statusCode(), status);
    if (status == 500)
        QVERIFY(response.body().isEmpty());
}

// AbstractHttpHandler works on its own: it declines every request, and if handle is called anyway
// it leaves a 500 with no headers.
void TestMiddleware::baseHandlerDeclines()
{
    AbstractHttpHandler base;
    HttpRequest request("GET / HTTP/1.1\n\n");
    HttpResponse response;
    QVERIFY(!base.canHandle(&request));
    base.handle(&request, &response);
    QCOMPARE(response.statusCode(), 500);
    QVERIFY(response.headers().isEmpty());
}

// Each target has the form /<client>/addons/retail_tablet/<POS>/home.php. The location column
// holds the expected redirect, or is empty where the middleware must not answer.
void TestMiddleware::clientPosRedirect_data()
{
    QTest::addColumn<QString>("clientId");
    QTest::addColumn<QString>("posId");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("location"); // empty: passed on

    QTest::newRow("own home page") << "id5"
                                   << "7" << QByteArray("/id5/addons/retail_tablet/7/home.php") << "";
    // The client matches, but the path names POS 7 while Settings hold 8, so the request is
    // redirected to the path rebuilt from the Settings values.
    QTest::newRow("other POS") << "id5"
                               << "8" << QByteArray("/id5/addons/retail_tablet/7/home.php")
                               << "/id5/addons/retail_tablet/8/home.php";
    // The query string is not carried into the Location.
    QTest::newRow("other client") << "id6"
                                  << "7" << QByteArray("/id5/addons/retail_tablet/7/home.php?x=1")
                                  << "/id6/addons/retail_tablet/7/home.php";
    // %37 decodes to 7, so the path names POS 7 and is redirected to 8 just like the plain form.
    QTest::newRow("encoded path is compared decoded")
        << "id5"
        << "8" << QByteArray("/id5/addons/retail_tablet/%37/home.php") << "/id5/addons/retail_tablet/8/home.php";
    // Only home.php is matched; other pages under the same prefix pass on.
    QTest::newRow("other page") << "id5"
                                << "8" << QByteArray("/id5/addons/retail_tablet/7/login.php") << "";
    QTest::newRow("path must start there") << "id5"
                                           << "8" << QByteArray("/x/id5/addons/retail_tablet/7/home.php") << "";
    // The client segment is compared case-sensitively. /ID5 is not taken as a match, so the
    // request passes on even though the POS differs.
    QTest::newRow("case matters") << "id5"
                                  << "8" << QByteArray("/ID5/addons/retail_tablet/7/home.php") << "";
    // With no client or POS id in Settings, nothing is redirected.
    QTest::newRow("desk not bound yet") << ""
                                        << "" << QByteArray("/id5/addons/retail_tablet/7/home.php") << "";
}

void TestMiddleware::clientPosRedirect()
{
    QFETCH(QString, clientId);
    QFETCH(QString, posId);
    QFETCH(QByteArray, target);
    QFETCH(QString, location);

    Settings::instance().tallyra()->setClientId(clientId);
    Settings::instance().tallyra()->setPosId(posId);
    ClientPosIdUpdateMiddleware middleware;
    // A Host header is present, yet the expected Location is a bare path with no scheme or host.
    HttpRequest request("GET " + target + " HTTP/1.1\nHost: 127.0.0.1:8051\n\n");
    HttpResponse response;

    const bool answered = middleware.processRequest(&request, &response);
    // processRequest returns true exactly when it wrote a redirect.
    QCOMPARE(answered, !location.isEmpty());
    if (answered) {
        QCOMPARE(response.statusCode(), 302);
        QCOMPARE(response.header(QStringLiteral("Location")), location);
        QCOMPARE(response.header(QStringLiteral("Content-Type")), QStringLiteral("text/html; charset=UTF-8"));
    } else {
        // A request that is passed on leaves the response as it was: status 500 and no headers.
        QCOMPARE(response.statusCode(), 500);
        QVERIFY(response.headers().isEmpty());
    }
}

void TestMiddleware::redirectEndsTheChain()
{
    Settings::instance().tallyra()->setClientId(QStringLiteral("id5"));
    Settings::instance().tallyra()->setPosId(QStringLiteral("8"));
    HttpServer server;
    // CookieDomainMiddleware is added first so that its post-processing would show on the cookie
    // if the redirect did not end the chain.
    server.addMiddleware(new CookieDomainMiddleware);
    server.addMiddleware(new ClientPosIdUpdateMiddleware);
    auto* handler = new CountingHandler;
    server.addHandler(handler);

    const QString cookie = QStringLiteral("a=1; domain=.tallyra.ru; secure; path=/");
    HttpRequest request("GET /id5/addons/retail_tablet/7/home.php HTTP/1.1\n\n");
    HttpResponse response;
    // The cookie is placed on the response before process, so any rewrite made by post-processing
    // shows afterwards.
    response.setHeader(QStringLiteral("Set-Cookie"), cookie);
    server.process(&request, &response);
    // The path names POS 7 while Settings hold 8, so the request is redirected and the handler is
    // skipped.
    QCOMPARE(response.statusCode(), 302);
    QCOMPARE(handler->calls, 0);
    // The cookie middleware's post-processing did not run either.
    QCOMPARE(response.header(QStringLiteral("Set-Cookie")), cookie);

    // The same server passes the POS 8 path on. The handler runs once, and CookieDomainMiddleware
    // strips domain and secure on the way out.
    HttpRequest own("GET /id5/addons/retail_tablet/8/home.php HTTP/1.1\n\n");
    HttpResponse ownResponse;
    ownResponse.setHeader(QStringLiteral("Set-Cookie"), cookie);
    server.process(&own, &ownResponse);
    QCOMPARE(ownResponse.statusCode(), 200);
    QCOMPARE(handler->calls, 1);
    // "domain=.tallyra.ru; " goes with its trailing space, but "secure;" goes without it, which
    // leaves a double space: "a=1; domain=.tallyra.ru; secure; path=/" becomes "a=1;  path=/".
    QCOMPARE(ownResponse.header(QStringLiteral("Set-Cookie")), QStringLiteral("a=1;  path=/"));
}

// Each row gives one header name and value, plus the value expected after processResponse.
// Rewrites apply only to a header named exactly Set-Cookie.
void TestMiddleware::cookieDomain_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("result");

    QTest::newRow("domain and secure removed") << "Set-Cookie"
                                               << "session=abc; path=/; domain=.tallyra.ru; secure; HttpOnly"
                                               << "session=abc; path=/;  HttpOnly";
    // Every domain attribute is removed, each up to the nearest semicolon and the space after it.
    QTest::newRow("every domain, shortest match") << "Set-Cookie"
                                                  << "a=1; domain=x; b=2; domain=y; path=/"
                                                  << "a=1; b=2; path=/";
    // A domain attribute at the end, with no semicolon after it, is not matched.
    QTest::newRow("domain without a semicolon after it stays") << "Set-Cookie"
                                                               << "a=1; path=/; domain=x"
                                                               << "a=1; path=/; domain=x";
    // Only the first "secure;" is removed, and the space before it stays, giving "a=1;  b=2;
    // secure;".
    QTest::newRow("only the first secure") << "Set-Cookie"
                                           << "a=1; secure; b=2; secure;"
                                           << "a=1;  b=2; secure;";
    // Attribute names are matched in lower case only, so Domain and Secure stay.
    QTest::newRow("case-sensitive attributes") << "Set-Cookie"
                                               << "a=1; Domain=x; Secure;"
                                               << "a=1; Domain=x; Secure;";
    QTest::newRow("header name in other case left alone") << "set-cookie"
                                                          << "a=1; domain=x; secure;"
                                                          << "a=1; domain=x; secure;";
    QTest::newRow("nothing to remove") << "Set-Cookie"
                                       << "a=1; path=/"
                                       << "a=1; path=/";
}

void TestMiddleware::cookieDomain()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, result);

    CookieDomainMiddleware middleware;
    HttpRequest request("GET / HTTP/1.1\n\n");
    HttpResponse response;
    response.addHeader(name, value);
    // A second header is added beside the cookie to show that other headers come through
    // unchanged.
    response.addHeader(QStringLiteral("Content-Type"), QStringLiteral("text/html"));
    // The middleware never answers a request; all its work is in processResponse.
    QVERIFY(!middleware.processRequest(&request, &response));
    middleware.processResponse(&response);
    const QMap<QString, QString> expected = {{name, result},
                                             {QStringLiteral("Content-Type"), QStringLiteral("text/html")}};
    // headers() is a QMap keyed by name, so the comparison also proves that no header was added or
    // dropped.
    QCOMPARE(response.headers(), expected);
}

// Two Set-Cookie headers on one response are each rewritten, not just the first. The values come
// back in the order they were added.
void TestMiddleware::cookieDomainRewritesEveryCookie()
{
    CookieDomainMiddleware middleware;
    HttpResponse response;
    response.addHeader(QStringLiteral("Set-Cookie"), QStringLiteral("a=1; domain=.x.ru; secure; path=/"));
    response.addHeader(QStringLiteral("Set-Cookie"), QStringLiteral("b=2; domain=.x.ru; path=/"));
    middleware.processResponse(&response);
    QCOMPARE(response.headerValuesNamed(QStringLiteral("Set-Cookie")), (QStringList{"a=1;  path=/", "b=2; path=/"}));
}

// Each row is a request that LocalWebMiddleware must either serve or refuse. The rows leave out
// the closing empty line, which localWeb appends.
void TestMiddleware::localWeb_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("served");

    const QByteArray local = "Host: 127.0.0.1:8051\n";
    QTest::newRow("own page's call") << QByteArray("POST /api/printer/sale HTTP/1.1\n" + local +
                                                   "Origin: http://127.0.0.1:8051\nSec-Fetch-Site: same-origin\n")
                                     << true;
    // A request with neither Origin nor Sec-Fetch-Site is served.
    QTest::newRow("program without Origin") << QByteArray("GET /api/printer/z-report HTTP/1.1\n" + local) << true;
    // An HTTP/1.0 request with no Host header at all is served.
    QTest::newRow("HTTP/1.0 without Host") << QByteArray("GET /api/printer/status HTTP/1.0\n") << true;
    QTest::newRow("localhost") << QByteArray("GET /api/settings HTTP/1.1\nHost: localhost:8051\n") << true;
    QTest::newRow("IPv6 loopback") << QByteArray("GET /diagnostics HTTP/1.1\nHost: [::1]:8051\n") << true;
    // Host is checked against the allowed hosts without its port and regardless of case, so
    // "Till-7.shop.lan:8051" matches "till-7.shop.lan".
    QTest::newRow("host in the allow list")
        << QByteArray("GET /api/diagnostics/bundle HTTP/1.1\nHost: Till-7.shop.lan:8051\n") << true;
    // An Origin listed in the allowed origins is served even when Sec-Fetch-Site says cross-site.
    QTest::newRow("allowed origin, cross-site")
        << QByteArray("POST /api/printer/sale HTTP/1.1\n" + local +
                      "Origin: http://shop.example:3000\nSec-Fetch-Site: cross-site\n")
        << true;
    // Paths outside the guarded ones are served whatever Host and Sec-Fetch-Site say.
    QTest::newRow("other paths are the proxy's")
        << QByteArray("GET /id5/page.php HTTP/1.1\nHost: evil.example:8051\nSec-Fetch-Site: cross-site\n") << true;

    // Every row from here on must be refused. A cross-site Sec-Fetch-Site on a printer path is
    // refused even without an Origin.
    QTest::newRow("cross-site image closes the shift")
        << QByteArray("GET /api/printer/z-report HTTP/1.1\n" + local + "Sec-Fetch-Site: cross-site\n") << false;
    // Both the name and the value of Sec-Fetch-Site are compared ignoring case.
    QTest::newRow("cross-site, any case")
        << QByteArray("GET /api/printer/x-report HTTP/1.1\n" + local + "sec-fetch-site: Cross-Site\n") << false;
    // An Origin that is neither local nor allowed is refused, even on a GET.
    QTest::newRow("foreign Origin on a GET")
        << QByteArray("GET /api/settings HTTP/1.1\n" + local + "Origin: http://evil.example\n") << false;
    // A Host that is neither local nor in the allowed hosts is refused on /api/diagnostics/bundle,
    // /api/settings and /diagnostics alike.
    QTest::newRow("rebinding name reads the bundle")
        << QByteArray("GET /api/diagnostics/bundle HTTP/1.1\nHost: evil.example:8051\n") << false;
    QTest::newRow("rebinding name reads the settings")
        << QByteArray("GET /api/settings HTTP/1.1\nHost: evil.example:8051\n") << false;
    QTest::newRow("rebinding name reads the diagnostics page")
        << QByteArray("GET /diagnostics HTTP/1.1\nHost: evil.example:8051\n") << false;
    // The host must equal localhost, not merely begin with it.
    QTest::newRow("name that only starts like localhost")
        << QByteArray("POST /api/printer/sale HTTP/1.1\nHost: localhost.evil.example:8051\n") << false;
    // An empty Host is refused, unlike the missing Host of the HTTP/1.0 row.
    QTest::newRow("empty Host") << QByteArray("GET /api/settings HTTP/1.1\nHost: \n") << false;
}

void TestMiddleware::localWeb()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, served);

    // Sets, for every row, the one allowed origin and the one allowed host that the rows rely on.
    Settings::instance().httpServer()->setAllowedOrigins({QStringLiteral("http://shop.example:3000")});
    OriginRule::setAllowedHosts({QStringLiteral("till-7.shop.lan")});
    HttpServer server;
    server.addMiddleware(new LocalWebMiddleware);
    auto* handler = new CountingHandler;
    server.addHandler(handler);
    // Appends the empty line that ends the header block.
    HttpRequest incoming(request + "\n", nullptr, 8051);
    HttpResponse response;
    server.process(&incoming, &response);

    QCOMPARE(handler->calls, served ? 1 : 0);
    // A refusal is a 403 from the middleware, while a served request carries the CountingHandler's
    // 200.
    QCOMPARE(response.statusCode(), served ? 200 : 403);
    if (!served) {
        // A refused response has the quoted word error in its body and no
        // Access-Control-Allow-Origin header.
        QVERIFY(response.body().contains("\"error\""));
        QVERIFY(!response.hasHeader(QStringLiteral("Access-Control-Allow-Origin")));
    }
}

TALLYRA_TEST_MAIN(TestMiddleware)
#include "tst_middleware.moc"
