/*
 * Tests HttpReplyParser, an incremental parser for HTTP replies, only through its public
 * interface. Bytes go in through feed, possibly in many pieces, and finishAtClose reports that the
 * connection ended. result then tells Incomplete, Complete or Failed, while status, reasonPhrase,
 * headers, header, body, keepsConnection and hasTrailingBytes describe what was read. The helpers
 * split one reply into many deliveries and gather an Outcome per delivery, so every framing row
 * must give the same answer however the bytes are cut. Further tests cover header lookup,
 * connection reuse, the ways a reply fails, and the size limit on header lines.
 */
#include "HttpReplyParser.h"
#include "TestEnvironment.h"

#include <QByteArrayList>

namespace {

// What a parser made of a reply, in a form QCOMPARE can print.
struct Outcome
{
    HttpReplyParser::Result result = HttpReplyParser::Incomplete;
    int status = 0;
    QByteArray reason;
    QByteArrayList headers; // "Name: value", one entry per line, names as sent
    QByteArray body;
    // keeps and trailing copy keepsConnection and hasTrailingBytes as they stand after the last
    // piece, or after the close when one is reported.
    bool keeps = false;
    bool trailing = false;
    // The parser reported Complete before its last piece (or before the close).
    bool completedEarly = false;
};

QByteArrayList headerLines(const HttpReplyParser& parser)
{
    // Rebuilds one line per header pair, in the parser's order and with the name's case, so the
    // rows can compare the whole list at once. Values come back as the parser trimmed them, so
    // X-UPPER:b followed by spaces reads back as X-UPPER: b.
    QByteArrayList lines;
    for (const auto& header : parser.headers())
        lines.append(header.first + ": " + header.second);
    return lines;
}

// Feeds the pieces one by one, then reports the close if asked.
Outcome parse(const QByteArrayList& pieces, bool headRequest, bool closeAtEnd)
{
    HttpReplyParser parser(headRequest);
    Outcome outcome;
    // left counts the bytes not yet fed. A Complete returned while left is still above zero means
    // the parser ended the reply before seeing all of it. For a cut at 3 of a 40-byte reply, the
    // first feed leaves left at 37; a whole piece drops it to 0 at once.
    int left = pieces.join().size();
    for (const QByteArray& piece : pieces) {
        left -= piece.size();
        if (parser.feed(piece) == HttpReplyParser::Complete && left > 0)
            outcome.completedEarly = true;
    }
    if (closeAtEnd) {
        // A reply that runs to the close must still be Incomplete here, so any other result before
        // finishAtClose counts as early completion.
        if (parser.result() != HttpReplyParser::Incomplete)
            outcome.completedEarly = true;
        parser.finishAtClose();
    }
    outcome.result = parser.result();
    outcome.status = parser.status();
    outcome.reason = parser.reasonPhrase();
    outcome.headers = headerLines(parser);
    outcome.body = parser.body();
    outcome.keeps = parser.keepsConnection();
    outcome.trailing = parser.hasTrailingBytes();
    return outcome;
}

QByteArrayList piecesOf(const QByteArray& bytes, int size)
{
    // Splits the bytes into pieces of size bytes, the last one possibly shorter: 5 bytes at size 2
    // give 3 pieces. An empty input gives no pieces at all.
    QByteArrayList pieces;
    for (int i = 0; i < bytes.size(); i += size)
        pieces.append(bytes.mid(i, size));
    return pieces;
}

// The ways the bytes of one reply may arrive: whole, byte by byte, and in two parts cut at every position.
QList<QPair<QString, QByteArrayList>> deliveries(const QByteArray& bytes)
{
    // For n bytes this gives n + 3 deliveries: whole, byte by byte, and n + 1 cuts. The first and
    // last cuts pair the reply with an empty piece. A 41-byte reply is parsed 44 times.
    QList<QPair<QString, QByteArrayList>> result;
    result.append({QStringLiteral("whole"), {bytes}});
    result.append({QStringLiteral("byte by byte"), piecesOf(bytes, 1)});
    for (int cut = 0; cut <= bytes.size(); ++cut)
        result.append({QStringLiteral("cut at %1").arg(cut), {bytes.left(cut), bytes.mid(cut)}});
    return result;
}

QByteArray manyHeaders(int count, int lineSize)
{
    // Each filler line is exactly lineSize bytes including its CRLF, since the run of v fills what
    // the name and the line end leave; lineSize must therefore exceed the name length plus two.
    // The two-byte body lets a complete parse be checked by its content.
    QByteArray block = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < count; ++i) {
        const QByteArray name = "X-Filler-" + QByteArray::number(i) + ": ";
        block += name + QByteArray(lineSize - name.size() - 2, 'v') + "\r\n";
    }
    return block + "Content-Length: 2\r\n\r\nok";
}

} // namespace

class TestHttpReplyParser final : public QObject
{
    Q_OBJECT

private slots:
    void framing_data();
    void framing();
    void headerLookup_data();
    void headerLookup();
    void keepsConnection_data();
    void keepsConnection();
    void failures_data();
    void failures();
    void headerBlockLimit_data();
    void headerBlockLimit();
};

void TestHttpReplyParser::framing_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("headRequest");
    QTest::addColumn<bool>("closeAtEnd"); // the body runs to the close
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QByteArrayList>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("keeps");

    QTest::newRow("Content-Length")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello") << false << false
        << 200 << QByteArray("OK") << QByteArrayList{"Content-Type: text/plain", "Content-Length: 5"}
        << QByteArray("hello") << true;
    QTest::newRow("Content-Length 0") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << false << false
                                      << 200 << QByteArray("OK") << QByteArrayList{"Content-Length: 0"} << QByteArray()
                                      << true;
    // 25 counts the 4 bytes of two CRLFs, the 17 of HTTP/1.1 500 Oops and 4 more. The body is
    // taken by count, so the blank lines and the status line inside it are never parsed.
    QTest::newRow("body holding CRLFs and a status line")
        << QByteArray("HTTP/1.1 201 Created\r\nContent-Length: 25\r\n\r\n\r\n\r\nHTTP/1.1 500 Oops\r\n\r\n") << false
        << false << 201 << QByteArray("Created") << QByteArrayList{"Content-Length: 25"}
        << QByteArray("\r\n\r\nHTTP/1.1 500 Oops\r\n\r\n") << true;
    // Repeated Content-Length lines with the same value are accepted. The second keeps its
    // lower-case name and loses its extra leading space.
    QTest::newRow("same Content-Length twice")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\ncontent-length:  2\r\n\r\nab") << false << false << 200
        << QByteArray("OK") << QByteArrayList{"Content-Length: 2", "content-length: 2"} << QByteArray("ab") << true;
    // Chunk sizes are hex: 5 covers hello, and 1A, that is 26, covers the second chunk. Extensions
    // after a semicolon are skipped, even a quoted one holding a semicolon. Trailer lines after
    // the 0 chunk are consumed but not listed among the headers.
    QTest::newRow("chunked with extensions and trailers")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "5;name=value\r\nhello\r\n"
                      "1A ; quoted=\"a;b\"\r\n, and a chunk of 26 bytes!\r\n"
                      "0\r\nX-Checksum: abc\r\nX-Other: 1\r\n\r\n")
        << false << false << 200 << QByteArray("OK") << QByteArrayList{"Transfer-Encoding: chunked"}
        << QByteArray("hello, and a chunk of 26 bytes!") << true;
    // Lower-case a is 10: four digits, a CRLF and four more digits. chunked is recognised as the
    // last coding of a list in any case, and the body stays coded as sent.
    QTest::newRow("chunked, lower-case hex, chunk holding CRLF")
        << QByteArray("HTTP/1.1 200 OK\r\ntransfer-encoding: gzip, Chunked\r\n\r\n"
                      "a\r\n0123\r\n6789\r\n0\r\n\r\n")
        << false << false << 200 << QByteArray("OK") << QByteArrayList{"transfer-encoding: gzip, Chunked"}
        << QByteArray("0123\r\n6789") << true;
    // With chunked present, Content-Length 100 is ignored and the body ends at the 0 chunk.
    QTest::newRow("chunked wins over Content-Length")
        << QByteArray(
               "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n")
        << false << false << 200 << QByteArray("OK")
        << QByteArrayList{"Content-Length: 100", "Transfer-Encoding: chunked"} << QByteArray("abc") << true;
    // Without a length or chunked coding, the body lasts until finishAtClose, and such a
    // connection is never kept.
    QTest::newRow("body to the close") << QByteArray(
                                              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html>\r\n\r\n</html>")
                                       << false << true << 200 << QByteArray("OK")
                                       << QByteArrayList{"Content-Type: text/html"}
                                       << QByteArray("<html>\r\n\r\n</html>") << false;
    QTest::newRow("empty body to the close") << QByteArray("HTTP/1.0 200 OK\r\n\r\n") << false << true << 200
                                             << QByteArray("OK") << QByteArrayList{} << QByteArray() << false;
    // A coding list that does not end in chunked also leaves the body's end to the close.
    QTest::newRow("transfer coding other than chunked runs to the close")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n\x1f\x8b") << false << true << 200
        << QByteArray("OK") << QByteArrayList{"Transfer-Encoding: gzip"} << QByteArray("\x1f\x8b") << false;
    // A reply to HEAD has no body, whatever Content-Length or chunked announce, and completes at
    // the blank line.
    QTest::newRow("HEAD with Content-Length")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n") << true << false << 200 << QByteArray("OK")
        << QByteArrayList{"Content-Length: 1234"} << QByteArray() << true;
    QTest::newRow("HEAD with chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") << true
                                       << false << 200 << QByteArray("OK")
                                       << QByteArrayList{"Transfer-Encoding: chunked"} << QByteArray() << true;
    // 204 and 304 replies end at the blank line regardless of Content-Length, and a 304 needs no
    // length at all.
    QTest::newRow("204 with Content-Length")
        << QByteArray("HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n") << false << false << 204
        << QByteArray("No Content") << QByteArrayList{"Content-Length: 10"} << QByteArray() << true;
    QTest::newRow("304 with Content-Length")
        << QByteArray("HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\nContent-Length: 512\r\n\r\n") << false << false
        << 304 << QByteArray("Not Modified") << QByteArrayList{"ETag: \"v1\"", "Content-Length: 512"} << QByteArray()
        << true;
    QTest::newRow("304 without any length") << QByteArray("HTTP/1.1 304 Not Modified\r\n\r\n") << false << false << 304
                                            << QByteArray("Not Modified") << QByteArrayList{} << QByteArray() << true;
    // The 100 and 103 interim replies are dropped whole, headers included, and the next status
    // line starts the reply that counts.
    QTest::newRow("100 Continue skipped")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok") << false << false
        << 200 << QByteArray("OK") << QByteArrayList{"Content-Length: 2"} << QByteArray("ok") << true;
    QTest::newRow("interim replies with headers skipped")
        << QByteArray("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
                      "HTTP/1.1 103 Early Hints\r\nLink: </app.css>; rel=preload\r\n\r\n"
                      "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nnot")
        << false << false << 404 << QByteArray("Not Found") << QByteArrayList{"Content-Length: 3"} << QByteArray("not")
        << true;
    // 101 completes at the blank line with no body, and the connection is not kept for further
    // HTTP replies.
    QTest::newRow("101 Switching Protocols")
        << QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n") << false
        << false << 101 << QByteArray("Switching Protocols")
        << QByteArrayList{"Upgrade: websocket", "Connection: Upgrade"} << QByteArray() << false;
    // Bare LF line ends are accepted wherever a CRLF is, chunk lines included.
    QTest::newRow("LF-only line endings")
        << QByteArray("HTTP/1.1 200 OK\nContent-Length: 3\nX-A: b\n\nabc") << false << false << 200 << QByteArray("OK")
        << QByteArrayList{"Content-Length: 3", "X-A: b"} << QByteArray("abc") << true;
    QTest::newRow("LF-only chunked") << QByteArray("HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n2\nab\n0\n\n")
                                     << false << false << 200 << QByteArray("OK")
                                     << QByteArrayList{"Transfer-Encoding: chunked"} << QByteArray("ab") << true;
    // A status line may stop right after the code; the reason phrase is then empty.
    QTest::newRow("no reason phrase") << QByteArray("HTTP/1.1 500\r\nContent-Length: 1\r\n\r\nx") << false << false
                                      << 500 << QByteArray() << QByteArrayList{"Content-Length: 1"} << QByteArray("x")
                                      << true;
    // The reason phrase is everything after the space that follows the code, including non-UTF-8
    // bytes and the double space.
    QTest::newRow("reason phrase with spaces, not UTF-8")
        << QByteArray("HTTP/1.1 403 \xc7\xe0\xef\xf0\xe5\xf9\xe5\xed\xee  now\r\nContent-Length: 0\r\n\r\n") << false
        << false << 403 << QByteArray("\xc7\xe0\xef\xf0\xe5\xf9\xe5\xed\xee  now")
        << QByteArrayList{"Content-Length: 0"} << QByteArray() << true;
    // Values are trimmed on both sides. A line starting with a space or tab continues the previous
    // value, joined with one space, so one, two and three become one two three.
    QTest::newRow("names as sent, values trimmed, folded lines")
        << QByteArray("HTTP/1.1 200 OK\r\nx-lower: a\r\nX-UPPER:b  \r\nMixed-Case:\t c\r\n"
                      "X-Folded: one\r\n  two\r\n\tthree\r\nContent-Length: 0\r\n\r\n")
        << false << false << 200 << QByteArray("OK")
        << QByteArrayList{"x-lower: a", "X-UPPER: b", "Mixed-Case: c", "X-Folded: one two three", "Content-Length: 0"}
        << QByteArray() << true;
    QTest::newRow("value not UTF-8 kept as bytes")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\"\xd7\xe5\xea.txt\"\r\n"
                      "X-Bytes: \xff\xfe\x80\r\nContent-Length: 0\r\n\r\n")
        << false << false << 200 << QByteArray("OK")
        << QByteArrayList{"Content-Disposition: attachment; filename=\"\xd7\xe5\xea.txt\"", "X-Bytes: \xff\xfe\x80",
                          "Content-Length: 0"}
        << QByteArray() << true;
    QTest::newRow("empty lines before the status line")
        << QByteArray("\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n!") << false << false << 200
        << QByteArray("OK") << QByteArrayList{"Content-Length: 1"} << QByteArray("!") << true;
    // The explicit length 41 keeps the three NUL bytes, which would otherwise end the literal: 17
    // for the status line, 19 for Content-Length, 2 for the blank line and 3 NULs.
    QTest::newRow("body of NUL bytes") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n\0\0\0", 41) << false
                                       << false << 200 << QByteArray("OK") << QByteArrayList{"Content-Length: 3"}
                                       << QByteArray(3, '\0') << true;
}

void TestHttpReplyParser::framing()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, headRequest);
    QFETCH(bool, closeAtEnd);
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    QFETCH(QByteArrayList, headers);
    QFETCH(QByteArray, body);
    QFETCH(bool, keeps);

    // Every delivery of the reply must end in the same Outcome. The delivery name goes into each
    // failure message, so a failing split can be found.
    for (const auto& delivery : deliveries(reply)) {
        const QByteArray context = delivery.first.toUtf8();
        const char* where = context.constData();
        const Outcome outcome = parse(delivery.second, headRequest, closeAtEnd);
        QVERIFY2(outcome.result == HttpReplyParser::Complete, where);
        QVERIFY2(!outcome.completedEarly, where);
        QVERIFY2(outcome.status == status, where);
        QVERIFY2(outcome.reason == reason, where);
        QVERIFY2(outcome.headers == headers, (context + ": " + outcome.headers.join(" | ")).constData());
        // The body is printed percent-encoded, so CRLFs, NULs and non-UTF-8 bytes show in the
        // message.
        QVERIFY2(outcome.body == body, (context + ": " + outcome.body.toPercentEncoding()).constData());
        QVERIFY2(outcome.keeps == keeps, where);
        // No row leaves bytes after its reply, so hasTrailingBytes must stay false for every
        // delivery.
        QVERIFY2(!outcome.trailing, where);
    }
}

void TestHttpReplyParser::headerLookup_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");

    // header matches names without regard to case, however the name was sent.
    QTest::newRow("exact case") << QByteArray("Content-Type") << QByteArray("text/plain; charset=UTF-8");
    QTest::newRow("lower case") << QByteArray("content-type") << QByteArray("text/plain; charset=UTF-8");
    QTest::newRow("upper case") << QByteArray("CONTENT-TYPE") << QByteArray("text/plain; charset=UTF-8");
    // Lines with the same name are joined with a comma and a space, in the order received: a, b
    // and c, d give a, b, c, d.
    QTest::newRow("several lines joined") << QByteArray("x-multi") << QByteArray("a, b, c, d");
    // Set-Cookie lines are joined with a newline instead, since a cookie's expires date holds a
    // comma. The lookup name's case does not matter here either.
    QTest::newRow("Set-Cookie lines kept apart")
        << QByteArray("set-cookie")
        << QByteArray("session=1; path=/\ntallyra_lang=ru; expires=Wed, 21 Oct 2037 07:28:00 GMT\nempty=");
    QTest::newRow("Set-Cookie as sent") << QByteArray("Set-Cookie")
                                        << QByteArray("session=1; path=/\ntallyra_lang=ru; expires=Wed, 21 Oct 2037 "
                                                      "07:28:00 GMT\nempty=");
    QTest::newRow("folded") << QByteArray("X-Folded") << QByteArray("first second third");
    QTest::newRow("not UTF-8") << QByteArray("x-raw") << QByteArray("\xd0\xff\xfe\x01");
    // An empty value and an absent header both give an empty QByteArray, so header alone cannot
    // tell them apart.
    QTest::newRow("empty value") << QByteArray("X-Empty") << QByteArray();
    QTest::newRow("absent") << QByteArray("X-Absent") << QByteArray();
    // A name must match whole, so X-Mult does not find X-Multi.
    QTest::newRow("prefix of a name") << QByteArray("X-Mult") << QByteArray();
    // Headers of the interim 100 reply and trailers after the last chunk are not found.
    QTest::newRow("header of an interim reply") << QByteArray("X-Interim") << QByteArray();
    QTest::newRow("trailer") << QByteArray("X-Trailer") << QByteArray();
}

void TestHttpReplyParser::headerLookup()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);

    const QByteArray reply = "HTTP/1.1 100 Continue\r\nX-Interim: yes\r\n\r\n"
                             "HTTP/1.1 200 OK\r\n"
                             "Content-Type: text/plain; charset=UTF-8\r\n"
                             "X-Multi: a\r\n"
                             "Set-Cookie: session=1; path=/\r\n"
                             "x-multi: b\r\n"
                             "set-cookie: tallyra_lang=ru; expires=Wed, 21 Oct 2037 07:28:00 GMT\r\n"
                             "X-MULTI: c, d\r\n"
                             "SET-COOKIE: empty=\r\n"
                             "X-Folded: first\r\n second\r\n\t third\r\n"
                             "X-Raw: \xd0\xff\xfe\x01\r\n"
                             "X-Empty:\r\n"
                             "Transfer-Encoding: chunked\r\n\r\n"
                             "0\r\nX-Trailer: t\r\n\r\n";
    // The lookup must come out the same whether the reply arrives whole or byte by byte.
    for (const auto& delivery : {QByteArrayList{reply}, piecesOf(reply, 1)}) {
        HttpReplyParser parser;
        for (const QByteArray& piece : delivery)
            parser.feed(piece);
        QCOMPARE(parser.result(), HttpReplyParser::Complete);
        QCOMPARE(parser.header(name), value);
    }
}

void TestHttpReplyParser::keepsConnection_data()
{
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<bool>("headRequest");
    QTest::addColumn<bool>("closeAtEnd");
    QTest::addColumn<bool>("keeps");
    QTest::addColumn<bool>("trailing");

    const QByteArray body = "Content-Length: 2\r\n\r\nok";
    // HTTP/1.1 replies keep the connection unless a Connection header holds the close token.
    QTest::newRow("HTTP/1.1 by default") << QByteArrayList{"HTTP/1.1 200 OK\r\n" + body} << false << false << true
                                         << false;
    QTest::newRow("HTTP/1.1 chunked")
        << QByteArrayList{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"} << false << false << true
        << false;
    QTest::newRow("HTTP/1.1 keep-alive") << QByteArrayList{"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n" + body}
                                         << false << false << true << false;
    QTest::newRow("HTTP/1.1 close") << QByteArrayList{"HTTP/1.1 200 OK\r\nConnection: close\r\n" + body} << false
                                    << false << false << false;
    // close is a token matched in any case: in a comma list with spaces, on a repeated Connection
    // line, or on a folded continuation.
    QTest::newRow("HTTP/1.1 close in capitals")
        << QByteArrayList{"HTTP/1.1 200 OK\r\nCONNECTION: CLOSE\r\n" + body} << false << false << false << false;
    QTest::newRow("close among other tokens")
        << QByteArrayList{"HTTP/1.1 200 OK\r\nConnection: keep-alive , Close,TE\r\n" + body} << false << false << false
        << false;
    QTest::newRow("close on a second Connection line")
        << QByteArrayList{"HTTP/1.1 200 OK\r\nConnection: TE\r\nconnection: close\r\n" + body} << false << false
        << false << false;
    QTest::newRow("close folded onto the next line")
        << QByteArrayList{"HTTP/1.1 200 OK\r\nConnection: TE,\r\n close\r\n" + body} << false << false << false
        << false;
    // Only a whole token counts, so x-close keeps the connection.
    QTest::newRow("a token that only contains close")
        << QByteArrayList{"HTTP/1.1 200 OK\r\nConnection: x-close\r\n" + body} << false << false << true << false;
    // HTTP/1.0 replies close by default; keep-alive keeps the connection only when close is
    // absent.
    QTest::newRow("HTTP/1.0 by default") << QByteArrayList{"HTTP/1.0 200 OK\r\n" + body} << false << false << false
                                         << false;
    QTest::newRow("HTTP/1.0 keep-alive") << QByteArrayList{"HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n" + body}
                                         << false << false << true << false;
    QTest::newRow("HTTP/1.0 keep-alive and close")
        << QByteArrayList{"HTTP/1.0 200 OK\r\nConnection: keep-alive, close\r\n" + body} << false << false << false
        << false;
    // A body that runs to the close never keeps the connection, even for HTTP/1.0 with keep-alive.
    QTest::newRow("HTTP/1.1 body to the close")
        << QByteArrayList{"HTTP/1.1 200 OK\r\n\r\nall of it"} << false << true << false << false;
    QTest::newRow("HTTP/1.0 keep-alive, body to the close")
        << QByteArrayList{"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\nall of it"} << false << true << false
        << false;
    // Any byte after a complete reply, in the same read or a later one, sets hasTrailingBytes and
    // stops the connection from being kept.
    QTest::newRow("trailing bytes in the same read")
        << QByteArrayList{"HTTP/1.1 200 OK\r\n" + body + "HTTP/1.1 200 OK\r\n"} << false << false << false << true;
    QTest::newRow("trailing bytes in a later read")
        << QByteArrayList{"HTTP/1.1 200 OK\r\n" + body, "x"} << false << false << false << true;
    // The CRLF after the chunked reply's final blank line is such a byte.
    QTest::newRow("trailing bytes after a chunked reply")
        << QByteArrayList{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n\r\n"} << false << false
        << false << true;
    // For HEAD the reply ends at the blank line, so an ok sent after it is trailing.
    QTest::newRow("trailing bytes after a reply to HEAD")
        << QByteArrayList{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", "ok"} << true << false << false << true;
    // An empty read adds no bytes and changes nothing.
    QTest::newRow("an empty read after the reply")
        << QByteArrayList{"HTTP/1.1 200 OK\r\n" + body, ""} << false << false << true << false;
    QTest::newRow("reply to HEAD") << QByteArrayList{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n"} << true << false
                                   << true << false;
    QTest::newRow("204") << QByteArrayList{"HTTP/1.1 204 No Content\r\n\r\n"} << false << false << true << false;
    QTest::newRow("101") << QByteArrayList{"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n"} << false << false
                         << false << false;
    // A reply that is not yet complete, or a failed one, does not keep the connection.
    QTest::newRow("not complete yet") << QByteArrayList{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok"} << false
                                      << false << false << false;
    QTest::newRow("failed") << QByteArrayList{"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\nok"} << false << false
                            << false << false;
}

void TestHttpReplyParser::keepsConnection()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(bool, headRequest);
    QFETCH(bool, closeAtEnd);
    QFETCH(bool, keeps);
    QFETCH(bool, trailing);

    HttpReplyParser parser(headRequest);
    for (const QByteArray& piece : pieces)
        parser.feed(piece);
    if (closeAtEnd) {
        // Before finishAtClose, a body to the close is still open, so the connection cannot be
        // kept yet. After it, the result must be Complete.
        QVERIFY(!parser.keepsConnection());
        QCOMPARE(parser.finishAtClose(), HttpReplyParser::Complete);
    }
    QCOMPARE(parser.keepsConnection(), keeps);
    QCOMPARE(parser.hasTrailingBytes(), trailing);
}

void TestHttpReplyParser::failures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("closeAtEnd");
    QTest::addColumn<bool>("anything"); // receivedAnything() at the end

    // Bytes that cannot start a status line fail. garbage fails with no line end and no close, so
    // a bad start is rejected before the line ends.
    QTest::newRow("garbage") << QByteArray("garbage\r\n\r\n") << false << true;
    QTest::newRow("garbage without a line end") << QByteArray("garbage") << false << true;
    QTest::newRow("SSH banner") << QByteArray("SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n") << false << true;
    QTest::newRow("HTML without a status line") << QByteArray("<html>\n<body>x</body>\n</html>\n") << false << true;
    // HTTP/2, HTTP/1.x and lower-case http all fail as the protocol part of the status line.
    QTest::newRow("HTTP/2 status line") << QByteArray("HTTP/2 200\r\n\r\n") << false << true;
    QTest::newRow("HTTP/1.x") << QByteArray("HTTP/1.x 200 OK\r\n\r\n") << false << true;
    QTest::newRow("lower-case protocol") << QByteArray("http/1.1 200 OK\r\n\r\n") << false << true;
    // The status must be three digits, not below 100, followed by a space or the line end. A
    // missing status fails too.
    QTest::newRow("status with letters") << QByteArray("HTTP/1.1 2x0 OK\r\n\r\n") << false << true;
    QTest::newRow("status of two digits") << QByteArray("HTTP/1.1 99 OK\r\n\r\n") << false << true;
    QTest::newRow("status below 100") << QByteArray("HTTP/1.1 099 OK\r\n\r\n") << false << true;
    QTest::newRow("status of four digits") << QByteArray("HTTP/1.1 2000 OK\r\n\r\n") << false << true;
    QTest::newRow("status glued to the reason") << QByteArray("HTTP/1.1 200OK\r\n\r\n") << false << true;
    QTest::newRow("no status") << QByteArray("HTTP/1.1\r\n\r\n") << false << true;
    // A header line needs a colon and a non-empty name before it.
    QTest::newRow("header line without a colon")
        << QByteArray("HTTP/1.1 200 OK\r\nBroken header\r\nContent-Length: 0\r\n\r\n") << false << true;
    QTest::newRow("header line without a name")
        << QByteArray("HTTP/1.1 200 OK\r\n: value\r\nContent-Length: 0\r\n\r\n") << false << true;
    // Content-Length must be plain decimal digits: no sign, no hex prefix, no fraction, no second
    // number, and not empty. Values that overflow or exceed MaxBodySize fail too.
    QTest::newRow("Content-Length not a number")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nabc") << false << true;
    QTest::newRow("Content-Length negative")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n") << false << true;
    QTest::newRow("Content-Length with a sign")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: +2\r\n\r\nab") << false << true;
    QTest::newRow("Content-Length empty") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n") << false << true;
    QTest::newRow("Content-Length hexadecimal")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0x10\r\n\r\n") << false << true;
    QTest::newRow("Content-Length with a fraction")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2.0\r\n\r\nab") << false << true;
    QTest::newRow("Content-Length of two numbers")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2 3\r\n\r\nab") << false << true;
    QTest::newRow("Content-Length overflowing")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n") << false << true;
    QTest::newRow("Content-Length over the body limit")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(HttpReplyParser::MaxBodySize + 1) +
                      "\r\n\r\n")
        << false << true;
    // Differing Content-Length values fail, whereas equal ones were accepted in framing.
    QTest::newRow("Content-Length conflicting")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc") << false << true;
    // Chunk sizes must be non-empty hex without a sign. They must not overflow or exceed
    // MaxBodySize, and an extension alone is no size.
    QTest::newRow("chunk size not hexadecimal")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n") << false << true;
    QTest::newRow("chunk size empty")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\nabc\r\n0\r\n\r\n") << false << true;
    QTest::newRow("chunk size only an extension")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n;ext=1\r\nabc\r\n0\r\n\r\n") << false
        << true;
    QTest::newRow("chunk size negative")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-3\r\nabc\r\n0\r\n\r\n") << false << true;
    QTest::newRow("chunk size overflowing")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\n") << false << true;
    QTest::newRow("chunk over the body limit")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                      QByteArray::number(HttpReplyParser::MaxBodySize + 1, 16) + "\r\n")
        << false << true;
    // The CRLF must follow exactly size bytes of data; an extra byte or a missing line end fails.
    QTest::newRow("chunk data longer than its size")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcd\r\n0\r\n\r\n") << false << true;
    QTest::newRow("no CRLF after chunk data")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc0\r\n\r\n") << false << true;
    // A close before the reply is complete fails. Only a body without any length may end at the
    // close.
    QTest::newRow("closed in the status line") << QByteArray("HTTP/1.1 20") << true << true;
    QTest::newRow("closed in the header block")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n") << true << true;
    QTest::newRow("closed in a Content-Length body")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel") << true << true;
    QTest::newRow("closed in a chunk") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel")
                                       << true << true;
    QTest::newRow("closed before the last chunk")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n") << true << true;
    QTest::newRow("closed in the trailers")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: 1\r\n") << true << true;
    // A close after only an interim reply or a blank line fails, yet still counts as something
    // received. Only a close with no bytes at all leaves receivedAnything false.
    QTest::newRow("closed after an interim reply") << QByteArray("HTTP/1.1 100 Continue\r\n\r\n") << true << true;
    QTest::newRow("closed after a blank line") << QByteArray("\r\n") << true << true;
    QTest::newRow("closed with nothing received") << QByteArray() << true << false;
}

void TestHttpReplyParser::failures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, closeAtEnd);
    QFETCH(bool, anything);

    // Each row is fed whole and byte by byte, and both must fail the same way.
    for (const QByteArrayList& pieces : {QByteArrayList{bytes}, piecesOf(bytes, 1)}) {
        HttpReplyParser parser;
        for (const QByteArray& piece : pieces)
            parser.feed(piece);
        if (closeAtEnd) {
            // Every closing row stays Incomplete until finishAtClose, which turns it Failed.
            QCOMPARE(parser.result(), HttpReplyParser::Incomplete);
            QCOMPARE(parser.finishAtClose(), HttpReplyParser::Failed);
        }
        QCOMPARE(parser.result(), HttpReplyParser::Failed);
        QVERIFY(parser.hasFailed());
        QVERIFY(!parser.isComplete());
        QVERIFY(!parser.errorString().isEmpty());
        QVERIFY(!parser.keepsConnection());
        QCOMPARE(parser.receivedAnything(), anything);
        // A failed parser stays failed, whatever comes next.
        QCOMPARE(parser.feed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"), HttpReplyParser::Failed);
        QCOMPARE(parser.finishAtClose(), HttpReplyParser::Failed);
    }
}

void TestHttpReplyParser::headerBlockLimit_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("result");

    // Rows sit about two lines, or one kilobyte, on either side of MaxHeaderBlock. With 1024-byte
    // filler lines, limit / 1024 - 2 lines leave roughly 2048 bytes for the status line, the
    // Content-Length line and the blank line, while limit / 1024 + 2 lines go over by about as
    // much.
    const int limit = HttpReplyParser::MaxHeaderBlock;
    QTest::newRow("many lines under the limit")
        << manyHeaders(limit / 1024 - 2, 1024) << int(HttpReplyParser::Complete);
    QTest::newRow("many lines over the limit") << manyHeaders(limit / 1024 + 2, 1024) << int(HttpReplyParser::Failed);
    QTest::newRow("one line under the limit") << manyHeaders(1, limit - 1024) << int(HttpReplyParser::Complete);
    QTest::newRow("one line over the limit") << manyHeaders(1, limit + 1024) << int(HttpReplyParser::Failed);
    // The status line counts against the limit just as a header line does.
    QTest::newRow("status line over the limit")
        << QByteArray("HTTP/1.1 200 " + QByteArray(limit + 1024, 'r') + "\r\nContent-Length: 0\r\n\r\n")
        << int(HttpReplyParser::Failed);
    // A chunk size line with its extension is held to the same limit.
    QTest::newRow("chunk extension over the limit")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0;" + QByteArray(limit + 1024, 'e') +
                      "\r\n\r\n")
        << int(HttpReplyParser::Failed);
}

void TestHttpReplyParser::headerBlockLimit()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, result);

    // Whole, and in pieces the size of a socket read.
    for (const QByteArrayList& pieces : {QByteArrayList{reply}, piecesOf(reply, 4093)}) {
        HttpReplyParser parser;
        for (const QByteArray& piece : pieces)
            parser.feed(piece);
        QCOMPARE(int(parser.result()), result);
        // A failed parse must carry an error text. A complete one must still have found the
        // two-byte body after all the filler.
        if (result == HttpReplyParser::Failed)
            QVERIFY(!parser.errorString().isEmpty());
        else
            QCOMPARE(parser.body(), QByteArray("ok"));
    }
}

TALLYRA_TEST_MAIN(TestHttpReplyParser)
#include "tst_httpreplyparser.moc"
