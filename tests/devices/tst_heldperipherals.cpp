// The Shtrih scale and the customer display held inside a call: everything else
// (the status route, a proxied page) is served at once, the device's second
// request is busy, and the held request gets the device's own answer after
// release; past its limit, the timeout answer, and the device's late answer on
// the diagnostics page (both scales and the display). (The CAS scale on a
// silent line: tst_peripheralserver; the register and the terminal: tst_heldevices.)
#include "AbstractCustomerDisplay.h"
#include "CASScale.h"
#include "CustomerDisplayHandler.h"
#include "DeviceSources.h"
#include "DeviceWorker.h"
#include "FaultsHold.h"
#include "FiscalTestSupport.h"
#include "HttpServer.h"
#include "LogCapture.h"
#include "PlatformSettings.h"
#include "PtyPair.h"
#include "Routes.h"
#include "Scale45Simulator.h"
#include "ScaleHandler.h"
#include "SerialSimulators.h"
#include "ShtrihScale.h"
#include "SimulatorFiles.h"
#include "SimulatorJournal.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSemaphore>
#include <QUrl>

#include <functional>
#include <memory>

using FiscalTest::WireClient;

namespace {

// The generous bound for anything that waits on a device or its simulator.
constexpr int ReplyMs = 20000;
// Other routes must be served within this while a device is held, proving they do not wait on it.
constexpr int ServedWithinMs = 100;
// A second request to the held device must come back busy within this, rather than queue behind
// the first.
constexpr int BusyWithinMs = 1000;

// A display whose next print is held until the test lets it go.
class HeldDisplay final : public AbstractCustomerDisplay
{
public:
    bool connectDisplay(const QString&, int) override { return true; }
    QString driver() override { return QStringLiteral("held"); }
    QString vendor() override { return QStringLiteral("test"); }
    QString model() override { return QStringLiteral("1"); }
    int print(const QString& text) override
    {
        // Signals first that print has begun, then blocks; the test thread keeps polling
        // meanwhile, so print runs off the test thread.
        started.release();
        release->acquire();
        printed = text;
        return Done;
    }
    int clear() override { return Done; }

    QSemaphore started;
    // Shared so that the test and its release lambda hold the semaphore independently of the
    // display object.
    std::shared_ptr<QSemaphore> release = std::make_shared<QSemaphore>();
    // Written only after the release, and read by the test once the held reply has arrived.
    QString printed;
};

// Opens the Shtrih scale on its simulator in the worker's thread; the scale, or null.
AbstractScale* openShtrihScale(DeviceWorker* worker)
{
    // The journal is cleared before opening, so its records start with this scale.
    SimulatorJournal(PlatformSettings::Scale45).clear();
    AbstractScale* scale = nullptr;
    // The factory runs in the worker's thread, and create waits up to ReplyMs; scale is set only
    // when connectScale succeeds, and a failed scale is deleted there.
    const bool created = worker->create(
        [&scale]() -> QObject* {
            auto* shtrih = new ShtrihScale(new Scale45Simulator);
            if (!shtrih->connectScale(QStringLiteral("COM1"), 9600)) {
                delete shtrih;
                return nullptr;
            }
            scale = shtrih;
            return shtrih;
        },
        ReplyMs);
    return created ? scale : nullptr;
}

} // namespace

class TestHeldPeripherals final : public QObject
{
    Q_OBJECT

private slots:
    void heldShtrihScale();
    void heldDisplay();
    void lateResultReachesTheDiagnosticsPage_data();
    void lateResultReachesTheDiagnosticsPage();
};

void TestHeldPeripherals::heldShtrihScale()
{
    DeviceWorker worker(QStringLiteral("scale"));
    AbstractScale* scale = openShtrihScale(&worker);
    QVERIFY(scale);
    HttpServer server;
    auto* handler = new ScaleHandler(&worker, scale, {{"driver", "scale45"}});
    server.addHandler(handler, Routes::policyOf("ScaleHandler"));
    server.addHandler(FiscalTest::newPingHandler());
    const FiscalTest::ProxiedBackend backend(&server);
    QVERIFY(backend.isListening());
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.serverPort();

    // Holds the simulator's next call in its driver until release.
    FaultsHold hold(SimulatorFiles(PlatformSettings::Scale45).faultsPath());
    QVERIFY(hold.isHolding());
    WireClient held(port, FiscalTest::rawRequest("GET", "/api/scale/get"));
    // Waits until the reading is actually inside the driver call, so the worker is busy before the
    // checks below.
    QTRY_VERIFY_WITH_TIMEOUT(hold.callWaiting(), ReplyMs);
    QVERIFY(worker.isBusy());

    // Both the status route and the proxied page must be answered within 100 ms while the scale is
    // held.
    const qint64 ping = FiscalTest::pingMs(port);
    QVERIFY2(ping >= 0 && ping < ServedWithinMs, qPrintable(QString::number(ping)));
    const qint64 proxied = FiscalTest::proxiedMs(port);
    QVERIFY2(proxied >= 0 && proxied < ServedWithinMs, qPrintable(QString::number(proxied)));
    QElapsedTimer timer;
    timer.start();
    WireClient second(port, FiscalTest::rawRequest("GET", "/api/scale/get"));
    QTRY_VERIFY_WITH_TIMEOUT(second.isFinished(), BusyWithinMs);
    QVERIFY(timer.elapsed() < BusyWithinMs);
    // The second reading gets the busy description at once instead of waiting for the first.
    QCOMPARE(second.json().value("description").toString(),
             QStringLiteral("Весы заняты: выполняется другое взвешивание."));
    QVERIFY(!held.isFinished());

    // After release, the held request gets the scale's own answer, error 0 with a weight.
    hold.release();
    QTRY_VERIFY_WITH_TIMEOUT(held.isFinished(), ReplyMs);
    QCOMPARE(held.status(), 200);
    QCOMPARE(held.json().value("error").toInt(), 0);
    QVERIFY(held.json().contains("weight"));
}

void TestHeldPeripherals::heldDisplay()
{
    HeldDisplay display;
    const std::shared_ptr<QSemaphore> release = display.release;
    HttpServer server;
    server.addHandler(new CustomerDisplayHandler(&display), Routes::policyOf("CustomerDisplayHandler"));
    server.addHandler(FiscalTest::newPingHandler());
    const FiscalTest::ProxiedBackend backend(&server);
    QVERIFY(backend.isListening());
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.serverPort();

    WireClient held(
        port, FiscalTest::rawRequest("GET", "/api/display/customer/print?msg=" + QUrl::toPercentEncoding("Итого")));
    // started becomes available only once print has begun, so the request is held inside the
    // display.
    QTRY_VERIFY_WITH_TIMEOUT(display.started.available() == 1, ReplyMs);

    const qint64 ping = FiscalTest::pingMs(port);
    QVERIFY2(ping >= 0 && ping < ServedWithinMs, qPrintable(QString::number(ping)));
    const qint64 proxied = FiscalTest::proxiedMs(port);
    QVERIFY2(proxied >= 0 && proxied < ServedWithinMs, qPrintable(QString::number(proxied)));
    QElapsedTimer timer;
    timer.start();
    WireClient second(port, FiscalTest::rawRequest("GET", "/api/display/customer/clear"));
    QTRY_VERIFY_WITH_TIMEOUT(second.isFinished(), BusyWithinMs);
    QVERIFY(timer.elapsed() < BusyWithinMs);
    // A clear is refused as Busy too: the display serves one call at a time, whatever the command.
    QCOMPARE(second.json().value("error").toInt(), int(AbstractCustomerDisplay::Busy));
    QVERIFY(!held.isFinished());

    // Released through the test's own copy of the shared semaphore.
    release->release();
    QTRY_VERIFY_WITH_TIMEOUT(held.isFinished(), ReplyMs);
    QCOMPARE(held.json(), (QJsonObject{{"error", 0}}));
    // The decoded text reached print unchanged.
    QCOMPARE(display.printed, QStringLiteral("Итого"));
}

void TestHeldPeripherals::lateResultReachesTheDiagnosticsPage_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("operation");
    // How the late answer starts on the page, and the line that logs it.
    QTest::addColumn<QString>("late");
    QTest::addColumn<QString>("logLine");

    const QString scaleLine = QStringLiteral("Весы ответили после истечения времени ожидания");
    QTest::newRow("Shtrih scale held in its driver") << "shtrih"
                                                     << "/api/scale/get"
                                                     << "weight"
                                                     << "поздний ответ весов: вес" << scaleLine;
    // The CAS scale is not held; it answers late on its line.
    QTest::newRow("CAS scale answering slowly on its line") << "cas"
                                                            << "/api/scale/get"
                                                            << "weight"
                                                            << "поздний ответ весов: вес" << scaleLine;
    QTest::newRow("display held in its print") << "display"
                                               << "/api/display/customer/print?msg=late"
                                               << "print"
                                               << "поздний ответ дисплея (print): error 0"
                                               << "Дисплей покупателя ответил после истечения времени ожидания (print)";
}

void TestHeldPeripherals::lateResultReachesTheDiagnosticsPage()
{
    QFETCH(QString, device);
    QFETCH(QString, path);
    QFETCH(QString, operation);
    QFETCH(QString, late);
    QFETCH(QString, logLine);
    // The handler's limit; each device is made to answer later than this.
    constexpr int LimitMs = 100;
    LogCapture log;
    // Whatever the device needs outlives the server and its handlers.
    std::unique_ptr<DeviceWorker> shtrihWorker;
    std::unique_ptr<FaultsHold> hold;
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<CasScaleSimulator> cas;
    std::unique_ptr<CASScale> casScale;
    HeldDisplay display;
    const std::shared_ptr<QSemaphore> displayRelease = display.release;
    // A no-op by default: the CAS scale's late answer arrives by itself, after its delay.
    std::function<void()> release = [] {};
    DeviceWorker* worker = nullptr;
    const ActivityRecord* activity = nullptr;
    HttpServer server;

    if (device == QLatin1String("shtrih")) {
        shtrihWorker = std::make_unique<DeviceWorker>(QStringLiteral("scale"));
        AbstractScale* scale = openShtrihScale(shtrihWorker.get());
        QVERIFY(scale);
        auto* handler = new ScaleHandler(shtrihWorker.get(), scale, {{"driver", "scale45"}});
        handler->setTimeoutMs(LimitMs);
        server.addHandler(handler, Routes::policyOf("ScaleHandler"));
        worker = handler->worker();
        activity = &handler->activity();
        hold = std::make_unique<FaultsHold>(SimulatorFiles(PlatformSettings::Scale45).faultsPath());
        QVERIFY(hold->isHolding());
        // Captures the unique_ptr by reference, which stays valid because it lives until the end
        // of this function.
        release = [&hold] { hold->release(); };
    } else if (device == QLatin1String("cas")) {
        pty = std::make_unique<PtyPair>();
        QVERIFY(pty->start());
        cas = std::make_unique<CasScaleSimulator>(pty->peerEnd());
        casScale = std::make_unique<CASScale>();
        // A line limit of 5000 ms, so that CASScale itself does not give up before the delayed
        // answer arrives.
        casScale->setReadTimeout(5000);
        QVERIFY(casScale->connectScale(pty->deviceEnd(), 9600));
        // Answers past the handler's limit but well within the line's own.
        cas->setAnswerDelay(6 * LimitMs);
        auto* handler = new ScaleHandler(casScale.get());
        handler->setTimeoutMs(LimitMs);
        server.addHandler(handler, Routes::policyOf("ScaleHandler"));
        worker = handler->worker();
        activity = &handler->activity();
    } else {
        auto* handler = new CustomerDisplayHandler(&display);
        handler->setTimeoutMs(LimitMs);
        server.addHandler(handler, Routes::policyOf("CustomerDisplayHandler"));
        worker = handler->worker();
        activity = &handler->activity();
        // Captures a copy of the shared pointer, so the lambda does not depend on display.
        release = [displayRelease] { displayRelease->release(); };
    }
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));

    WireClient held(server.serverPort(), FiscalTest::rawRequest("GET", path));
    // At its limit the held request gets the timeout answer: status 200 with a non-zero error.
    QTRY_VERIFY_WITH_TIMEOUT(held.isFinished(), ReplyMs);
    QCOMPARE(held.status(), 200);
    QVERIFY2(held.json().value("error").toInt() != 0, held.body().constData());
    // The device has not answered yet: it stays busy until it does.
    QVERIFY(worker->isBusy());

    // Lets the held device finish, so its result arrives after the request has already been
    // answered.
    release();
    // The worker counts the result that came after the limit exactly once.
    QTRY_COMPARE_WITH_TIMEOUT(worker->lateCount(), 1, ReplyMs);
    // The diagnostics page's data for this device, built from the handler's activity and its
    // worker.
    const QJsonObject details = PeripheralSource(device, device, activity, QJsonObject(), worker).details();
    const QByteArray shown = QJsonDocument(details).toJson();
    QCOMPARE(details.value("late_results").toInt(), 1);
    // The last late result starts with the operation name, "weight" or "print", followed by a
    // comma.
    QVERIFY2(details.value("last_late_result").toString().startsWith(operation + ", "), shown.constData());
    QVERIFY2(details.value("last_answer").toString().startsWith(late), shown.constData());
    QVERIFY(log.contains(QtWarningMsg, logLine));
    // The worker stays busy until the device has answered, and is free again afterwards.
    QTRY_VERIFY_WITH_TIMEOUT(!worker->isBusy(), ReplyMs);
}

TALLYRA_TEST_MAIN(TestHeldPeripherals)
#include "tst_heldperipherals.moc"
