/*
 * Feeds byte arrays to HttpHeaderScanner and reads back its results: completion, header size,
 * Content-Length state, the 100-continue flag and whether the method is a token. Each table row
 * runs twice: once on the whole buffer, and once rescanning a buffer that grows by one byte. Both
 * runs must agree, so the scanner keeps its position between calls and is handed the whole
 * accumulated buffer each time. Once the header block is complete, later calls leave every result
 * as it was.
 */
#include "HttpHeaderScanner.h"
#include "TestEnvironment.h"

// The scan the server runs over the bytes of a connection before it builds the
// request: where the header block ends, the announced body length, and whether
// the client waits for "100 Continue".
class TestHttpHeaderScanner final : public QObject
{
    Q_OBJECT

private slots:
    void scan_data();
    void scan();
    void resumesWhereItStopped();
    void methodToken_data();
    void methodToken();
};

void TestHttpHeaderScanner::scan_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<int>("headerSize");
    QTest::addColumn<bool>("hasLength");
    QTest::addColumn<bool>("lengthValid");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<bool>("expectsContinue");

    // Without the blank line the block never completes, so the other columns are not checked.
    QTest::newRow("request line only, no blank line")
        << QByteArray("GET / HTTP/1.1\n") << false << 0 << false << false << qint64(0) << false;
    // A lone \r after the last line feed is not yet a line end.
    QTest::newRow("line not yet ended") << QByteArray("GET / HTTP/1.1\nHost: a\n\r") << false << 0 << false << false
                                        << qint64(0) << false;
    // headerSize counts through the blank line: 15 bytes of request line, 8 of "Host: a\n" and 1
    // blank make 24, so "rest" starts at offset 24.
    QTest::newRow("LF blank line") << QByteArray("GET / HTTP/1.1\nHost: a\n\nrest") << true << 24 << false << false
                                   << qint64(0) << false;
    // The same count with CRLF is 16 + 9 + 2 = 27.
    QTest::newRow("CRLF blank line") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n\r\nrest") << true << 27 << false
                                     << false << qint64(0) << false;
    // A line of only spaces and tabs ends the block at 15 + 4 = 19, so the Content-Length after it
    // is body and is never read.
    QTest::newRow("line of blanks ends the block") << QByteArray("GET / HTTP/1.1\n \t \nContent-Length: 5\n\n") << true
                                                   << 19 << false << false << qint64(0) << false;
    QTest::newRow("content length") << QByteArray("POST / HTTP/1.1\nContent-Length: 12\n\n") << true << 36 << true
                                    << true << qint64(12) << false;
    QTest::newRow("names and values in any case")
        << QByteArray("POST / HTTP/1.1\nCONTENT-LENGTH:5\nEXPECT: 100-Continue\n\n") << true << 55 << true << true
        << qint64(5) << true;
    QTest::newRow("expect after content length")
        << QByteArray("POST / HTTP/1.1\nContent-Length: 5\nExpect: 100-continue\n\n") << true << 56 << true << true
        << qint64(5) << true;
    // Expect counts only if a Content-Length line came before it, so the flag is decided when the
    // Expect line is read, from the length known then.
    QTest::newRow("expect before content length")
        << QByteArray("POST / HTTP/1.1\nExpect: 100-continue\nContent-Length: 5\n\n") << true << 56 << true << true
        << qint64(5) << false;
    // A known length of 0 also leaves the flag off.
    QTest::newRow("expect with content length 0")
        << QByteArray("POST / HTTP/1.1\nContent-Length: 0\nExpect: 100-continue\n\n") << true << 56 << true << true
        << qint64(0) << false;
    QTest::newRow("other expectation") << QByteArray("POST / HTTP/1.1\nContent-Length: 5\nExpect: something\n\n")
                                       << true << 53 << true << true << qint64(5) << false;
    QTest::newRow("last content length counts")
        << QByteArray("POST / HTTP/1.1\nContent-Length: 5\nContent-Length: 7\n\n") << true << 53 << true << true
        << qint64(7) << false;
    // An unparsable length still counts as present, but it is invalid and reads as 0.
    QTest::newRow("content length that is no number")
        << QByteArray("POST / HTTP/1.1\nContent-Length: abc\n\n") << true << 37 << true << false << qint64(0) << false;
    QTest::newRow("negative content length")
        << QByteArray("POST / HTTP/1.1\nContent-Length: -5\n\n") << true << 36 << true << false << qint64(0) << false;
    // A value too large for qint64 is invalid, like a negative one.
    QTest::newRow("content length beyond any size")
        << QByteArray("POST / HTTP/1.1\nContent-Length: 99999999999999999999\n\n") << true << 54 << true << false
        << qint64(0) << false;
    // The first blank line ends the block at 15 + 1 = 16; everything after it is body.
    QTest::newRow("lines after the block are body")
        << QByteArray("GET / HTTP/1.1\n\nContent-Length: 5\n\n") << true << 16 << false << false << qint64(0) << false;
}

void TestHttpHeaderScanner::scan()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, complete);
    QFETCH(int, headerSize);
    QFETCH(bool, hasLength);
    QFETCH(bool, lengthValid);
    QFETCH(qint64, length);
    QFETCH(bool, expectsContinue);

    // Whole, and one byte at a time as a slow client would send it.
    for (const bool byteByByte : {false, true}) {
        HttpHeaderScanner scanner;
        HttpHeaderScanner::Status status = HttpHeaderScanner::Incomplete;
        if (byteByByte) {
            QByteArray buffer;
            for (const char c : data) {
                buffer += c;
                status = scanner.scan(buffer);
            }
        } else {
            status = scanner.scan(data);
        }
        QCOMPARE(status == HttpHeaderScanner::Complete, complete);
        QCOMPARE(scanner.isComplete(), complete);
        if (!complete)
            continue;
        QCOMPARE(scanner.headerSize(), headerSize);
        QCOMPARE(scanner.hasContentLength(), hasLength);
        QCOMPARE(scanner.isContentLengthValid(), lengthValid);
        QCOMPARE(scanner.contentLength(), length);
        QCOMPARE(scanner.expectsContinue(), expectsContinue);
    }
}

void TestHttpHeaderScanner::resumesWhereItStopped()
{
    HttpHeaderScanner scanner;
    QByteArray buffer("POST / HTTP/1.1\nContent-Len");
    // The scan stops inside an unfinished line and must pick it up when the rest arrives.
    QCOMPARE(scanner.scan(buffer), HttpHeaderScanner::Incomplete);
    buffer += "gth: 3\n";
    QCOMPARE(scanner.scan(buffer), HttpHeaderScanner::Incomplete);
    // A finished Content-Length line is recorded before the block is complete.
    QVERIFY(scanner.hasContentLength());
    buffer += "\nabc\n\n";
    QCOMPARE(scanner.scan(buffer), HttpHeaderScanner::Complete);
    // 16 + 18 + 1 = 35, so the body starts right at "abc".
    QCOMPARE(scanner.headerSize(), 35);
    QCOMPARE(buffer.mid(scanner.headerSize()), QByteArray("abc\n\n"));
    // Once complete, further bytes are body and are not scanned.
    buffer += "Content-Length: 9\n\n";
    QCOMPARE(scanner.scan(buffer), HttpHeaderScanner::Complete);
    QCOMPARE(scanner.contentLength(), qint64(3));
}

void TestHttpHeaderScanner::methodToken_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("token");

    QTest::newRow("GET") << QByteArray("GET / HTTP/1.1\n\n") << true;
    QTest::newRow("token punctuation and digits") << QByteArray("M-SEARCH!#$%&'*+.^_`|~09 / HTTP/1.1\n\n") << true;
    QTest::newRow("CRLF line end") << QByteArray("PATCH / HTTP/1.1\r\n\r\n") << true;
    // Only the characters of the first word are checked, not the shape of the line, so a lone word
    // or an empty line passes.
    QTest::newRow("one word only") << QByteArray("GARBAGE\n\n") << true;
    QTest::newRow("empty request line") << QByteArray("\n") << true;
    QTest::newRow("control byte") << QByteArray("GE\x01T / HTTP/1.1\n\n") << false;
    // The explicit size is needed because the constructor without one stops at the NUL.
    QTest::newRow("NUL byte") << QByteArray("G\0T / HTTP/1.1\n\n", 17) << false;
    QTest::newRow("UTF-8 letters") << QByteArray("ПОСТ / HTTP/1.1\n\n") << false;
    QTest::newRow("separator") << QByteArray("GET/ / HTTP/1.1\n\n") << false;
    QTest::newRow("carriage return inside") << QByteArray("GE\rT / HTTP/1.1\n\n") << false;
    // Only the first line is checked; a control byte in a later line does not matter.
    QTest::newRow("a later line does not count") << QByteArray("GET / HTTP/1.1\n\x01 x\n\n") << true;
}

void TestHttpHeaderScanner::methodToken()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, token);

    for (const bool byteByByte : {false, true}) {
        HttpHeaderScanner scanner;
        if (byteByByte) {
            // Every prefix of the data is scanned in turn, so the result must not depend on where
            // the reads split.
            for (int i = 1; i <= data.size(); ++i)
                scanner.scan(data.left(i));
        } else {
            scanner.scan(data);
        }
        QVERIFY(scanner.isComplete());
        QCOMPARE(scanner.isMethodToken(), token);
    }
}

TALLYRA_TEST_MAIN(TestHttpHeaderScanner)
#include "tst_httpheaderscanner.moc"
