// The register and the payment terminal held inside a call (a jammed printer,
// a terminal line that stopped answering): everything else is served at once,
// the device's second request is busy, and the held request gets the device's
// answer after release, or the timeout answer past its limit with the late
// result logged and shown on the diagnostics page.
#include "Atol10CRM.h"
#include "CRMHandler.h"
#include "DeviceSources.h"
#include "DeviceWorker.h"
#include "FaultsHold.h"
#include "FiscalTestSupport.h"
#include "Fptr10Simulator.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "HttpServer.h"
#include "IngenicoPaycard.h"
#include "LogCapture.h"
#include "PaycardHandler.h"
#include "PaycardRunner.h"
#include "PaycardSource.h"
#include "PlatformSettings.h"
#include "RegisterDrivers.h"
#include "Routes.h"
#include "SimulatorFiles.h"
#include "SimulatorJournal.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <memory>

using FiscalTest::WireClient;

namespace {

const QString Api = QStringLiteral("/api/printer/");
constexpr int ReplyMs = 20000;
// What "at once" means for a request served while a device is held.
constexpr int ServedWithinMs = 100;
// A busy answer must come within a second rather than wait for the held device.
constexpr int BusyWithinMs = 1000;
// The exact description given to a second register request while one is held.
const QString RegisterBusy = QStringLiteral("ККТ занята: выполняется другая операция.");

// When init fails, the register is deleted and nullptr returned, so a non-null result is always
// initialised.
AbstractCRM* openAtol()
{
    auto* crm = new Atol10CRM(std::make_unique<Fptr10Simulator>(SimulatorFiles(PlatformSettings::Fptr10)));
    crm->setSettings(RegisterDrivers::atolSettings());
    if (!crm->init()) {
        delete crm;
        return nullptr;
    }
    return crm;
}

QByteArray saleBody()
{
    return FiscalTest::toBody(FiscalTest::saleRequest());
}

} // namespace

// Each slot builds its own bench. Only the simulator files outlive a slot, and init clears them.
class TestHeldDevices final : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each slot and each data row, so every row starts from a cleared ATOL simulator
    // and an empty terminal journal.
    void init();
    void heldRegister_data();
    void heldRegister();
    void heldTerminal_data();
    void heldTerminal();
    void slipWaitsForTheOpenReceipt();

private:
    // The register opened in its worker's thread, behind the real server with a second route.
    struct RegisterBench
    {
        // Supplies the databases that the register handler is built with.
        FiscalTest::TestStore store;
        DeviceWorker worker{QStringLiteral("register")};
        // Set inside the worker's thread by the factory in openRegister.
        AbstractCRM* crm = nullptr;
        // Members are destroyed in reverse order, so the server goes before the worker and the
        // worker before the store.
        HttpServer server;
        CRMHandler* handler = nullptr;
    };
    bool openRegister(RegisterBench* bench);
};

void TestHeldDevices::init()
{
    RegisterDrivers::clearAtolSimulator();
    SimulatorJournal(PlatformSettings::Arccom).clear();
}

bool TestHeldDevices::openRegister(RegisterBench* bench)
{
    // The lambda runs in the worker's thread; through this pointer it writes the opened register
    // back into the bench.
    AbstractCRM** crm = &bench->crm;
    // When create fails, openRegister returns false before any handler exists.
    if (!bench->worker.create(
            [crm]() -> QObject* {
                *crm = openAtol();
                return *crm;
            },
            CRMHandler::OpenTimeoutMs))
        return false;
    // The handler is built only after create returns, by which time bench->crm has been set.
    bench->handler = new CRMHandler(&bench->worker, bench->crm, bench->store.databases());
    bench->server.addHandler(bench->handler, Routes::policyOf("CRMHandler"));
    // The ping route lets pingMs show that the server answers while the register is held.
    bench->server.addHandler(FiscalTest::newPingHandler());
    // Port 0 lets the system choose a port, which the tests read back through serverPort.
    return bench->server.listen(QHostAddress::LocalHost, 0);
}

void TestHeldDevices::heldRegister_data()
{
    // 300 ms is short enough that the held call outlasts it.
    QTest::addColumn<int>("limitMs"); // 0: the named limits
    QTest::newRow("released within the limit") << 0;
    QTest::newRow("held past the limit") << 300;
}

void TestHeldDevices::heldRegister()
{
    QFETCH(int, limitMs);
    LogCapture log;
    RegisterBench bench;
    QVERIFY(openRegister(&bench));
    bench.handler->setOperationLimitMs(limitMs);
    const FiscalTest::ProxiedBackend backend(&bench.server);
    QVERIFY(backend.isListening());
    const quint16 port = bench.server.serverPort();
    SimulatorJournal journal(PlatformSettings::Fptr10);
    // The journal size is taken before the held call, so callsSince sees only this test's calls.
    const int from = journal.size();

    // While the hold is in place, the simulator stops inside its next call until release.
    FaultsHold hold(SimulatorFiles(PlatformSettings::Fptr10).faultsPath());
    QVERIFY(hold.isHolding());
    WireClient held(port, FiscalTest::rawRequest("POST", Api + "x-report", "{}"));
    // Waits until the x-report is actually sitting inside the simulator.
    QTRY_VERIFY_WITH_TIMEOUT(hold.callWaiting(), ReplyMs);
    QVERIFY(bench.handler->isRegisterBusy());
    // With a 300 ms limit, the held request is answered with 500 and a timeout description, yet
    // the register stays busy.
    if (limitMs > 0) {
        QTRY_VERIFY_WITH_TIMEOUT(held.isFinished(), ReplyMs);
        QCOMPARE(held.status(), 500);
        QVERIFY2(held.json().value("description").toString().startsWith("ККТ не ответила вовремя"),
                 held.body().constData());
        // The register has not answered yet: it stays busy.
        QVERIFY(bench.handler->isRegisterBusy());
    }

    const qint64 ping = FiscalTest::pingMs(port);
    QVERIFY2(ping >= 0 && ping < ServedWithinMs, qPrintable(QString::number(ping)));
    const qint64 proxied = FiscalTest::proxiedMs(port);
    // Both the ping route and the proxied backend must answer in under 100 ms while the register
    // is held.
    QVERIFY2(proxied >= 0 && proxied < ServedWithinMs, qPrintable(QString::number(proxied)));
    QElapsedTimer timer;
    timer.start();
    WireClient second(port, FiscalTest::rawRequest("POST", Api + "x-report", "{}"));
    QTRY_VERIFY_WITH_TIMEOUT(second.isFinished(), BusyWithinMs);
    QVERIFY(timer.elapsed() < BusyWithinMs);
    QCOMPARE(second.status(), 500);
    QCOMPARE(second.json().value("description").toString(), RegisterBusy);
    // No libfptr_report call has been recorded yet, so the held call has not finished.
    QCOMPARE(journal.callsSince(from).contains("libfptr_report"), false);

    hold.release();
    // In the within-limit row, the held request gets the register's own answer and nothing is
    // counted as late.
    if (limitMs == 0) {
        QTRY_VERIFY_WITH_TIMEOUT(held.isFinished(), ReplyMs);
        QCOMPARE(held.status(), 200);
        QCOMPARE(held.json().value("error").toInt(), 0);
        QCOMPARE(bench.worker.lateCount(), 0);
    } else {
        // In the past-limit row, the answer that came after release is counted once, logged, and
        // shown in the register's details with its route.
        QTRY_COMPARE_WITH_TIMEOUT(bench.worker.lateCount(), 1, ReplyMs);
        QVERIFY(log.contains("ККТ ответила после истечения времени ожидания"));
        const QJsonObject details = RegisterSource(bench.handler).details();
        QCOMPARE(details.value("late_results").toInt(), 1);
        QVERIFY(details.value("last_late_result").toString().startsWith(Api + "x-report"));
    }
    // In either row the report reaches the simulator once the hold is released.
    QVERIFY(journal.callsSince(from).contains("libfptr_report"));
    QTRY_VERIFY_WITH_TIMEOUT(!bench.handler->isRegisterBusy(), ReplyMs);
    const auto status = FiscalTest::exchange(port, "GET", Api + "status");
    QVERIFY(status);
    QCOMPARE(status->status(), 200);
}

void TestHeldDevices::heldTerminal_data()
{
    QTest::addColumn<int>("limitMs");
    // The rows are told apart by comparing the limit with 1000 ms.
    QTest::newRow("released within the limit") << 20000;
    QTest::newRow("held past the limit") << 300;
}

void TestHeldDevices::heldTerminal()
{
    QFETCH(int, limitMs);
    LogCapture log;
    RegisterBench bench;
    QVERIFY(openRegister(&bench));
    QTemporaryDir library;
    const QString directory = library.path();
    PaycardRunner runner([directory] { return new IngenicoPaycard(directory, QStringLiteral("643")); });
    QVERIFY(runner.start());
    runner.setTimeoutMs(limitMs);
    // The payment handler gets the register's worker, which it uses to print the terminal's slip.
    auto* paycard = new PaycardHandler(&runner, &bench.worker);
    bench.server.addHandler(paycard, Routes::policyOf("PaycardHandler"));
    const FiscalTest::ProxiedBackend backend(&bench.server);
    QVERIFY(backend.isListening());
    const quint16 port = bench.server.serverPort();
    SimulatorJournal registerJournal(PlatformSettings::Fptr10);
    const int from = registerJournal.size();

    // The hold goes on the terminal simulator's faults file, so here it is the payment that stops.
    FaultsHold hold(SimulatorFiles(PlatformSettings::Arccom).faultsPath());
    QVERIFY(hold.isHolding());
    WireClient payment(port, FiscalTest::rawRequest("POST", "/api/paycard/pay", R"({"amount": 10})"));
    QTRY_VERIFY_WITH_TIMEOUT(hold.callWaiting(), ReplyMs);
    QVERIFY(runner.isBusy());
    // With the short limit, the payment is answered Failed while the runner stays busy.
    if (limitMs < 1000) {
        QTRY_VERIFY_WITH_TIMEOUT(payment.isFinished(), ReplyMs);
        QCOMPARE(payment.json().value("error").toInt(), int(AbstractPaycard::Failed));
        QVERIFY(runner.isBusy());
    }

    const qint64 ping = FiscalTest::pingMs(port);
    QVERIFY2(ping >= 0 && ping < ServedWithinMs, qPrintable(QString::number(ping)));
    const qint64 proxied = FiscalTest::proxiedMs(port);
    QVERIFY2(proxied >= 0 && proxied < ServedWithinMs, qPrintable(QString::number(proxied)));
    // The register is free meanwhile.
    const auto status = FiscalTest::exchange(port, "GET", Api + "status");
    QCOMPARE(status->status(), 200);
    QElapsedTimer timer;
    timer.start();
    WireClient second(port, FiscalTest::rawRequest("POST", "/api/paycard/pay", R"({"amount": 20})"));
    QTRY_VERIFY_WITH_TIMEOUT(second.isFinished(), BusyWithinMs);
    QVERIFY(timer.elapsed() < BusyWithinMs);
    // A second payment gets Busy within a second instead of queueing behind the held one.
    QCOMPARE(second.json().value("error").toInt(), int(PaycardHandler::Busy));

    hold.release();
    if (limitMs >= 1000) {
        QTRY_VERIFY_WITH_TIMEOUT(payment.isFinished(), ReplyMs);
        QCOMPARE(payment.status(), 200);
        QCOMPARE(payment.json().value("error").toInt(), 0);
    } else {
        // The late count lives on the runner's worker, and the details are built from the payment
        // handler's activity over that worker.
        QTRY_COMPARE_WITH_TIMEOUT(runner.worker()->lateCount(), 1, ReplyMs);
        QVERIFY(log.contains("Платежный терминал ответил после истечения времени ожидания"));
        // The late answer is on the diagnostics page, as the register's is.
        const QJsonObject details =
            PaycardSource(paycard,
                          std::make_unique<PeripheralSource>(QStringLiteral("paycard"), QStringLiteral("Терминал"),
                                                             &paycard->activity(), QJsonObject(), runner.worker()))
                .details();
        QCOMPARE(details.value("late_results").toInt(), 1);
        QVERIFY(details.value("last_late_result").toString().startsWith("pay, "));
        // The late answer may show up as the last answer or as the last error, so either one is
        // accepted.
        QVERIFY2(details.value("last_answer").toString().startsWith("поздний ответ терминала") ||
                     details.value("last_error").toString().startsWith("поздний ответ терминала"),
                 QJsonDocument(details).toJson().constData());
    }
    // Either way the customer gets the terminal's slip.
    QTRY_VERIFY_WITH_TIMEOUT(registerJournal.callsSince(from).contains("libfptr_begin_nonfiscal_document"), ReplyMs);
    // The runner frees itself once the held payment has ended.
    QTRY_VERIFY_WITH_TIMEOUT(!runner.isBusy(), ReplyMs);
}

// While a sale is held inside the register, a payment is answered, but its slip is printed only
// after the sale's receipt closes.
void TestHeldDevices::slipWaitsForTheOpenReceipt()
{
    RegisterBench bench;
    QVERIFY(openRegister(&bench));
    QTemporaryDir library;
    const QString directory = library.path();
    PaycardRunner runner([directory] { return new IngenicoPaycard(directory, QStringLiteral("643")); });
    QVERIFY(runner.start());
    bench.server.addHandler(new PaycardHandler(&runner, &bench.worker), Routes::policyOf("PaycardHandler"));
    const quint16 port = bench.server.serverPort();
    SimulatorJournal journal(PlatformSettings::Fptr10);
    bench.store.insertGood(1, 5000);
    // The shift is opened before the sale is sent.
    const auto opened = FiscalTest::exchange(port, "POST", Api + "open-shift", "{}");
    QVERIFY(opened && opened->status() == 200);
    // The count is taken after open-shift, so that call's journal entries are left out.
    const int from = journal.size();

    // The sale is held inside the register; the payment made meanwhile is answered, its slip waits.
    auto hold = std::make_unique<FaultsHold>(SimulatorFiles(PlatformSettings::Fptr10).faultsPath());
    WireClient sale(port, FiscalTest::rawRequest("POST", Api + "sale", saleBody()));
    QTRY_VERIFY_WITH_TIMEOUT(hold->callWaiting(), ReplyMs);
    WireClient payment(port, FiscalTest::rawRequest("POST", "/api/paycard/pay", R"({"amount": 10})"));
    QTRY_VERIFY_WITH_TIMEOUT(payment.isFinished(), ReplyMs);
    QCOMPARE(payment.json().value("error").toInt(), 0);
    // The payment has been answered while the sale is still held.
    QVERIFY(!sale.isFinished());

    hold->release();
    QTRY_VERIFY_WITH_TIMEOUT(sale.isFinished(), ReplyMs);
    QCOMPARE(sale.json().value("error").toInt(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(journal.callsSince(from).contains("libfptr_begin_nonfiscal_document"), ReplyMs);
    const QStringList calls = journal.callsSince(from);
    QVERIFY2(calls.indexOf("libfptr_close_receipt") >= 0, qPrintable(calls.join(", ")));
    // Both indexOf checks must pass: the receipt must have closed, and it must have closed before
    // the slip's non-fiscal document began.
    QVERIFY2(calls.indexOf("libfptr_close_receipt") < calls.indexOf("libfptr_begin_nonfiscal_document"),
             qPrintable(calls.join(", ")));
}

TALLYRA_TEST_MAIN(TestHeldDevices)
#include "tst_heldevices.moc"
