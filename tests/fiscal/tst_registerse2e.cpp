/*
 * Drives the built program end to end for the Shtrih-M, Pirit and ATOL registers, each on its
 * simulator, through GET and POST requests to its printer routes. Each test starts a DeskProcess
 * on a free port, with the register enabled and its driver number set, and sends requests through
 * request. The JSON replies are checked against the journal the simulator writes under the
 * program's cache directory. printedLines and journalCalls reopen and reread that journal on every
 * call, so each check sees every call made up to that moment. workingDay stops and restarts the
 * same DeskProcess to check what the register and the program keep across a restart.
 */
#include "DeskProcess.h"
#include "FiscalTestSupport.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

namespace {

// Every route below is appended to this prefix, so "status" is sent as /api/printer/status.
const QString Api = QStringLiteral("/api/printer/");
// Wait for one reply in milliseconds, passed to every exchange that request makes.
constexpr int ReplyTimeoutMs = 20000;

// Sends one request to the program on port and returns the client holding the reply, which tests
// read with status() and json(). body defaults to an empty JSON object, so GET routes and POSTs
// without arguments, such as open-shift, send {}.
std::unique_ptr<FiscalTest::WireClient> request(int port, const QByteArray& method, const QString& route,
                                                const QByteArray& body = "{}")
{
    return FiscalTest::exchange(port, method, Api + route, body, ReplyTimeoutMs);
}

// The lines the register printed by itself (its header and trailer), in order.
QStringList printedLines(const DeskProcess& desk, const QString& key)
{
    QStringList lines;
    // The journal of the simulator named by key holds one JSON object per line, each with a call
    // name and its arguments.
    QFile journal(desk.cacheDirectory() + "/simulators/" + key + ".jsonl");
    // With no journal yet, an empty list comes back rather than a failure, so the QCOMPARE that
    // uses it shows the difference.
    if (!journal.open(QIODevice::ReadOnly))
        return lines;
    while (!journal.atEnd()) {
        // A line that is not valid JSON gives an empty object whose call is empty, so it is
        // skipped.
        const QJsonObject entry = QJsonDocument::fromJson(journal.readLine()).object();
        if (entry.value("call").toString() != QLatin1String("printed"))
            continue;
        // A printed entry can carry several lines. Entries and their lines are kept in journal
        // order, which is the order the test compares against.
        for (const QJsonValue& line : entry.value("arguments").toObject().value("lines").toArray())
            lines << line.toString();
    }
    return lines;
}

// Names of all journal entries in order, duplicates kept, so a test can count one call with count
// or look only past a point with mid.
QStringList journalCalls(const DeskProcess& desk, const QString& key)
{
    QStringList calls;
    QFile journal(desk.cacheDirectory() + "/simulators/" + key + ".jsonl");
    if (!journal.open(QIODevice::ReadOnly))
        return calls;
    while (!journal.atEnd())
        calls << QJsonDocument::fromJson(journal.readLine()).object().value("call").toString();
    return calls;
}

} // namespace

// The built program with the Shtrih-M (driver 6) and the Pirit (driver 5)
// register on their simulators: status, shift, sale, refund and reports over
// the wire, and the register's state across a restart.
class TestRegistersE2e final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs each _data slot first and then its test once per row it added.
    void workingDay_data();
    void workingDay();
    void headerAndUnknownCorrection_data();
    void headerAndUnknownCorrection();
};

void TestRegistersE2e::workingDay_data()
{
    QTest::addColumn<int>("driver");
    // The log line the program writes once the driver has reached the register; the test waits for
    // it before the first request.
    QTest::addColumn<QString>("connected");
    QTest::addColumn<QString>("driverName");
    QTest::addColumn<int>("lineLength");
    // simulator is the journal key; receiptCall is the library call that closes a receipt on that
    // register, counted to see how many receipts reached it.
    QTest::addColumn<QString>("simulator");
    QTest::addColumn<QString>("receiptCall");
    // The register's document numbers of the sale and the refund; empty when the driver reports none.
    QTest::addColumn<QStringList>("registerNumbers");
    QTest::newRow("Shtrih-M") << 6 << "Подключён к ККМ через драйвер Штрих-М Classic."
                              << "ShtrihMClassic" << 256 << "classic_fr_drv"
                              << "FNCloseCheckEx" << QStringList{"", ""};
    // For Pirit the sale and the refund get consecutive register numbers, 2 and 3.
    QTest::newRow("Pirit") << 5 << "Подключён к ККМ через драйвер Pirit."
                           << "Pirit-lib" << 32 << "piritlib"
                           << "libCloseDocument" << QStringList{"2", "3"};
}

void TestRegistersE2e::workingDay()
{
    QFETCH(int, driver);
    QFETCH(QString, connected);
    QFETCH(QString, driverName);
    QFETCH(int, lineLength);
    QFETCH(QString, simulator);
    QFETCH(QString, receiptCall);
    QFETCH(QStringList, registerNumbers);
    // Each row gets its own DeskProcess on a fresh port, and the settings are written before start
    // so that the started program sees them.
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    desk.setDefaultBinding(port);
    desk.setSetting("cash_register_machine/crm_enabled", true);
    desk.setSetting("cash_register_machine/driver", driver);
    QVERIFY(desk.start());
    // start only launches the program. The test then waits up to 30 s for the port and for the
    // connected log line, so the first request does not race the driver's start-up.
    QVERIFY(desk.waitForListening(port, 30000));
    QVERIFY(desk.waitForLogLine(connected));

    // A fresh register is expected: 54-FZ mode, no open day and no documents waiting to be sent to
    // the OFD.
    QJsonObject status = request(port, "GET", "status")->json();
    QCOMPARE(status.value("driver").toString(), driverName);
    QCOMPARE(status.value("54fz"), QJsonValue(true));
    QCOMPARE(status.value("day_opened"), QJsonValue(false));
    QCOMPARE(status.value("line_length").toInt(), lineLength);
    QCOMPARE(status.value("not_push_ofd_doc").toObject().value("count").toInt(), 0);

    auto reply = request(port, "POST", "open-shift");
    QCOMPARE(reply->status(), 200);
    QCOMPARE(reply->json().value("message").toString(), QStringLiteral("Открытие смены успешно"));
    // day_opened is read from a second status request rather than from the open-shift reply.
    QCOMPARE(request(port, "GET", "status")->json().value("day_opened"), QJsonValue(true));

    reply = request(port, "POST", "sale", FiscalTest::toBody(FiscalTest::saleRequest()));
    QCOMPARE(reply->status(), 200);
    QJsonObject result = reply->json();
    QCOMPARE(result.value("error").toInt(), 0);
    QCOMPARE(result.value("message").toString(), QStringLiteral("Продажа проведена успешно"));
    // doc_num is the program's own numbering and starts at "1"; doc_num_ccm is the register's
    // number.
    QCOMPARE(result.value("doc_num").toString(), QStringLiteral("1"));
    QCOMPARE(result.value("doc_num_ccm").toString(), registerNumbers.at(0));
    QCOMPARE(journalCalls(desk, simulator).count(receiptCall), 1);

    // The refund reuses the body of the sale request.
    reply = request(port, "POST", "refund", FiscalTest::toBody(FiscalTest::saleRequest()));
    QCOMPARE(reply->status(), 200);
    QCOMPARE(reply->json().value("error").toInt(), 0);
    QCOMPARE(reply->json().value("doc_num_ccm").toString(), registerNumbers.at(1));

    // The X report leaves the shift open; only the Z report further down closes it.
    reply = request(port, "GET", "x-report");
    QCOMPARE(reply->status(), 200);
    QCOMPARE(reply->json().value("error").toInt(), 0);

    // After a restart the shift is still open and the next sale takes the next number.
    QCOMPARE(desk.stop(), 0);
    // A stop result of 0 is a clean exit. The same DeskProcess restarts on the same port, and the
    // journal read through its cache directory still holds the first run's calls.
    QVERIFY(desk.start());
    QVERIFY(desk.waitForListening(port, 30000));
    QCOMPARE(request(port, "GET", "status")->json().value("day_opened"), QJsonValue(true));
    reply = request(port, "POST", "sale", FiscalTest::toBody(FiscalTest::saleRequest()));
    QCOMPARE(reply->json().value("error").toInt(), 0);
    // "2" follows the first run's sale "1", so the program's sale numbering survived the restart
    // and the refund did not advance it.
    QCOMPARE(reply->json().value("doc_num").toString(), QStringLiteral("2"));
    // 3 closing calls are the first sale, the refund and this sale, so the refund closes with the
    // same call and the journal carried over the restart.
    QCOMPARE(journalCalls(desk, simulator).count(receiptCall), 3);

    // The Z report closes the shift, checked by status, and a clean stop ends the row.
    reply = request(port, "POST", "z-report");
    QCOMPARE(reply->status(), 200);
    QCOMPARE(reply->json().value("error").toInt(), 0);
    QCOMPARE(request(port, "GET", "status")->json().value("day_opened"), QJsonValue(false));
    QCOMPARE(desk.stop(), 0);
}

void TestRegistersE2e::headerAndUnknownCorrection_data()
{
    QTest::addColumn<int>("driver");
    QTest::addColumn<QString>("simulator");
    // The call that would print a correction.
    QTest::addColumn<QString>("correctionCall");
    // For ATOL the call watched is the one that opens any receipt, so no receipt may be opened
    // after the correction request.
    QTest::newRow("ATOL") << 7 << "fptr10"
                          << "libfptr_open_receipt";
    QTest::newRow("Shtrih-M") << 6 << "classic_fr_drv"
                              << "FNBuildCorrectionReceipt2";
    QTest::newRow("Pirit") << 5 << "piritlib"
                           << "libDoCheckCorrectionEx";
}

// Every register over the wire: header and trailer lines numbered from 0, read back by
// the status route and printed with a receipt, a line the register lacks refused, and a correction of an unknown
// type answered with the drivers' error 500 without reaching the register.
void TestRegistersE2e::headerAndUnknownCorrection()
{
    QFETCH(int, driver);
    QFETCH(QString, simulator);
    QFETCH(QString, correctionCall);
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    desk.setDefaultBinding(port);
    desk.setSetting("cash_register_machine/crm_enabled", true);
    desk.setSetting("cash_register_machine/driver", driver);
    // ATOL device settings are given as a JSON string, set on every row whichever driver the row
    // uses.
    desk.setSetting("crm_atol_10/device_settings", R"({"Model": 500, "Port": 2})");
    QVERIFY(desk.start());
    QVERIFY(desk.waitForListening(port, 30000));

    auto reply = request(port, "POST", "set_options",
                         R"({"lines": {"header": [{"line": 0, "text": "ООО Ромашка", "width": "1"}],
                                       "trailer": [{"line": 1, "text": "Спасибо за покупку", "width": "1"}]}})");
    QCOMPARE(reply->status(), 200);
    QCOMPARE(reply->json().value("error").toInt(), 0);
    const QJsonObject additional = request(port, "GET", "status")->json().value("additional").toObject();
    QCOMPARE(additional.value("header").toObject().value("line_1").toString(), QStringLiteral("ООО Ромашка"));
    QCOMPARE(additional.value("trailer").toObject().value("line_2").toString(), QStringLiteral("Спасибо за покупку"));
    // And a receipt carries them, as the register prints them: the header first, the trailer last.
    QCOMPARE(request(port, "POST", "open-shift")->status(), 200);
    reply = request(port, "POST", "sale", FiscalTest::toBody(FiscalTest::saleRequest()));
    QCOMPARE(reply->json().value("error").toInt(), 0);
    // The whole list is compared, so an extra printed line or the wrong order fails.
    QCOMPARE(printedLines(desk, simulator), (QStringList{"ООО Ромашка", "Спасибо за покупку"}));

    reply = request(port, "POST", "set_options", R"({"lines": {"header": [{"line": 9, "text": "лишняя"}]}})");
    // Both the HTTP status and the error field carry 400.
    QCOMPARE(reply->status(), 400);
    QCOMPARE(reply->json().value("error").toInt(), 400);

    // Journal length before the correction, so that only the calls made after it are searched.
    const int before = journalCalls(desk, simulator).size();
    // Type 2 is neither of the two correction types, 0 and 1, that the expected description names.
    reply = request(port, "POST", "correction", R"({"summ": 100, "type": 2, "summ_cash": 100})");
    QCOMPARE(reply->status(), 500);
    QCOMPARE(reply->json().value("error").toInt(), 500);
    QCOMPARE(reply->json().value("description").toString(),
             QStringLiteral("Неизвестный тип чека коррекции: 2\n  Данным драйвером поддерживается только коррекция "
                            "прихода(0) и коррекция расхода(1)"));
    QVERIFY(!journalCalls(desk, simulator).mid(before).contains(correctionCall));
    QCOMPARE(desk.stop(), 0);
}

// The class is declared in this .cpp, so its moc output is included at the end of the file.
TALLYRA_TEST_MAIN(TestRegistersE2e)
#include "tst_registerse2e.moc"
