/*
 * Qt Test cases for the TestCRM register emulator, covering its fixed answers, which operations
 * open the shift, the results and log lines for each receipt payment type, and how long it pauses.
 * document() builds a one-item receipt whose type is the only thing that varies. loopRanDuring()
 * tells whether a call paused inside the event loop. LogCapture records the messages each case
 * checks with contains().
 */
#include "LogCapture.h"
#include "ReceiptRequest.h"
#include "TestCRM.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

namespace {

// Amounts are in hundredths: payment 12345 is logged as "Итог: 123.45" and unitPrice 8990 as 89.9,
// while quantity 2000 is logged unchanged. Type 0 gives an unknown payment method, and type 2 logs
// as card.
ReceiptDocument document(int type)
{
    ReceiptDocument doc;
    doc.type = type;
    doc.payment = 12345;
    doc.messages = QStringList{QStringLiteral("Спасибо за покупку")};
    ReceiptItem item;
    item.description = QStringLiteral("Молоко");
    item.quantity = 2000;
    item.unitPrice = 8990;
    item.unitName = QStringLiteral("шт.");
    doc.items << item;
    return doc;
}

// Whether the event loop ran while `operation` did its work: a zero timer posted
// before it fires only inside a pause.
bool loopRanDuring(const std::function<void()>& operation)
{
    bool fired = false;
    // The zero timer is only queued, so it fires only if something processes events before
    // `operation` returns.
    QTimer::singleShot(0, [&fired] { fired = true; });
    operation();
    // The flag is read before processEvents(), which would fire the timer anyway and make every
    // result true.
    const bool result = fired;
    // Drains the queued lambda here, because it holds a reference to the local flag and must not
    // run after this function returns.
    QCoreApplication::processEvents();
    return result;
}

} // namespace

// The emulator: what it answers, what it logs and how it pauses.
class TestTestCRM final : public QObject
{
    Q_OBJECT

private slots:
    void fixedAnswers();
    void shiftOpensByOperation_data();
    void shiftOpensByOperation();
    void shiftStaysOpenAfterZReport();
    void saleWithoutKnownPaymentAnswersAtOnce();
    void saleLogsAndSucceeds();
    void refundWithUnknownPayment();
    void markedItemLine_data();
    void markedItemLine();
    void nonFiscalAnswers200();
    void paycardSlipLogsLines();
    void pausesKeepLoopRunning_data();
    void pausesKeepLoopRunning();
};

void TestTestCRM::fixedAnswers()
{
    TestCRM crm;
    QVERIFY(crm.init());
    QVERIFY(crm.isConnected());
    QCOMPARE(crm.driverName(), QStringLiteral("TestCRM"));
    QVERIFY(!crm.is54Fz());
    QCOMPARE(crm.unsentDocuments().count, 0);
    QVERIFY(crm.unsentDocuments().firstDocDate.isNull());
    QCOMPARE(crm.lineLength(), 32);
    QCOMPARE(crm.headerLineCount(), 3);
    QCOMPARE(crm.messageMaxLength(), 255);
    QVERIFY(crm.registeredTaxSystems().isEmpty());
    QCOMPARE(crm.fdfVersion(), QStringLiteral("1.05"));
    QCOMPARE(int(crm.validateMarkingCode(MarkingCodeRequest(), true, true)), 224);
    const CrmResult check = crm.checkMarkingCode(MarkingCodeRequest());
    QCOMPARE(check.error, 2000);
    QCOMPARE(check.message, QStringLiteral("Проверка КМ не поддерживается!"));
    QCOMPARE(check.description, QStringLiteral("Проверка КМ не возможна!"));
}

void TestTestCRM::shiftOpensByOperation_data()
{
    QTest::addColumn<QString>("operation");
    // One data row per operation, so each case starts from a fresh emulator.
    for (const char* name : {"cashIn", "cashOut", "openShift", "sale", "purchase", "refund", "correction"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestTestCRM::shiftOpensByOperation()
{
    QFETCH(QString, operation);
    TestCRM crm;
    // A new emulator starts with the shift closed, so the check after the operation shows that
    // this one operation opened it.
    QVERIFY(!crm.isDayOpened());
    // A sale of an unknown payment method opens the shift just as well, without the pause.
    const ReceiptDocument doc = document(0);
    if (operation == "cashIn")
        crm.cashIn(100, QString());
    else if (operation == "cashOut")
        crm.cashOut(100, QString());
    else if (operation == "openShift")
        QCOMPARE(crm.openShift(QStringLiteral("Кассир")), 0);
    else if (operation == "sale")
        crm.sale(doc);
    else if (operation == "purchase")
        crm.purchase(doc);
    else if (operation == "refund")
        crm.refund(doc);
    else
        crm.correction(CorrectionData());
    QVERIFY(crm.isDayOpened());
}

void TestTestCRM::shiftStaysOpenAfterZReport()
{
    TestCRM crm;
    crm.correction(CorrectionData());
    // The Z report succeeds, but the emulator still reports the shift as open afterwards.
    QVERIFY(crm.zReport(QString()).error == 0);
    QVERIFY(crm.isDayOpened());
}

void TestTestCRM::saleWithoutKnownPaymentAnswersAtOnce()
{
    TestCRM crm;
    LogCapture log;
    CrmResult result;
    // Type 0 fails before any pause, so the event loop never runs and the error comes back at
    // once.
    QVERIFY(!loopRanDuring([&] { result = crm.sale(document(0)); }));
    QCOMPARE(result.error, 1301);
    QCOMPARE(result.message, QStringLiteral("Неизвестный способ оплаты (1301)"));
    QCOMPARE(result.description, QStringLiteral("Неизвестный способ оплаты 0"));
    QVERIFY(log.contains(QtWarningMsg, "Неизвестный способ оплаты 0"));
}

void TestTestCRM::saleLogsAndSucceeds()
{
    TestCRM crm;
    LogCapture log;
    const CrmResult result = crm.sale(document(2));
    QCOMPARE(result.error, 0);
    QCOMPARE(result.message, QStringLiteral("Продажа проведена успешно"));
    QCOMPARE(result.description, QString());
    QVERIFY(log.contains(QtDebugMsg, "TestCRM: sale()"));
    QVERIFY(log.contains(QtDebugMsg, "Печать торговой позиции 0"));
    // The description, quantity, price and unit of the item from document() all appear on this one
    // log line.
    QVERIFY(log.contains(QtDebugMsg, "Молоко 2000 0 89.9 шт."));
    QVERIFY(log.contains(QtDebugMsg, "Способ оплаты: карта."));
    QVERIFY(log.contains(QtDebugMsg, "Итог: 123.45"));
    QVERIFY(log.contains(QtDebugMsg, "Спасибо за покупку"));
}

void TestTestCRM::refundWithUnknownPayment()
{
    TestCRM crm;
    CrmResult result;
    // On a refund, type 3 gives error 400 with the type named in the description, again without a
    // pause.
    QVERIFY(!loopRanDuring([&] { result = crm.refund(document(3)); }));
    QCOMPARE(result.error, 400);
    QCOMPARE(result.message, QStringLiteral("Ошибка печати возврата"));
    QCOMPARE(result.description, QStringLiteral("Неизвестный способ оплаты: 3"));
}

void TestTestCRM::markedItemLine_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("logged");
    // Only the row with a serial expects the marked-item log line.
    QTest::newRow("group, GTIN and serial: tag 1162 built") << "ABC" << true;
    QTest::newRow("group without serial: no tag 1162") << "" << false;
}

void TestTestCRM::markedItemLine()
{
    QFETCH(QString, serial);
    QFETCH(bool, logged);
    // The items are logged before the payment method is looked at: an unknown one spares the pause.
    ReceiptDocument doc = document(0);
    ReceiptItem& item = doc.items.first();
    item.markGroup = QStringLiteral("shoes");
    item.markGtin = QStringLiteral("4600000000001");
    item.markSerial = serial;
    // The tag is built the same way the request reader builds it, so the emulator sees a realistic
    // item.
    item.tag1162 = ReceiptRequest::buildTag1162(item);
    TestCRM crm;
    LogCapture log;
    crm.sale(doc);
    QCOMPARE(log.contains(QtDebugMsg, "Маркированный товар: Молоко; QRCode: ; Mark type: gs1; Group: shoes"), logged);
}

void TestTestCRM::nonFiscalAnswers200()
{
    TestCRM crm;
    // A non-fiscal print succeeds with code 200, not 0.
    const CrmResult result = crm.nonFiscal({QSharedPointer<AbstractCRM::Text>::create(QStringList{"x"})});
    QCOMPARE(result.error, 200);
    QCOMPARE(result.message, QStringLiteral("Печать нефискального документа."));
}

void TestTestCRM::paycardSlipLogsLines()
{
    TestCRM crm;
    LogCapture log;
    PaycardSlip slip;
    // A slip with no lines only logs a notice. Once lines are set, it logs a header and then each
    // line.
    QCOMPARE(crm.paycardSlip(slip).message, QStringLiteral("Печать слип-чека эквайринга"));
    QVERIFY(log.contains(QtInfoMsg, "Тут должна быть печать чека, который передан не как набор строк."));
    slip.lines = QStringList{QStringLiteral("ОДОБРЕНО")};
    QCOMPARE(crm.paycardSlip(slip).error, 0);
    QVERIFY(log.contains(QtInfoMsg, "СЛИП-ЧЕК:"));
    QVERIFY(log.contains(QtInfoMsg, "ОДОБРЕНО"));
}

void TestTestCRM::pausesKeepLoopRunning_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("pauseMs");
    QTest::newRow("sale") << "sale" << TestCRM::ReceiptPauseMs;
    QTest::newRow("z report") << "zReport" << TestCRM::ReportPauseMs;
    QTest::newRow("cash out") << "cashOut" << TestCRM::CashPauseMs;
    QTest::newRow("additional info") << "additionalInfo" << TestCRM::AdditionalInfoPauseMs;
}

// A register that takes seconds must not stop the thread: timers keep firing meanwhile.
void TestTestCRM::pausesKeepLoopRunning()
{
    QFETCH(QString, operation);
    QFETCH(int, pauseMs);
    TestCRM crm;
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    // Ticks every 50 ms. A nonzero count afterwards proves that the timer kept firing during the
    // pause.
    ticker.start(50);
    QElapsedTimer elapsed;
    elapsed.start();
    if (operation == "sale")
        crm.sale(document(1));
    else if (operation == "zReport")
        crm.zReport(QString());
    else if (operation == "cashOut")
        crm.cashOut(1, QString());
    else
        crm.additionalInfo();
    // Allows 50 ms below the nominal pause for timer granularity, so a 1000 ms pause passes at 950
    // ms. The failure message shows the measured time.
    QVERIFY2(elapsed.elapsed() >= pauseMs - 50, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY(ticks > 0);
}

// The moc include is needed because this .cpp file declares the Q_OBJECT class itself.
TALLYRA_TEST_MAIN(TestTestCRM)
#include "tst_testcrm.moc"
