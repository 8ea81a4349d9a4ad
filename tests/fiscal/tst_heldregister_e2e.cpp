// The built program with the ATOL register held inside a call through its
// simulator's faults file: the rest of the desk answers at once, a second
// register request is busy, and the held one gets the register's answer.
#include "DeskProcess.h"
#include "FaultsHold.h"
#include "FiscalTestSupport.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>

#include <memory>

using FiscalTest::WireClient;

namespace {

const QString Api = QStringLiteral("/api/printer/");
const QString StatusPath = QStringLiteral("/tallyra_common/dktapp/off/status");
constexpr int ReplyTimeoutMs = 20000;
constexpr int ServedWithinMs = 100;
constexpr int BusyWithinMs = 1000;
const QString AtolSettings = QStringLiteral(R"({"Model": 500, "Port": 2, "ComFile": "COM5", "BaudRate": 115200})");

// The best of five round trips of `path`, in ms; -1 when one got no answer. The best, since
// one stalled by the machine's load is not the server's fault; five stalled by a held register are.
qint64 bestOfFive(quint16 port, const QString& path)
{
    qint64 best = -1;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        WireClient client(port, FiscalTest::rawRequest("GET", path));
        if (!QTest::qWaitFor([&client] { return client.isFinished(); }, ReplyTimeoutMs) || client.status() == 0)
            return -1;
        best = best < 0 ? timer.elapsed() : qMin(best, timer.elapsed());
    }
    return best;
}

} // namespace

class TestHeldRegisterE2e final : public QObject
{
    Q_OBJECT

private slots:
    void heldRegisterHoldsNothingElse();
};

void TestHeldRegisterE2e::heldRegisterHoldsNothingElse()
{
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    desk.setDefaultBinding(port);
    desk.setSetting("cash_register_machine/crm_enabled", true);
    desk.setSetting("cash_register_machine/driver", 7);
    desk.setSetting("crm_atol_10/device_settings", AtolSettings);
    QVERIFY(desk.start());
    QVERIFY(desk.waitForListening(port, 30000));
    QVERIFY(QDir().mkpath(desk.cacheDirectory() + "/simulators"));
    for (const QString& path : {StatusPath, QStringLiteral("/api/diagnostics")})
        qInfo().noquote() << "idle:" << path << bestOfFive(quint16(port), path) << "ms";

    {
        FaultsHold hold(desk.cacheDirectory() + "/simulators/fptr10.faults.json");
        QVERIFY(hold.isHolding());
        WireClient held(quint16(port), FiscalTest::rawRequest("POST", Api + "x-report", "{}"));
        QTRY_VERIFY_WITH_TIMEOUT(hold.callWaiting(), ReplyTimeoutMs);

        for (const QString& path : {StatusPath, QStringLiteral("/api/diagnostics")}) {
            const qint64 ms = bestOfFive(quint16(port), path);
            qInfo().noquote() << "held register:" << path << ms << "ms";
            QVERIFY2(ms >= 0 && ms < ServedWithinMs, qPrintable(path + ": " + QString::number(ms)));
        }
        QElapsedTimer timer;
        timer.start();
        WireClient second(quint16(port), FiscalTest::rawRequest("POST", Api + "cash-in", R"({"amount": 100})"));
        QTRY_VERIFY_WITH_TIMEOUT(second.isFinished(), BusyWithinMs);
        QVERIFY(timer.elapsed() < BusyWithinMs);
        QCOMPARE(second.json().value("description").toString(),
                 QStringLiteral("ККТ занята: выполняется другая операция."));
        QVERIFY(!held.isFinished());

        hold.release();
        QTRY_VERIFY_WITH_TIMEOUT(held.isFinished(), ReplyTimeoutMs);
        QCOMPARE(held.status(), 200);
        QCOMPARE(held.json().value("error").toInt(), 0);
    }
    QCOMPARE(desk.stop(), 0);
}

TALLYRA_TEST_MAIN(TestHeldRegisterE2e)
#include "tst_heldregister_e2e.moc"
