#include "DeskProcess.h"
#include "SimProcess.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {

struct Answer
{
    int status = 0;
    QByteArray body;
};

Answer get(const QString& url)
{
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(url)));
    QTest::qWaitFor([&] { return reply->isFinished(); }, 20000);
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return answer;
}

} // namespace

// The desk against the built backend simulator: pages load through the proxy,
// the connection state follows the backend, and cached files are served while
// it is away.
class TestGatewayEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void cacheCarriesTheFrontEndWhileTheBackendIsAway();

private:
    bool waitForOffline(bool offline);
    QString m_desk;
};

bool TestGatewayEndToEnd::waitForOffline(bool offline)
{
    return QTest::qWaitFor(
        [&] {
            const Answer status = get(m_desk + QStringLiteral("/tallyra_common/dktapp/off/status"));
            const QJsonObject object = QJsonDocument::fromJson(status.body).object();
            return status.status == 200 && object.value(QStringLiteral("is_offline")).toBool() == offline;
        },
        15000);
}

void TestGatewayEndToEnd::cacheCarriesTheFrontEndWhileTheBackendIsAway()
{
    // As the real backend's web server, the simulator keeps connections open:
    // the proxy's kept connections die with it and new ones follow its return.
    SimProcess backend({QStringLiteral("--quiet"), QStringLiteral("--keep-alive")});
    QVERIFY(backend.start());
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    desk.setDefaultBinding(port, backend.port());
    desk.setSetting(QStringLiteral("cache/inet_check_time"), 1000);
    desk.setSetting(QStringLiteral("cache/inet_check_timeout"), 500);
    QVERIFY(desk.start());
    QVERIFY(desk.waitForListening(port));
    m_desk = QStringLiteral("http://127.0.0.1:%1").arg(port);

    const QString scriptPath = QStringLiteral("/tallyra_common/dktapp/off/static/app.js");
    const Answer home = get(m_desk + QStringLiteral("/id1/addons/retail_tablet/1/home.php"));
    QCOMPARE(home.status, 200);
    QVERIFY(home.body.contains("app.js"));
    const Answer script = get(m_desk + scriptPath);
    QCOMPARE(script.status, 200);
    QVERIFY(waitForOffline(false));

    // The static updater fetches the files once the backend is seen.
    const QDir shared(desk.cacheDirectory() + QStringLiteral("/shared"));
    QVERIFY2(QTest::qWaitFor([&] { return shared.entryList(QDir::Files).join(' ').contains("app.js"); }, 15000),
             qPrintable(shared.entryList(QDir::Files).join(' ')));

    backend.stop();
    QVERIFY2(waitForOffline(true), "the status follows the backend within a check interval");
    const Answer cached = get(m_desk + scriptPath);
    QCOMPARE(cached.status, 200);
    QCOMPARE(cached.body, script.body);

    QVERIFY(backend.start());
    QVERIFY(waitForOffline(false));
    const Answer echo = get(m_desk + QStringLiteral("/sim/echo?x=1"));
    QCOMPARE(echo.status, 200);
    QVERIFY2(echo.body.contains("/sim/echo"), echo.body.constData());
    QCOMPARE(desk.stop(), 0);
}

TALLYRA_TEST_MAIN(TestGatewayEndToEnd)
#include "tst_gateway_e2e.moc"
