// The Shtrih scale and the customer display held inside a call: everything else
// is served at once, the device's second request is busy, and the held request
// gets the device's own answer after release. (The CAS scale on a silent line:
// tst_peripheralserver; the register and the terminal: tst_heldevices.)
#include "AbstractCustomerDisplay.h"
#include "CustomerDisplayHandler.h"
#include "DeviceWorker.h"
#include "FaultsHold.h"
#include "FiscalTestSupport.h"
#include "HttpServer.h"
#include "PlatformSettings.h"
#include "Routes.h"
#include "Scale45Simulator.h"
#include "ScaleHandler.h"
#include "ShtrihScale.h"
#include "SimulatorFiles.h"
#include "SimulatorJournal.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QUrl>

#include <memory>

using FiscalTest::WireClient;

namespace {

constexpr int ReplyMs = 20000;
constexpr int ServedWithinMs = 100;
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
        started.release();
        release->acquire();
        printed = text;
        return Done;
    }
    int clear() override { return Done; }

    QSemaphore started;
    std::shared_ptr<QSemaphore> release = std::make_shared<QSemaphore>();
    QString printed;
};

} // namespace

class TestHeldPeripherals final : public QObject
{
    Q_OBJECT

private slots:
    void heldShtrihScale();
    void heldDisplay();
};

void TestHeldPeripherals::heldShtrihScale()
{
    SimulatorJournal(PlatformSettings::Scale45).clear();
    DeviceWorker worker(QStringLiteral("scale"));
    AbstractScale* scale = nullptr;
    QVERIFY(worker.create(
        [&scale]() -> QObject* {
            auto* shtrih = new ShtrihScale(new Scale45Simulator);
            if (!shtrih->connectScale(QStringLiteral("COM1"), 9600)) {
                delete shtrih;
                return nullptr;
            }
            scale = shtrih;
            return shtrih;
        },
        ReplyMs));
    HttpServer server;
    auto* handler = new ScaleHandler(&worker, scale, {{"driver", "scale45"}});
    server.addHandler(handler, Routes::policyOf("ScaleHandler"));
    server.addHandler(FiscalTest::newPingHandler());
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.serverPort();

    FaultsHold hold(SimulatorFiles(PlatformSettings::Scale45).faultsPath());
    QVERIFY(hold.isHolding());
    WireClient held(port, FiscalTest::rawRequest("GET", "/api/scale/get"));
    QTRY_VERIFY_WITH_TIMEOUT(hold.callWaiting(), ReplyMs);
    QVERIFY(worker.isBusy());

    const qint64 ping = FiscalTest::pingMs(port);
    QVERIFY2(ping >= 0 && ping < ServedWithinMs, qPrintable(QString::number(ping)));
    QElapsedTimer timer;
    timer.start();
    WireClient second(port, FiscalTest::rawRequest("GET", "/api/scale/get"));
    QTRY_VERIFY_WITH_TIMEOUT(second.isFinished(), BusyWithinMs);
    QVERIFY(timer.elapsed() < BusyWithinMs);
    QCOMPARE(second.json().value("description").toString(),
             QStringLiteral("Весы заняты: выполняется другое взвешивание."));
    QVERIFY(!held.isFinished());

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
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.serverPort();

    WireClient held(
        port, FiscalTest::rawRequest("GET", "/api/display/customer/print?msg=" + QUrl::toPercentEncoding("Итого")));
    QTRY_VERIFY_WITH_TIMEOUT(display.started.available() == 1, ReplyMs);

    const qint64 ping = FiscalTest::pingMs(port);
    QVERIFY2(ping >= 0 && ping < ServedWithinMs, qPrintable(QString::number(ping)));
    QElapsedTimer timer;
    timer.start();
    WireClient second(port, FiscalTest::rawRequest("GET", "/api/display/customer/clear"));
    QTRY_VERIFY_WITH_TIMEOUT(second.isFinished(), BusyWithinMs);
    QVERIFY(timer.elapsed() < BusyWithinMs);
    QCOMPARE(second.json().value("error").toInt(), int(AbstractCustomerDisplay::Busy));
    QVERIFY(!held.isFinished());

    release->release();
    QTRY_VERIFY_WITH_TIMEOUT(held.isFinished(), ReplyMs);
    QCOMPARE(held.json(), (QJsonObject{{"error", 0}}));
    QCOMPARE(display.printed, QStringLiteral("Итого"));
}

TALLYRA_TEST_MAIN(TestHeldPeripherals)
#include "tst_heldperipherals.moc"
