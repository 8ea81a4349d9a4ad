/*
 * Tests the three terminal drivers inside the test process instead of through the desk.
 * IngenicoPaycard runs over either the block-recording ScriptedArcus or ArcusSimulator,
 * IngenicoSberPaycard over SbrfSimulator, and PaymePaycard over PaymeSimulator. The simulators and
 * the test share files through SimulatorFiles: a state file with the answer mode, written before
 * init; a faults file, written after init so that start-up calls are spared; and a journal that
 * the test reads to see which calls were made with which arguments. The static helpers are covered
 * as well: AbstractPaycard::kopecks, the fixed-width fields of IngenicoBlock, and IngenicoCheque
 * turning a cheque file into slip lines.
 */
#include "AbstractPaycard.h"
#include "ArcusSimulator.h"
#include "IngenicoBlock.h"
#include "IngenicoCheque.h"
#include "IngenicoPaycard.h"
#include "IngenicoSberPaycard.h"
#include "LogCapture.h"
#include "PaymePaycard.h"
#include "PaymeSimulator.h"
#include "PlatformSettings.h"
#include "SbrfSimulator.h"
#include "Settings.h"
#include "SimulatorFiles.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// An Arcus2 library that keeps the block it was given and answers from a script.
class ScriptedArcus final : public ArcusApi
{
public:
    // Copies BlockSize bytes from the caller's buffer into given, writes blockRrn into the RRN
    // field of a copy, and copies that back, so the driver reads its own fields plus the scripted
    // RRN. The caller's buffer must hold at least BlockSize bytes. A cheque file is written only
    // when cheque is not null, and code is returned as the library's result.
    int processOw(char* block) override
    {
        given = QByteArray(block, BlockSize);
        QByteArray answer = given;
        IngenicoBlock::setText(answer, IngenicoBlock::Rrn, blockRrn);
        std::copy(answer.cbegin(), answer.cend(), block);
        if (!cheque.isNull()) {
            QFile file(chequePath);
            if (file.open(QIODevice::WriteOnly))
                file.write(cheque);
        }
        return code;
    }

    // The block exactly as the driver sent it, so tests can read the operation, amount and
    // currency fields from it.
    QByteArray given;
    // An empty value leaves the RRN field empty, and ingenicoRrnFromSlip's rows then expect the
    // RRN to come from the slip.
    QString blockRrn;
    QString chequePath;
    QByteArray cheque;
    int code = 0;
};

// QVERIFY inside this void helper returns only from the helper. The failure is still recorded, but
// the calling test carries on.
void writeJson(const QString& path, const QJsonObject& object)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(object).toJson());
}

QStringList calls(const SimulatorFiles& files)
{
    QStringList names;
    for (const QJsonObject& line : files.readJournal())
        names << line.value("call").toString();
    return names;
}

// Four CR LF entries and a QChar(1). IngenicoCheque::read places this list between two copies of
// the slip, and the tests use its size to split a result into halves.
const QStringList Separators = {"\r\n", "\r\n", "\r\n", "\r\n", QString(QChar(1))};

} // namespace

// The three terminal drivers over their simulators (and a scripted Arcus2
// library where the block itself is the point): amounts, blocks, slips.
class TestPaycardDrivers final : public QObject
{
    Q_OBJECT

private slots:
    void kopecks_data();
    void kopecks();
    void ingenicoWritesAmountInKopecks_data();
    void ingenicoWritesAmountInKopecks();
    void ingenicoRrnFromSlip_data();
    void ingenicoRrnFromSlip();
    void chequeFileToSlipLines_data();
    void chequeFileToSlipLines();
    void ingenicoWithoutLibrary();
    void ingenicoBlockFieldsStayInPlace();
    void ingenicoSimulatorOperations_data();
    void ingenicoSimulatorOperations();
    void sberOperations_data();
    void sberOperations();
    void sberRefusedPaymentKeepsCheque();
    void faultUnderTheJournalsName_data();
    void faultUnderTheJournalsName();
    void paymePurchase_data();
    void paymePurchase();
    void paymeOnlyPays_data();
    void paymeOnlyPays();
    void paymePurchaseEndsAtLimit_data();
    void paymePurchaseEndsAtLimit();

private:
    QTemporaryDir m_dir;
};

// Rounding is required, not truncation. For example, 19.99 * 100 in double is just below 1999 and
// 1.15 * 100 is just below 115, so truncation would give 1998 and 114.
void TestPaycardDrivers::kopecks_data()
{
    QTest::addColumn<double>("rubles");
    QTest::addColumn<qint64>("kopecks");
    QTest::newRow("123.45") << 123.45 << qint64(12345);
    QTest::newRow("19.99 is not truncated") << 19.99 << qint64(1999);
    QTest::newRow("1.15 is not truncated") << 1.15 << qint64(115);
    QTest::newRow("0.07") << 0.07 << qint64(7);
    QTest::newRow("whole") << 100.0 << qint64(10000);
}

void TestPaycardDrivers::kopecks()
{
    QFETCH(double, rubles);
    QTEST(AbstractPaycard::kopecks(rubles), "kopecks");
}

// Reuses kopecks_data, so the payment test runs with the same rubles and kopecks pairs.
void TestPaycardDrivers::ingenicoWritesAmountInKopecks_data()
{
    kopecks_data();
}

// Over ScriptedArcus a payment must send the Payment operation, the amount as a decimal string in
// kopecks and the currency from the constructor, here 643. The result must report status 0, the
// same kopecks and transactionId "0".
void TestPaycardDrivers::ingenicoWritesAmountInKopecks()
{
    QFETCH(double, rubles);
    QFETCH(qint64, kopecks);
    IngenicoPaycard paycard(m_dir.path(), "643");
    auto arcus = std::make_unique<ScriptedArcus>();
    // The raw pointer is kept before ownership moves into the paycard, and it stays valid for as
    // long as the paycard lives.
    ScriptedArcus* library = arcus.get();
    library->blockRrn = "123456789012";
    paycard.setApi(std::move(arcus));
    QVERIFY(paycard.init());

    const AbstractPaycard::PayResult result = paycard.pay(rubles, {}, {}, {});
    QCOMPARE(IngenicoBlock::operation(library->given), int(IngenicoBlock::Payment));
    QCOMPARE(IngenicoBlock::text(library->given, IngenicoBlock::Amount), QString::number(kopecks));
    QCOMPARE(IngenicoBlock::text(library->given, IngenicoBlock::Currency), QStringLiteral("643"));
    QCOMPARE(result.status, 0);
    QCOMPARE(qint64(result.amount), kopecks);
    QCOMPARE(result.transactionId, QStringLiteral("0"));
}

// Rows: an RRN in the block wins over the slip. Otherwise the first line that begins with "RRN:"
// is used, with the text after the colon trimmed, so "RRN:111" gives "111". A match in the middle
// of a line, no such line, or no file at all gives an empty RRN.
void TestPaycardDrivers::ingenicoRrnFromSlip_data()
{
    QTest::addColumn<QString>("blockRrn");
    QTest::addColumn<QByteArray>("cheque");
    QTest::addColumn<QString>("rrn");
    QTest::newRow("block has it") << "000000000042" << QByteArray("RRN: 123456789012\r\n") << "000000000042";
    QTest::newRow("slip line") << "" << QByteArray("ОПЛАТА\r\nRRN: 123456789012\r\nОДОБРЕНО\r\n") << "123456789012";
    QTest::newRow("first of two") << "" << QByteArray("RRN:111\nRRN: 222\n") << "111";
    QTest::newRow("not at line start") << "" << QByteArray("Ссылка RRN: 123\n") << "";
    QTest::newRow("no such line") << "" << QByteArray("ОДОБРЕНО\n") << "";
    QTest::newRow("no cheque file") << "" << QByteArray() << "";
}

void TestPaycardDrivers::ingenicoRrnFromSlip()
{
    QFETCH(QString, blockRrn);
    QFETCH(QByteArray, cheque);
    QTemporaryDir library;
    IngenicoPaycard paycard(library.path(), "643");
    auto arcus = std::make_unique<ScriptedArcus>();
    arcus->blockRrn = blockRrn;
    // The cheque path comes from the same directory that is passed to the paycard, so the driver
    // reads the file written here.
    arcus->chequePath = IngenicoCheque::fileName(library.path());
    // An empty cheque is made null so that ScriptedArcus writes no file at all; this is the
    // no-cheque-file row.
    arcus->cheque = cheque.isEmpty() ? QByteArray() : cheque;
    paycard.setApi(std::move(arcus));
    QVERIFY(paycard.init());
    QTEST(paycard.pay(10, {}, {}, {}).rrn, "rrn");
}

// The expected lines are the slip, the Separators and the slip again. CR LF and LF both split
// lines, a final line end adds no empty line, an interior empty line is kept, and an empty or
// missing file yields only the Separators.
void TestPaycardDrivers::chequeFileToSlipLines_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QStringList>("lines");
    const QStringList three = {"ОПЛАТА", "Сумма: 12.50", "ОДОБРЕНО"};
    QTest::newRow("three lines, CR LF") << QByteArray("ОПЛАТА\r\nСумма: 12.50\r\nОДОБРЕНО\r\n") << true
                                        << three + Separators + three;
    QTest::newRow("three lines, LF, no last end")
        << QByteArray("ОПЛАТА\nСумма: 12.50\nОДОБРЕНО") << true << three + Separators + three;
    QTest::newRow("empty line kept") << QByteArray("a\n\nb\n") << true
                                     << QStringList{"a", "", "b"} + Separators + QStringList{"a", "", "b"};
    QTest::newRow("empty file") << QByteArray() << true << Separators;
    QTest::newRow("missing file") << QByteArray() << false << Separators;
}

void TestPaycardDrivers::chequeFileToSlipLines()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, exists);
    QTemporaryDir library;
    const QString path = IngenicoCheque::fileName(library.path());
    if (exists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QTEST(IngenicoCheque::read(path), "lines");
}

// This changes the process-wide platform choice and sets it back to the simulator at the end, so
// later tests use the simulator again.
void TestPaycardDrivers::ingenicoWithoutLibrary()
{
    // The platform names a library that is not there: init fails, and every operation answers 102.
    Settings::instance().platform()->setChoice(PlatformSettings::Arccom, m_dir.path() + "/missing/arccom.so");
    IngenicoPaycard paycard(m_dir.path(), "643");
    QVERIFY(!paycard.init());
    LogCapture log;
    QCOMPARE(paycard.pay(10, {}, {}, {}).status, int(AbstractPaycard::LibraryNotLoaded));
    QCOMPARE(paycard.refund(10, "1").status, int(AbstractPaycard::LibraryNotLoaded));
    QCOMPARE(paycard.reconciliationReport().status, int(AbstractPaycard::LibraryNotLoaded));
    QVERIFY(log.contains(QtWarningMsg, "IngenicoPaycard::pay вызван без инициализированной библиотеки"));
    Settings::instance().platform()->setChoice(PlatformSettings::Arccom, PlatformSettings::Simulator);
}

// Writing the RRN must not spill into neighbouring fields, and reading must stay within a field's
// width.
void TestPaycardDrivers::ingenicoBlockFieldsStayInPlace()
{
    // An RRN longer than its field is cut, keeping the field's NUL; the next field stays untouched.
    QByteArray block = IngenicoBlock::empty();
    IngenicoBlock::setText(block, IngenicoBlock::AuthCode, "AUTH");
    IngenicoBlock::setText(block, IngenicoBlock::Rrn, QString(40, '7'));
    QCOMPARE(block.size(), ArcusApi::BlockSize);
    QCOMPARE(IngenicoBlock::text(block, IngenicoBlock::Rrn), QString(12, '7'));
    QCOMPARE(IngenicoBlock::text(block, IngenicoBlock::AuthCode), QStringLiteral("AUTH"));
    // A library that fills a field to its end without a NUL is still read within the field.
    std::fill(block.begin() + IngenicoBlock::TextMessage.offset, block.end(), 'x');
    QCOMPARE(IngenicoBlock::text(block, IngenicoBlock::TextMessage), QString(IngenicoBlock::TextMessage.width, 'x'));
}

// Block operation codes per driver call: pay 1, cancel 2, refund 3, reconciliation 12. A decline
// answer turns a payment's status into 101.
void TestPaycardDrivers::ingenicoSimulatorOperations_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("blockOperation");
    QTest::addColumn<int>("status");
    QTest::newRow("payment") << "pay"
                             << "approve" << 1 << 0;
    QTest::newRow("declined payment") << "pay"
                                      << "decline" << 1 << 101;
    QTest::newRow("cancel") << "cancel"
                            << "approve" << 2 << 0;
    QTest::newRow("refund") << "refund"
                            << "approve" << 3 << 0;
    QTest::newRow("reconciliation") << "reconciliation"
                                    << "approve" << 12 << 0;
}

void TestPaycardDrivers::ingenicoSimulatorOperations()
{
    QFETCH(QString, operation);
    QFETCH(QString, answer);
    QTemporaryDir library;
    QTemporaryDir simulators;
    SimulatorFiles files(PlatformSettings::Arccom, simulators.path());
    writeJson(files.statePath(), {{"answer", answer}});
    IngenicoPaycard paycard(library.path(), "643");
    paycard.setApi(std::make_unique<ArcusSimulator>(library.path(), simulators.path()));
    QVERIFY(paycard.init());

    AbstractPaycard::PayResult result;
    if (operation == "pay")
        result = paycard.pay(12.5, {}, {}, {});
    else if (operation == "cancel")
        result = paycard.cancel(77);
    else if (operation == "refund")
        result = paycard.refund(12.5, "000000000001");
    else
        result = paycard.reconciliationReport();
    QTEST(result.status, "status");
    const QJsonObject call = files.readJournal().constLast();
    QCOMPARE(call.value("call").toString(), QStringLiteral("ProcessOw"));
    QTEST(call.value("arguments").toObject().value("operation").toInt(), "blockOperation");
    // The slip twice, with the separators between: printed also for a decline.
    const int half = (result.lines.size() - Separators.size()) / 2;
    QVERIFY(half > 0);
    QCOMPARE(result.lines.mid(half, Separators.size()), Separators);
    QCOMPARE(result.lines.mid(0, half), result.lines.mid(half + Separators.size()));
    // The decline line is present exactly when the status is non-zero.
    QCOMPARE(result.lines.contains("ОТКАЗАНО"), result.status != 0);
    // A pay of 12.5 reports 1250 kopecks, and this row set expects that even for the declined
    // payment. All other operations report 0.
    QCOMPARE(result.amount, operation == "pay" ? 1250 : 0);
    if (operation == "refund")
        QCOMPARE(call.value("arguments").toObject().value("rrn").toString(), QStringLiteral("000000000001"));
}

// NFun function numbers expected per operation: pay 4000, refund 4002, reconciliation 6000, and
// cancel two calls, 6003 then 6004, in that order.
void TestPaycardDrivers::sberOperations_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QList<int>>("functions");
    QTest::newRow("payment") << "pay" << QList<int>{4000};
    QTest::newRow("refund") << "refund" << QList<int>{4002};
    QTest::newRow("cancel") << "cancel" << QList<int>{6003, 6004};
    QTest::newRow("reconciliation") << "reconciliation" << QList<int>{6000};
}

void TestPaycardDrivers::sberOperations()
{
    QFETCH(QString, operation);
    QFETCH(QList<int>, functions);
    QTemporaryDir simulators;
    SimulatorFiles files(PlatformSettings::Sbrf, simulators.path());
    IngenicoSberPaycard paycard(std::make_unique<SbrfSimulator>(simulators.path()));
    QVERIFY(paycard.init());
    // Calls made by init are counted and skipped, so only the operation's own NFun calls are
    // compared.
    const int probeCalls = files.readJournal().size();

    AbstractPaycard::PayResult result;
    if (operation == "pay")
        result = paycard.pay(19.99, {}, {}, {});
    else if (operation == "cancel")
        result = paycard.cancel(5);
    else if (operation == "refund")
        result = paycard.refund(19.99, "000000000001");
    else
        result = paycard.reconciliationReport();
    QCOMPARE(result.status, 0);
    QVERIFY(result.lines.contains("ОДОБРЕНО"));

    QList<int> called;
    QJsonObject parameters;
    // parameters keeps the last NFun call's parameters, which is the only call for pay and refund.
    for (const QJsonObject& line : files.readJournal().mid(probeCalls)) {
        if (line.value("call").toString() == "NFun") {
            called << line.value("arguments").toObject().value("function").toInt();
            parameters = line.value("arguments").toObject().value("parameters").toObject();
        }
    }
    QCOMPARE(called, functions);
    if (operation == "pay" || operation == "refund") {
        // Kopecks rounded, not truncated.
        QCOMPARE(parameters.value("Amount").toDouble(), 1999.0);
        QCOMPARE(result.amount, 1999);
        QVERIFY(!result.rrn.isEmpty());
        // For pay and refund this driver reports the same value as pan and as transactionId.
        QCOMPARE(result.pan, result.transactionId);
    }
    if (operation == "refund") {
        QCOMPARE(parameters.value("Track2").toString(), QStringLiteral("QSELECT"));
        QCOMPARE(parameters.value("RRN").toString(), QStringLiteral("000000000001"));
    }
}

// A fault on NFun(4000) fails only the payment call, not init. The result has status 101, yet it
// keeps a multi-line slip with the decline line, an empty RRN and amount 0.
void TestPaycardDrivers::sberRefusedPaymentKeepsCheque()
{
    QTemporaryDir simulators;
    SimulatorFiles files(PlatformSettings::Sbrf, simulators.path());
    writeJson(files.faultsPath(), {{"NFun(4000)", QJsonObject{{"code", 4134}, {"description", "Отказ"}}}});
    IngenicoSberPaycard paycard(std::make_unique<SbrfSimulator>(simulators.path()));
    QVERIFY(paycard.init());
    const AbstractPaycard::PayResult result = paycard.pay(100, {}, {}, {});
    QCOMPARE(result.status, 101);
    QVERIFY(result.lines.size() > 1);
    QVERIFY(result.lines.contains("ОТКАЗАНО"));
    QVERIFY(result.rrn.isEmpty());
    QCOMPARE(result.amount, 0);
}

// A bare call name fails every call of that name, while name(argument) fails only that function or
// operation. NFun(4002) and ProcessOw(3) are the refund calls, so a payment passes with status 0.
// The journal always records the bare name.
void TestPaycardDrivers::faultUnderTheJournalsName_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("faultKey");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("journalled");
    // The name the journal shows is enough; a narrower key holds for its own function only.
    QTest::newRow("Sberbank: NFun") << "sbrf"
                                    << "approve"
                                    << "NFun" << 101 << "NFun";
    QTest::newRow("Sberbank: NFun(4000)") << "sbrf"
                                          << "approve"
                                          << "NFun(4000)" << 101 << "NFun";
    QTest::newRow("Sberbank: NFun(4002) spares a payment") << "sbrf"
                                                           << "approve"
                                                           << "NFun(4002)" << 0 << "NFun";
    QTest::newRow("Ingenico: ProcessOw") << "arccom"
                                         << "approve"
                                         << "ProcessOw" << 101 << "ProcessOw";
    QTest::newRow("Ingenico: ProcessOw(1)") << "arccom"
                                            << "approve"
                                            << "ProcessOw(1)" << 101 << "ProcessOw";
    QTest::newRow("Ingenico: ProcessOw(3) spares a payment") << "arccom"
                                                             << "approve"
                                                             << "ProcessOw(3)" << 0 << "ProcessOw";
    QTest::newRow("PayMe: startPurchase") << "payme_sdk"
                                          << "approve"
                                          << "startPurchase" << 101 << "startPurchase";
    QTest::newRow("PayMe: continuePurchaseWithSignature")
        << "payme_sdk"
        << "signature"
        << "continuePurchaseWithSignature" << 101 << "continuePurchaseWithSignature";
}

void TestPaycardDrivers::faultUnderTheJournalsName()
{
    QFETCH(QString, key);
    QFETCH(QString, answer);
    QFETCH(QString, faultKey);
    QFETCH(int, status);
    QFETCH(QString, journalled);
    QTemporaryDir library;
    QTemporaryDir simulators;
    SimulatorFiles files(key, simulators.path());
    writeJson(files.statePath(), {{"answer", answer}});
    // The SDK simulator is created for every row but used only by the payme one. It is declared
    // before paycard, so it is destroyed after the driver that holds its pointer.
    PaymeSimulator sdk(simulators.path());
    std::unique_ptr<AbstractPaycard> paycard;
    if (key == PlatformSettings::Sbrf) {
        paycard = std::make_unique<IngenicoSberPaycard>(std::make_unique<SbrfSimulator>(simulators.path()));
    } else if (key == PlatformSettings::Arccom) {
        auto ingenico = std::make_unique<IngenicoPaycard>(library.path(), "643");
        ingenico->setApi(std::make_unique<ArcusSimulator>(library.path(), simulators.path()));
        paycard = std::move(ingenico);
    } else {
        auto payme = std::make_unique<PaymePaycard>(&sdk);
        payme->setDeviceId("reader-7");
        paycard = std::move(payme);
    }
    QVERIFY(paycard->init());
    // Planned after the start-up call, with the code and description a support engineer would write.
    writeJson(files.faultsPath(), {{faultKey, QJsonObject{{"code", 4134}, {"description", "Отказ"}}}});
    QCOMPARE(paycard->pay(12.5, {}, {}, {}).status, status);

    int failed = 0;
    for (const QJsonObject& line : files.readJournal()) {
        if (line.value("result") == QJsonValue(4134)) {
            ++failed;
            QCOMPARE(line.value("call").toString(), journalled);
        }
    }
    // A refused payment leaves exactly one journal line with result 4134, recorded under the bare
    // name, and a spared payment leaves none.
    QCOMPARE(failed, status == 0 ? 0 : 1);
}

// The answer mode sets the expected status, the cvm value (empty on decline), and whether the
// purchase continues with a signature.
void TestPaycardDrivers::paymePurchase_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("cvm");
    QTest::addColumn<bool>("withSignature");
    QTest::newRow("approved with PIN") << "approve" << 0 << "pin" << false;
    QTest::newRow("signature required") << "signature" << 0 << "signature" << true;
    QTest::newRow("declined") << "decline" << 101 << "" << false;
}

void TestPaycardDrivers::paymePurchase()
{
    QFETCH(QString, answer);
    QFETCH(bool, withSignature);
    QTemporaryDir simulators;
    SimulatorFiles files(PlatformSettings::PaymeSdk, simulators.path());
    writeJson(files.statePath(), {{"answer", answer}});
    PaymeSimulator sdk(simulators.path());
    PaymePaycard paycard(&sdk);
    paycard.setLogin("kassa");
    paycard.setPassword("secret");
    paycard.setDeviceId("reader-7");
    QVERIFY(paycard.init());

    LogCapture log;
    // The last three arguments are passed so that a full purchase request reaches the SDK.
    const AbstractPaycard::PayResult result = paycard.pay(19.99, "Покупка", "a@b.c", "+7900");
    QTEST(result.status, "status");
    QTEST(result.cvm, "cvm");
    QCOMPARE(result.additional.value("device_id"), QStringLiteral("reader-7"));
    QCOMPARE(log.contains("PayMe продолжение оплаты с подписью клиента."), withSignature);
    if (result.status == 0) {
        QCOMPARE(result.amount, 1999);
        QCOMPARE(result.additional.value("amount"), QStringLiteral("19.99"));
        QCOMPARE(result.additional.value("card_type"), QStringLiteral("chip"));
        // An approved payment returns no slip lines, and it reports 19.99 both as 1999 kopecks and
        // as the string "19.99".
        QVERIFY(result.lines.isEmpty());
    } else {
        QVERIFY(log.contains(QtWarningMsg, "PayMe ошибка проведения платежа"));
    }

    // The signature image is read from the Qt resource. The journal must record its exact byte
    // size and mark it as PNG.
    QFile image(":/images/empty-sign.png");
    QVERIFY(image.open(QIODevice::ReadOnly));
    const QByteArray signature = image.readAll();
    QVERIFY(signature.startsWith("\x89PNG"));
    bool continued = false;
    for (const QJsonObject& line : files.readJournal()) {
        if (line.value("call").toString() == "continuePurchaseWithSignature") {
            continued = true;
            QCOMPARE(line.value("arguments").toObject().value("bytes").toInt(), signature.size());
            QVERIFY(line.value("arguments").toObject().value("png").toBool());
        }
        // The password never reaches the journal.
        QVERIFY(!QJsonDocument(line).toJson().contains("secret"));
    }
    QCOMPARE(continued, withSignature);
}

void TestPaycardDrivers::paymeOnlyPays_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("refund") << "refund";
    QTest::newRow("cancel") << "cancel";
    QTest::newRow("reconciliation") << "reconciliation";
}

// Refund, cancel and reconciliation return 101 without any SDK call, which is shown by the journal
// being unchanged.
void TestPaycardDrivers::paymeOnlyPays()
{
    QFETCH(QString, operation);
    QTemporaryDir simulators;
    SimulatorFiles files(PlatformSettings::PaymeSdk, simulators.path());
    PaymeSimulator sdk(simulators.path());
    PaymePaycard paycard(&sdk);
    QVERIFY(paycard.init());
    const QStringList before = calls(files);
    const AbstractPaycard::PayResult result = operation == "refund"   ? paycard.refund(10, "1")
                                              : operation == "cancel" ? paycard.cancel(1)
                                                                      : paycard.reconciliationReport();
    QCOMPARE(result.status, 101);
    QCOMPARE(calls(files), before);
}

void TestPaycardDrivers::paymePurchaseEndsAtLimit_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("approvedLater");
    QTest::newRow("the SDK stays silent") << "silent" << false;
    QTest::newRow("the SDK approves after the limit") << "late" << true;
}

// The purchase limit is 200 ms and the simulator's late answer comes at 600 ms. pay() returns 101
// at the limit with a warning naming 200 ms. In late mode, approvedAfterFailure is emitted
// afterwards and carries the approved PayResult.
void TestPaycardDrivers::paymePurchaseEndsAtLimit()
{
    QFETCH(QString, answer);
    QFETCH(bool, approvedLater);
    QTemporaryDir simulators;
    SimulatorFiles files(PlatformSettings::PaymeSdk, simulators.path());
    writeJson(files.statePath(), {{"answer", answer}, {"late_ms", 600}});
    PaymeSimulator sdk(simulators.path());
    PaymePaycard paycard(&sdk);
    paycard.setDeviceId("reader-7");
    paycard.setTimeoutMs(200);
    QVERIFY(paycard.init());
    // The spy is attached before pay(), so an emission that comes later is caught. approved.wait()
    // runs the event loop while it waits for that emission.
    QSignalSpy approved(&paycard, &AbstractPaycard::approvedAfterFailure);
    LogCapture log;
    QCOMPARE(paycard.pay(10, {}, {}, {}).status, 101);
    QVERIFY(log.contains(QtWarningMsg, "PayMe не сообщил о результате оплаты за 200 msec"));
    // No emission has arrived yet at the moment pay() returns.
    QCOMPARE(approved.count(), 0);
    if (!approvedLater)
        return;
    // The purchase is still followed: the charge the front-end was told had failed is reported.
    QVERIFY(approved.wait(10000));
    const auto result = approved.first().first().value<AbstractPaycard::PayResult>();
    QCOMPARE(result.status, 0);
    // 10 rubles is reported as 1000 kopecks in the late result, along with the device id.
    QCOMPARE(result.amount, 1000);
    QVERIFY(!result.transactionId.isEmpty());
    QVERIFY(!result.rrn.isEmpty());
    QCOMPARE(result.additional.value("device_id"), QStringLiteral("reader-7"));
    QVERIFY(log.contains(QtWarningMsg, "PayMe одобрил оплату после истечения времени ожидания."));
}

TALLYRA_TEST_MAIN(TestPaycardDrivers)
#include "tst_paycarddrivers.moc"
