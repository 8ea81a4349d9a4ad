/*
 * Runs one set of Qt Test cases against every register driver that RegisterDrivers lists, so each
 * driver is held to the same behaviour of the fiscal API. Each data function adds one row per
 * driver, and each test opens a fresh register through the driver its row names. The tests drive
 * AbstractCRM with sales, refunds, corrections, cash operations, reports, non-fiscal printing,
 * cliché lines and marking checks, then compare the answers with that driver's Expectations.
 * Checks of what the register received call mark() just before the action and then read sentItems,
 * sentTaxSystem, tapeSinceMark or the call lists. SimulatorJournal plans one-off faults on named
 * calls, which is how error propagation and the cancelling of a half-open receipt are tested.
 */
#include "RegisterDrivers.h"
#include "SimulatorJournal.h"
#include "TestEnvironment.h"

using RegisterDrivers::Register;
using RegisterDrivers::Setup;

namespace {

ReceiptItem item(int vat = 20, int quantity = 1000, int unitPrice = 10000)
{
    ReceiptItem position;
    position.description = QStringLiteral("Молоко 3,2%");
    position.quantity = quantity;
    position.unitPrice = unitPrice;
    position.vat = vat;
    return position;
}

// The payment is set to the exact total of the items, so every sale built here is fully paid in
// cash unless a test changes type or payments. The default argument is a single default item,
// which gives a payment of 10000.
ReceiptDocument receipt(const QList<ReceiptItem>& items = {item()})
{
    ReceiptDocument document;
    document.type = ReceiptPayment::Cash;
    document.items = items;
    for (const ReceiptItem& position : items)
        document.payment += qRound64(double(position.unitPrice) * position.quantity / 1000.0);
    document.messages = QStringList{QStringLiteral("Спасибо за покупку")};
    return document;
}

// A receipt that passes every step a register may fail: a header, a marked good of a
// permissive-mode group checked just before, the buyer's contact, no paper, a message.
ReceiptDocument everyStepReceipt()
{
    // The marking code, group and check identifiers make the sale pass through the marked-item
    // steps, so that failingReceiptStepCancels can plan a fault on any of them.
    ReceiptItem shoes = item();
    shoes.markingCode = QByteArray("0104600439931256215Bg3Kn\x1d"
                                   "91EE06\x1d"
                                   "92YWCXbm");
    shoes.markGroup = QStringLiteral("shoes");
    shoes.reqId = QStringLiteral("b7e1c7e0-5d2a-4f3c-9a51-0d7c1b2e3f40");
    shoes.reqTimestamp = QStringLiteral("1734000000000");
    ReceiptDocument document = receipt({shoes});
    document.header = QStringLiteral("Добро пожаловать");
    document.clientEmail = QStringLiteral("buyer@example.ru");
    document.noPaper = true;
    return document;
}

// One unit (1000 thousandths) of a marked good. markingCheckFails sends this same request twice,
// once clean and once with a planned fault.
MarkingCodeRequest markingRequest()
{
    MarkingCodeRequest request;
    request.group = QStringLiteral("milk");
    request.code = QByteArray("0104600439931256215Bg3Kn\x1d"
                              "91EE06\x1d"
                              "92YWCXbm");
    request.quantity = 1000;
    return request;
}

// Makes `call` of the register fail once.
void failOnce(const Register& reg, const QString& call)
{
    // A new journal is built from the register's simulator key on each call. Code 3 and this text
    // are exactly what nonFiscalLineFails expects to get back from the driver.
    SimulatorJournal(reg.simulatorKey()).planFault(call, 3, QStringLiteral("Некорректный параметр"), 1);
}

} // namespace

// The contract every register driver keeps, run against each driver of the
// table in RegisterDrivers: what the fiscal API relies on, and what the
// register must receive for it. Rows are drivers; a driver whose register keeps
// no record of its calls skips the checks of what was sent.
class TestRegisterContract final : public QObject
{
    Q_OBJECT

private slots:
    // Every `_data` slot except failingReceiptStepCancels_data defers to drivers(), so each test
    // runs once per driver, with the driver's name as the row tag.
    void status_data() { drivers(); }
    void status();
    void openShift_data() { drivers(); }
    void openShift();
    void vatRates_data() { drivers(); }
    void vatRates();
    void taxSystems_data() { drivers(); }
    void taxSystems();
    void payments_data() { drivers(); }
    void payments();
    void refund_data() { drivers(); }
    void refund();
    void correction_data() { drivers(); }
    void correction();
    void cashIn_data() { drivers(); }
    void cashIn();
    void reports_data() { drivers(); }
    void reports();
    void nonFiscal_data() { drivers(); }
    void nonFiscal();
    void markedItems_data() { drivers(); }
    void markedItems();
    void headerAndTrailer_data() { drivers(); }
    void headerAndTrailer();
    void nonFiscalLineFails_data() { drivers(); }
    void nonFiscalLineFails();
    void markingCheckFails_data() { drivers(); }
    void markingCheckFails();
    void failingReceiptStepCancels_data();
    void failingReceiptStepCancels();

private:
    static void drivers();
    // The driver of the current row, opened on a fresh register.
    static std::unique_ptr<Register> open(const Setup& setup = Setup());
    // The expectations of the driver named by the current row's tag.
    static const RegisterDrivers::Expectations& expect();
};

// Rows are tagged with the driver name itself. open() and expect() read that tag back rather than
// fetching the "driver" column.
void TestRegisterContract::drivers()
{
    QTest::addColumn<QString>("driver");
    for (const RegisterDrivers::Driver& driver : RegisterDrivers::registerDrivers())
        QTest::newRow(qPrintable(driver.name)) << driver.name;
}

std::unique_ptr<Register> TestRegisterContract::open(const Setup& setup)
{
    // This relies on the tag being exactly a driver name. failingReceiptStepCancels has tags of
    // the form "driver step", so it cannot use this helper.
    const QString name = QTest::currentDataTag();
    return RegisterDrivers::driver(name)->open(setup);
}

const RegisterDrivers::Expectations& TestRegisterContract::expect()
{
    return RegisterDrivers::driver(QString::fromLatin1(QTest::currentDataTag()))->expect;
}

void TestRegisterContract::status()
{
    auto reg = open();
    QVERIFY(reg);
    AbstractCRM* crm = reg->crm();
    QVERIFY(crm->isConnected());
    QCOMPARE(crm->driverName(), expect().driverName);
    QCOMPARE(crm->is54Fz(), expect().is54Fz);
    QCOMPARE(crm->lineLength(), expect().lineLength);
    QCOMPARE(crm->headerLineCount(), expect().headerLines);
    QCOMPARE(crm->trailerLineCount(), expect().trailerLines);
    // Three decimal places match the thousandths used for quantities throughout these tests.
    QCOMPARE(crm->quantityDecimalPlaces(), 3);
    QVERIFY(crm->itemPostPreLine());
    QVERIFY(!crm->isDayOpened());
    QVERIFY(!crm->shiftExceed24h());
    // No count is expected; the register only has to answer.
    QVERIFY(crm->unsentDocuments().count >= 0);
}

void TestRegisterContract::openShift()
{
    auto reg = open();
    QVERIFY(reg);
    // openShift reports success as 0, not as a CrmResult.
    QCOMPARE(reg->crm()->openShift(QStringLiteral("Кассир")), 0);
    QVERIFY(reg->crm()->isDayOpened());
}

void TestRegisterContract::vatRates()
{
    auto reg = open();
    QVERIFY(reg);
    // Fourteen rates go into one receipt, one item per rate. The checks below rely on sentItems
    // keeping the order of the items.
    const QList<int> rates = {-1, 0, 5, 7, 10, 18, 20, 22, 105, 107, 110, 118, 120, 122};
    QList<ReceiptItem> items;
    for (int rate : rates)
        items << item(rate);
    reg->mark();
    const CrmResult result = reg->crm()->sale(receipt(items));
    QCOMPARE(result.error, 0);
    QCOMPARE(result.message, QStringLiteral("Продажа проведена успешно"));
    if (!reg->keepsRecord())
        QSKIP("the register keeps no record of what it received");
    // Document numbers must be present exactly when the driver claims to report them, and absent
    // otherwise.
    QCOMPARE(!result.docNumCcm.isEmpty(), expect().reportsDocumentNumbers);
    QCOMPARE(!result.docFpd.isEmpty(), expect().reportsDocumentNumbers);
    const QList<RegisterDrivers::SentItem> sent = reg->sentItems();
    QCOMPARE(sent.size(), rates.size());
    // Maps each rate to the tax code the register received for its line.
    QMap<int, QVariant> codes;
    for (int i = 0; i < rates.size(); ++i)
        codes.insert(rates.at(i), sent.at(i).taxCode);
    // The old and the new general rate are one tax type, as are their calculated rates.
    QCOMPARE(codes.value(20), codes.value(18));
    QCOMPARE(codes.value(120), codes.value(118));
    QVERIFY(codes.value(20) != codes.value(120));
    QVERIFY(codes.value(10) != codes.value(110));
    QVERIFY(codes.value(-1) != codes.value(0));
    // Every other rate has a type of its own, but for those the register shares.
    QSet<int> shared = {18, 118};
    for (const auto& pair : expect().sharedTaxCodes) {
        QCOMPARE(codes.value(pair.first), codes.value(pair.second));
        shared.insert(pair.first);
    }
    QSet<QString> distinct;
    for (int rate : rates) {
        if (!shared.contains(rate))
            distinct.insert(codes.value(rate).toString());
    }
    // Every rate that is not shared must map to a code of its own. With no driver pairs, that is
    // 14 − 2 = 12 distinct codes, and 20 and 120 are among them. Codes are compared as strings.
    QCOMPARE(distinct.size(), rates.size() - shared.size());
}

void TestRegisterContract::taxSystems()
{
    auto reg = open();
    QVERIFY(reg);
    if (!reg->keepsRecord())
        QSKIP("the register keeps no record of what it received");
    QSet<QString> sent;
    // The skip above comes before any sale, so drivers without a record send nothing here.
    for (int system = TaxSystem::Default; system <= TaxSystem::Psn; ++system) {
        ReceiptDocument document = receipt();
        document.taxSystem = system;
        reg->mark();
        QCOMPARE(reg->crm()->sale(document).error, 0);
        const QVariant value = reg->sentTaxSystem();
        // The register's default is used when none is named.
        QCOMPARE(value.isNull(), system == TaxSystem::Default);
        if (!value.isNull())
            sent.insert(value.toString());
    }
    // Each non-default system in the range must reach the register, and they must arrive as six
    // different values.
    QCOMPARE(sent.size(), 6);
}

void TestRegisterContract::payments()
{
    auto reg = open();
    QVERIFY(reg);
    AbstractCRM* crm = reg->crm();

    ReceiptDocument card = receipt();
    card.type = ReceiptPayment::Card;
    QCOMPARE(crm->sale(card).error, 0);

    ReceiptDocument split = receipt();
    // The split adds up to the receipt's 10000, so a refusal can come only from the payment types.
    split.payments = {{ReceiptPayment::Cash, 4000}, {ReceiptPayment::Card, 6000}};
    QCOMPARE(crm->sale(split).error, 0);

    ReceiptDocument unknownInList = receipt();
    unknownInList.type = 0;
    // Type 0 combined with a list that holds the unknown payment type 7. Some drivers may accept
    // this, which is why the error code comes from the driver's expectation. Either way, no
    // document may stay open.
    unknownInList.payments = {{ReceiptPayment::Cash, 4000}, {7, 6000}};
    reg->mark();
    QCOMPARE(crm->sale(unknownInList).error, expect().unknownPaymentInListError);
    QVERIFY(!reg->documentLeftOpen());

    ReceiptDocument unknownType = receipt();
    unknownType.type = 9;
    QCOMPARE(crm->sale(unknownType).error, expect().unknownPaymentTypeError);
    QVERIFY(!reg->documentLeftOpen());
}

void TestRegisterContract::refund()
{
    auto reg = open();
    QVERIFY(reg);
    // The sale comes first, so the refund below has something to refund.
    QCOMPARE(reg->crm()->sale(receipt()).error, 0);
    const CrmResult result = reg->crm()->refund(receipt());
    QCOMPARE(result.error, 0);
    QVERIFY(!reg->documentLeftOpen());
}

void TestRegisterContract::correction()
{
    auto reg = open();
    QVERIFY(reg);
    CorrectionData data;
    data.type = CorrectionData::Income;
    data.sumCash = 10000;
    // The cash sum and the untaxed sum are equal, so the correction is consistent, and the only
    // thing that changes in the second call is the type.
    data.sumTaxNone = 10000;
    data.description = QStringLiteral("Не пробит чек");
    data.reasonDoc = QStringLiteral("15");
    data.reasonDocDate = QDate(2026, 12, 1);
    QCOMPARE(reg->crm()->correction(data).error, 0);

    // Type 2 lies outside the income and expense types that the description below names as the
    // only ones supported.
    data.type = 2;
    reg->mark();
    const CrmResult refused = reg->crm()->correction(data);
    QCOMPARE(refused.error, expect().unknownCorrectionError);
    // The text is checked only for drivers that refuse the call, while the call count below is
    // checked for every driver.
    if (refused.error != 0)
        QCOMPARE(refused.description, QStringLiteral("Неизвестный тип чека коррекции: 2\n  Данным драйвером "
                                                     "поддерживается только коррекция прихода(0) и коррекция "
                                                     "расхода(1)"));
    // Refused before anything reaches the register.
    QCOMPARE(reg->callsSinceMark(), 0);
}

void TestRegisterContract::cashIn()
{
    auto reg = open();
    QVERIFY(reg);
    reg->mark();
    // The amounts are in hundredths. The cash-out is made after the cash-in, and the check below
    // shows it does not replace the recorded cash-in.
    QCOMPARE(reg->crm()->cashIn(12345, QString()).error, 0);
    QCOMPARE(reg->crm()->cashOut(345, QString()).error, 0);
    if (!reg->keepsRecord())
        QSKIP("the register keeps no record of what it received");
    // 12345 hundredths must arrive as 123.45. value_or(0) turns a missing record into a failed
    // comparison.
    QCOMPARE(reg->sentCashIn().value_or(0), 123.45);
}

void TestRegisterContract::reports()
{
    auto reg = open();
    QVERIFY(reg);
    AbstractCRM* crm = reg->crm();
    QCOMPARE(crm->openShift(QStringLiteral("Кассир")), 0);
    // An X report must leave the shift open. A Z report closes it only for drivers whose
    // expectation says so.
    QCOMPARE(crm->xReport(QString()).error, 0);
    QVERIFY(crm->isDayOpened());
    QCOMPARE(crm->zReport(QString()).error, 0);
    QCOMPARE(crm->isDayOpened(), !expect().zReportClosesShift);
}

void TestRegisterContract::nonFiscal()
{
    auto reg = open();
    QVERIFY(reg);
    AbstractCRM::NonFiscalItems items;
    items << QSharedPointer<AbstractCRM::Text>::create(QStringList{QStringLiteral("Строка 1"), QStringLiteral("2")});
    items << QSharedPointer<AbstractCRM::Barcode>::create(QByteArray("https://example.ru/qr"));
    const CrmResult result = reg->crm()->nonFiscal(items);
    // A successful non-fiscal print reports NonFiscalPrinted rather than 0.
    QCOMPARE(result.error, CrmResult::NonFiscalPrinted);
    QVERIFY(!reg->documentLeftOpen());
}

void TestRegisterContract::markedItems()
{
    {
        auto reg = open();
        QVERIFY(reg);
        // This skip ends the whole test, so the format 1.0.5 block below never runs for drivers
        // without a record.
        if (!reg->keepsRecord())
            QSKIP("the register keeps no record of what it received");
        // Half a package: one piece at the price of the whole line.
        ReceiptItem half = item(20, 500, 10000);
        half.markingCode = QByteArray("0104600439931256215Bg3Kn\x1d"
                                      "91EE06\x1d"
                                      "92YWCXbm");
        half.markGroup = QStringLiteral("shoes");
        half.fractionalQuantity = QStringLiteral("1/2");
        // Checked in permissive mode just before: the sale carries the check's identifiers.
        half.reqId = QStringLiteral("b7e1c7e0-5d2a-4f3c-9a51-0d7c1b2e3f40");
        half.reqTimestamp = QStringLiteral("1734000000000");
        ReceiptItem milk = item(10);
        milk.markGroup = QStringLiteral("milk");
        reg->mark();
        QCOMPARE(reg->crm()->sale(receipt({half, milk})).error, 0);
        const QList<RegisterDrivers::SentItem> sent = reg->sentItems();
        QCOMPARE(sent.size(), 2);
        // The fractional line goes out as one piece at half the line price: 5000 hundredths is
        // 50.0.
        QCOMPARE(sent.at(0).quantity, 1.0);
        QCOMPARE(sent.at(0).price, 50.0);
        QVERIFY(sent.at(0).tags.contains(1260));
        // The requisite is stored hex-encoded in the record and is decoded before its text is
        // searched.
        const QByteArray requisite = QByteArray::fromHex(sent.at(0).tags.value(1260).toLatin1());
        QVERIFY2(requisite.contains("UUID=b7e1c7e0-5d2a-4f3c-9a51-0d7c1b2e3f40&Time=1734000000000"),
                 requisite.constData());
        QVERIFY(requisite.contains("1944"));
        // No check identifiers: nothing to pass.
        QVERIFY(!sent.at(1).tags.contains(1260));
        // A refund passes no permissive-mode requisite.
        reg->mark();
        // The same item as the sale, with its check identifiers still set, yet nothing is passed
        // for it on a refund.
        QCOMPARE(reg->crm()->refund(receipt({half})).error, 0);
        QVERIFY(!reg->sentItems().at(0).tags.contains(1260));
    }
    {
        Setup format105;
        // A register set up with this format receives tag 1162 from the item as given.
        format105.format = QStringLiteral("1.0.5");
        auto reg = open(format105);
        QVERIFY(reg);
        ReceiptItem marked = item();
        marked.tag1162 = QByteArray::fromHex("444d04600439931256");
        reg->mark();
        QCOMPARE(reg->crm()->sale(receipt({marked, item()})).error, 0);
        const QList<RegisterDrivers::SentItem> sent = reg->sentItems();
        QCOMPARE(sent.size(), 2);
        // The recorded value is the lower-case hex of the bytes that were set. The plain item next
        // to it carries no such tag.
        QCOMPARE(sent.at(0).tags.value(1162), QStringLiteral("444d04600439931256"));
        QVERIFY(!sent.at(1).tags.contains(1162));
    }
}

void TestRegisterContract::headerAndTrailer()
{
    auto reg = open();
    QVERIFY(reg);
    if (!reg->keepsRecord())
        QSKIP("the emulator keeps no header or trailer");
    AbstractCRM* crm = reg->crm();
    // Lines count from 0; line n is read back as "line_<n + 1>".
    QList<ClicheLine> header;
    // Every line the register offers is filled, numbered 0 to count − 1, so the read-back covers
    // the whole cliché.
    for (int line = 0; line < crm->headerLineCount(); ++line)
        header << ClicheLine{line, QStringLiteral("Заголовок %1").arg(line), QString()};
    QList<ClicheLine> trailer;
    for (int line = 0; line < crm->trailerLineCount(); ++line)
        trailer << ClicheLine{line, QStringLiteral("Подвал %1").arg(line), QString()};
    QCOMPARE(crm->setOptions(header, trailer).error, 0);
    const QVariantMap info = crm->additionalInfo();
    for (const ClicheLine& line : header)
        QCOMPARE(info.value("header").toMap().value(QStringLiteral("line_%1").arg(line.line + 1)).toString(),
                 line.text);
    for (const ClicheLine& line : trailer)
        QCOMPARE(info.value("trailer").toMap().value(QStringLiteral("line_%1").arg(line.line + 1)).toString(),
                 line.text);

    // A receipt on paper carries them: the header before the receipt closes, the trailer after.
    reg->mark();
    QCOMPARE(crm->sale(receipt()).error, 0);
    const QStringList tape = reg->tapeSinceMark();
    // The tape is split at the call mark of the driver's last receipt step. Entries beginning with
    // '<' are left out below, so only the printed text remains on each side.
    const int closed = tape.indexOf(RegisterDrivers::callMark(expect().calls.receiptSteps.constLast()));
    QVERIFY2(closed >= 0, qPrintable(tape.join(", ")));
    QStringList printedBefore;
    for (const QString& line : tape.mid(0, closed))
        if (!line.startsWith(QLatin1Char('<')))
            printedBefore << line;
    QStringList printedAfter;
    for (const QString& line : tape.mid(closed + 1))
        if (!line.startsWith(QLatin1Char('<')))
            printedAfter << line;
    QStringList headerTexts;
    for (const ClicheLine& line : header)
        headerTexts << line.text;
    QStringList trailerTexts;
    for (const ClicheLine& line : trailer)
        trailerTexts << line.text;
    // The printed text must equal the header texts exactly and in order before that mark, and the
    // trailer texts after it.
    QCOMPARE(printedBefore, headerTexts);
    QCOMPARE(printedAfter, trailerTexts);

    // A line the register does not have is refused before anything is written.
    const QList<QPair<QList<ClicheLine>, QList<ClicheLine>>> missing = {
        {{{crm->headerLineCount(), QStringLiteral("лишняя"), QString()}}, {}},
        {{}, {{-1, QStringLiteral("лишняя"), QString()}}},
    };
    for (const auto& lines : missing) {
        reg->mark();
        const CrmResult refused = crm->setOptions(lines.first, lines.second);
        QCOMPARE(refused.error, int(CrmResult::BadRequest));
        QCOMPARE(reg->callsSinceMark(), 0);
    }
    // A line the register fails to write is an error, never 0.
    failOnce(*reg, expect().calls.settingWrite);
    QVERIFY(crm->setOptions({{0, QStringLiteral("ООО Ромашка"), QString()}}, {}).error != 0);
}

void TestRegisterContract::nonFiscalLineFails()
{
    auto reg = open();
    QVERIFY(reg);
    if (!reg->keepsRecord())
        QSKIP("the emulator prints nothing");
    AbstractCRM::NonFiscalItems items;
    items << QSharedPointer<AbstractCRM::Text>::create(QStringList{QStringLiteral("Строка 1"), QStringLiteral("2")});
    failOnce(*reg, expect().calls.nonFiscalLine);
    const CrmResult result = reg->crm()->nonFiscal(items);
    // The register's code and text, never "printed".
    QCOMPARE(result.error, 3);
    QVERIFY2(result.description.contains(QStringLiteral("Некорректн")), qPrintable(result.description));
    QVERIFY(!reg->documentLeftOpen());
    // The fault was planned for one call only, so the same print must succeed right after it.
    QCOMPARE(reg->crm()->nonFiscal(items).error, CrmResult::NonFiscalPrinted);
}

void TestRegisterContract::markingCheckFails()
{
    auto reg = open();
    QVERIFY(reg);
    // Drivers that name no register call for the check cannot have a fault planned on it.
    if (expect().calls.markingCheck.isEmpty())
        QSKIP("the driver answers marking checks without asking the register");
    AbstractCRM* crm = reg->crm();
    const QJsonObject checked = crm->checkMarkingCode(markingRequest()).rawReply.object();
    // The reply is read from the raw JSON rather than from decoded fields.
    QCOMPARE(checked.value("success").toBool(), true);

    // The register's check call fails: the check did not happen, which never reads as "may be sold".
    failOnce(*reg, expect().calls.markingCheck);
    const QJsonObject failed = crm->checkMarkingCode(markingRequest()).rawReply.object();
    QCOMPARE(failed.value("success").toBool(), false);
    QCOMPARE(failed.value("message").toString(), QStringLiteral("Не удалось выполнить проверку КП КМ!"));
}

// One row per driver per receipt step, tagged "driver step". The opening flag is true only for a
// driver's first step. With three steps, for example, the rows are the first step (opening), the
// second and the third.
void TestRegisterContract::failingReceiptStepCancels_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("opening");
    for (const RegisterDrivers::Driver& driver : RegisterDrivers::registerDrivers()) {
        const QStringList steps = driver.expect.calls.receiptSteps;
        for (int i = 0; i < steps.size(); ++i)
            QTest::newRow(qPrintable(driver.name + QLatin1Char(' ') + steps.at(i)))
                << driver.name << steps.at(i) << (i == 0);
    }
}

void TestRegisterContract::failingReceiptStepCancels()
{
    QFETCH(QString, driver);
    QFETCH(QString, step);
    QFETCH(bool, opening);
    // The driver comes from the column, because the row tag here also carries the step.
    auto reg = RegisterDrivers::driver(driver)->open(Setup());
    QVERIFY(reg);
    failOnce(*reg, step);
    reg->mark();
    const CrmResult result = reg->crm()->sale(everyStepReceipt());
    QVERIFY2(result.error != 0, qPrintable(result.toLogString()));
    const QStringList calls = reg->callNamesSinceMark();
    // The failed step must really have been called, so the failing sale cannot have stopped
    // earlier.
    QVERIFY2(calls.contains(step), qPrintable(calls.join(", ")));
    // Nothing is left open: a document that was opened is cancelled.
    QVERIFY(!reg->documentLeftOpen());
    // When the opening step fails there is nothing to cancel. For any later step, the driver's
    // cancel call must appear at or after the failed step.
    if (!opening)
        QVERIFY2(calls.mid(calls.indexOf(step)).contains(RegisterDrivers::driver(driver)->expect.calls.cancel),
                 qPrintable(calls.join(", ")));
    // And the register takes the next receipt.
    QCOMPARE(reg->crm()->sale(everyStepReceipt()).error, 0);
}

TALLYRA_TEST_MAIN(TestRegisterContract)
#include "tst_registercontract.moc"
