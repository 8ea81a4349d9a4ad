/*
 * Builds HttpRequest objects from raw bytes and checks what they parse. From the request line it
 * reads method, path, query and version. It also checks the Host header as the URL's host and
 * port, the header and cookie maps, the body after the first blank line, and the local port given
 * to the constructor. LogCapture records the log lines written while parsing, so the tests can see
 * that a malformed request line is reported once and a well-formed one writes no critical line. A
 * malformed line falls back to GET "/" with version 1.0.
 */
#include "HttpRequest.h"
#include "LogCapture.h"
#include "TestEnvironment.h"

// The request parser, fed with bytes as the server reads them.
class TestHttpRequest final : public QObject
{
    Q_OBJECT

private slots:
    void requestLine_data();
    void requestLine();
    void malformedRequestLine_data();
    void malformedRequestLine();
    void host_data();
    void host();
    void headers();
    void headerWithoutColon();
    void body_data();
    void body();
    void cookies_data();
    void cookies();
    void localPort();
};

void TestHttpRequest::requestLine_data()
{
    QTest::addColumn<QByteArray>("data");
    // The method column holds the HttpRequest enum value, or -1 when the method text is not a
    // known one.
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("methodText");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("hasQuery");
    QTest::addColumn<QString>("version");

    // The method text is upper-cased, and the version is read case-insensitively.
    QTest::newRow("lower-case method and version")
        << QByteArray("get /a?b=1 http/1.1\n\n") << int(HttpRequest::HTTP_GET) << "GET"
        << "/a"
        << "b=1" << true << "1.1";
    QTest::newRow("HTTP/1.0 keeps version 1.0")
        << QByteArray("POST /x HTTP/1.0\r\n\r\n") << int(HttpRequest::HTTP_POST) << "POST"
        << "/x"
        << "" << false << "1.0";
    // An unrecognised version text reads as "1.0", the same as HTTP/1.0.
    QTest::newRow("unknown version text") << QByteArray("GET /x HTTP/2\n\n") << int(HttpRequest::HTTP_GET) << "GET"
                                          << "/x"
                                          << "" << false << "1.0";
    // The split happens at a question mark after the first character: "/?x" gives path "/" and
    // query "x", while "?x" below stays a path.
    QTest::newRow("question mark right after the slash splits")
        << QByteArray("GET /?x HTTP/1.1\n\n") << int(HttpRequest::HTTP_GET) << "GET"
        << "/"
        << "x" << true << "1.1";
    QTest::newRow("question mark at index 0 does not split")
        << QByteArray("GET ?x HTTP/1.1\n\n") << int(HttpRequest::HTTP_GET) << "GET"
        << "?x"
        << "" << false << "1.1";
    // A trailing question mark is removed from the path, and the URL reports no query.
    QTest::newRow("empty query is not set") << QByteArray("GET /a? HTTP/1.1\n\n") << int(HttpRequest::HTTP_GET) << "GET"
                                            << "/a"
                                            << "" << false << "1.1";
    QTest::newRow("query keeps further question marks")
        << QByteArray("GET /a?b=?&c=1 HTTP/1.1\n\n") << int(HttpRequest::HTTP_GET) << "GET"
        << "/a"
        << "b=?&c=1" << true << "1.1";
    // Percent escapes are decoded as UTF-8 in both path and query.
    QTest::newRow("path is fully decoded")
        << QByteArray("GET /a%20b/%D0%B6?q=%D0%B6 HTTP/1.1\n\n") << int(HttpRequest::HTTP_GET) << "GET"
        << QString::fromUtf8("/a b/ж") << QString::fromUtf8("q=ж") << true << "1.1";
    QTest::newRow("path without query is decoded the same way")
        << QByteArray("GET /a%20b HTTP/1.1\n\n") << int(HttpRequest::HTTP_GET) << "GET"
        << "/a b"
        << "" << false << "1.1";
    // Runs of spaces between the three pieces are skipped rather than taken as empty pieces.
    QTest::newRow("extra spaces are dropped")
        << QByteArray("PUT    /p   HTTP/1.1\n\n") << int(HttpRequest::HTTP_PUT) << "PUT"
        << "/p"
        << "" << false << "1.1";
    QTest::newRow("PATCH") << QByteArray("PATCH /p HTTP/1.1\n\n") << int(HttpRequest::HTTP_PATCH) << "PATCH"
                           << "/p"
                           << "" << false << "1.1";
    QTest::newRow("OPTIONS") << QByteArray("options /api/x HTTP/1.1\n\n") << int(HttpRequest::HTTP_OPTIONS) << "OPTIONS"
                             << "/api/x"
                             << "" << false << "1.1";
    // Lookup uses the exact text: "M-SEARCH" is unknown although its text is kept, while "MSEARCH"
    // maps to HTTP_MSEARCH.
    QTest::newRow("M-SEARCH is unknown") << QByteArray("M-SEARCH * HTTP/1.1\n\n") << -1 << "M-SEARCH"
                                         << "*"
                                         << "" << false << "1.1";
    QTest::newRow("MSEARCH is the key") << QByteArray("MSEARCH * HTTP/1.1\n\n") << int(HttpRequest::HTTP_MSEARCH)
                                        << "MSEARCH"
                                        << "*"
                                        << "" << false << "1.1";
    QTest::newRow("invented method") << QByteArray("FETCH /x HTTP/1.1\n\n") << -1 << "FETCH"
                                     << "/x"
                                     << "" << false << "1.1";
    QTest::newRow("no line end at all") << QByteArray("DELETE /d HTTP/1.1") << int(HttpRequest::HTTP_DELETE) << "DELETE"
                                        << "/d"
                                        << "" << false << "1.1";
}

void TestHttpRequest::requestLine()
{
    QFETCH(QByteArray, data);
    QFETCH(int, method);
    QFETCH(QString, methodText);
    QFETCH(QString, path);
    QFETCH(QString, query);
    QFETCH(bool, hasQuery);
    QFETCH(QString, version);

    // The capture must exist before the request is built to record the lines written while
    // parsing.
    LogCapture log;
    const HttpRequest request(data);
    QCOMPARE(request.method(), method);
    QCOMPARE(request.methodText(), methodText);
    QCOMPARE(request.path(), path);
    QCOMPARE(request.query(), query);
    QCOMPARE(request.url().hasQuery(), hasQuery);
    QCOMPARE(request.version(), version);
    QCOMPARE(request.url().scheme(), QStringLiteral("http"));
    QCOMPARE(log.count(QtCriticalMsg), 0);
}

void TestHttpRequest::malformedRequestLine_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("pieces");

    // Any number of pieces other than three is malformed, and the debug line lists the pieces in
    // parentheses, joined by ", ".
    QTest::newRow("two pieces") << QByteArray("GET /a\nHost: x\n\n") << "(GET, /a)";
    QTest::newRow("four pieces") << QByteArray("GET /a HTTP/1.1 extra\n\n") << "(GET, /a, HTTP/1.1, extra)";
    QTest::newRow("one piece") << QByteArray("GARBAGE\n\n") << "(GARBAGE)";
    // Only the first line is the request line, so an empty first line is malformed even with a
    // valid line after it.
    QTest::newRow("empty first line") << QByteArray("\nGET /a HTTP/1.1\n\n") << "()";
    QTest::newRow("no bytes") << QByteArray() << "()";
}

void TestHttpRequest::malformedRequestLine()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, pieces);

    LogCapture log;
    const HttpRequest request(data);
    QCOMPARE(log.count(QtCriticalMsg, QStringLiteral("Некорректный HTTP заголовок")), 1);
    QCOMPARE(log.count(QtDebugMsg, pieces), 1);
    QCOMPARE(request.method(), int(HttpRequest::HTTP_GET));
    QCOMPARE(request.methodText(), QStringLiteral("GET"));
    QCOMPARE(request.path(), QStringLiteral("/"));
    QCOMPARE(request.version(), QStringLiteral("1.0"));
}

void TestHttpRequest::host_data()
{
    QTest::addColumn<QByteArray>("hostLine");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");

    // Port -1 means there is no port; a Host without one gives 80.
    QTest::newRow("no Host header") << QByteArray() << "" << -1;
    QTest::newRow("without port") << QByteArray("Host: shop.local\n") << "shop.local" << 80;
    QTest::newRow("with port") << QByteArray("Host: 127.0.0.1:8051\n") << "127.0.0.1" << 8051;
    // The header name matches in any case, and the host reads lower-cased.
    QTest::newRow("name in any case") << QByteArray("hOsT: Shop.Local:81\n") << "shop.local" << 81;
    QTest::newRow("IPv6 literal") << QByteArray("Host: [::1]:8051\n") << "::1" << 8051;
    QTest::newRow("IPv6 literal without port") << QByteArray("Host: [::1]\n") << "::1" << 80;
    // A port that is no number leaves the port at -1 but keeps the host.
    QTest::newRow("port that is no number") << QByteArray("Host: shop.local:x\n") << "shop.local" << -1;
}

void TestHttpRequest::host()
{
    QFETCH(QByteArray, hostLine);
    QFETCH(QString, host);
    QFETCH(int, port);

    const HttpRequest request("GET /p?q=1 HTTP/1.1\n" + hostLine + "\n");
    QCOMPARE(request.url().host(), host);
    QCOMPARE(request.url().port(), port);
    QCOMPARE(request.path(), QStringLiteral("/p"));
    QCOMPARE(request.query(), QStringLiteral("q=1"));
}

void TestHttpRequest::headers()
{
    const HttpRequest request("GET / HTTP/1.1\nX-Test: first\nAccept:  text/html  \nx-test: second\n"
                              "Referer: http://a:1/b\n\n");
    // header() matches names in any case and returns the last occurrence, so "x-test: second"
    // overrides "X-Test: first"; values are trimmed.
    QCOMPARE(request.header(QStringLiteral("X-TEST")), QStringLiteral("second"));
    QCOMPARE(request.header(QStringLiteral("accept")), QStringLiteral("text/html"));
    QCOMPARE(request.header(QStringLiteral("referer")), QStringLiteral("http://a:1/b"));
    QVERIFY(request.hasHeader(QStringLiteral("ACCEPT")));
    QVERIFY(!request.hasHeader(QStringLiteral("Cookie")));
    QCOMPARE(request.header(QStringLiteral("Cookie")), QString());

    // headers() keys each entry by the name as sent, so "X-Test" and "x-test" are two entries,
    // while header() above sees one.
    const QMap<QString, QString> expected = {{QStringLiteral("Accept"), QStringLiteral("text/html")},
                                             {QStringLiteral("Referer"), QStringLiteral("http://a:1/b")},
                                             {QStringLiteral("X-Test"), QStringLiteral("first")},
                                             {QStringLiteral("x-test"), QStringLiteral("second")}};
    QCOMPARE(request.headers(), expected);

    const HttpRequest sameName("GET / HTTP/1.1\nX-Test: first\nX-Test: second\n\n");
    QCOMPARE(sameName.header(QStringLiteral("x-test")), QStringLiteral("second"));
    const QMap<QString, QString> one = {{QStringLiteral("X-Test"), QStringLiteral("second")}};
    QCOMPARE(sameName.headers(), one);
}

void TestHttpRequest::headerWithoutColon()
{
    const HttpRequest request("GET / HTTP/1.1\n  NoColonHere \nHost: h\n\n");
    // A line without a colon is stored under its trimmed text as both name and value, and the
    // lines after it are still parsed.
    QCOMPARE(request.header(QStringLiteral("nocolonhere")), QStringLiteral("NoColonHere"));
    QCOMPARE(request.url().host(), QStringLiteral("h"));
}

void TestHttpRequest::body_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("LF") << QByteArray("POST / HTTP/1.1\nContent-Length: 3\n\nabc") << QByteArray("abc");
    QTest::newRow("CRLF") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc") << QByteArray("abc");
    // A line of spaces and tabs ends the headers, and the body is taken without any
    // Content-Length.
    QTest::newRow("blank line of spaces ends the headers")
        << QByteArray("POST / HTTP/1.1\nA: b\n \t \nabc") << QByteArray("abc");
    // The sizes are given because of the NUL byte: of the 16 + 1 + 7 = 24 bytes, the 7 after the
    // first blank line come back unchanged.
    QTest::newRow("body keeps its own blank lines and bytes")
        << QByteArray("POST / HTTP/1.1\n\n\n\r\nx\0\xff\n", 24) << QByteArray("\n\r\nx\0\xff\n", 7);
    QTest::newRow("UTF-8 body") << QByteArray("POST / HTTP/1.1\n\n") + QString::fromUtf8("чек №1").toUtf8()
                                << QString::fromUtf8("чек №1").toUtf8();
    QTest::newRow("no blank line, no body") << QByteArray("GET / HTTP/1.1\nHost: h") << QByteArray();
}

void TestHttpRequest::body()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, body);
    QCOMPARE(HttpRequest(data).body(), body);
}

void TestHttpRequest::cookies_data()
{
    QTest::addColumn<QString>("cookieHeader");
    QTest::addColumn<QStringList>("namesAndValues"); // name, value, name, value ... as stored
    QTest::addColumn<QString>("lookup");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("present");

    // An empty piece is stored as an empty name with an empty value; names keep their case in the
    // map, but lookup ignores case, so "b" finds "B".
    QTest::newRow("empty piece and upper-case name") << "a=1; ;B=2" << QStringList{"", "", "B", "2", "a", "1"} << "b"
                                                     << "2" << true;
    // Names equal apart from case replace each other, and the later one wins for both key and
    // value.
    QTest::newRow("later of equal names wins") << "a=1; A=2" << QStringList{"A", "2"} << "a"
                                               << "2" << true;
    // Only the first "=" splits name from value, and both are trimmed, so "u = v " gives "u" and
    // "v".
    QTest::newRow("value with equals signs") << "t=x=y; u = v " << QStringList{"t", "x=y", "u", "v"} << "t"
                                             << "x=y" << true;
    // A piece without "=" becomes a name with an empty value, which still counts as present.
    QTest::newRow("piece without equals sign") << "flag; a=1" << QStringList{"a", "1", "flag", ""} << "flag"
                                               << "" << true;
    QTest::newRow("missing cookie reads empty") << "a=1" << QStringList{"a", "1"} << "session"
                                                << "" << false;
}

void TestHttpRequest::cookies()
{
    QFETCH(QString, cookieHeader);
    QFETCH(QStringList, namesAndValues);
    QFETCH(QString, lookup);
    QFETCH(QString, value);
    QFETCH(bool, present);

    const HttpRequest request("GET / HTTP/1.1\nCookie: " + cookieHeader.toUtf8() + "\n\n");
    QMap<QString, QString> expected;
    // The list holds name, value pairs, and the i + 1 < size test keeps an odd last entry from
    // being read.
    for (int i = 0; i + 1 < namesAndValues.size(); i += 2)
        expected.insert(namesAndValues.at(i), namesAndValues.at(i + 1));
    QCOMPARE(request.cookies(), expected);
    QCOMPARE(request.cookie(lookup), value);
    QCOMPARE(request.hasCookie(lookup), present);
}

void TestHttpRequest::localPort()
{
    QCOMPARE(HttpRequest("GET / HTTP/1.1\n\n", nullptr, 8051).localPort(), quint16(8051));
    // Without the third constructor argument the local port is 0.
    QCOMPARE(HttpRequest("GET / HTTP/1.1\n\n").localPort(), quint16(0));
}

TALLYRA_TEST_MAIN(TestHttpRequest)
#include "tst_httprequest.moc"
