/*
 * Checks HttpResponse on its own, with no socket: the default 500 state, the code-to-text table,
 * how header names are matched, replaced and rewritten, the stored text form read back by
 * fromStoredText, and the bytes toWireFormat produces. Each data-driven slot pairs a _data table
 * with one body that fetches every row in turn. The wire and stored expectations are exact byte
 * strings, so header order, the newline-only line ends and the headers toWireFormat adds on its
 * own all count.
 */
#include "HttpResponse.h"
#include "TestEnvironment.h"

// The response handlers fill: status texts, header bookkeeping, the stored form
// of the page cache and the form written to the socket.
class TestHttpResponse final : public QObject
{
    Q_OBJECT

private slots:
    void newResponse();
    // Each _data slot fills the rows QtTest runs its partner slot with, one run per row.
    void statusText_data();
    void statusText();
    void headerBookkeeping();
    void rewriteHeaderNamedLeavesOtherCase();
    void everySetCookieOnItsOwnLine();
    void storedText();
    void readStoredText_data();
    void readStoredText();
    void wireFormat_data();
    void wireFormat();
};

void TestHttpResponse::newResponse()
{
    HttpResponse response;
    // A response nobody filled in reads as 500 with its text, an empty body and no headers at all.
    QCOMPARE(response.statusCode(), 500);
    QCOMPARE(response.statusText(), QStringLiteral("Internal Server Error"));
    QVERIFY(response.body().isEmpty());
    QVERIFY(response.headers().isEmpty());
}

void TestHttpResponse::statusText_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("100") << 100 << "Continue";
    QTest::newRow("200") << 200 << "OK";
    QTest::newRow("207") << 207 << "Multi-Status";
    QTest::newRow("302") << 302 << "Moved Temporarily";
    QTest::newRow("307") << 307 << "Temporary Redirect";
    QTest::newRow("403") << 403 << "Forbidden";
    QTest::newRow("408") << 408 << "Request Time-out";
    QTest::newRow("413") << 413 << "Request Entity Too Large";
    QTest::newRow("418 with a double quote") << 418 << "I\"m a teapot";
    QTest::newRow("425") << 425 << "Unordered Collection";
    // Rows with an empty text are codes the table lacks; the wire status line then ends in a bare
    // space, as the 429 row of wireFormat shows.
    QTest::newRow("429 has none") << 429 << "";
    QTest::newRow("504") << 504 << "Gateway Time-out";
    QTest::newRow("505") << 505 << "HTTP Version not supported";
    QTest::newRow("508 has none") << 508 << "";
    QTest::newRow("510") << 510 << "Not Extended";
    QTest::newRow("306 has none") << 306 << "";
}

void TestHttpResponse::statusText()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    HttpResponse response;
    response.setStatusCode(code);
    QCOMPARE(response.statusText(), text);
    // The static lookup and the instance's statusText must agree for every row, empty texts
    // included.
    QCOMPARE(HttpResponse::statusTextFor(code), text);
}

void TestHttpResponse::headerBookkeeping()
{
    HttpResponse response;
    response.addHeader(QStringLiteral("X-A"), QStringLiteral("1"));
    response.addHeader(QStringLiteral("x-a"), QStringLiteral("2"));
    // X-A and x-a stay two entries, yet a lookup by X-A yields 2, the value stored under x-a:
    // header() matches names regardless of case.
    QCOMPARE(response.header(QStringLiteral("X-A")), QStringLiteral("2"));
    QCOMPARE(response.headers().size(), 2);

    // set replaces every entry of the name: one header on the wire afterwards.
    response.setHeader(QStringLiteral("X-a"), QStringLiteral("3"));
    // The replacement keeps the spelling given to setHeader, X-a, and drops both earlier
    // spellings.
    const QMap<QString, QString> one = {{QStringLiteral("X-a"), QStringLiteral("3")}};
    QCOMPARE(response.headers(), one);
    QCOMPARE(response.header(QStringLiteral("x-A")), QStringLiteral("3"));

    response.removeHeader(QStringLiteral("x-a"));
    QVERIFY(!response.hasHeader(QStringLiteral("X-A")));
    // A missing name gives a null QString rather than any error.
    QCOMPARE(response.header(QStringLiteral("X-A")), QString());
}

void TestHttpResponse::rewriteHeaderNamedLeavesOtherCase()
{
    HttpResponse response;
    response.addHeader(QStringLiteral("set-cookie"), QStringLiteral("a=1"));
    response.addHeader(QStringLiteral("Set-Cookie"), QStringLiteral("b=2"));
    response.addHeader(QStringLiteral("Set-Cookie"), QStringLiteral("c=3"));
    // Unlike header(), rewriteHeaderNamed and headerValuesNamed match the exact spelling: the
    // lower-case set-cookie entry is neither rewritten nor returned with the others, and values
    // come back in the order they were added.
    response.rewriteHeaderNamed(QStringLiteral("Set-Cookie"), [](const QString& value) { return value + ";x"; });
    QCOMPARE(response.headerValuesNamed(QStringLiteral("Set-Cookie")), (QStringList{"b=2;x", "c=3;x"}));
    QCOMPARE(response.headerValuesNamed(QStringLiteral("set-cookie")), QStringList{"a=1"});
}

void TestHttpResponse::everySetCookieOnItsOwnLine()
{
    HttpResponse response;
    response.setStatusCode(200);
    response.addHeader(QStringLiteral("Set-Cookie"), QStringLiteral("a=1; path=/"));
    response.addHeader(QStringLiteral("Set-Cookie"), QStringLiteral("b=2; path=/"));
    response.addHeader(QStringLiteral("X-Twice"), QStringLiteral("first"));
    response.addHeader(QStringLiteral("X-Twice"), QStringLiteral("second"));
    // Set-Cookie is the only name here whose repeated entries all reach the wire, each on its own
    // line; the repeated X-Twice keeps only its later value. Connection, Content-Length and Server
    // are added because the response lacks them, and all headers come out sorted.
    QCOMPARE(response.toWireFormat(),
             QByteArray("HTTP/1.1 200 OK\nConnection: close\nContent-Length: 0\nServer: Велтис.маркет\n"
                        "Set-Cookie: a=1; path=/\nSet-Cookie: b=2; path=/\nX-Twice: second\n\n"));
}

void TestHttpResponse::storedText()
{
    HttpResponse response;
    response.setStatusCode(404);
    response.setHeader(QStringLiteral("Content-Type"), QStringLiteral("text/html; charset=UTF-8"));
    response.setHeader(QStringLiteral("x-lower"), QStringLiteral("V"));
    response.setHeader(QStringLiteral("ETag"), QStringLiteral("\"Abc\""));
    // The body carries blank lines of its own; only the first blank line after the headers
    // separates headers from body.
    response.setBody(QByteArray("<p>\n\nчек</p>\n"));

    const QByteArray stored = response.toStoredText();
    // The stored form is the bare code on the first line, the headers sorted with their case
    // unchanged, a blank line, then the body byte for byte; unlike the wire form, no header is
    // added.
    QCOMPARE(stored, QByteArray("404\nContent-Type: text/html; charset=UTF-8\nETag: \"Abc\"\nx-lower: V\n\n"
                                "<p>\n\nчек</p>\n"));

    HttpResponse read;
    read.fromStoredText(stored);
    QCOMPARE(read.statusCode(), 404);
    QCOMPARE(read.body(), response.body());
    const QMap<QString, QString> lowered = {
        {QStringLiteral("content-type"), QStringLiteral("text/html; charset=utf-8")},
        {QStringLiteral("etag"), QStringLiteral("\"abc\"")},
        {QStringLiteral("x-lower"), QStringLiteral("v")}};
    // Reading back lower-cases names and values alike, so even the quoted ETag value comes back
    // lower-case; only the body survives unchanged.
    QCOMPARE(read.headers(), lowered);
    // Lookup by the mixed-case spelling still finds the lower-cased name.
    QCOMPARE(read.header(QStringLiteral("Content-Type")), QStringLiteral("text/html; charset=utf-8"));
}

void TestHttpResponse::readStoredText_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("headerPairs");
    QTest::addColumn<QByteArray>("body");

    // CRLF line ends are read like plain newlines, and the space after the colon is dropped from
    // the value.
    QTest::newRow("CRLF lines") << QByteArray("200\r\nA: B\r\n\r\nbody") << 200 << QStringList{"a", "b"}
                                << QByteArray("body");
    // Only the first colon splits name from value, so the port inside the URL stays in the value.
    QTest::newRow("value with colons") << QByteArray("301\nLocation: http://X:1/\n\n") << 301
                                       << QStringList{"location", "http://x:1/"} << QByteArray();
    QTest::newRow("no headers") << QByteArray("204\n\n") << 204 << QStringList{} << QByteArray();
    // A line of spaces counts as the blank line ending the headers; everything after it is body.
    QTest::newRow("blank line of spaces")
        << QByteArray("200\nA: 1\n  \nrest") << 200 << QStringList{"a", "1"} << QByteArray("rest");
}

void TestHttpResponse::readStoredText()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, code);
    QFETCH(QStringList, headerPairs);
    QFETCH(QByteArray, body);

    HttpResponse response;
    // fromStoredText must clear what the response held before: the expected map never has an Old
    // entry.
    response.setHeader(QStringLiteral("Old"), QStringLiteral("gone after reading"));
    response.fromStoredText(stored);
    QMap<QString, QString> expected;
    // Pairs are read as name, value; the i + 1 bound skips a lone trailing name.
    for (int i = 0; i + 1 < headerPairs.size(); i += 2)
        expected.insert(headerPairs.at(i), headerPairs.at(i + 1));
    QCOMPARE(response.statusCode(), code);
    QCOMPARE(response.headers(), expected);
    QCOMPARE(response.body(), body);
}

void TestHttpResponse::wireFormat_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("headerPairs");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("defaults added") << 200 << QStringList{} << QByteArray("hello")
                                    << QByteArray("HTTP/1.1 200 OK\nConnection: close\nContent-Length: 5\n"
                                                  "Server: Велтис.маркет\n\nhello");
    QTest::newRow("fresh response") << 500 << QStringList{} << QByteArray()
                                    << QByteArray("HTTP/1.1 500 Internal Server Error\nConnection: close\n"
                                                  "Content-Length: 0\nServer: Велтис.маркет\n\n");
    // Each default is added only when no header of that name exists in any case: content-length 99
    // stays though the body has three bytes, and SERVER keeps the default Server out.
    QTest::newRow("handler's own values kept, any case")
        << 200 << QStringList{"content-length", "99", "SERVER", "x", "Connection", "keep-alive"} << QByteArray("abc")
        << QByteArray("HTTP/1.1 200 OK\nConnection: keep-alive\nSERVER: x\ncontent-length: 99\n\nabc");
    // Each of the three Cyrillic letters takes two UTF-8 bytes, so Content-Length is 6, not 3.
    QTest::newRow("length counts bytes, not characters")
        << 200 << QStringList{"Content-Type", "text/plain; charset=UTF-8"} << QString::fromUtf8("чек").toUtf8()
        << QByteArray("HTTP/1.1 200 OK\nConnection: close\nContent-Length: 6\nContent-Type: text/plain; "
                      "charset=UTF-8\nServer: Велтис.маркет\n\nчек");
    QTest::newRow("code without text") << 429
                                       << QStringList{"Connection", "close", "Content-Length", "0", "Server", "s"}
                                       << QByteArray()
                                       << QByteArray(
                                              "HTTP/1.1 429 \nConnection: close\nContent-Length: 0\nServer: s\n\n");
    // Names sort by byte value, so every upper-case initial precedes any lower-case one: Location2
    // comes before Server, and location comes last.
    QTest::newRow("upper-case names sort first")
        << 302
        << QStringList{"location", "/x", "Location2", "/y", "Connection", "close", "Content-Length", "0", "Server", "s"}
        << QByteArray()
        << QByteArray("HTTP/1.1 302 Moved Temporarily\nConnection: close\nContent-Length: 0\nLocation2: /y\n"
                      "Server: s\nlocation: /x\n\n");
}

void TestHttpResponse::wireFormat()
{
    QFETCH(int, code);
    QFETCH(QStringList, headerPairs);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, wire);

    HttpResponse response;
    response.setStatusCode(code);
    // setHeader, not addHeader, so a name repeated within a row would keep only its last value.
    for (int i = 0; i + 1 < headerPairs.size(); i += 2)
        response.setHeader(headerPairs.at(i), headerPairs.at(i + 1));
    response.setBody(body);
    QCOMPARE(response.toWireFormat(), wire);
}

TALLYRA_TEST_MAIN(TestHttpResponse)
#include "tst_httpresponse.moc"
