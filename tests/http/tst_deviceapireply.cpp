/*
 * Runs request bytes through HttpRequest, lets DeviceApiReply::begin decide whether the call is
 * served, and inspects the HttpResponse it prepared. For each row, origin() sets the listen
 * address and one allowed origin in the Settings singleton. init() resets the settings, so each
 * test function starts from the defaults. setJson() is checked separately for status, body and how
 * it treats an existing Content-Type.
 */
#include "DeviceApiReply.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Settings.h"
#include "TestEnvironment.h"

// The reply convention of the device APIs and the browser-origin check in front of them.
class TestDeviceApiReply final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void origin_data();
    void origin();
    void setJson();
};

void TestDeviceApiReply::init()
{
    // origin() changes the Settings singleton, and resetting here keeps those changes from
    // reaching the next test function.
    TestSupport::resetSettings();
}

void TestDeviceApiReply::origin_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("origin"); // empty: no Origin header
    QTest::addColumn<QString>("listenAddress");
    QTest::addColumn<bool>("served");

    const QString api = QStringLiteral("/api/printer/status");
    const QString local = QStringLiteral("127.0.0.1");
    QTest::newRow("no Origin") << api << "" << local << true;
    // 8051 is the settings port and 18051 is the port the request arrives on; an origin naming
    // either is accepted.
    QTest::newRow("127.0.0.1 on the settings port") << api << "http://127.0.0.1:8051" << local << true;
    QTest::newRow("localhost on the settings port") << api << "http://localhost:8051" << local << true;
    QTest::newRow("localhost on the connection's port") << api << "http://localhost:18051" << local << true;
    QTest::newRow("upper-case host") << api << "http://LOCALHOST:8051" << local << true;
    // The listen address counts as an own host only while it is the configured one, as the next
    // row shows.
    QTest::newRow("listen address") << api << "http://10.1.2.3:8051"
                                    << "10.1.2.3" << true;
    QTest::newRow("listen address not in use") << api << "http://10.1.2.3:8051" << local << false;
    QTest::newRow("own host on another port") << api << "http://127.0.0.1:9999" << local << false;
    // The scheme must match too: https on the own host and port is refused.
    QTest::newRow("own host and port over https") << api << "https://127.0.0.1:8051" << local << false;
    QTest::newRow("backend") << api << "https://online.tallyra.ru" << local << true;
    // An explicit :443 equals the https default port, so it matches the origin without a port.
    QTest::newRow("backend with its default port") << api << "https://online.tallyra.ru:443" << local << true;
    QTest::newRow("backend host over http") << api << "http://online.tallyra.ru" << local << false;
    QTest::newRow("allowed_origins entry") << api << "http://shop.example:3000" << local << true;
    // Allowed origins match on scheme, host and port, so port 3001 is refused.
    QTest::newRow("allowed_origins entry, other port") << api << "http://shop.example:3001" << local << false;
    QTest::newRow("foreign origin") << api << "http://evil.example" << local << false;
    QTest::newRow("opaque origin") << api << "null" << local << false;
    QTest::newRow("foreign origin outside /api/") << "/id5/store/x.php"
                                                  << "http://evil.example" << local << true;
    // The origin check covers only paths under "/api/"; "/apiary" shares the prefix without the
    // slash and is served.
    QTest::newRow("foreign origin on a path that only starts like it") << "/apiary"
                                                                       << "http://evil.example" << local << true;
}

void TestDeviceApiReply::origin()
{
    QFETCH(QString, path);
    QFETCH(QString, origin);
    QFETCH(QString, listenAddress);
    QFETCH(bool, served);

    Settings::instance().httpServer()->setAddress(listenAddress);
    Settings::instance().httpServer()->setAllowedOrigins({QStringLiteral("http://shop.example:3000")});
    // The Host header and the local port passed to HttpRequest below are both 18051, the
    // connection's port.
    QByteArray data = "POST " + path.toUtf8() + " HTTP/1.1\nHost: 127.0.0.1:18051\n";
    if (!origin.isEmpty())
        data += "Origin: " + origin.toUtf8() + "\n";
    const HttpRequest request(data + "\n{}", nullptr, 18051);
    HttpResponse response;

    QCOMPARE(DeviceApiReply::begin(&request, &response), served);
    // Content-Type is set whether or not the call is served.
    QCOMPARE(response.header(QStringLiteral("Content-Type")), QStringLiteral("application/json; charset=UTF-8"));
    if (served) {
        QCOMPARE(response.header(QStringLiteral("Access-Control-Allow-Origin")), QStringLiteral("*"));
        QCOMPARE(response.header(QStringLiteral("Access-Control-Allow-Headers")),
                 QStringLiteral("Origin, X-Requested-With, Content-Type, Accept"));
        // begin itself leaves status 500 and no body, so the result is left for the caller to set.
        QCOMPARE(response.statusCode(), 500);
        QVERIFY(response.body().isEmpty());
    } else {
        QCOMPARE(response.statusCode(), 403);
        QCOMPARE(response.body(), QByteArray("{\"error\":403}"));
        // The refused page must not read even the refusal.
        QVERIFY(!response.hasHeader(QStringLiteral("Access-Control-Allow-Origin")));
        QVERIFY(!response.hasHeader(QStringLiteral("Access-Control-Allow-Headers")));
    }
}

void TestDeviceApiReply::setJson()
{
    HttpResponse response;
    DeviceApiReply::setJson(
        &response, 200,
        QJsonObject{{QStringLiteral("is_offline"), false}, {QStringLiteral("name"), QStringLiteral("Касса 1")}});
    QCOMPARE(response.statusCode(), 200);
    // The body is compact JSON, with non-ASCII text written as UTF-8 rather than escaped.
    QCOMPARE(response.body(), QString::fromUtf8("{\"is_offline\":false,\"name\":\"Касса 1\"}").toUtf8());
    QCOMPARE(response.header(QStringLiteral("Content-Type")), QStringLiteral("application/json; charset=UTF-8"));

    HttpResponse typed;
    typed.setHeader(QStringLiteral("Content-Type"), QStringLiteral("text/plain"));
    DeviceApiReply::setJson(&typed, 400, QJsonDocument(QJsonArray{1, 2}));
    QCOMPARE(typed.statusCode(), 400);
    QCOMPARE(typed.body(), QByteArray("[1,2]"));
    // An existing Content-Type is kept; setJson adds its own only when none is set.
    QCOMPARE(typed.header(QStringLiteral("Content-Type")), QStringLiteral("text/plain"));
}

TALLYRA_TEST_MAIN(TestDeviceApiReply)
#include "tst_deviceapireply.moc"
