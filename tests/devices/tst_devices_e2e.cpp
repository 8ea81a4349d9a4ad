/*
 * Runs the built program as a DeskProcess, with settings written before start and its devices on
 * PtyPair ends: a CasScaleSimulator for the scale and a DisplayRecorder that keeps the bytes sent
 * to the display. Each test waits for the HTTP port and for log lines, then sends requests through
 * WireClient via get and compares the JSON replies and the bytes on the lines. The scale type 2
 * test runs its driver on a simulator fed by a state file in the cache directory and checks the
 * calls recorded in its journal. The data-driven test sets up devices that must make the program
 * exit with code 2 before its HTTP server starts.
 */
#include "DeskProcess.h"
#include "FiscalTestSupport.h"
#include "PtyPair.h"
#include "SerialSimulators.h"
#include "TestEnvironment.h"

#include <QDate>
#include <QDir>
#include <QFile>

#include <memory>

using FiscalTest::WireClient;

namespace {

// The longest time get waits for one HTTP reply.
constexpr int ReplyTimeoutMs = 20000;
// The bytes the display must receive first at start-up, compared against the start of the
// recording.
const QByteArray FontSelection("\x02\x05\x07"
                               "1\x03\x0D\x02\x05S<\x03\x0D\x02\x05"
                               "C0\x03\x0D");

} // namespace

// The built program with a CAS scale and a customer display on pty pairs:
// start-up with both, a weight read and a print over HTTP, and the devices
// that stop start-up.
class TestDevicesE2e final : public QObject
{
    Q_OBJECT

private slots:
    void startsWithBothDevices();
    void startsWithShtrihScaleOnItsSimulator();
    void deviceThatStopsStartup_data();
    void deviceThatStopsStartup();

private:
    static std::unique_ptr<WireClient> get(int port, const QString& path);
};

std::unique_ptr<WireClient> TestDevicesE2e::get(int port, const QString& path)
{
    auto client = std::make_unique<WireClient>(port, FiscalTest::rawRequest("GET", path));
    // On timeout the client is still returned with only a warning, so the caller's next comparison
    // is what fails.
    if (!QTest::qWaitFor([&] { return client->isFinished(); }, ReplyTimeoutMs))
        qWarning("no answer to %s", qPrintable(path));
    return client;
}

void TestDevicesE2e::startsWithBothDevices()
{
    PtyPair scalePty;
    PtyPair displayPty;
    QVERIFY(scalePty.start());
    QVERIFY(displayPty.start());
    CasScaleSimulator scale(scalePty.peerEnd());
    DisplayRecorder display(displayPty.peerEnd());

    DeskProcess desk;
    const int port = DeskProcess::freePort();
    desk.setDefaultBinding(port);
    desk.setSetting("scale/scale_enabled", true);
    // Type 1 selects the driver named "CAS COM" in the log line and information reply below.
    desk.setSetting("scale/scale_type", 1);
    desk.setSetting("scale/port", scalePty.deviceEnd());
    desk.setSetting("scale/baud_rate", 19200);
    desk.setSetting("customer_display/customer_display_enabled", true);
    desk.setSetting("customer_display/port_name", displayPty.deviceEnd());
    QVERIFY(desk.start());
    QVERIFY(desk.waitForListening(port, 30000));

    QVERIFY(desk.waitForLogLine("Подключён к торговым весам CAS через CAS COM, порт: " + scalePty.deviceEnd() +
                                ", скорость: 19200"));
    QVERIFY(desk.waitForLogLine("Подключён к дисплею покупателя через PinnacleCd7x, порт: " + displayPty.deviceEnd()));
    QVERIFY(desk.waitForLogLine("Создан обработчик запросов к торговым весам"));
    QVERIFY(desk.waitForLogLine("Создан обработчик запросов к дисплею покупателя"));
    // One request during start-up, before any HTTP traffic: the connection check.
    QCOMPARE(scale.requests(), 1);
    // Start-up ends by writing today's date in dd.MM.yy form followed by CR.
    QVERIFY(display.waitForTail(QDate::currentDate().toString("dd.MM.yy").toLatin1() + "\x0D"));
    QVERIFY(display.bytes().startsWith(FontSelection));

    const auto information = get(port, "/api/scale");
    QCOMPARE(information->json().value("driver").toString(), QStringLiteral("CAS COM"));
    const auto weight = get(port, "/api/scale/get");
    QCOMPARE(weight->status(), 200);
    // Weight and cost come back as strings, the price as a number.
    QCOMPARE(weight->json(),
             (QJsonObject{{"error", 0}, {"stable", true}, {"weight", "1.5"}, {"price", 75}, {"cost", "112.5"}}));
    // The HTTP reading added exactly one request, since a stable answer succeeds on the first
    // exchange.
    QCOMPARE(scale.requests(), 2);

    // Cleared so that only the print's bytes are compared below.
    display.clear();
    // "\\n" is a literal backslash and n, which the handler turns into a line break between the
    // two lines.
    const auto print = get(port, "/api/display/customer/print?msg=" + QUrl::toPercentEncoding("Итого\\n125.00"));
    QCOMPARE(print->status(), 200);
    QCOMPARE(print->json(), (QJsonObject{{"error", 0}}));
    QVERIFY(display.waitForTail("125.00\x0D"));
    // The exact bytes the driver writes for both lines.
    QCOMPARE(display.bytes(), QByteArray("\x0D\x0C\x0D\x88\xE2\xAE\xA3\xAE\x0D\x0A"
                                         "125.00\x0D"));
    // A clean stop gives exit code 0.
    QCOMPARE(desk.stop(), 0);
}

void TestDevicesE2e::startsWithShtrihScaleOnItsSimulator()
{
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    desk.setDefaultBinding(port);
    desk.setSetting("scale/scale_enabled", true);
    // Type 2 selects the driver whose connection line appears below, and "simulator" runs it on
    // its simulator.
    desk.setSetting("scale/scale_type", 2);
    desk.setSetting("platform/scale45", "simulator");
    // Something on the scale before the program starts: the simulator's state file.
    const QString simulators = desk.cacheDirectory() + "/simulators";
    QVERIFY(QDir().mkpath(simulators));
    QFile state(simulators + "/scale45.json");
    QVERIFY(state.open(QIODevice::WriteOnly));
    // The stable weight of 0.5 here comes back as "0.5" from /api/scale/get.
    state.write(R"({"weight": 0.5, "non_stable": false, "devices": [{"name": "Весы", "number": 1}],
                    "current_device": 0})");
    state.close();
    QVERIFY(desk.start());
    QVERIFY(desk.waitForListening(port, 30000));
    QVERIFY(desk.waitForLogLine("Подключён к торговым весам Штрих-М через Shtrih 1C Driver"));

    const auto weight = get(port, "/api/scale/get");
    QCOMPARE(weight->json(),
             (QJsonObject{{"error", 0}, {"stable", true}, {"weight", "0.5"}, {"price", 0}, {"cost", "0"}}));
    QFile journal(simulators + "/scale45.jsonl");
    QVERIFY(journal.open(QIODevice::ReadOnly));
    // Counts every ReadWeight the simulator recorded over the whole run, start-up included.
    QCOMPARE(journal.readAll().count("\"call\":\"ReadWeight\""), 2);
    QCOMPARE(desk.stop(), 0);
}

void TestDevicesE2e::deviceThatStopsStartup_data()
{
    QTest::addColumn<bool>("scaleEnabled");
    QTest::addColumn<int>("scaleType");
    QTest::addColumn<QString>("scale45");
    QTest::addColumn<bool>("displayEnabled");
    QTest::addColumn<QString>("errorLine");

    // The scale is on a silent simulator, so its connection check gets no answer.
    QTest::newRow("scale that does not answer")
        << true << 1 << "simulator" << false
        << "Ошибка инициализации торговых весов: Не удаётся подключиться к торговым весам CAS";
    QTest::newRow("unknown scale type") << true << 5 << "simulator" << false
                                        << "Ошибка инициализации весов.: Неизвестный тип";
    // The display's port is the scale pty name with "-missing" appended, which does not exist.
    QTest::newRow("missing display port")
        << false << 1 << "simulator" << true
        << "Ошибка инициализации дисплея покупателя: Не удаётся подключиться к дисплею покупателя";
#ifndef Q_OS_WIN
    QTest::newRow("Shtrih scale driver that does not exist here")
        << true << 2 << "" << false
        << "Ошибка инициализации торговых весов: Не удаётся подключиться к торговым весам Штрих-М";
#endif
}

void TestDevicesE2e::deviceThatStopsStartup()
{
    QFETCH(bool, scaleEnabled);
    QFETCH(int, scaleType);
    QFETCH(QString, scale45);
    QFETCH(bool, displayEnabled);
    QFETCH(QString, errorLine);
    // The pty is created in every row, even with the scale disabled, because the display's missing
    // port name is derived from it.
    PtyPair scalePty;
    QVERIFY(scalePty.start());
    CasScaleSimulator scale(scalePty.peerEnd());
    scale.setMode(CasScaleSimulator::Silent);

    DeskProcess desk;
    const int port = DeskProcess::freePort();
    desk.setDefaultBinding(port);
    desk.setSetting("scale/scale_enabled", scaleEnabled);
    desk.setSetting("scale/scale_type", scaleType);
    desk.setSetting("scale/port", scalePty.deviceEnd());
    desk.setSetting("platform/scale45", scale45);
    desk.setSetting("customer_display/customer_display_enabled", displayEnabled);
    desk.setSetting("customer_display/port_name", scalePty.deviceEnd() + "-missing");
    QVERIFY(desk.start());
    // A silent scale is given its full six seconds.
    QCOMPARE(desk.waitForExit(30000), 2);
    QVERIFY2(desk.logLines().contains(errorLine), qPrintable(desk.logLines().join('\n')));
    // The program must stop before its HTTP server starts.
    QVERIFY(!desk.logLines().join('\n').contains("Запущен HTTP сервер"));
}

TALLYRA_TEST_MAIN(TestDevicesE2e)
#include "tst_devices_e2e.moc"
