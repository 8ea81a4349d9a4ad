/*
 * Unit-tests the Shtrih-M classic driver ShtrihmCRMClassic against ClassicFrSimulator, whose
 * journal records each library call with its arguments and whose state holds the register's data.
 * openShtrihm clears that journal, optionally seeds state, builds a driver over the simulator and
 * runs its init. Tests then call driver methods and inspect the simulator through
 * SimulatorJournal: calls since a point, last arguments and state, plus planFault to make a named
 * call fail. The init slot resets settings and clears the simulator before every test, so no
 * journal entry or planned fault carries from one test to the next. ReceiptProcessor over a
 * TestStore is used where a failure must also be checked in the sale database.
 */
#include "ClassicFrSimulator.h"
#include "FiscalTestSupport.h"
#include "LogCapture.h"
#include "PlatformSettings.h"
#include "ReceiptProcessor.h"
#include "Settings.h"
#include "ShtrihmCRMClassic.h"
#include "SimulatorJournal.h"
#include "TestEnvironment.h"

#include <QJsonArray>

#include <memory>

namespace {

// Built on use: the key is a static of another file.
SimulatorJournal simulator()
{
    // Each call builds a new SimulatorJournal on the same key, so every helper reads and changes
    // the same journal and state.
    return SimulatorJournal(PlatformSettings::ClassicFrDrv);
}

// A register in the given state (over the defaults), opened through the driver.
std::unique_ptr<ShtrihmCRMClassic> openShtrihm(const QJsonObject& state = {}, int codeCard = 2, bool* opened = nullptr)
{
    // Clearing first means callsSince(0) sees only this driver's calls, from its init onwards.
    simulator().clear();
    if (!state.isEmpty())
        simulator().setState(state);
    auto crm = std::make_unique<ShtrihmCRMClassic>(
        std::make_unique<ClassicFrSimulator>(SimulatorFiles(PlatformSettings::ClassicFrDrv)));
    // 2 is the default card code here; paymentRegisters passes 1 to 5 to see which codes the
    // driver accepts.
    crm->setCodeCard(codeCard);
    // The result of init goes out through opened, but the driver is returned either way, so
    // connection can check a failed open.
    const bool ok = crm->init();
    if (opened)
        *opened = ok;
    return crm;
}

// Arguments of the most recent call with this name, read as an object.
QJsonObject last(const QString& call)
{
    return simulator().lastArguments(call).toObject();
}

} // namespace

// The Shtrih-M driver on its simulated library: commands and their properties,
// the receipt error table, the payment registers, the connection fallback, the
// cancelled open document, the bounded wait for the printer and a restart.
class TestShtrihmCrm final : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void taxNumbers_data();
    void taxNumbers();
    void connection_data();
    void connection();
    void passwordGoesWithEveryCommand();
    void faultTable_data();
    void faultTable();
    void reportAndCashFailures_data();
    void reportAndCashFailures();
    void paymentRegisters_data();
    void paymentRegisters();
    void openDocumentIsCancelledFirst();
    void printerWaitEnds();
    void correctionSums();
    void storageStateDecides54Fz();
    void stateSurvivesRestart();
    void paperSwitchIsSetBack_data();
    void paperSwitchIsSetBack();
    void emptyCashierIsNotWritten();
};

// Qt Test calls this before every test function and data row, so settings such as the password or
// the address do not leak between tests.
void TestShtrihmCrm::init()
{
    TestSupport::resetSettings();
    simulator().clear();
}

void TestShtrihmCrm::taxNumbers_data()
{
    QTest::addColumn<int>("vat");
    QTest::addColumn<int>("tax");
    // Each pair is the item's vat value and the Tax1 number the driver must send, e.g. 20 and 18
    // both give 1, 120 and 118 give 5, and -1 and the unlisted 33 give 0.
    const QList<QPair<int, int>> table = {{-1, 0}, {0, 3},   {5, 7},  {105, 9}, {7, 8},   {107, 10}, {10, 2}, {110, 6},
                                          {18, 1}, {118, 5}, {20, 1}, {120, 5}, {22, 11}, {122, 12}, {33, 0}};
    for (const auto& row : table)
        QTest::newRow(qPrintable(QString::number(row.first))) << row.first << row.second;
}

void TestShtrihmCrm::taxNumbers()
{
    QFETCH(int, vat);
    QFETCH(int, tax);
    auto crm = openShtrihm();
    ReceiptDocument document = FiscalTest::milkSale();
    // Only the first item's vat changes; the check reads the latest FNOperation, the call that
    // adds an item.
    document.items.first().vat = vat;
    QCOMPARE(crm->sale(document).error, 0);
    QCOMPARE(last("FNOperation").value("Tax1").toInt(), tax);
}

void TestShtrihmCrm::connection_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QStringList>("calls");
    // With an address set, the first Connect goes to that address and fails, FindDevice searches
    // and a second Connect follows. With on_network false even that fails and init returns false.
    QTest::newRow("at the fixed address") << QString() << true << true << QStringList{"Connect"};
    QTest::newRow("found in the local network")
        << "tcp://10.0.0.9:7778?timeout=3000" << true << true << QStringList{"Connect", "FindDevice", "Connect"};
    QTest::newRow("nowhere") << "tcp://10.0.0.9:7778?timeout=3000" << false << false
                             << QStringList{"Connect", "FindDevice", "Connect"};
}

void TestShtrihmCrm::connection()
{
    QFETCH(QString, address);
    QFETCH(bool, reachable);
    QFETCH(bool, opens);
    QFETCH(QStringList, calls);
    if (!address.isEmpty())
        Settings::instance().crm()->setShtrihmAddress(address);
    LogCapture log;
    bool opened = false;
    // on_network false makes the simulator unreachable for the search.
    openShtrihm(reachable ? QJsonObject() : QJsonObject{{"on_network", false}}, 2, &opened);
    QCOMPARE(opened, opens);
    QStringList connecting = simulator().callsSince(0);
    // Only the connection calls are kept, in order, to compare with the row.
    connecting.erase(std::remove_if(connecting.begin(), connecting.end(),
                                    [](const QString& call) { return call != "Connect" && call != "FindDevice"; }),
                     connecting.end());
    QCOMPARE(connecting, calls);
    // The first Connect uses connection type 6 and the configured address, or the simulator's
    // default when none is set.
    const QJsonObject first = simulator().allArguments("Connect").first().toObject();
    QCOMPARE(first.value("ConnectionType").toInt(), 6);
    QCOMPARE(first.value("ConnectionURI").toString(), address.isEmpty() ? ClassicFrSimulator::DefaultAddress : address);
    // The RNDIS failure is logged just when a search followed, and the network-search failure just
    // when opening failed.
    QCOMPARE(log.contains(QStringLiteral("Не удалось подключиться к Штрих-М с использованием RNDIS")),
             calls.size() > 1);
    QCOMPARE(log.contains(QStringLiteral("Не удалось подключиться к Штрих-М с поиском в локальной сети")), !opens);
    // On success the logged address is the simulator's default, even when the search started from
    // another address.
    if (opens)
        QVERIFY(log.contains(QStringLiteral("Printer connected:") + ClassicFrSimulator::DefaultAddress));
}

void TestShtrihmCrm::passwordGoesWithEveryCommand()
{
    // Password 17 from the settings must appear in the arguments of every journal entry. More than
    // 10 entries shows that a whole sale was covered, not just init.
    Settings::instance().crm()->setShtrihmPassword(17);
    LogCapture log;
    auto crm = openShtrihm();
    QCOMPARE(crm->sale(FiscalTest::milkSale()).error, 0);
    const QList<QJsonObject> journal = SimulatorFiles(PlatformSettings::ClassicFrDrv).readJournal();
    QVERIFY(journal.size() > 10);
    for (const QJsonObject& line : journal)
        QCOMPARE(line.value("arguments").toObject().value("Password").toInt(), 17);
    // The password is never written whole to the log.
    const QStringList lines = log.lines();
    const auto passwordLine = std::find_if(lines.begin(), lines.end(),
                                           [](const QString& line) { return line.contains("Printer password:"); });
    QVERIFY(passwordLine != lines.end());
    // Only the first line with the password label is checked, and it must not contain 17 anywhere.
    QVERIFY2(!passwordLine->contains("17"), qPrintable(*passwordLine));
}

void TestShtrihmCrm::faultTable_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("description");
    // Each row fails one step of a sale with library code 77. The driver returns its own error
    // number for that step (1221, 1226, 1208 or 1231), and the description is a step message
    // followed by 77 and the library's text.
    QTest::newRow("format field") << "ReadTable" << 1221 << "Ошибка чтения таблицы Штрих-М 77: Нет бумаги";
    QTest::newRow("an item") << "FNOperation" << 1226 << "Ошибка добавления позиции 77: Нет бумаги";
    QTest::newRow("a message line") << "PrintString" << 1208 << "Ошибка печати доп. строки (1) 77: Нет бумаги";
    QTest::newRow("closing") << "FNCloseCheckEx" << 1231 << "Ошибка закрытия чека 77: Нет бумаги";
}

void TestShtrihmCrm::faultTable()
{
    QFETCH(QString, call);
    QFETCH(int, error);
    QFETCH(QString, description);
    // TestStore gives ReceiptProcessor its databases, so the test can see whether a sale was
    // stored.
    FiscalTest::TestStore store;
    QVERIFY(store.isOpen());
    auto crm = openShtrihm();
    QCOMPARE(crm->openShift(QString()), 0);
    // The state before the fault, to check that the register's document number did not move.
    const QJsonObject before = simulator().state();
    simulator().planFault(call, 77, QStringLiteral("Нет бумаги"));
    const QJsonObject request = FiscalTest::saleRequest();
    const int from = simulator().size();
    const CrmResult result = ReceiptProcessor(crm.get(), store.databases(), {}).sale(FiscalTest::toBody(request));
    QCOMPARE(result.error, error);
    QCOMPARE(result.description, description);
    const QStringList calls = simulator().callsSince(from);
    // The last occurrence is taken, since the call may appear more than once after from.
    const int failed = calls.lastIndexOf(call);
    QVERIFY2(failed >= 0, qPrintable(calls.join(", ")));
    // Cancelled right after the failing step; nothing was sold.
    QCOMPARE(calls.mid(failed + 1, 2), (QStringList{"CancelCheck", "FNCancelDocument"}));
    // FNCloseCheckEx may appear only when it is itself the failing call.
    QVERIFY(!calls.contains("FNCloseCheckEx") || call == "FNCloseCheckEx");
    // No open document is left in the register and its document number is unchanged.
    QVERIFY(!simulator().state().value("document").isObject());
    QCOMPARE(simulator().state().value("document_number"), before.value("document_number"));
    QCOMPARE(store.saleId(), 0);
    simulator().clearFaults();
    // With faults cleared, the same request succeeds as document 1 and saleId becomes 1, so the
    // failed attempt used neither number.
    const CrmResult next = ReceiptProcessor(crm.get(), store.databases(), {}).sale(FiscalTest::toBody(request));
    QCOMPARE(next.error, 0);
    QCOMPARE(next.docNum, QStringLiteral("1"));
    QCOMPARE(store.saleId(), 1);
}

void TestShtrihmCrm::reportAndCashFailures_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("message");
    // Each row fails a report or the cash-in with 107. message names the operation, and the
    // description carries the code and the library's text.
    QTest::newRow("Z report") << "PrintReportWithCleaning"
                              << "Печать Z-отчета";
    QTest::newRow("X report") << "PrintReportWithoutCleaning"
                              << "Печать X-отчета";
    QTest::newRow("cash in") << "CashIncome"
                             << "Печать чека внесения";
}

void TestShtrihmCrm::reportAndCashFailures()
{
    QFETCH(QString, call);
    QFETCH(QString, message);
    auto crm = openShtrihm();
    QCOMPARE(crm->openShift(QString()), 0);
    simulator().planFault(call, 107, QStringLiteral("Нет бумаги"));
    CrmResult result;
    // zReport serves PrintReportWithCleaning and xReport any other report call.
    if (call == "CashIncome")
        result = crm->cashIn(5000, QString());
    else
        result = call == "PrintReportWithCleaning" ? crm->zReport(QString()) : crm->xReport(QString());
    QCOMPARE(result.error, 107);
    QCOMPARE(result.message, message);
    QCOMPARE(result.description, QStringLiteral("Ошибка 107: Нет бумаги"));
    // After the failure the shift is still open and the drawer still reads 0.
    QVERIFY(crm->isDayOpened());
    QCOMPARE(simulator().state().value("cash").toDouble(), 0.0);
}

void TestShtrihmCrm::paymentRegisters_data()
{
    QTest::addColumn<int>("codeCard");
    QTest::addColumn<bool>("refund");
    QTest::addColumn<int>("type");
    QTest::addColumn<QJsonArray>("payments");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("summ");
    const QJsonArray none;
    // summ is the index of the one SummN field of FNCloseCheckEx, from 1 to 16, that must carry
    // the total 17980. For example, cash goes to Summ1, card code 3 to Summ3, a listed type 3 on a
    // refund to Summ14 and a listed type 4 to Summ15.
    QTest::newRow("cash") << 2 << false << 1 << none << 0 << QString() << 1;
    QTest::newRow("card, code 3") << 3 << false << 2 << none << 0 << QString() << 3;
    QTest::newRow("card, code 4") << 4 << false << 2 << none << 0 << QString() << 4;
    QTest::newRow("refund of a prepayment")
        << 2 << true << 0 << QJsonArray{QJsonObject{{"type", 3}, {"summ", 17980}}} << 0 << QString() << 14;
    QTest::newRow("postpayment") << 2 << false << 0 << QJsonArray{QJsonObject{{"type", 4}, {"summ", 17980}}} << 0
                                 << QString() << 15;
    // Card codes outside 2..4 fail: code 5 with a single card type gives 1209, and code 1 with a
    // card in the list gives 1222. Unknown types give 1210 when single and 1220 when listed.
    QTest::newRow("card, code 5") << 5 << false << 2 << none << 1209 << "Неизвестный способ оплаты (5) 0: " << 0;
    QTest::newRow("unknown single type") << 2 << false << 9 << none << 1210 << "Неизвестный способ оплаты (9) 0: " << 0;
    QTest::newRow("card in the list, code 1")
        << 1 << false << 0 << QJsonArray{QJsonObject{{"type", 2}, {"summ", 17980}}} << 1222
        << "Некорректно задан код оплаты безналичными (1 из 2..4)" << 0;
    QTest::newRow("unknown type in the list")
        << 2 << false << 0 << QJsonArray{QJsonObject{{"type", 7}, {"summ", 17980}}} << 1220
        << "Неизвестный тип оплаты (7) 0: " << 0;
}

void TestShtrihmCrm::paymentRegisters()
{
    QFETCH(int, codeCard);
    QFETCH(bool, refund);
    QFETCH(int, type);
    QFETCH(QJsonArray, payments);
    QFETCH(int, error);
    QFETCH(QString, description);
    QFETCH(int, summ);
    auto crm = openShtrihm({}, codeCard);
    ReceiptDocument document = FiscalTest::milkSale(type);
    // Each listed payment is appended to the document built with the row's type.
    for (const QJsonValue& payment : payments)
        document.payments << ReceiptPayment{payment["type"].toInt(), payment["summ"].toInt()};
    const CrmResult result = refund ? crm->refund(document) : crm->sale(document);
    QCOMPARE(result.error, error);
    // On an error the receipt is never closed and no open document is left behind.
    if (error != 0) {
        QCOMPARE(result.description, description);
        QVERIFY(!simulator().callsSince(0).contains("FNCloseCheckEx"));
        QVERIFY(!simulator().state().value("document").isObject());
        return;
    }
    const QJsonObject closing = last("FNCloseCheckEx");
    // All 16 sums are checked, so a total landing in the wrong register also fails.
    for (int i = 1; i <= 16; ++i)
        QCOMPARE(closing.value(QStringLiteral("Summ%1").arg(i)).toInt(), i == summ ? 17980 : 0);
    // CheckType is 2 for a refund and 1 for a sale.
    QCOMPARE(last("FNOperation").value("CheckType").toInt(), refund ? 2 : 1);
}

void TestShtrihmCrm::openDocumentIsCancelledFirst()
{
    // The register starts with an open shift and an unfinished document. Before the cash-in, the
    // driver reads the status, cancels the document with both cancel calls and waits for the
    // printer.
    auto crm = openShtrihm(
        QJsonObject{{"shift_open", true}, {"document", QJsonObject{{"type", 1}, {"total", 500}, {"items", 1}}}});
    LogCapture log;
    const int from = simulator().size();
    QCOMPARE(crm->cashIn(5000, QString()).error, 0);
    QCOMPARE(simulator().callsSince(from),
             (QStringList{"GetECRStatus", "CancelCheck", "FNCancelDocument", "WaitForPrinting", "CashIncome"}));
    QVERIFY(log.contains(QtWarningMsg, "Открытый документ. Отменяем."));
    // The cash-in sum reaches Summ1 unchanged.
    QCOMPARE(last("CashIncome").value("Summ1").toInt(), 5000);
    // A closed shift is opened before the document instead.
    simulator().setState(QJsonObject{{"shift_open", false}});
    auto reopened = openShtrihm(QJsonObject{{"shift_open", false}});
    const int again = simulator().size();
    QCOMPARE(reopened->xReport(QString()).error, 0);
    // The shift is opened with both FNOpenSession and OpenSession, and the printer is waited for
    // before and after the X report.
    QCOMPARE(simulator().callsSince(again),
             (QStringList{"GetECRStatus", "FNOpenSession", "OpenSession", "WaitForPrinting",
                          "PrintReportWithoutCleaning", "WaitForPrinting"}));
}

void TestShtrihmCrm::printerWaitEnds()
{
    // Busy for three status requests: the one before the receipt, then two after it is closed.
    auto crm = openShtrihm();
    QCOMPARE(crm->openShift(QString()), 0);
    // The state after opening a shift, with printing set to 3, seeds a second driver, so its shift
    // is already open.
    QJsonObject state = simulator().state();
    state.insert("printing", 3);
    auto busy = openShtrihm(state);
    const int from = simulator().size();
    QCOMPARE(busy->sale(FiscalTest::milkSale()).error, 0);
    const QStringList calls = simulator().callsSince(from);
    const int closed = calls.indexOf("FNCloseCheckEx");
    // After closing, the journal must end with three status reads and then one WaitForPrinting,
    // with nothing after it.
    QCOMPARE(calls.mid(closed + 1), (QStringList{"GetECRStatus", "GetECRStatus", "GetECRStatus", "WaitForPrinting"}));
}

void TestShtrihmCrm::correctionSums()
{
    auto crm = openShtrihm();
    CorrectionData data;
    data.type = CorrectionData::Expense;
    data.initiatedBy = 1;
    data.sumCash = 1000;
    data.sumCashless = 2000;
    // The six tax sums 1..6 must arrive in this order as TaxValue1..TaxValue6.
    data.sumTax18 = 1;
    data.sumTax10 = 2;
    data.sumTax118 = 3;
    data.sumTax110 = 4;
    data.sumTax0 = 5;
    data.sumTaxNone = 6;
    data.operatorPassword = QStringLiteral("29");
    QCOMPARE(crm->correction(data).error, 0);
    const QJsonObject sent = last("FNBuildCorrectionReceipt2");
    // An Expense correction with initiatedBy 1 is sent as CheckType 3 and CorrectionType 1.
    QCOMPARE(sent.value("CheckType").toInt(), 3);
    QCOMPARE(sent.value("CorrectionType").toInt(), 1);
    // Summ1 is the total of cash and cashless, 1000 + 2000 = 3000; cash goes in Summ2 and cashless
    // in Summ3.
    QCOMPARE(sent.value("Summ1").toInt(), 3000);
    QCOMPARE(sent.value("Summ2").toInt(), 1000);
    QCOMPARE(sent.value("Summ3").toInt(), 2000);
    for (int i = 1; i <= 6; ++i)
        QCOMPARE(sent.value(QStringLiteral("TaxValue%1").arg(i)).toInt(), i);
    // The operator's password instead of the register's.
    QCOMPARE(sent.value("Password").toString(), QStringLiteral("29"));

    // A fault while building the receipt returns 51 with the step message, and the last two calls
    // are the two cancels.
    simulator().planFault("FNBuildCorrectionReceipt2", 51, QStringLiteral("Некорректный параметр"));
    const CrmResult failed = crm->correction(data);
    QCOMPARE(failed.error, 51);
    QCOMPARE(failed.description, QStringLiteral("Ошибка формирования чека 51: Некорректный параметр"));
    QCOMPARE(simulator().callsSince(simulator().size() - 2), (QStringList{"CancelCheck", "FNCancelDocument"}));
}

void TestShtrihmCrm::storageStateDecides54Fz()
{
    // fn_life_state 3 counts as 54-FZ and 1 does not. A failed FNGetStatus gives false together
    // with a warning.
    QVERIFY(openShtrihm(QJsonObject{{"fn_life_state", 3}})->is54Fz());
    QVERIFY(!openShtrihm(QJsonObject{{"fn_life_state", 1}})->is54Fz());
    auto crm = openShtrihm();
    simulator().planFault("FNGetStatus", -1, QStringLiteral("Нет связи"));
    LogCapture log;
    QVERIFY(!crm->is54Fz());
    QVERIFY(log.contains(QtWarningMsg, "Ошибка получения статуса ККМ Штрих-М"));
}

void TestShtrihmCrm::stateSurvivesRestart()
{
    {
        auto crm = openShtrihm();
        QCOMPARE(crm->openShift(QString()), 0);
        QCOMPARE(crm->cashIn(50000, QString()).error, 0);
        QCOMPARE(crm->sale(FiscalTest::milkSale()).error, 0);
        // The first driver is closed inside the block. The second one is built over the same
        // simulator files without clearing them, unlike openShtrihm.
        crm->close();
    }
    auto crm = std::make_unique<ShtrihmCRMClassic>(
        std::make_unique<ClassicFrSimulator>(SimulatorFiles(PlatformSettings::ClassicFrDrv)));
    QVERIFY(crm->init());
    QVERIFY(crm->isDayOpened());
    const QJsonObject info = crm->ccmInfo();
    // The drawer holds the 50000 cash-in plus the 17980 sale, 67980 in all, while income counts
    // only the sale.
    QCOMPARE(info.value("cash_drawer_sum").toInt(), 50000 + 17980);
    QCOMPARE(info.value("cumulative_sum_info").toObject().value("income").toInt(), 17980);
    // The Z report closes the shift that the first driver opened.
    QCOMPARE(crm->zReport(QString()).error, 0);
    QVERIFY(!crm->isDayOpened());
}

void TestShtrihmCrm::paperSwitchIsSetBack_data()
{
    QTest::addColumn<QString>("failingCall");
    QTest::newRow("printed") << QString();
    QTest::newRow("closing failed") << "FNCloseCheckEx";
    QTest::newRow("message line failed") << "PrintString";
}

void TestShtrihmCrm::paperSwitchIsSetBack()
{
    QFETCH(QString, failingCall);
    auto crm = openShtrihm();
    ReceiptDocument electronic = FiscalTest::milkSale();
    // After an electronic receipt with a message line, table 17.1.7 must read 0, whether the sale
    // succeeded or closing or the message line failed.
    electronic.noPaper = true;
    electronic.messages = QStringList{QStringLiteral("Спасибо")};
    if (!failingCall.isEmpty())
        simulator().planFault(failingCall, 77, QStringLiteral("Нет бумаги"), 1);
    const CrmResult result = crm->sale(electronic);
    QCOMPARE(result.error == 0, failingCall.isEmpty());
    // Only a successful electronic receipt is checked for not reaching paper.
    if (failingCall.isEmpty())
        QCOMPARE(simulator().state().value("last_receipt_on_paper").toBool(), false);
    // The switch is back, and the next receipt reaches the paper again.
    QCOMPARE(simulator().state().value("tables").toObject().value("17.1.7").toInt(), 0);
    QCOMPARE(crm->sale(FiscalTest::milkSale()).error, 0);
    QCOMPARE(simulator().state().value("last_receipt_on_paper").toBool(), true);
}

void TestShtrihmCrm::emptyCashierIsNotWritten()
{
    LogCapture log;
    Settings::instance().crm()->setOperatorName(QString());
    // Both cashier cells start with a name, and with an empty operator name neither is
    // overwritten.
    auto crm = openShtrihm(QJsonObject{{"tables", QJsonObject{{"2.1.2", "Петрова"}, {"2.30.2", "Петрова"}}}});
    const QJsonObject tables = simulator().state().value("tables").toObject();
    QCOMPARE(tables.value("2.1.2").toString(), QStringLiteral("Петрова"));
    QCOMPARE(tables.value("2.30.2").toString(), QStringLiteral("Петрова"));
    // What is written is logged.
    QVERIFY(log.contains(QtInfoMsg, "Запись таблицы ККТ 1.1.2: "));
    // Nothing is logged for any table starting with 2., matching the unchanged cashier cells.
    QVERIFY(!log.contains(QtInfoMsg, "Запись таблицы ККТ 2."));
}

// Declared in this .cpp, so the moc output for its Q_OBJECT is included at the end.
TALLYRA_TEST_MAIN(TestShtrihmCrm)
#include "tst_shtrihmcrm.moc"
