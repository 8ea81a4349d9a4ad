/*
 * Checks that MultipartBody::write lays out form-data parts byte for byte and that contentType
 * builds the header value around a boundary. layout_data gives each row a list of parts, a line
 * ending and the exact expected bytes. layout writes them with the fixed boundary "B" and compares
 * the result whole.
 */
#include "MultipartBody.h"
#include "TestEnvironment.h"

// Lets QList<MultipartBody::Part> serve as a QTest data column type.
Q_DECLARE_METATYPE(MultipartBody::Part)

// The multipart body is compared byte for byte: peers such as the UTM refuse
// anything but the exact layout.
class TestMultipartBody final : public QObject
{
    Q_OBJECT

private slots:
    void layout_data();
    void layout();
    void contentType();
};

void TestMultipartBody::layout_data()
{
    QTest::addColumn<QList<MultipartBody::Part>>("parts");
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::addColumn<QByteArray>("expected");

    // The data mixes bare LF, CR LF, a tab and Cyrillic text, and the expected output carries it
    // unchanged, so write does not normalise line endings inside a part.
    const QByteArray xml = "<?xml version=\"1.0\"?>\n<A>\r\n\t<b>Пиво</b></A>\n";
    QTest::newRow("one file, CR LF, data unchanged")
        << QList<MultipartBody::Part>{{"xml_file", "egais.xml", "application/xml", xml}} << MultipartBody::Crlf
        << ("--B\r\n"
            "Content-Disposition: form-data; name=\"xml_file\"; filename=\"egais.xml\"\r\n"
            "Content-Type: application/xml\r\n"
            "\r\n" +
            xml + "\r\n--B--");
    // A part with empty filename and content type gets only the name in Content-Disposition and no
    // Content-Type line. Each part ends with a line end, and the closing "--B--" has none.
    QTest::newRow("field and file, LF")
        << QList<MultipartBody::Part>{{"pos", QByteArray(), QByteArray(), "7"}, {"file", "a.txt", "text/plain", "x"}}
        << MultipartBody::Lf
        << QByteArray("--B\nContent-Disposition: form-data; name=\"pos\"\n\n7\n"
                      "--B\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\n"
                      "Content-Type: text/plain\n\nx\n--B--");
    // Empty data still leaves the blank separator line and the part's own line end, giving three
    // CR LF in a row before the closing boundary.
    QTest::newRow("empty file") << QList<MultipartBody::Part>{{"f", "e", "application/xml", QByteArray()}}
                                << MultipartBody::Crlf
                                << QByteArray("--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"e\"\r\n"
                                              "Content-Type: application/xml\r\n\r\n\r\n--B--");
}

void TestMultipartBody::layout()
{
    QFETCH(QList<MultipartBody::Part>, parts);
    QFETCH(QByteArray, lineEnd);
    QFETCH(QByteArray, expected);
    QCOMPARE(MultipartBody::write(parts, "B", lineEnd), expected);
}

void TestMultipartBody::contentType()
{
    // The boundary goes in verbatim after "boundary=", without quotes.
    QCOMPARE(MultipartBody::contentType("------------------------9b4cade204ba50fa"),
             QByteArray("multipart/form-data; boundary=------------------------9b4cade204ba50fa"));
}

TALLYRA_TEST_MAIN(TestMultipartBody)
#include "tst_multipartbody.moc"
