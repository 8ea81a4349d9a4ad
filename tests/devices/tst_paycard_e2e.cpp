/*
 * Runs the built desk program as a child process against the terminal simulators and the register
 * emulator, and checks the card-payment HTTP API from outside. Each test sets settings on a
 * DeskProcess, starts it, and waits for its port and for log lines. It then sends requests through
 * FiscalTest::exchange or a WireClient and checks the JSON replies, the program's log and the
 * simulator files. The simulator files live under cacheDirectory()/simulators and are named by
 * key: <key>.json holds the answer mode, <key>.faults.json holds planned faults, and <key>.jsonl
 * is the journal of calls. Settings and state files must be in place before start(), while fault
 * files also take effect when written during a run. Runs that start up end with stop() returning
 * 0, and a start-up failure must instead exit with code 2.
 */
#include "DeskProcess.h"
#include "FiscalTestSupport.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Limit for each HTTP exchange and for the QTRY waits. It must exceed the terminal's own limits
// used below, for example an operation_timeout of 5000 plus late_ms of 8000, which is 13000 ms.
constexpr int ReplyTimeoutMs = 20000;
// Used both for the port to start listening and, in terminalThatStopsStartup, for the process to
// exit.
constexpr int StartTimeoutMs = 30000;

// Parses a JSON Lines journal one line at a time. If the file is missing or unreadable, an empty
// list is returned, which callers catch with isEmpty() or by finding no matching call.
QList<QJsonObject> journal(const QString& path)
{
    QList<QJsonObject> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    while (!file.atEnd()) {
        // readLine keeps the newline, which fromJson tolerates. A line that fails to parse or is
        // not an object gives an empty object and is dropped below, as is a blank last line.
        const QJsonObject line = QJsonDocument::fromJson(file.readLine()).object();
        if (!line.isEmpty())
            lines << line;
    }
    return lines;
}

} // namespace

// The built program with each terminal simulator and the register emulator:
// card payment with its slip, refund, cancel and reconciliation over HTTP, and
// the start-up lines and failures of the terminal.
class TestPaycardE2e final : public QObject
{
    Q_OBJECT

private slots:
    void terminalOperations_data();
    void terminalOperations();
    void paymeRefusesOtherOperations();
    void silentTerminalFailsAtTheLimit();
    void faultsUnderTheJournalsNames_data();
    void faultsUnderTheJournalsNames();
    void lateApprovalIsCancelled_data();
    void lateApprovalIsCancelled();
    void terminalThatStopsStartup_data();
    void terminalThatStopsStartup();
    void stubWhenDisabledOrUnknown_data();
    void stubWhenDisabledOrUnknown();

private:
    // Applies the settings shared by every test: the listening port, the register with driver 1,
    // and card payments with the given acquiring name. Callers change settings after bind, so
    // their values win, for example paycard_enabled in stubWhenDisabledOrUnknown.
    static void bind(DeskProcess& desk, int port, const QString& acquiring);
};

void TestPaycardE2e::bind(DeskProcess& desk, int port, const QString& acquiring)
{
    desk.setDefaultBinding(port);
    desk.setSetting("cash_register_machine/crm_enabled", true);
    desk.setSetting("cash_register_machine/driver", 1);
    desk.setSetting("paycard/paycard_enabled", true);
    desk.setSetting("paycard/acquiring", acquiring);
}

// Columns: the acquiring setting value, the simulator key that names the journal, the log line
// written when the handler is created, and the driver name that /api/paycard reports for that
// choice.
void TestPaycardE2e::terminalOperations_data()
{
    QTest::addColumn<QString>("acquiring");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("created");
    QTest::addColumn<QString>("driverName");
    QTest::newRow("Ingenico") << "Ingenico (Arcus2)"
                              << "arccom"
                              << "Создан обработчик приема банковских карт через Ingenico"
                              << "ingenico_arccomlib";
    QTest::newRow("Sberbank") << "Сбербанк"
                              << "sbrf"
                              << "Создан обработчик приема банковских карт через sbrf.dll"
                              << "ingenico_sbrflib";
}

// A whole day at one terminal: information, payment, refund of that payment by its RRN, cancel and
// reconciliation. Each step is checked through the reply, the log lines that the register emulator
// prints and, finally, the simulator journal.
void TestPaycardE2e::terminalOperations()
{
    QFETCH(QString, acquiring);
    QFETCH(QString, key);
    QFETCH(QString, created);
    QFETCH(QString, driverName);
    QTemporaryDir library;
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    bind(desk, port, acquiring);
    // An empty temporary directory serves as the library path, and it is set the same way for both
    // rows.
    desk.setSetting("paycard/ingenico_arcuslib_path", library.path());
    QVERIFY(desk.start());
    QVERIFY(desk.waitForListening(port, StartTimeoutMs));
    // Both creation lines are awaited before the first request, so the requests reach a handler
    // that is already built.
    QVERIFY(desk.waitForLogLine(created));
    QVERIFY(desk.waitForLogLine("Создан HTTP обработчик для платежных карт"));

    const auto information = FiscalTest::exchange(port, "GET", "/api/paycard", {}, ReplyTimeoutMs);
    QCOMPARE(information->status(), 200);
    QCOMPARE(information->json().value("enabled"), QJsonValue(true));
    QCOMPARE(information->json().value("acquiring").toString(), driverName);

    const auto payment = FiscalTest::exchange(port, "POST", "/api/paycard/pay", R"({"amount": 19.99})", ReplyTimeoutMs);
    QCOMPARE(payment->status(), 200);
    QCOMPARE(payment->json().value("error").toInt(), 0);
    // The RRN from the payment feeds the refund below and must be exactly 12 characters.
    const QString rrn = payment->json().value("transaction_rrn").toString();
    QCOMPARE(rrn.size(), 12);
    QVERIFY(payment->json().value("lines").toArray().contains("ОДОБРЕНО"));
    // The slip went to the register emulator.
    QVERIFY(desk.waitForLogLine("СЛИП-ЧЕК:"));
    QVERIFY(desk.waitForLogLine("Сумма: 19.99 RUB"));
    QVERIFY(desk.waitForLogLine("Печать слип-чека платежного терминала прошла успешно."));

    // The refund body is built with QJsonDocument so that the RRN taken from the payment is quoted
    // correctly.
    const auto refund = FiscalTest::exchange(
        port, "POST", "/api/paycard/refund",
        QJsonDocument(QJsonObject{{"transaction_rrn", rrn}, {"amount", 19.99}}).toJson(), ReplyTimeoutMs);
    QCOMPARE(refund->status(), 200);
    QCOMPARE(refund->json().value("error").toInt(), 0);
    QVERIFY(refund->json().value("lines").toArray().contains("ВОЗВРАТ"));

    // The transaction id 5 is given both in the path and in the body.
    const auto cancel =
        FiscalTest::exchange(port, "POST", "/api/paycard/cancel/5", R"({"transaction_id": "5"})", ReplyTimeoutMs);
    QCOMPARE(cancel->status(), 200);
    QCOMPARE(cancel->json().value("error").toInt(), 0);

    const auto reconciliation =
        FiscalTest::exchange(port, "POST", "/api/paycard/reconciliationReport", {}, ReplyTimeoutMs);
    QCOMPARE(reconciliation->status(), 200);
    // Reconciliation answers 200 with an empty body, so its outcome is seen only in the log.
    QCOMPARE(reconciliation->body(), QByteArray());
    QVERIFY(desk.waitForLogLine("СВЕРКА ИТОГОВ"));

    // The simulator's journal is the terminal's record of the day.
    const QList<QJsonObject> calls = journal(desk.cacheDirectory() + "/simulators/" + key + ".jsonl");
    QVERIFY(!calls.isEmpty());
    QCOMPARE(desk.stop(), 0);
}

// With the payme acquiring only payment works. The desk reports the login and device id, refund
// answers 500 with error 1, cancel answers error 1 (its HTTP status is not checked), and
// reconciliation still answers 200.
void TestPaycardE2e::paymeRefusesOtherOperations()
{
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    bind(desk, port, "PayMe");
    desk.setSetting("paycard/payme_login", "kassa");
    desk.setSetting("paycard/payme_device_id", "sim-reader-1");
    QVERIFY(desk.start());
    QVERIFY(desk.waitForListening(port, StartTimeoutMs));
    QVERIFY(desk.waitForLogLine("Создан обработчик приема банковских карт через payme"));
    QVERIFY(desk.waitForLogLine("PayMe login: kassa"));

    const auto information = FiscalTest::exchange(port, "GET", "/api/paycard", {}, ReplyTimeoutMs);
    QCOMPARE(information->json().value("acquiring").toString(), QStringLiteral("payme"));
    QCOMPARE(information->json().value("additional").toObject().value("device_id").toString(),
             QStringLiteral("sim-reader-1"));

    const auto payment =
        FiscalTest::exchange(port, "POST", "/api/paycard/pay", R"({"amount": 123.45})", ReplyTimeoutMs);
    QCOMPARE(payment->status(), 200);
    QCOMPARE(payment->json().value("error").toInt(), 0);
    // The amount under additional comes back as the string "123.45", not as a number.
    QCOMPARE(payment->json().value("additional").toObject().value("amount").toString(), QStringLiteral("123.45"));
    // PayMe hands no slip text: the register composes its own.
    QVERIFY(desk.waitForLogLine("Тут должна быть печать чека, который передан не как набор строк."));

    const auto refund =
        FiscalTest::exchange(port, "POST", "/api/paycard/refund", R"({"transaction_rrn": "1"})", ReplyTimeoutMs);
    QCOMPARE(refund->status(), 500);
    QCOMPARE(refund->json().value("error").toInt(), 1);
    const auto cancel =
        FiscalTest::exchange(port, "POST", "/api/paycard/cancel", R"({"transaction_id": "1"})", ReplyTimeoutMs);
    QCOMPARE(cancel->json().value("error").toInt(), 1);
    const auto reconciliation =
        FiscalTest::exchange(port, "POST", "/api/paycard/reconciliationReport", {}, ReplyTimeoutMs);
    QCOMPARE(reconciliation->status(), 200);
    QCOMPARE(desk.stop(), 0);
}

// A terminal in silent mode with a 5000 ms operation limit. The payment must stay pending while
// other requests are still served, then end with 500 and error 101, with a log line naming the
// 5000 ms limit.
void TestPaycardE2e::silentTerminalFailsAtTheLimit()
{
    QTemporaryDir library;
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    bind(desk, port, "Ingenico (Arcus2)");
    desk.setSetting("paycard/ingenico_arcuslib_path", library.path());
    desk.setSetting("paycard/operation_timeout", 5000);
    const QString simulators = desk.cacheDirectory() + "/simulators";
    // The state file has to exist before start(), so the simulators directory is created here
    // because the program has not made it yet.
    QVERIFY(QDir().mkpath(simulators));
    QFile state(simulators + "/arccom.json");
    QVERIFY(state.open(QIODevice::WriteOnly));
    state.write(R"({"answer": "silent"})");
    state.close();
    QVERIFY(desk.start());
    QVERIFY(desk.waitForListening(port, StartTimeoutMs));

    // WireClient sends the request and returns without waiting, unlike exchange, so the
    // information request below can go out while the payment is still open.
    FiscalTest::WireClient payment(port, FiscalTest::rawRequest("POST", "/api/paycard/pay", R"({"amount": 5})"));
    // Served while the terminal keeps silent.
    const auto information = FiscalTest::exchange(port, "GET", "/api/paycard", {}, ReplyTimeoutMs);
    QCOMPARE(information->json().value("enabled"), QJsonValue(true));
    // This is checked as soon as the information reply arrives, well before the 5000 ms limit has
    // passed.
    QVERIFY(!payment.isFinished());
    // Polls for up to 20000 ms, leaving room for the 5000 ms terminal limit.
    QTRY_VERIFY_WITH_TIMEOUT(payment.isFinished(), ReplyTimeoutMs);
    QCOMPARE(payment.status(), 500);
    QCOMPARE(payment.json().value("error").toInt(), 101);
    QVERIFY(desk.waitForLogLine("Платежный терминал не ответил за 5000 msec"));
    // Quitting does not wait for the terminal that never answers.
    QCOMPARE(desk.stop(), 0);
}

// For each acquiring choice, the simulator key and the call name its journal records for a
// payment.
void TestPaycardE2e::faultsUnderTheJournalsNames_data()
{
    QTest::addColumn<QString>("acquiring");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("call");
    QTest::newRow("Ingenico") << "Ingenico (Arcus2)"
                              << "arccom"
                              << "ProcessOw";
    QTest::newRow("Sberbank") << "Сбербанк"
                              << "sbrf"
                              << "NFun";
    QTest::newRow("PayMe") << "PayMe"
                           << "payme_sdk"
                           << "startPurchase";
}

// A fault is planned under the journal's bare call name after the program has started, with times
// set to 1. The first payment is refused with 500 and error 101, and the journal shows that call
// with result 4134. The second payment is approved because the fault is used up.
void TestPaycardE2e::faultsUnderTheJournalsNames()
{
    QFETCH(QString, acquiring);
    QFETCH(QString, key);
    QFETCH(QString, call);
    QTemporaryDir library;
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    bind(desk, port, acquiring);
    desk.setSetting("paycard/ingenico_arcuslib_path", library.path());
    // The device id is set for every row, and only the payme row needs it.
    desk.setSetting("paycard/payme_device_id", "sim-reader-1");
    QVERIFY(desk.start());
    QVERIFY(desk.waitForListening(port, StartTimeoutMs));

    // A support engineer plans the fault under the name the journal shows, once.
    const QString simulators = desk.cacheDirectory() + "/simulators/";
    QFile faults(simulators + key + ".faults.json");
    QVERIFY(faults.open(QIODevice::WriteOnly));
    faults.write(QJsonDocument(QJsonObject{{call, QJsonObject{{"code", 4134}, {"description", "Отказ"}, {"times", 1}}}})
                     .toJson());
    faults.close();
    const auto refused = FiscalTest::exchange(port, "POST", "/api/paycard/pay", R"({"amount": 5})", ReplyTimeoutMs);
    QCOMPARE(refused->status(), 500);
    QCOMPARE(refused->json().value("error").toInt(), 101);
    bool journalled = false;
    for (const QJsonObject& line : journal(simulators + key + ".jsonl"))
        journalled = journalled || (line.value("call").toString() == call && line.value("result") == QJsonValue(4134));
    QVERIFY(journalled);
    // Used up: the next payment goes through.
    const auto approved = FiscalTest::exchange(port, "POST", "/api/paycard/pay", R"({"amount": 5})", ReplyTimeoutMs);
    QCOMPARE(approved->status(), 200);
    QCOMPARE(approved->json().value("error").toInt(), 0);
    QCOMPARE(desk.stop(), 0);
}

// cancelled says whether the desk can cancel a payment that the terminal approves too late.
void TestPaycardE2e::lateApprovalIsCancelled_data()
{
    QTest::addColumn<QString>("acquiring");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("Ingenico") << "Ingenico (Arcus2)"
                              << "arccom" << true;
    // The PayMe SDK takes no cancel: the charge stays on the diagnostics page, across restarts, until acknowledged.
    QTest::newRow("PayMe") << "PayMe"
                           << "payme_sdk" << false;
}

// The terminal approves at 8000 ms while the desk gives up at 5000 ms, so the front-end first sees
// 500 with error 101. For the arccom row the desk then cancels the late payment. For the payme row
// the cancel fails, and the charge is left as one problem on /api/diagnostics. That problem
// survives a restart, is removed by posting its own acknowledge request, and stays removed after a
// further restart.
void TestPaycardE2e::lateApprovalIsCancelled()
{
    QFETCH(QString, acquiring);
    QFETCH(QString, key);
    QFETCH(bool, cancelled);
    QTemporaryDir library;
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    bind(desk, port, acquiring);
    desk.setSetting("paycard/ingenico_arcuslib_path", library.path());
    desk.setSetting("paycard/payme_device_id", "sim-reader-1");
    desk.setSetting("paycard/operation_timeout", 5000);
    const QString simulators = desk.cacheDirectory() + "/simulators";
    QVERIFY(QDir().mkpath(simulators));
    QFile state(simulators + "/" + key + ".json");
    QVERIFY(state.open(QIODevice::WriteOnly));
    state.write(R"({"answer": "late", "late_ms": 8000})");
    state.close();
    QVERIFY(desk.start());
    QVERIFY(desk.waitForListening(port, StartTimeoutMs));
    // Returns the entry named paycard from /api/diagnostics, or an empty object if there is none.
    // With an empty object the checks that follow fail instead of crashing.
    const auto terminalCard = [port] {
        const auto diagnostics = FiscalTest::exchange(port, "GET", "/api/diagnostics", {}, ReplyTimeoutMs);
        for (const QJsonValue& device : diagnostics->json().value("devices").toArray())
            if (device.toObject().value("name") == QLatin1String("paycard"))
                return device.toObject();
        return QJsonObject();
    };

    const auto payment = FiscalTest::exchange(port, "POST", "/api/paycard/pay", R"({"amount": 7})", ReplyTimeoutMs);
    QCOMPARE(payment->status(), 500);
    QCOMPARE(payment->json().value("error").toInt(), 101);
    if (cancelled) {
        // The terminal approves after all, and the desk cancels that payment through it.
        QTRY_VERIFY_WITH_TIMEOUT(
            desk.logLines().filter("Платеж, одобренный после истечения времени ожидания, отменен.").size() == 1,
            ReplyTimeoutMs);
        QStringList operations;
        for (const QJsonObject& line : journal(simulators + "/" + key + ".jsonl"))
            operations << QString::number(line.value("arguments").toObject().value("operation").toInt());
        // The last two journalled operations must be 1 then 2, which are the payment and then the
        // cancel, using the block operation codes that tst_paycarddrivers checks.
        QCOMPARE(operations.mid(operations.size() - 2), (QStringList{"1", "2"}));
        // Both slips went to the register; the diagnostics page has no problem left to report (the front-end's
        // last answer, error 101, still shows as a warning of the terminal's last answers).
        QVERIFY(desk.logLines().filter("Печать слип-чека платежного терминала прошла успешно.").size() >= 2);
        const QJsonObject terminal = terminalCard();
        QVERIFY(terminal.value("state").toString() != QStringLiteral("error"));
        QCOMPARE(terminal.value("details").toObject().value("problems").toArray().size(), 0);
        QCOMPARE(desk.stop(), 0);
        return;
    }

    // The SDK approves after the driver stopped waiting: the desk tries the cancel, which PayMe refuses.
    QTRY_VERIFY_WITH_TIMEOUT(
        desk.logLines().filter("Не удалось отменить платеж, одобренный после истечения времени ожидания.").size() == 1,
        ReplyTimeoutMs);
    QVERIFY(desk.logLines().filter("Платеж картой одобрен после истечения времени ожидания, отменяю его.").size() == 1);
    QStringList calls;
    for (const QJsonObject& line : journal(simulators + "/" + key + ".jsonl"))
        calls << line.value("call").toString();
    // Only calls from the last startPurchase onward are searched, and the whole call list is
    // printed if the check fails.
    QVERIFY2(calls.mid(calls.lastIndexOf("startPurchase")).contains("getPaymentInfo"), qPrintable(calls.join(", ")));
    QJsonObject terminal = terminalCard();
    QCOMPARE(terminal.value("state").toString(), QStringLiteral("error"));
    const QJsonArray problems = terminal.value("details").toObject().value("problems").toArray();
    QCOMPARE(problems.size(), 1);
    const QJsonObject problem = problems.at(0).toObject();
    QCOMPARE(problem.value("amount").toDouble(), 7.0);
    // The problem must carry a non-empty RRN and time as well as the amount 7.
    QVERIFY(!problem.value("rrn").toString().isEmpty());
    QVERIFY(!problem.value("at").toString().isEmpty());

    // A restart keeps the charge on the page until someone acknowledges it.
    QCOMPARE(desk.stop(), 0);
    QVERIFY(desk.start());
    QVERIFY(desk.waitForListening(port, StartTimeoutMs));
    terminal = terminalCard();
    QCOMPARE(terminal.value("state").toString(), QStringLiteral("error"));
    // After the restart the problems array must equal the one seen before it, field for field.
    QCOMPARE(terminal.value("details").toObject().value("problems").toArray(), problems);
    // The acknowledge request is taken from the problem itself, with its path and body, so the
    // test does not hard-code the endpoint.
    const QJsonObject acknowledge = problem.value("acknowledge").toObject();
    const auto acknowledged =
        FiscalTest::exchange(port, "POST", acknowledge.value("path").toString(),
                             QJsonDocument(acknowledge.value("body").toObject()).toJson(), ReplyTimeoutMs);
    QCOMPARE(acknowledged->status(), 200);
    QCOMPARE(terminalCard().value("details").toObject().value("problems").toArray().size(), 0);
    QCOMPARE(desk.stop(), 0);
    // A second restart shows that the acknowledgement itself was kept, not only the state in
    // memory.
    QVERIFY(desk.start());
    QVERIFY(desk.waitForListening(port, StartTimeoutMs));
    terminal = terminalCard();
    QVERIFY(terminal.value("state").toString() != QStringLiteral("error"));
    QCOMPARE(terminal.value("details").toObject().value("problems").toArray().size(), 0);
    QCOMPARE(desk.stop(), 0);
}

// Columns: platformKey names a platform setting to point at a missing library, faults is written
// as the simulator's fault file before start, critical is the exact log line expected, and message
// is the text after the initialisation-error prefix.
void TestPaycardE2e::terminalThatStopsStartup_data()
{
    QTest::addColumn<QString>("acquiring");
    QTest::addColumn<QString>("platformKey");
    QTest::addColumn<QString>("faults");
    QTest::addColumn<QString>("critical");
    QTest::addColumn<QString>("message");
    QTest::newRow("Ingenico library missing") << "Ingenico (Arcus2)"
                                              << "arccom"
                                              << ""
                                              << "Не удается подключиться к платежному терминалу Ingenico"
                                              << "Не удаётся подключиться к платежному терминалу Ingenico";
    // The fault is narrowed to NFun with argument 13, and it has no times limit.
    QTest::newRow("Sberbank terminal silent")
        << "Сбербанк"
        << ""
        << R"json({"NFun(13)": {"code": 1, "description": "Нет связи с терминалом"}})json"
        << "Не удается подключиться к платежному терминалу Сбербанка (sbrf.dll)"
        << "Не удаётся подключиться к платежному терминалу Сбербанка (sbrf.dll)";
    QTest::newRow("PayMe login refused") << "PayMe"
                                         << ""
                                         << R"json({"login": {"code": 3, "description": "Неверный пароль"}})json"
                                         << "Не удаётся подключиться к платежному терминалу"
                                         << "Не удаётся подключиться к платежному терминалу PayMe";
}

// Startup must fail: the program exits with code 2 within the start limit, logs both the critical
// line and the initialisation error, and never logs that the HTTP server started.
void TestPaycardE2e::terminalThatStopsStartup()
{
    QFETCH(QString, acquiring);
    QFETCH(QString, platformKey);
    QFETCH(QString, faults);
    QFETCH(QString, message);
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    bind(desk, port, acquiring);
    if (!platformKey.isEmpty())
        desk.setSetting("platform/" + platformKey, desk.home() + "/no/such/library.so");
    if (!faults.isEmpty()) {
        const QString directory = desk.cacheDirectory() + "/simulators";
        QVERIFY(QDir().mkpath(directory));
        // Only the sbrf and payme rows carry faults, so the key is chosen between those two.
        const QString key = acquiring == "PayMe" ? "payme_sdk" : "sbrf";
        QFile file(directory + "/" + key + ".faults.json");
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is closed when this block ends, before start(), so the program reads the
        // complete fault file.
        file.write(faults.toUtf8());
    }
    QVERIFY(desk.start());
    QCOMPARE(desk.waitForExit(StartTimeoutMs), 2);
    QFETCH(QString, critical);
    const QStringList lines = desk.logLines();
    QVERIFY2(lines.contains(critical), qPrintable(lines.join('\n')));
    QVERIFY(lines.contains("Ошибка инициализации платежного терминала: " + message));
    // The lines are joined so that the check also catches this text when it sits inside a longer
    // line.
    QVERIFY(!lines.join('\n').contains("Запущен HTTP сервер"));
}

// One row has card payments turned off; the other has them on with an acquiring name that matches
// no driver.
void TestPaycardE2e::stubWhenDisabledOrUnknown_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("acquiring");
    QTest::newRow("disabled") << false << "PayMe";
    QTest::newRow("unknown type") << true << "Visa Direct";
}

// Both cases get the stub handler. The unknown-type warning is logged once only when payments are
// enabled. The information reply holds just enabled false, error 0 and is_offline, and a payment
// answers 500 with error 100.
void TestPaycardE2e::stubWhenDisabledOrUnknown()
{
    QFETCH(bool, enabled);
    QFETCH(QString, acquiring);
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    bind(desk, port, acquiring);
    // This overrides the true that bind set.
    desk.setSetting("paycard/paycard_enabled", enabled);
    QVERIFY(desk.start());
    QVERIFY(desk.waitForListening(port, StartTimeoutMs));
    QVERIFY(desk.waitForLogLine("Создан обработчик-заглушка для платежных карт"));
    QCOMPARE(desk.logLines().filter("Выбран неизвестный тип эквайринга!").size(), enabled ? 1 : 0);
    const auto information = FiscalTest::exchange(port, "GET", "/api/paycard", {}, ReplyTimeoutMs);
    QJsonObject body = information->json();
    // Online or not depends on when the backend check ended.
    QVERIFY(body.take("is_offline").isBool());
    QCOMPARE(body, (QJsonObject{{"enabled", false}, {"error", 0}}));
    const auto payment = FiscalTest::exchange(port, "POST", "/api/paycard/pay", R"({"amount": 1})", ReplyTimeoutMs);
    QCOMPARE(payment->status(), 500);
    QCOMPARE(payment->json().value("error").toInt(), 100);
    QCOMPARE(desk.stop(), 0);
}

TALLYRA_TEST_MAIN(TestPaycardE2e)
#include "tst_paycard_e2e.moc"
