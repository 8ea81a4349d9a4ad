/*
 * Exercises the Pirit fiscal-register driver (PiritCRM and its PiritPrinter) against a simulated
 * library. The simulator journal records every library call with its arguments and holds a JSON
 * state. Each test resets settings and clears the journal; openPirit then seeds the simulator's
 * state, builds a driver over it and initialises it. Faults are planned per library call, and hex
 * "answers" replace a call's raw reply. Assertions compare the driver's result with the journal:
 * which calls ran, in what order, with which arguments, and what state remains. Pure helpers
 * (answer parser, error and status texts, marking code transform, CP866, piece splitting) are
 * called directly.
 */
#include "FiscalTestSupport.h"
#include "LogCapture.h"
#include "PiritCRM.h"
#include "PiritMData.h"
#include "PiritPrinter.h"
#include "PiritSimulator.h"
#include "PlatformSettings.h"
#include "ReceiptProcessor.h"
#include "Settings.h"
#include "SimulatorJournal.h"
#include "TestEnvironment.h"

#include <QJsonArray>
#include <QTextCodec>

#include <memory>

namespace {

// Built on use: the key is a static of another file.
SimulatorJournal simulator()
{
    // A fresh journal object on each call; every call sees the same simulator data, so clear,
    // setState and planFault made through one instance are seen by the next.
    return SimulatorJournal(PlatformSettings::PiritLib);
}

// Returns the driver even when init fails, so a test can still inspect it; the optional out-flag
// reports whether init succeeded.
std::unique_ptr<PiritCRM> openPirit(const QJsonObject& state = {}, bool* opened = nullptr)
{
    // Clearing before seeding keeps one test's state, faults and calls from leaking into the next;
    // an empty state leaves the simulator's defaults.
    simulator().clear();
    if (!state.isEmpty())
        simulator().setState(state);
    auto crm = std::make_unique<PiritCRM>(std::make_unique<PiritSimulator>(SimulatorFiles(PlatformSettings::PiritLib)));
    // Set before init so the value is in place when the driver first talks to the library.
    crm->setCodeCard(3);
    const bool ok = crm->init();
    if (opened)
        *opened = ok;
    return crm;
}

// Arguments of the most recent call of that name as a JSON array; tests index into it by argument
// position.
QJsonArray last(const QString& call)
{
    return simulator().lastArguments(call).toArray();
}

// An answer as the library hands it over, hex-encoded for the simulator's "answers".
QString hexAnswer(const QByteArray& bytes)
{
    // The simulator takes raw replies as hex text, so any byte, including zero, STX, ETX or
    // invalid CP866, survives the JSON state.
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

// The Pirit driver: the MData parser, the error tables and the composition of
// error texts, CP866, the marking code transform, the receipt error table on the
// simulated library, long requisites in pieces, bad answers and a restart.
class TestPirit final : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void mdata_data();
    void mdata();
    void errorTexts_data();
    void errorTexts();
    void statusWordTexts_data();
    void statusWordTexts();
    void markingCodeTransform_data();
    void markingCodeTransform();
    void cp866();

    void receiptSentInOrder();
    void faultTable_data();
    void faultTable();
    void reportAndCashFailures_data();
    void reportAndCashFailures();
    void openFailureLogsStatusWords();
    void egaisSlipSplitsLongLines();
    void markingValidation_data();
    void markingValidation();
    void badAnswers_data();
    void badAnswers();
    void sumBeyondAnyTillReadsAsZero();
    void stateSurvivesRestart();
};

// Runs before every test function, so each starts from default settings and an empty journal even
// if the previous one failed midway.
void TestPirit::init()
{
    TestSupport::resetSettings();
    simulator().clear();
}

// Cases pin the answer layout as the parser sees it: fields split on 0x1c and end at the first
// 0x03. The two characters where "zz" sits are read as a hex error code. Any short or malformed
// input leaves valid false.
void TestPirit::mdata_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QList<QByteArray>>("fields");
    QTest::newRow("fields") << PiritMData::build(78, 0, {"22", "4", "4"}) << true << 0
                            << QList<QByteArray>{"22", "4", "4"};
    // An answer with a register error and no fields still parses as valid, with errorCode 0x48 and
    // one empty field rather than none.
    QTest::newRow("register error") << PiritMData::build(78, 0x48, {}) << true << 0x48 << QList<QByteArray>{""};
    // The explicit length of 14 keeps the two trailing bytes after ETX in the input. Two adjacent
    // separators yield an empty middle field that is kept, not collapsed.
    QTest::newRow("empty field kept") << QByteArray("\x02"
                                                    "1780022\x1c\x1c"
                                                    "5\x03"
                                                    "AB",
                                                    14)
                                      << true << 0 << QList<QByteArray>{"22", "", "5"};
    // Eleven bytes with a second ETX: only "7" is taken, so anything after the first ETX is never
    // read as fields.
    QTest::newRow("ends at the first ETX") << QByteArray("\x02"
                                                         "178007\x03"
                                                         "8\x03",
                                                         11)
                                           << true << 0 << QList<QByteArray>{"7"};
    QTest::newRow("empty") << QByteArray() << false << PiritMData::TooShort << QList<QByteArray>();
    QTest::newRow("truncated header") << QByteArray("\x02"
                                                    "17",
                                                    3)
                                      << false << PiritMData::TooShort << QList<QByteArray>();
    QTest::newRow("not STX") << QByteArray("x1780022\x03") << false << PiritMData::NotStx << QList<QByteArray>();
    QTest::newRow("no ETX") << QByteArray("\x02"
                                          "1780022\x1c"
                                          "4")
                            << false << PiritMData::NotEtx << QList<QByteArray>();
    // A non-hex error code is reported as TooShort, not as a separate error kind.
    QTest::newRow("error not hexadecimal") << QByteArray("\x02"
                                                         "178zz22\x03")
                                           << false << PiritMData::TooShort << QList<QByteArray>();
    // Binary input that does not begin with STX fails on the first byte with NotStx.
    QTest::newRow("garbage") << QByteArray::fromHex("ffd8ffe000104a464946") << false << PiritMData::NotStx
                             << QList<QByteArray>();
}

void TestPirit::mdata()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QFETCH(int, errorCode);
    QFETCH(QList<QByteArray>, fields);
    const PiritMData::Answer answer = PiritMData::parse(bytes);
    QCOMPARE(answer.valid, valid);
    QCOMPARE(answer.errorCode, errorCode);
    QCOMPARE(answer.fields, fields);
    // An index far past the fields returns an empty array instead of asserting, for valid and
    // invalid answers alike.
    QCOMPARE(answer.field(42), QByteArray());
}

// Register error texts end with the code in parentheses. For code 1 only, the simulator's extended
// error text follows in a second pair of parentheses, empty when the extended code has no entry.
// An unknown code has an empty text, leaving " (4242)".
void TestPirit::errorTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("extended");
    QTest::addColumn<QString>("text");
    QTest::newRow("no error") << 0 << 0 << "Команда выполнена без ошибок (0)";
    QTest::newRow("paper") << 8 << 0 << "Конец бумаги (8)";
    QTest::newRow("status with its extended text")
        << 1 << 20 << "Функция невыполнима при данном статусе ККТ (1) (Смена не открыта)";
    QTest::newRow("extended code not in the table") << 1 << 6 << "Функция невыполнима при данном статусе ККТ (1) ()";
    QTest::newRow("extended text only for code 1") << 3 << 20 << "Некорректный формат или параметр команды (3)";
    QTest::newRow("port") << 2000 << 0 << "Порт не открыт (2000)";
    QTest::newRow("unknown code") << 4242 << 0 << " (4242)";
}

void TestPirit::errorTexts()
{
    QFETCH(int, code);
    QFETCH(int, extended);
    QFETCH(QString, text);
    // The extended code goes into the simulator state because the driver reads it from the
    // register after a failure, not from the planned fault.
    auto crm = openPirit(QJsonObject{{"extended_error", extended}});
    if (code != 0)
        simulator().planFault("libPrintXReport", code);
    const CrmResult result = crm->xReport(QString());
    // Code 0 plans no fault, so the X report succeeds and there is no error description; the table
    // text is checked through errorText instead.
    if (code == 0) {
        QCOMPARE(PiritPrinter::errorText(code), text);
        return;
    }
    QCOMPARE(result.error, code);
    // The driver wraps the register text as "operation (code): text". For code 1 with extended 20
    // this gives "...X-отчета (1): Функция ... (1) (Смена не открыта)".
    QCOMPARE(result.description, QStringLiteral("Ошибка печати X-отчета (%1): %2").arg(code).arg(text));
}

// Each set bit in bits 0 to 8 contributes its text followed by ';', in bit order. 0b1100001 sets
// bits 0, 5 and 6, giving three texts. Fatal bit 8 has an empty text, so 0x100 gives a lone ';'.
// Bits 9 to 15 (0xfe00) add nothing.
void TestPirit::statusWordTexts_data()
{
    QTest::addColumn<bool>("fatal");
    QTest::addColumn<int>("word");
    QTest::addColumn<QString>("text");
    QTest::newRow("no fatal bits") << true << 0 << "";
    QTest::newRow("fatal bits in order") << true << 0b1100001
                                         << "Неверная контрольная сумма NVR;ККТ не авторизовано;"
                                            "Фатальная ошибка ФН;";
    QTest::newRow("fatal bit 8 has no text") << true << 0x100 << ";";
    // 0b1100 sets flag bits 2 and 3, so two flag texts are produced.
    QTest::newRow("flags") << false << 0b1100 << "Смена открыта;Смена больше 24 часов;";
    QTest::newRow("flag bit 8") << false << 0x101
                                << "Не была вызвана функция “Начало работы”;Не было завершено закрытие смены, "
                                   "необходимо повторить операцию;";
    QTest::newRow("bits above 8 ignored") << false << 0xfe00 << "";
}

void TestPirit::statusWordTexts()
{
    QFETCH(bool, fatal);
    QFETCH(int, word);
    QFETCH(QString, text);
    QCOMPARE(fatal ? PiritPrinter::fatalText(word) : PiritPrinter::statusFlagsText(word), text);
}

// Every byte below 0x20 becomes '$' plus two lowercase hex digits. 0x1d gives "$1d", 0x01 gives
// "$01", and a zero byte gives "$00" rather than ending the code. Printable bytes, including '?'
// and '+', pass unchanged.
void TestPirit::markingCodeTransform_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QByteArray>("transformed");
    QTest::newRow("group separators") << QByteArray("0104600439931256215Bg3Kn\x1d"
                                                    "91EE06\x1d"
                                                    "92YW")
                                      << QByteArray("0104600439931256215Bg3Kn$1d91EE06$1d92YW");
    QTest::newRow("other control bytes") << QByteArray("a\x01"
                                                       "b\x1f",
                                                       4)
                                         << QByteArray("a$01b$1f");
    QTest::newRow("nothing to replace") << QByteArray("00000046198488X?io+qCABm8wAYa")
                                        << QByteArray("00000046198488X?io+qCABm8wAYa");
    // The explicit length 2 keeps the leading zero byte in the input.
    QTest::newRow("a zero byte") << QByteArray("\x00z", 2) << QByteArray("$00z");
}

void TestPirit::markingCodeTransform()
{
    QFETCH(QByteArray, code);
    QFETCH(QByteArray, transformed);
    QCOMPARE(PiritPrinter::transformMarkingCode(code), transformed);
}

void TestPirit::cp866()
{
    auto crm = openPirit();
    PiritPrinter& printer = crm->printer();
    // Mixed-case hex is deliberate: fromHex ignores case, so both sides hold the same bytes.
    QCOMPARE(printer.encode(QStringLiteral("Молоко")), QByteArray::fromHex("8caeABAEAAAE"));
    QCOMPARE(printer.decode(QByteArray::fromHex("8caeabaeaaae")), QStringLiteral("Молоко"));
    // Characters outside the code page are replaced, never dropped or crashing.
    QCOMPARE(printer.encode(QStringLiteral("Цена 5€ ✓")), QByteArray("\x96\xa5\xad\xa0 5? ?"));
    // Together the next two checks hold only for 70-byte pieces: 150 bytes split as 70 + 70 + 10
    // gives three pieces, and 140 bytes split as 70 + 70 leaves a last piece of 70.
    QCOMPARE(PiritPrinter::pieces(QByteArray(150, 'x'), PiritCRM::PieceBytes).size(), 3);
    QCOMPARE(PiritPrinter::pieces(QByteArray(140, 'x'), PiritCRM::PieceBytes).last().size(), 70);
    // Empty input gives no pieces at all, not one empty piece.
    QVERIFY(PiritPrinter::pieces(QByteArray(), PiritCRM::PieceBytes).isEmpty());
}

// Records the exact sequence of library calls for a marked, discounted sale. It also checks the
// arguments that carry the tax system, the transformed marking code, the requisites, the CP866
// item text, the discount and the payment.
void TestPirit::receiptSentInOrder()
{
    auto crm = openPirit();
    ReceiptDocument document = FiscalTest::milkSale();
    ReceiptItem& item = document.items.first();
    item.markingCode = QByteArray("0104600439931256215Bg3Kn\x1d"
                                  "91EE06");
    item.markGroup = QStringLiteral("milk");
    item.reqId = QStringLiteral("b7e1c7e0");
    item.reqTimestamp = QStringLiteral("1734000000000");
    document.taxSystem = TaxSystem::Usn;
    document.clientPhone = QStringLiteral("+79001234567");
    document.operatorInn = QStringLiteral("770123456789");
    document.truncDiscount = 80;
    document.payment = 17900;
    // Journal position before the sale, so only this sale's calls and arguments are examined.
    const int from = simulator().size();
    const CrmResult result = crm->sale(document);
    QCOMPARE(result.error, 0);
    QCOMPARE(result.message, QStringLiteral("Продажа проведена успешно"));
    // The result carries the register's own document number and fiscal sign as they stand in the
    // simulator after the sale.
    QCOMPARE(result.docNumCcm, QString::number(simulator().state().value("document_number").toInt()));
    QCOMPARE(result.docFpd, simulator().state().value("last_fpd").toString());
    QStringList calls = simulator().callsSince(from);
    // Status polls may be interleaved anywhere, so they are removed before comparing the order of
    // the document calls.
    calls.removeAll("getStatusFlags");
    const QStringList expected = {
        "libCleanBuyerAddress", "libOpenDocumentEx",    "libMarkCodeValidation", "libConfirmMarkCode",
        "libAddMarkCode",       "libSetExtraRequisite", "libSetExtraRequisite",  "libSetExtraRequisite",
        "libSetExtraRequisite", "libAddPositionLarge",  "libSetBuyerAddress",    "libPrintRequsitOFD",
        "libSubTotal",          "libAddDiscount",       "libSubTotal",           "libAddPayment",
        "libCloseDocument",     "libGetReceiptData",    "libGetReceiptData"};
    QCOMPARE(calls, expected);
    // With TaxSystem::Usn set, the fifth argument of the open-document call is 2.
    QCOMPARE(last("libOpenDocumentEx").at(4).toInt(), 2);
    // The mark reaches the library in its transformed form: the group separator 0x1d has become
    // "$1d".
    QCOMPARE(last("libAddMarkCode").at(0).toString(), QStringLiteral("0104600439931256215Bg3Kn$1d91EE06"));
    QCOMPARE(last("libAddMarkCode").at(1).toInt(), 1);
    // All four extra-requisite calls of this sale, in order; index 3 combines reqId and
    // reqTimestamp into one "UUID=...&Time=..." value.
    const QList<QJsonValue> requisites = simulator().allArguments("libSetExtraRequisite", from);
    QCOMPARE(requisites.at(1).toArray().at(1).toString(), QStringLiteral("21112023"));
    QCOMPARE(requisites.at(3).toArray().at(1).toString(), QStringLiteral("UUID=b7e1c7e0&Time=1734000000000"));
    // Texts reach the register in CP866 (the journal decodes them back).
    QCOMPARE(last("libAddPositionLarge").at(0).toString(), QStringLiteral("Молоко"));
    QCOMPARE(last("libAddPositionLarge").at(3).toInt(), 1);
    // The third discount argument is the request's truncDiscount of 80.
    QCOMPARE(last("libAddDiscount").at(2).toInt(), 80);
    // The payment goes as type 0 with the full 17900 of document.payment.
    QCOMPARE(last("libAddPayment").at(0).toInt(), 0);
    QCOMPARE(last("libAddPayment").at(1).toInt(), 17900);
}

// Each row fails one library call during a sale made through ReceiptProcessor. That processor
// replaces the register code with its own error number (1401 to 1405) and prefixes it to the
// description. For the unknown code 4242 the empty register text leaves two spaces before
// "(4242)".
void TestPirit::faultTable_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("description");
    QTest::newRow("opening") << "libOpenDocument" << 8 << 1402
                             << "1402 Ошибка открытия документа (8): Конец бумаги (8)";
    // Extended error 8 from openPirit's state is what adds the "(Документ не был открыт )" text to
    // this status error.
    QTest::newRow("an item, status") << "libAddPositionLarge" << 1 << 1401
                                     << "1401 Ошибка добавления позиции (1): Функция невыполнима при данном статусе "
                                        "ККТ (1) (Документ не был открыт )";
    QTest::newRow("the payment") << "libAddPayment" << 8 << 1404
                                 << "1404 Ошибка при регистрации оплаты (8): Конец бумаги (8)";
    QTest::newRow("closing, unknown code")
        << "libCloseDocument" << 4242 << 1405 << "1405 Ошибка закрытия документа (4242):  (4242)";
}

void TestPirit::faultTable()
{
    QFETCH(QString, call);
    QFETCH(int, code);
    QFETCH(int, error);
    QFETCH(QString, description);
    FiscalTest::TestStore store;
    QVERIFY(store.isOpen());
    auto crm = openPirit(QJsonObject{{"extended_error", 8}});
    // A shift is opened first, so the planned fault is the only reason the sale can fail.
    QCOMPARE(crm->openShift(QStringLiteral("Кассир")), 0);
    const QJsonObject before = simulator().state();
    simulator().planFault(call, code);
    const QJsonObject request = FiscalTest::saleRequest();
    const int from = simulator().size();
    // The sale goes through the whole request path: JSON body, store numbering and the driver.
    const CrmResult result = ReceiptProcessor(crm.get(), store.databases(), {}).sale(FiscalTest::toBody(request));
    QCOMPARE(result.error, error);
    QCOMPARE(result.description, description);
    const QStringList calls = simulator().callsSince(from);
    // The last occurrence of the failing call; a cancel must follow it, so the register is never
    // left with an open document.
    const int failed = calls.lastIndexOf(call);
    QVERIFY2(failed >= 0, qPrintable(calls.join(", ")));
    QVERIFY(calls.mid(failed).contains("libCancelDocument"));
    QVERIFY(!simulator().state().value("document").isObject());
    // A failed sale neither advances the register's document number nor consumes a sale number in
    // the store.
    QCOMPARE(simulator().state().value("document_number"), before.value("document_number"));
    QCOMPARE(store.saleId(), 0);
    simulator().clearFaults();
    const CrmResult next = ReceiptProcessor(crm.get(), store.databases(), {}).sale(FiscalTest::toBody(request));
    QCOMPARE(next.error, 0);
    // After the fault is cleared, the same request prints as number 1, confirming the failed
    // attempt consumed nothing.
    QCOMPARE(next.docNum, QStringLiteral("1"));
}

// Direct driver operations report the register code itself (8) instead of a mapped number. Each
// operation and stage has its own prefix; the cash-in rows fail at opening, at the cash call and
// at closing.
void TestPirit::reportAndCashFailures_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("description");
    QTest::newRow("Z report") << "libPrintZReport"
                              << "z"
                              << "Ошибка печати Z-отчета (8): Конец бумаги (8)";
    QTest::newRow("X report") << "libPrintXReport"
                              << "x"
                              << "Ошибка печати X-отчета (8): Конец бумаги (8)";
    QTest::newRow("cash in, opening") << "libOpenDocument"
                                      << "in"
                                      << "Ошибка открытия документа (8): Конец бумаги (8)";
    QTest::newRow("cash in") << "libCashInOut"
                             << "in"
                             << "Ошибка внесения (8): Конец бумаги (8)";
    QTest::newRow("cash out") << "libCashInOut"
                              << "out"
                              << "Ошибка изъятия (8): Конец бумаги (8)";
    QTest::newRow("cash in, closing") << "libCloseDocument"
                                      << "in"
                                      << "Ошибка закрытия документа (8): Конец бумаги (8)";
}

void TestPirit::reportAndCashFailures()
{
    QFETCH(QString, call);
    QFETCH(QString, operation);
    QFETCH(QString, description);
    // Cash starts at 100000 so the test can check that a failed operation leaves the drawer sum
    // untouched.
    auto crm = openPirit(QJsonObject{{"cash", 100000}});
    QCOMPARE(crm->openShift(QString()), 0);
    simulator().planFault(call, 8);
    CrmResult result;
    if (operation == "z")
        result = crm->zReport(QString());
    else if (operation == "x")
        result = crm->xReport(QString());
    else
        result = operation == "in" ? crm->cashIn(5000, QString()) : crm->cashOut(5000, QString());
    QCOMPARE(result.error, 8);
    QCOMPARE(result.description, description);
    // After any of these failures the shift stays open, no document is left open and the cash is
    // unchanged.
    QVERIFY(crm->isDayOpened());
    QVERIFY(!simulator().state().value("document").isObject());
    QCOMPARE(simulator().state().value("cash").toDouble(), 100000.0);
}

// A failed document opening logs the error with its extended text, then the fatal status word and
// the flags word, each as a number followed by its decoded bits.
void TestPirit::openFailureLogsStatusWords()
{
    // 0b1000000 is 64, bit 6 alone, whose fatal text is "Фатальная ошибка ФН;" as in
    // statusWordTexts.
    auto crm = openPirit(QJsonObject{{"fatal", 0b1000000}});
    simulator().planFault("libOpenDocument", 1);
    LogCapture log;
    QCOMPARE(crm->cashIn(1000, QString()).error, 1);
    QVERIFY(log.contains(QtWarningMsg, "Ошибка открытия документа(1): Функция невыполнима при данном статусе ККТ (1) "
                                       "(Ошибок не было.)"));
    QVERIFY(log.contains(QtWarningMsg, "Фатальная ошибка (64): Фатальная ошибка ФН;"));
    // A flags word of 0 logs with an empty text after the colon.
    QVERIFY(log.contains(QtWarningMsg, "Флаги состояния (0): "));
}

void TestPirit::egaisSlipSplitsLongLines()
{
    // This register refuses lines longer than 72 bytes.
    auto crm = openPirit(QJsonObject{{"line_limit", 72}});
    // The URL is 26 + 124 = 150 characters, past the 72-byte line limit; the 10-character sign
    // fits.
    const QString url = QStringLiteral("https://check.egais.ru?id=") + QString(124, QLatin1Char('a'));
    const QString sign = QString(10, QLatin1Char('b'));
    int errorCode = 0;
    LogCapture log;
    const int from = simulator().size();
    const CrmResult result = crm->egaisSlip({QStringLiteral("Пиво 0,5")}, url, sign, errorCode);
    QCOMPARE(result.error, 0);
    QCOMPARE(errorCode, 0);
    QVERIFY(log.contains("Try to split url"));
    QVERIFY(!log.contains("Try to split sign"));
    QStringList printed;
    // Every printed line of this slip, in order, including the attempt the simulator refused.
    for (const QJsonValue& line : simulator().allArguments("libPrintString", from))
        printed << line.toArray().at(0).toString();
    // The whole URL is tried first and refused. After "Try to split url" it is printed as 70, 70
    // and 10 bytes (left(70), mid(70, 70), mid(140)). The sign is printed once, unsplit.
    QCOMPARE(printed, (QStringList{"Пиво 0,5", " ", url, url.left(70), url.mid(70, 70), url.mid(140), sign}));
    // The barcode receives the whole URL, not its pieces.
    QCOMPARE(last("libPrintBarCode"), (QJsonArray{0, 8, 44, 8, url}));
    QCOMPARE(last("libCloseDocument"), QJsonArray{5});

    // A barcode failure puts the register code into the out-parameter and the description, and
    // cancels the slip document.
    simulator().planFault("libPrintBarCode", 8);
    const CrmResult failed = crm->egaisSlip({}, url, sign, errorCode);
    QCOMPARE(errorCode, 8);
    QCOMPARE(failed.description, QStringLiteral("Ошибка печати чека ЕГАИС (8): Конец бумаги (8)"));
    QVERIFY(!simulator().state().value("document").isObject());
}

// Rows drive the check either through the simulator's "marking" state (result and error) or
// through a raw replacement answer. Any malformed answer yields status 0 with "Неверный формат
// ответа!". A register error in the answer is logged in decimal: 0x41 becomes "MData error code:
// 65". An unknown check error 9 has an empty text.
void TestPirit::markingValidation_data()
{
    QTest::addColumn<QJsonObject>("state");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("logged");
    QTest::newRow("checked") << QJsonObject{{"marking", QJsonObject{{"result", 15}, {"error", 0}}}} << 15
                             << "Результат проверки КМ: 15";
    QTest::newRow("no key in the storage") << QJsonObject{{"marking", QJsonObject{{"result", 1}, {"error", 2}}}} << 1
                                           << "Ошибка проверки КМ 2: ФН не содержит ключ проверки кода проверки "
                                              "этого КМ.";
    QTest::newRow("unknown check error") << QJsonObject{{"marking", QJsonObject{{"result", 0}, {"error", 9}}}} << 0
                                         << "Ошибка проверки КМ 9: ";
    QTest::newRow("garbage answer") << QJsonObject{{"answers", QJsonObject{{"libMarkCodeValidation",
                                                                            hexAnswer("\xff\xfe garbage")}}}}
                                    << 0 << "Неверный формат ответа!";
    // Five bytes: STX and a header that stops before the error code, so the parser rejects it.
    QTest::newRow("truncated answer") << QJsonObject{{"answers",
                                                      QJsonObject{{"libMarkCodeValidation", hexAnswer(QByteArray("\x02"
                                                                                                                 "1790",
                                                                                                                 5))}}}}
                                      << 0 << "Неверный формат ответа!";
    QTest::newRow("register error")
        << QJsonObject{{"answers", QJsonObject{{"libMarkCodeValidation",
                                                hexAnswer(PiritMData::build(79, 0x41, {"1", "3", "0"}))}}}}
        << 0 << "MData error code: 65";
}

void TestPirit::markingValidation()
{
    QFETCH(QJsonObject, state);
    QFETCH(int, status);
    QFETCH(QString, logged);
    auto crm = openPirit(state);
    MarkingCodeRequest request;
    request.code = QByteArray("0104600439931256215Bg3Kn\x1d"
                              "91EE06");
    LogCapture log;
    // The returned status is the check result from the answer, or 0 when the answer cannot be
    // used.
    QCOMPARE(int(crm->validateMarkingCode(request, false, true)), status);
    QVERIFY2(log.contains(logged), qPrintable(log.lines().join('\n')));
    // The code is sent in its transformed form whatever the answer turns out to be.
    QCOMPARE(last("libMarkCodeValidation").at(0).toString(), QStringLiteral("0104600439931256215Bg3Kn$1d91EE06"));
    // The register path of the check asks nothing of the register.
    const int from = simulator().size();
    // Comparing the journal size before and after proves this call makes no library call and still
    // reports success.
    const CrmResult check = crm->checkMarkingCode(request);
    QCOMPARE(simulator().size(), from);
    QCOMPARE(check.rawReply.object().value("success").toBool(), true);
}

// Each row corrupts one reply the driver reads during or after init. Init must still succeed, and
// the getters fall back to fixed values: "Unknown", -1, empty strings, an empty list or 0.
void TestPirit::badAnswers_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("garbage") << "libGetInfoFromECT" << QByteArray("\x00\x01\x02garbage", 10);
    QTest::newRow("truncated") << "libGetInfoFromECT"
                               << QByteArray("\x02"
                                             "178",
                                             4);
    QTest::newRow("without ETX") << "libGetReceiptData"
                                 << QByteArray("\x02"
                                               "1030022\x1c"
                                               "5");
    // A well-formed answer with no fields at all, so the field lookups return empty.
    QTest::newRow("too few fields") << "libGetKKTInfo" << PiritMData::build(2, 0, {});
}

void TestPirit::badAnswers()
{
    QFETCH(QString, function);
    QFETCH(QByteArray, answer);
    bool opened = false;
    auto crm = openPirit(QJsonObject{{"answers", QJsonObject{{function, hexAnswer(answer)}}}}, &opened);
    QVERIFY(opened);
    LogCapture log;
    if (function == "libGetInfoFromECT") {
        QCOMPARE(crm->fdfVersion(), QStringLiteral("Unknown"));
        // The unsent-documents count reads -1 when the reply cannot be parsed, distinct from a
        // real 0.
        QCOMPARE(crm->unsentDocuments().count, -1);
        QVERIFY(log.contains("Неверный формат ответа!"));
    } else if (function == "libGetReceiptData") {
        QCOMPARE(crm->lastDocNum(), QString());
        QCOMPARE(crm->lastFpd(), QString());
    } else {
        QVERIFY(crm->registeredTaxSystems().isEmpty());
        QCOMPARE(crm->ccmInfo().value("cash_drawer_sum").toInt(), 0);
    }
}

// The value is "15" followed by 41 twos: 43 digits, about 1.52e42 in roubles. Converting it to
// kopecks cannot fit an integer, and the driver reports 0 instead.
void TestPirit::sumBeyondAnyTillReadsAsZero()
{
    // Found by the fuzzer: rounding 1.5e42 roubles into kopecks overflowed.
    const QByteArray huge = "15" + QByteArray(41, '2');
    bool opened = false;
    auto crm = openPirit(
        QJsonObject{{"answers", QJsonObject{{"libGetKKTInfo", hexAnswer(PiritMData::build(2, 0, {"7", huge, huge}))}}}},
        &opened);
    QVERIFY(opened);
    const QJsonObject info = crm->ccmInfo();
    QCOMPARE(info.value("cash_drawer_sum").toInt(), 0);
    QCOMPARE(info.value("cumulative_sum_info").toObject().value("outcome").toInt(), 0);
}

// The inner block shuts the first driver down. The second driver is built without openPirit, so
// the simulator's files are not cleared and keep the shift, the cash and the sale.
void TestPirit::stateSurvivesRestart()
{
    {
        auto crm = openPirit();
        QCOMPARE(crm->openShift(QStringLiteral("Кассир")), 0);
        QCOMPARE(crm->cashIn(50000, QString()).error, 0);
        QCOMPARE(crm->sale(FiscalTest::milkSale()).error, 0);
        crm->close();
    }
    auto crm = std::make_unique<PiritCRM>(std::make_unique<PiritSimulator>(SimulatorFiles(PlatformSettings::PiritLib)));
    QVERIFY(crm->init());
    QVERIFY(crm->isDayOpened());
    const QJsonObject info = crm->ccmInfo();
    // Drawer sum after restart: 50000 cash-in plus 17980 from the milk sale. The income total
    // holds only the sale.
    QCOMPARE(info.value("cash_drawer_sum").toInt(), 50000 + 17980);
    QCOMPARE(info.value("cumulative_sum_info").toObject().value("income").toInt(), 17980);
    QCOMPARE(info.value("fdf_version").toString(), QStringLiteral("1.2"));
    const CrmResult z = crm->zReport(QString());
    QCOMPARE(z.error, 0);
    // The Z report takes the register's next document number and closes the shift that survived
    // the restart.
    QCOMPARE(z.docNumCcm, QString::number(simulator().state().value("document_number").toInt()));
    QVERIFY(!crm->isDayOpened());
}

TALLYRA_TEST_MAIN(TestPirit)
#include "tst_pirit.moc"
