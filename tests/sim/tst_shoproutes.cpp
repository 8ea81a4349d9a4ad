/*
 * Tests ShopRoutes two ways: its static tape and lastSlip functions are fed journal lines built
 * here, and its HTTP routes are called on a BackendSimulator that listens locally and reads and
 * writes its files in a temporary folder. Each test function gets a fresh folder and backend from
 * init, which installs the routes on that folder's path before listening, and cleanup destroys
 * them. The switch, state, tape, slip, weight and till page tests reach the routes through
 * SimControl's JSON helpers or through get, which blocks on each reply. They then check the
 * answers and the files left in the folder.
 */
#include "BackendSimulator.h"
#include "ShopRoutes.h"
#include "SimControl.h"
#include "SimulatorFiles.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Every journal line here carries the same four keys, and the time is a fixed constant so that
// built lines compare equal and nothing depends on the clock.
QJsonObject journalLine(const QString& call, const QJsonValue& arguments, const QJsonValue& result)
{
    return {{"time", "2026-12-01T10:00:00.000"}, {"call", call}, {"arguments", arguments}, {"result", result}};
}

// The result defaults to 0, which the tape rows treat as a call that went through; a nonzero
// number such as 44 makes the tape print a refusal instead.
QJsonObject line(const QString& call, const QJsonObject& arguments, const QJsonValue& result = 0)
{
    return journalLine(call, arguments, result);
}

// A journal line of a library whose calls take their arguments by position.
QJsonObject positional(const QString& call, const QJsonArray& arguments, const QJsonValue& result = 0)
{
    return journalLine(call, arguments, result);
}

// A missing or unreadable file, or content that is not a JSON object, gives an empty object, so
// value() then returns undefined; the switch rows rely on this for keys that a switch removes.
QJsonObject readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

} // namespace

// The simulated shop's side of the backend simulator: the paper tape and the
// slip read back from the device simulators' journals, the fault switches
// written where the simulators read them, the backend switched off while its
// control paths keep answering, and the till page's files.
class TestShopRoutes final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void tape_data();
    void tape();
    void lastSlip_data();
    void lastSlip();
    void switchesWriteTheSimulatorsFiles_data();
    void switchesWriteTheSimulatorsFiles();
    void badSwitchRequestsChangeNothing_data();
    void badSwitchRequestsChangeNothing();
    void backendDownKeepsTheControlPaths();
    void tapeAndSlipComeFromTheFilesOnly();
    void tillPageAndItsFiles();

private:
    // The listening backend's root URL, the prefix of every route the tests call.
    QString base() const { return m_backend->baseUrl().toString(); }
    QString path(const QString& name) const { return m_folder->path() + QLatin1Char('/') + name; }
    std::unique_ptr<QNetworkReply> get(const QString& url);

    // Both are rebuilt by init for every test function, so no file or switch state carries over
    // from one test to the next.
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<BackendSimulator> m_backend;
    // One manager serves every request of the whole test object; replies it hands out are owned by
    // the callers of get.
    QNetworkAccessManager m_network;
};

// QtTest runs this before each test function; if listen fails, QVERIFY fails that test at once.
void TestShopRoutes::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    m_backend = std::make_unique<BackendSimulator>();
    ShopRoutes::install(m_backend.get(), m_folder->path());
    QVERIFY(m_backend->listen());
}

void TestShopRoutes::cleanup()
{
    // The backend, which was given the folder's path, goes first so that it is gone before the
    // folder and its files are deleted.
    m_backend.reset();
    m_folder.reset();
}

std::unique_ptr<QNetworkReply> TestShopRoutes::get(const QString& url)
{
    // Qt network replies signal completion from the event loop, so the spy attached right after
    // get cannot miss finished; the unique_ptr deletes the reply when the caller drops it.
    std::unique_ptr<QNetworkReply> reply(m_network.get(QNetworkRequest(QUrl(url))));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // After ten seconds the reply is returned even if unfinished, so callers judge it by its error
    // and status attribute.
    finished.wait(10000);
    return reply;
}

void TestShopRoutes::tape_data()
{
    QTest::addColumn<QString>("component");
    QTest::addColumn<QList<QJsonObject>>("journal");
    QTest::addColumn<QStringList>("expected");
    // Each printed receipt and each report begins with this line, and a report also ends with it.
    const QString separator = QStringLiteral("-------------------------------");
    // The open line prints nothing, the item line shows quantity times price as 2 x 45.50 = 91.00,
    // and the payment line prints as the cashless total.
    QTest::newRow("card receipt") << "fptr10"
                                  << QList<QJsonObject>{line("libfptr_open", {}),
                                                        line("libfptr_open_receipt", {{"65545", 1}}),
                                                        line("libfptr_registration",
                                                             {{"65631", "Хлеб №1"}, {"65632", 45.5}, {"65633", 2}}),
                                                        line("libfptr_payment", {{"65564", 1}, {"65565", 91}}),
                                                        line("libfptr_print_text", {{"65536", "Спасибо!"}}),
                                                        line("libfptr_close_receipt", {})}
                                  << QStringList{separator,
                                                 "КАССОВЫЙ ЧЕК. ПРИХОД",
                                                 "Хлеб №1",
                                                 "  2 x 45.50 = 91.00",
                                                 "ИТОГ ОПЛАТЫ БЕЗНАЛИЧНЫМИ: 91.00",
                                                 "Спасибо!",
                                                 "ЧЕК ЗАКРЫТ"};
    // With no close line, the tape stops at the payment and prints no closing line; the quantity
    // keeps its decimals, so 0.25 x 800.00 = 200.00.
    QTest::newRow("weighed cash refund")
        << "fptr10"
        << QList<QJsonObject>{line("libfptr_open_receipt", {{"65545", 2}}),
                              line("libfptr_registration", {{"65631", "Сыр"}, {"65632", 800}, {"65633", 0.25}}),
                              line("libfptr_payment", {{"65564", 0}, {"65565", 200}})}
        << QStringList{separator, "КАССОВЫЙ ЧЕК. ВОЗВРАТ ПРИХОДА", "Сыр", "  0.25 x 800.00 = 200.00",
                       "ИТОГ ОПЛАТЫ НАЛИЧНЫМИ: 200.00"};
    // A nonzero result replaces the whole receipt with a single line that names the refused
    // document and its code, without a separator.
    QTest::newRow("refused receipt names what was refused")
        << "fptr10" << QList<QJsonObject>{line("libfptr_open_receipt", {{"65545", 1}}, 44)}
        << QStringList{"!! не напечатано: КАССОВЫЙ ЧЕК. ПРИХОД (ошибка 44)"};
    // A report prints the shift's totals: receipts by payment, cash in and out; a Z report starts them anew.
    const auto report = [&separator](const QString& title, int sales, const QString& salesCash,
                                     const QString& salesCashless, int refunds, const QString& refundsCash,
                                     const QString& cashIn, const QString& revenue, const QString& cash) {
        return QStringList{separator,
                           title,
                           QStringLiteral("ЧЕКОВ ПРИХОДА: %1").arg(sales),
                           "  НАЛИЧНЫМИ: " + salesCash,
                           "  БЕЗНАЛИЧНЫМИ: " + salesCashless,
                           QStringLiteral("ЧЕКОВ ВОЗВРАТА ПРИХОДА: %1").arg(refunds),
                           "  НАЛИЧНЫМИ: " + refundsCash,
                           "  БЕЗНАЛИЧНЫМИ: 0.00",
                           "ВНЕСЕНИЯ: " + cashIn,
                           "ИЗЪЯТИЯ: 0.00",
                           "ВЫРУЧКА: " + revenue,
                           "НАЛИЧНЫХ ЗА СМЕНУ: " + cash,
                           separator};
    };
    const QString x = QStringLiteral("X-ОТЧЁТ");
    const QString z = QStringLiteral("Z-ОТЧЁТ (ЗАКРЫТИЕ СМЕНЫ)");
    // Opening the shift prints only its title; with no receipts yet, both reports show zeros
    // everywhere.
    QTest::newRow("reports and shift") << "fptr10"
                                       << QList<QJsonObject>{line("libfptr_open_shift", {}),
                                                             line("libfptr_report", {{"65546", 1}}),
                                                             line("libfptr_report", {{"65546", 0}})}
                                       << QStringList{"ОТЧЁТ ОБ ОТКРЫТИИ СМЕНЫ"} +
                                              report(x, 0, "0.00", "0.00", 0, "0.00", "0.00", "0.00", "0.00") +
                                              report(z, 0, "0.00", "0.00", 0, "0.00", "0.00", "0.00", "0.00");
    // Traced: the closed sales are 91 cashless and 50 cash, so there are 2 sales; the 999 receipt
    // is cancelled, and the 20 refund is cash. Revenue is 91 + 50 - 20 = 121 and the shift's cash
    // is 50 - 20 + 100 = 130. The refused X report prints as an error line, and the X report after
    // the Z report shows zeros.
    const QList<QJsonObject> atolShift{
        line("libfptr_open_receipt", {{"65545", 1}}), line("libfptr_payment", {{"65564", 1}, {"65565", 91}}),
        line("libfptr_close_receipt", {}), line("libfptr_open_receipt", {{"65545", 1}}),
        line("libfptr_payment", {{"65564", 0}, {"65565", 50}}), line("libfptr_close_receipt", {}),
        // Cancelled and refused receipts count for nothing.
        line("libfptr_open_receipt", {{"65545", 1}}), line("libfptr_payment", {{"65564", 0}, {"65565", 999}}),
        line("libfptr_cancel_receipt", {}), line("libfptr_open_receipt", {{"65545", 2}}),
        line("libfptr_payment", {{"65564", 0}, {"65565", 20}}), line("libfptr_close_receipt", {}),
        line("libfptr_cash_income", {{"65613", 100}}), line("libfptr_report", {{"65546", 1}}, 44),
        line("libfptr_report", {{"65546", 0}}), line("libfptr_report", {{"65546", 1}})};
    // The expected lines up to the cash-in line come from the function under test, so this row
    // pins only the reports; other rows check the receipt lines. If that line were absent, indexOf
    // gives -1 and mid keeps nothing, so the row would still fail.
    QStringList atolTape = ShopRoutes::tape(QStringLiteral("fptr10"), atolShift);
    QTest::newRow("ATOL shift totals") << "fptr10" << atolShift
                                       << atolTape.mid(0, atolTape.indexOf("ВНЕСЕНИЕ 100.00") + 1) +
                                              QStringList{"!! не напечатано: X-ОТЧЁТ (ошибка 44)"} +
                                              report(z, 2, "50.00", "91.00", 1, "20.00", "100.00", "121.00", "130.00") +
                                              report(x, 0, "0.00", "0.00", 0, "0.00", "0.00", "0.00", "0.00");
    // A refused shift opening prints its error, yet the receipt after it still prints in full;
    // this component's amounts are whole hundredths, so 80000 prints as 800.00 and 20000 as
    // 200.00.
    QTest::newRow("Shtrih-M refused shift: nothing opened")
        << "classic_fr_drv"
        << QList<QJsonObject>{line("FNOpenSession", {}, 107),
                              line("FNOperation", {{"CheckType", 2},
                                                   {"StringForPrinting", "Сыр"},
                                                   {"Price", 80000},
                                                   {"Quantity", 0.25}}),
                              line("FNCloseCheckEx", {{"Summ1", 20000}})}
        << QStringList{"!! не напечатано: ОТЧЁТ ОБ ОТКРЫТИИ СМЕНЫ (ошибка 107)",
                       separator,
                       "КАССОВЫЙ ЧЕК. ВОЗВРАТ ПРИХОДА",
                       "Сыр",
                       "  0.25 x 800.00 = 200.00",
                       "ИТОГ ОПЛАТЫ НАЛИЧНЫМИ: 200.00",
                       "ЧЕК ЗАКРЫТ"};
    // Arguments come as an array here, and a text result such as "0a0b" counts as data rather than
    // as a refusal code, so the receipt prints normally.
    QTest::newRow("Pirit answers data as text: not an error")
        << "piritlib"
        << QList<QJsonObject>{positional("libOpenDocument", QJsonArray{2, 1, "Кассир", 0}),
                              positional("libPrintString", QJsonArray{"Спасибо!"}, "0a0b"),
                              positional("libCloseDocument", QJsonArray())}
        << QStringList{separator, "КАССОВЫЙ ЧЕК. ПРИХОД", "Спасибо!", "ЧЕК ЗАКРЫТ"};
    // With no paper model, each journal line prints as its call, its arguments as compact JSON, an
    // arrow, and its result wrapped in a one-element array.
    QTest::newRow("register without a paper model: its calls as they came")
        << "other_register" << QList<QJsonObject>{line("libOpenDocument", {{"type", 2}}, 0)}
        << QStringList{"libOpenDocument {\"type\":2} → [0]"};
}

void TestShopRoutes::tape()
{
    QFETCH(QString, component);
    QFETCH(QList<QJsonObject>, journal);
    QFETCH(QStringList, expected);
    // QCOMPARE on the lists, so the order and count of lines must match exactly, not just their
    // content.
    QCOMPARE(ShopRoutes::tape(component, journal), expected);
}

void TestShopRoutes::lastSlip_data()
{
    QTest::addColumn<QList<QJsonObject>>("journal");
    QTest::addColumn<QStringList>("expected");
    // The later of the two slips wins, and the GParam line after it, whose result is a number,
    // does not count as a slip; CRLF splits the slip into lines.
    QTest::newRow("the newest of two slips")
        << QList<QJsonObject>{line("GParamString", {}, "ОПЛАТА\r\nОДОБРЕНО"),
                              line("GParamString", {}, "ОПЛАТА\r\nОТКАЗАНО"), line("GParam", {}, 5)}
        << QStringList{"ОПЛАТА", "ОТКАЗАНО"};
    // A slip can also come as the "lines" array inside an object result, with each string split
    // again at its newlines.
    QTest::newRow("slip inside a result object")
        << QList<QJsonObject>{line("Purchase", {}, QJsonObject{{"code", 0}, {"lines", QJsonArray{"А\nБ"}}})}
        << QStringList{"А", "Б"};
    // Found by the fuzzer: a broken character once kept the whole slip on one line.
    const QString broken = QStringLiteral("ОПЛАТА ") + QChar(0xD800);
    // The lone surrogate stays in its line unchanged, and the trailing newline yields an empty
    // last element, so empty parts are kept.
    QTest::newRow("broken character") << QList<QJsonObject>{line("GParamString", {},
                                                                 broken + QStringLiteral("\r\nОДОБРЕНО\n"))}
                                      << QStringList{broken, "ОДОБРЕНО", ""};
    // A null result is no slip, so the answer is an empty list.
    QTest::newRow("no slip yet") << QList<QJsonObject>{line("Clear", {}, QJsonValue())} << QStringList{};
}

void TestShopRoutes::lastSlip()
{
    QFETCH(QList<QJsonObject>, journal);
    QFETCH(QStringList, expected);
    QCOMPARE(ShopRoutes::lastSlip(journal), expected);
}

// Each row names a switch, the file in the folder it writes, the key it sets there, and that key's
// value when on and when off; an undefined off value means the key is gone from the file.
void TestShopRoutes::switchesWriteTheSimulatorsFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("on");
    QTest::addColumn<QJsonValue>("off");
    const QJsonObject noPaper{{"code", 44}, {"description", "Нет бумаги"}};
    QTest::newRow("register out of paper")
        << "no_paper"
        << "fptr10.faults.json"
        << "libfptr_open_receipt" << QJsonValue(noPaper) << QJsonValue(QJsonValue::Undefined);
    // The late and decline switches share one key in the same file, and switching either off
    // writes "approve" back.
    QTest::newRow("terminal declines") << "terminal_declines"
                                       << "sbrf.json"
                                       << "answer" << QJsonValue("decline") << QJsonValue("approve");
    QTest::newRow("terminal approves late") << "terminal_late"
                                            << "sbrf.json"
                                            << "answer" << QJsonValue("late") << QJsonValue("approve");
    QTest::newRow("scale unstable") << "scale_unstable"
                                    << "scale45.json"
                                    << "non_stable" << QJsonValue(true) << QJsonValue(false);
}

void TestShopRoutes::switchesWriteTheSimulatorsFiles()
{
    QFETCH(QString, name);
    QFETCH(QString, file);
    QFETCH(QString, key);
    QFETCH(QJsonValue, on);
    QFETCH(QJsonValue, off);
    // A terminal that has run already: its own state stays as it was.
    QFile terminal(path("sbrf.json"));
    QVERIFY(terminal.open(QIODevice::WriteOnly));
    // Writing this file before any switch proves that switches merge their key into an existing
    // file rather than replacing it.
    terminal.write(R"({"transaction": 7})");
    terminal.close();

    // The answer is the whole switch state, keyed by switch name.
    QJsonObject state = SimControl::postJson(base() + "/sim/shop/switch", {{"name", name}, {"on", true}});
    QCOMPARE(state.value(name), QJsonValue(true));
    QCOMPARE(readFile(path(file)).value(key), on);
    // This holds for switches that write other files too, so the terminal's file is left as it
    // was.
    QCOMPARE(readFile(path("sbrf.json")).value("transaction").toInt(), 7);

    state = SimControl::postJson(base() + "/sim/shop/switch", {{"name", name}, {"on", false}});
    QCOMPARE(state.value(name), QJsonValue(false));
    QCOMPARE(readFile(path(file)).value(key), off);
}

void TestShopRoutes::badSwitchRequestsChangeNothing_data()
{
    QTest::addColumn<QJsonObject>("body");
    // The name is not among the known switches and contains path separators; the other two rows
    // use a known switch but give no boolean state.
    QTest::newRow("unknown switch") << QJsonObject{{"name", "../../etc/passwd"}, {"on", true}};
    QTest::newRow("no state") << QJsonObject{{"name", "no_paper"}};
    QTest::newRow("state as text") << QJsonObject{{"name", "no_paper"}, {"on", "true"}};
}

void TestShopRoutes::badSwitchRequestsChangeNothing()
{
    QFETCH(QJsonObject, body);
    const QJsonObject answer = SimControl::postJson(base() + "/sim/shop/switch", body);
    // postJson hands the HTTP status back in the body's "error" field.
    QCOMPARE(answer.value("error").toInt(), 400);
    // The folder has no files at all, so not even the known switch name got a file written.
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files), QStringList());
}

void TestShopRoutes::backendDownKeepsTheControlPaths()
{
    // Switching the backend off goes through the same switch route as the fault switches.
    SimControl::postJson(base() + "/sim/shop/switch", {{"name", "backend_down"}, {"on", true}});
    QVERIFY(m_backend->isDown());
    // The cash desk's paths get no answer at all, as from a backend that is gone.
    const auto config = get(base() + BackendSimulator::ConfigPath);
    QVERIFY(config->error() != QNetworkReply::NoError);
    // A status attribute that is not valid means no HTTP response arrived at all, which differs
    // from an error status.
    QVERIFY(!config->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
    // Whoever switched it off can read the state and switch it on again, from the till's origin.
    const auto state = get(base() + "/sim/shop/state");
    QCOMPARE(state->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(state->rawHeader("Access-Control-Allow-Origin"), QByteArray("*"));
    QCOMPARE(QJsonDocument::fromJson(state->readAll()).object().value("backend_down"), QJsonValue(true));
    SimControl::postJson(base() + "/sim/shop/switch", {{"name", "backend_down"}, {"on", false}});
    // Switching it back on restores the cash desk's config path with status 200.
    QCOMPARE(get(base() + BackendSimulator::ConfigPath)->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
             200);
}

void TestShopRoutes::tapeAndSlipComeFromTheFilesOnly()
{
    // With no journals in the folder, the tape names no component and has no lines, and the
    // display is null.
    QCOMPARE(SimControl::getJson(base() + "/sim/shop/tape"), (QJsonObject{{"component", ""}, {"lines", QJsonArray()}}));
    QCOMPARE(SimControl::getJson(base() + "/sim/shop/state").value("display"), QJsonValue(QJsonValue::Null));
    // The customer display's screen, as its simulator keeps it.
    SimulatorFiles(QStringLiteral("cd7x"), m_folder->path())
        .saveState({{"lines", QJsonArray{"Итого", "125.00 руб."}}, {"russian", true}});
    // Only the screen's lines reach the state; other keys the simulator keeps, such as "russian",
    // are dropped.
    QCOMPARE(SimControl::getJson(base() + "/sim/shop/state").value("display"),
             QJsonValue(QJsonObject{{"lines", QJsonArray{"Итого", "125.00 руб."}}}));
    const SimulatorFiles atol(QStringLiteral("fptr10"), m_folder->path());
    atol.journal("libfptr_open_shift", QJsonObject(), 0);
    const SimulatorFiles sbrf(QStringLiteral("sbrf"), m_folder->path());
    sbrf.journal("GParamString", "Cheque", "ОПЛАТА\r\nОДОБРЕНО");
    // The tape and the slip each come from their own simulator's journal and carry that
    // simulator's component name.
    QCOMPARE(SimControl::getJson(base() + "/sim/shop/tape"),
             (QJsonObject{{"component", "fptr10"}, {"lines", QJsonArray{"ОТЧЁТ ОБ ОТКРЫТИИ СМЕНЫ"}}}));
    QCOMPARE(SimControl::getJson(base() + "/sim/shop/slip"),
             (QJsonObject{{"component", "sbrf"}, {"lines", QJsonArray{"ОПЛАТА", "ОДОБРЕНО"}}}));
    // The shop changed its register: the one written last is the shop's now.
    QFile old(atol.journalPath());
    QVERIFY(old.open(QIODevice::ReadWrite));
    // Dating the old journal a minute back makes the register written next the newest one,
    // whatever the file system's time resolution.
    QVERIFY(old.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    old.close();
    SimulatorFiles(QStringLiteral("classic_fr_drv"), m_folder->path()).journal("PrintReportWithoutCleaning", {}, 0);
    QCOMPARE(SimControl::getJson(base() + "/sim/shop/tape").value("component").toString(),
             QStringLiteral("classic_fr_drv"));
    // Index 1 is the title, since index 0 is the separator that opens each report.
    QCOMPARE(SimControl::getJson(base() + "/sim/shop/tape").value("lines").toArray().at(1).toString(),
             QStringLiteral("X-ОТЧЁТ"));
    // A name in the request never picks a file.
    QCOMPARE(
        get(base() + "/sim/shop/tape/..%2F..%2Fsecret")->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
        404);

    // The weight route writes the value into the scale simulator's file and echoes it; a negative
    // weight is refused with 400.
    const QJsonObject weighed = SimControl::postJson(base() + "/sim/shop/weight", {{"weight", 1.25}});
    QCOMPARE(weighed.value("weight").toDouble(), 1.25);
    QCOMPARE(readFile(path("scale45.json")).value("weight").toDouble(), 1.25);
    QCOMPARE(SimControl::postJson(base() + "/sim/shop/weight", {{"weight", -1}}).value("error").toInt(), 400);
}

void TestShopRoutes::tillPageAndItsFiles()
{
    // The till page is served under an id and a number segment.
    const auto page = get(base() + "/id1/addons/retail_tablet/1/till.php");
    QCOMPARE(page->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    const QByteArray html = page->readAll();
    // The page carries the simulator's root URL in a data-sim attribute, loads its script by a
    // relative path, and links to no outside site.
    QVERIFY(html.contains("data-sim=\"" + base().toUtf8() + "\""));
    QVERIFY(html.contains("<script src=\"/addons/retail_tablet/shop/till.js\""));
    QVERIFY(!html.contains("http://www") && !html.contains("https://"));
    const auto script = get(base() + "/addons/retail_tablet/shop/till.js");
    // The script and style are served with their proper content types, and the script posts to the
    // printer's sale path.
    QVERIFY(script->header(QNetworkRequest::ContentTypeHeader).toString().startsWith("application/javascript"));
    QVERIFY(script->readAll().contains("/api/printer/sale"));
    const auto style = get(base() + "/addons/retail_tablet/shop/till.css");
    QVERIFY(style->header(QNetworkRequest::ContentTypeHeader).toString().startsWith("text/css"));
    // An encoded slash inside the number segment gets 404, so a path cannot be smuggled in through
    // that segment.
    QCOMPARE(get(base() + "/id1/addons/retail_tablet/a%2Fb/till.php")
                 ->attribute(QNetworkRequest::HttpStatusCodeAttribute)
                 .toInt(),
             404);
}

TALLYRA_TEST_MAIN(TestShopRoutes)

#include "tst_shoproutes.moc"
