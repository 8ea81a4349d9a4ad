/*
 * Runs the scale and customer-display handlers behind an HttpServer on localhost. Each device
 * talks through a pty pair to a simulator or recorder at the peer end. `init` builds the pty pairs
 * and connects both devices, then waits out the display's date greeting and clears the recording.
 * After that it registers the handlers with their route policies, plus a ping handler and a
 * proxied backend. Tests send raw GET requests through WireClient. They check that a silent scale
 * holds up neither other routes nor the display, that a second reading is refused, and that
 * requests with a foreign Origin get 403 and put no byte on either port.
 */
#include "CASScale.h"
#include "CustomerDisplayHandler.h"
#include "FiscalTestSupport.h"
#include "HttpServer.h"
#include "PinnacleCd7xDisplay.h"
#include "PtyPair.h"
#include "Routes.h"
#include "ScaleHandler.h"
#include "SerialSimulators.h"
#include "TestEnvironment.h"

#include <QDate>
#include <QTimer>

#include <memory>

using FiscalTest::WireClient;

namespace {
// Upper bound for any reply; it is generous because a silent scale finishes only after its read
// timeouts.
constexpr int ReplyTimeoutMs = 20000;
// What "at once" means for a request served while a device is held.
constexpr int ServedWithinMs = 100;
} // namespace

// The scale and the display behind the local server, on pty pairs: waits on a
// port never hold other requests, and a refused request touches no port.
class TestPeripheralServer final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void silentScaleWhileOthersAreServed();
    void printOverTheWire();
    void foreignOriginWritesNoByte();

private:
    std::unique_ptr<WireClient> send(const QString& path, const QMap<QByteArray, QByteArray>& headers = {});

    std::unique_ptr<PtyPair> m_scalePty;
    std::unique_ptr<PtyPair> m_displayPty;
    std::unique_ptr<CasScaleSimulator> m_simulator;
    std::unique_ptr<DisplayRecorder> m_recorder;
    std::unique_ptr<CASScale> m_scale;
    std::unique_ptr<PinnacleCd7xDisplay> m_display;
    std::unique_ptr<HttpServer> m_server;
    std::unique_ptr<FiscalTest::ProxiedBackend> m_backend;
};

void TestPeripheralServer::init()
{
    m_scalePty = std::make_unique<PtyPair>();
    m_displayPty = std::make_unique<PtyPair>();
    QVERIFY(m_scalePty->start());
    QVERIFY(m_displayPty->start());
    // The simulator answers scale requests on the peer end of the scale's pty; the recorder below
    // keeps every byte the display sends.
    m_simulator = std::make_unique<CasScaleSimulator>(m_scalePty->peerEnd());
    m_recorder = std::make_unique<DisplayRecorder>(m_displayPty->peerEnd());
    m_server = std::make_unique<HttpServer>();

    // Without a parent: each handler moves its device into the device's own thread.
    m_scale = std::make_unique<CASScale>();
    CASScale* scale = m_scale.get();
    // Each read waits 300 ms, and the test relies on the silent reading still running when the 600
    // ms timer below fires.
    scale->setReadTimeout(300);
    QVERIFY(scale->connectScale(m_scalePty->deviceEnd(), 9600));
    m_display = std::make_unique<PinnacleCd7xDisplay>();
    PinnacleCd7xDisplay* display = m_display.get();
    QVERIFY(display->connectDisplay(m_displayPty->deviceEnd(), 9600));
    // Connecting shows today's date as dd.MM.yy followed by a carriage return. Waiting for that
    // tail and then clearing leaves each test only its own bytes.
    QVERIFY(m_recorder->waitForTail(QDate::currentDate().toString("dd.MM.yy").toLatin1() + "\x0D"));
    m_recorder->clear();
    m_server->addHandler(new ScaleHandler(scale), Routes::policyOf("ScaleHandler"));
    m_server->addHandler(new CustomerDisplayHandler(display), Routes::policyOf("CustomerDisplayHandler"));
    // A route with no device behind it, used to time the server while the scale is busy.
    m_server->addHandler(FiscalTest::newPingHandler());
    // Serves the page that `proxiedMs` fetches through the server.
    m_backend = std::make_unique<FiscalTest::ProxiedBackend>(m_server.get());
    QVERIFY(m_backend->isListening());
    // Port 0 lets the system pick a free port, which `send` reads back through `serverPort`.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

void TestPeripheralServer::cleanup()
{
    // Teardown goes in dependency order: the server before the devices its handlers call, and the
    // devices before the pty pairs they hold open.
    m_server.reset();
    m_backend.reset();
    m_display.reset();
    m_scale.reset();
    m_recorder.reset();
    m_simulator.reset();
    m_displayPty.reset();
    m_scalePty.reset();
}

std::unique_ptr<WireClient> TestPeripheralServer::send(const QString& path, const QMap<QByteArray, QByteArray>& headers)
{
    // Each call opens a new connection and sends one raw GET with the given headers; the caller
    // owns the client and watches its signals.
    return std::make_unique<WireClient>(m_server->serverPort(), FiscalTest::rawRequest("GET", path, {}, headers));
}

void TestPeripheralServer::silentScaleWhileOthersAreServed()
{
    m_simulator->setMode(CasScaleSimulator::Silent);
    // Taken before the first request so that later counts are differences, whatever earlier tests
    // or the connection sent.
    const int before = m_simulator->requests();
    QStringList order;
    const auto weight = send("/api/scale/get");
    connect(weight.get(), &WireClient::finished, this, [&] { order << "weight"; });
    // While the scale's line is silent, the status route and a proxied page are answered at once.
    QTRY_VERIFY_WITH_TIMEOUT(m_simulator->requests() > before, ReplyTimeoutMs);
    const qint64 ping = FiscalTest::pingMs(m_server->serverPort());
    // Under 100 ms shows that the ping was not queued behind the scale's read.
    QVERIFY2(ping >= 0 && ping < ServedWithinMs, qPrintable(QString::number(ping)));
    const qint64 proxied = FiscalTest::proxiedMs(m_server->serverPort());
    QVERIFY2(proxied >= 0 && proxied < ServedWithinMs, qPrintable(QString::number(proxied)));
    // The reading is still running, so both timings were taken during its wait.
    QVERIFY(!weight->isFinished());

    // The server runs in this thread: the other requests start from inside the reading's waits.
    std::unique_ptr<WireClient> print;
    std::unique_ptr<WireClient> secondWeight;
    int requestsMeanwhile = 0;
    // Fires 600 ms in. The lambdas capture locals by reference, which stays valid because the wait
    // below keeps this frame alive until all three replies arrive.
    QTimer::singleShot(600, this, [&] {
        // A positive count shows the timer fired while the reading was already exchanging with the
        // scale.
        requestsMeanwhile = m_simulator->requests() - before;
        print = send("/api/display/customer/print?msg=" + QUrl::toPercentEncoding("Итого"));
        connect(print.get(), &WireClient::finished, this, [&] { order << "print"; });
        secondWeight = send("/api/scale/get");
        connect(secondWeight.get(), &WireClient::finished, this, [&] { order << "second weight"; });
    });
    // Three finishes in all: the print and the refused second reading both finish before the first
    // reading, which ends last.
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 3, ReplyTimeoutMs);
    QVERIFY(requestsMeanwhile > 0);
    QCOMPARE(order.last(), QStringLiteral("weight"));

    QCOMPARE(print->status(), 200);
    QCOMPARE(print->json(), (QJsonObject{{"error", 0}}));
    // The display received the converted text while the scale was still held.
    QVERIFY(m_recorder->bytes().endsWith("\x88\xE2\xAE\xA3\xAE\x0D"));
    // The second reading is turned away: the port is never opened twice.
    QCOMPARE(secondWeight->status(), 200);
    // The refusal comes back as HTTP 200 with error 500 and a description in the JSON body.
    QCOMPARE(secondWeight->json().value("error").toInt(), 500);
    QVERIFY(secondWeight->json().contains("description"));
    QCOMPARE(weight->status(), 200);
    QCOMPARE(weight->json().value("error").toInt(), 500);
    // The silent reading itself ends with error 500 and stable false.
    QCOMPARE(weight->json().value("stable").toBool(), false);
    // The scale received exactly `CASScale::Exchanges` requests in all, so the refused second
    // reading added none.
    QCOMPARE(m_simulator->requests() - before, CASScale::Exchanges);
}

void TestPeripheralServer::printOverTheWire()
{
    // %5C is a backslash, so msg is Total, a literal backslash-n, then 12.50. The recorded bytes
    // show it turned into a line break, CR LF.
    const auto print = send("/api/display/customer/print?msg=Total%5Cn12.50");
    QTRY_VERIFY_WITH_TIMEOUT(print->isFinished(), ReplyTimeoutMs);
    QCOMPARE(print->json(), (QJsonObject{{"error", 0}}));
    // The probe and clear, the first line, CR LF, the second line and a closing CR.
    QCOMPARE(m_recorder->bytes(), QByteArray("\x0D\x0C\x0DTotal\x0D\x0A"
                                             "12.50\x0D"));

    m_simulator->setMode(CasScaleSimulator::Stable);
    const auto weight = send("/api/scale/get");
    QTRY_VERIFY_WITH_TIMEOUT(weight->isFinished(), ReplyTimeoutMs);
    // A stable reading of weight 1.5 at price 75 gives cost 112.5, with weight and cost as strings
    // and price as a number.
    QCOMPARE(weight->json(),
             (QJsonObject{{"error", 0}, {"stable", true}, {"weight", "1.5"}, {"price", 75}, {"cost", "112.5"}}));
}

void TestPeripheralServer::foreignOriginWritesNoByte()
{
    const int before = m_simulator->requests();
    // A cross-site Origin header, refused for all three routes below.
    const QMap<QByteArray, QByteArray> foreign{{"Origin", "http://evil.example"}};
    std::vector<std::unique_ptr<WireClient>> clients;
    for (const QString& path : {QStringLiteral("/api/scale/get"), QStringLiteral("/api/display/customer/print?msg=x"),
                                QStringLiteral("/api/display/customer/clear")})
        clients.push_back(send(path, foreign));
    for (const auto& client : clients) {
        QTRY_VERIFY_WITH_TIMEOUT(client->isFinished(), ReplyTimeoutMs);
        QCOMPARE(client->status(), 403);
        QCOMPARE(client->json(), (QJsonObject{{"error", 403}}));
    }
    // Allowed requests after them: anything the refused ones wrote would have arrived first.
    m_simulator->setMode(CasScaleSimulator::Stable);
    const auto weight = send("/api/scale/get");
    const auto print = send("/api/display/customer/print?msg=ok");
    QTRY_VERIFY_WITH_TIMEOUT(weight->isFinished() && print->isFinished(), ReplyTimeoutMs);
    QCOMPARE(weight->json().value("error").toInt(), 0);
    // Only the allowed reading reached the scale, one request above the count taken before the
    // refused ones.
    QCOMPARE(m_simulator->requests(), before + 1);
    QVERIFY(m_recorder->waitForTail("ok\x0D"));
    // The recording holds only the allowed print: the probe and clear, the text and a CR.
    QCOMPARE(m_recorder->bytes(), QByteArray("\x0D\x0C\x0Dok\x0D"));
}

TALLYRA_TEST_MAIN(TestPeripheralServer)
#include "tst_peripheralserver.moc"
