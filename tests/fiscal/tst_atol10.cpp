/*
 * Tests the Atol10CRM driver against Fptr10Simulator, which plays the register and keeps three
 * files: a state, a faults table that makes named library calls fail, and a journal of every call
 * with its arguments. Helpers in the unnamed namespace read and write those files: openAtol clears
 * the simulator, seeds the state, then builds and initializes a driver; planFault adds entries to
 * the faults table; callsSince and lastArguments read the journal. Each test starts from reset
 * settings and an empty simulator, so a journal position taken with journalSize() before an action
 * isolates the calls that action made.
 */
#include "Atol10CRM.h"
#include "FiscalTestSupport.h"
#include "Fptr10Simulator.h"
#include "LogCapture.h"
#include "PlatformSettings.h"
#include "ReceiptProcessor.h"
#include "RegisterDrivers.h"
#include "Settings.h"
#include "SimulatorFiles.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <memory>

namespace {

SimulatorFiles files()
{
    // Every helper builds the file set from the same platform setting, so they all address the
    // files the driver's simulator uses.
    return SimulatorFiles(PlatformSettings::Fptr10);
}

// A register in the given state (over the defaults), opened through the driver.
std::unique_ptr<Atol10CRM> openAtol(const QJsonObject& state = {},
                                    const QString& settings = RegisterDrivers::atolSettings(), bool* opened = nullptr)
{
    // Order matters: clearing comes first since it empties the files, then the state is written,
    // and only then does init() run and read it. An empty state leaves the simulator's defaults.
    // The driver is returned even when init() fails; callers that care pass opened.
    RegisterDrivers::clearAtolSimulator();
    if (!state.isEmpty())
        files().saveState(state);
    auto crm = std::make_unique<Atol10CRM>(std::make_unique<Fptr10Simulator>(files()));
    crm->setSettings(settings);
    const bool ok = crm->init();
    if (opened)
        *opened = ok;
    return crm;
}

void planFault(const QString& call, int code, const QString& description, int times = -1)
{
    QJsonObject fault{{"code", code}, {"description", description}};
    if (times > 0)
        fault.insert("times", times);
    QJsonObject faults;
    QFile existing(files().faultsPath());
    if (existing.open(QIODevice::ReadOnly))
        faults = QJsonDocument::fromJson(existing.readAll()).object();
    existing.close();
    faults.insert(call, fault);
    QFile file(files().faultsPath());
    // QVERIFY returns only from this helper on failure, so the calling test goes on and fails
    // later at its own checks.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(faults).toJson());
}

// The calls journalled since line `from`.
QStringList callsSince(int from)
{
    // from is an index into the journal as it stood before the action; callsSince(0) gives every
    // call since the simulator was cleared.
    QStringList calls;
    const QList<QJsonObject> journal = files().readJournal();
    for (int i = from; i < journal.size(); ++i)
        calls << journal.at(i).value("call").toString();
    return calls;
}

QJsonObject lastArguments(const QString& call)
{
    const QList<QJsonObject> journal = files().readJournal();
    // Searches from the end, so a call made several times yields the arguments of its latest use;
    // an empty object when the call never happened.
    for (int i = journal.size() - 1; i >= 0; --i) {
        if (journal.at(i).value("call").toString() == call)
            return journal.at(i).value("arguments").toObject();
    }
    return {};
}

int journalSize()
{
    return files().readJournal().size();
}

QJsonObject state()
{
    return files().loadState();
}

} // namespace

// The ATOL 10 driver on its simulated library: the order of library calls,
// failures planned through the faults file, start-up on bad input, reconnection,
// the bounded marking waits and the register's state across a restart.
class TestAtol10 final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() before each of the test slots below.
    void init();

    void journalOrderOfOneSale();
    void faultTable_data();
    void faultTable();
    void unknownErrorCodeFailsCleanly();
    void zReportFailures_data();
    void zReportFailures();
    void internetRegisterNeedsBuyerContact();
    void connectionLostAndBack();

    void initOrder();
    void initRefused_data();
    void initRefused();
    void conditionsOfUseAreLogged();

    void markingCheckStatus_data();
    void markingCheckStatus();
    void markingWaitIsBounded();
    void markingCheckThatRunsOutFails();
    void emptyCashierIsNotWritten();

    void stateSurvivesRestart();
    void shiftOlderThanADay();
    void headerAndTrailerRoundTrip();
    void paycardSlipIsComposed();
    void slipFailureCancels();

private:
    FiscalTest::TestStore* m_store = nullptr;
};

void TestAtol10::init()
{
    // Settings are reset and the simulator emptied before every test, so no state, fault or
    // journal line leaks from the previous one.
    TestSupport::resetSettings();
    RegisterDrivers::clearAtolSimulator();
}

void TestAtol10::journalOrderOfOneSale()
{
    auto crm = openAtol();
    ReceiptDocument document = FiscalTest::milkSale();
    document.header = QStringLiteral("Добро пожаловать");
    document.items.first().preLine = QStringLiteral("Акция");
    document.items.first().postLine = QStringLiteral("Скидка 0%");
    document.messages = QStringList{QStringLiteral("Спасибо")};
    document.taxSystem = TaxSystem::Usn;
    document.clientEmail = QStringLiteral("buyer@example.ru");
    document.partnerName = QStringLiteral("ООО Ромашка");
    document.partnerInn = QStringLiteral("7701234567");
    document.cashierName = QStringLiteral("Анна");
    // 10000 in cash and 7980 by card make up the 17980 of two items at 89.90; the last payment
    // journalled is the card one, hence 79.8 roubles below, while the register's cash grows by the
    // cash part only.
    document.payments = {{ReceiptPayment::Cash, 10000}, {ReceiptPayment::Card, 7980}};
    const int from = journalSize();
    const CrmResult result = crm->sale(document);
    QCOMPARE(result.error, 0);
    QCOMPARE(result.message, QStringLiteral("Продажа проведена успешно"));
    QCOMPARE(result.description, QString());
    // Cashier, the number before printing, buyer packing, then the receipt in print order.
    const QStringList expected = {"libfptr_operator_login",
                                  "libfptr_query_data",
                                  "libfptr_util_form_tlv",
                                  "libfptr_open_receipt",
                                  "libfptr_print_text",
                                  "libfptr_print_text",
                                  "libfptr_registration",
                                  "libfptr_print_text",
                                  "libfptr_payment",
                                  "libfptr_payment",
                                  "libfptr_print_text",
                                  "libfptr_close_receipt",
                                  "libfptr_check_document_closed",
                                  "libfptr_query_data",
                                  "libfptr_fn_query_data"};
    QCOMPARE(callsSince(from), expected);

    // Arguments are journalled under the library's parameter numbers; the partnerInn value reaches
    // open_receipt only inside hex-encoded bytes, so it is searched for after decoding.
    QCOMPARE(lastArguments("libfptr_operator_login").value("1021").toString(), QStringLiteral("Анна"));
    const QJsonObject open = lastArguments("libfptr_open_receipt");
    QCOMPARE(open.value("65545").toInt(), 1);
    QCOMPARE(open.value("65572").toBool(), false);
    QCOMPARE(open.value("1055").toInt(), 2);
    QCOMPARE(open.value("1008").toString(), QStringLiteral("buyer@example.ru"));
    QVERIFY(QByteArray::fromHex(open.value("1256").toString().toLatin1()).contains("7701234567"));
    const QJsonObject item = lastArguments("libfptr_registration");
    QCOMPARE(item.value("65631").toString(), QStringLiteral("Молоко"));
    QCOMPARE(item.value("65632").toDouble(), 89.9);
    QCOMPARE(item.value("65633").toDouble(), 2.0);
    QCOMPARE(item.value("65569").toInt(), 2);
    QCOMPARE(lastArguments("libfptr_payment").value("65564").toInt(), 1);
    QCOMPARE(lastArguments("libfptr_payment").value("65565").toDouble(), 79.8);
    // The register's number and sign of this receipt.
    QCOMPARE(result.docNumCcm, QString::number(state().value("document_number").toInt()));
    QCOMPARE(result.docFpd, state().value("last_fpd").toString());
    QCOMPARE(state().value("cash").toDouble(), 10000.0);
}

void TestAtol10::faultTable_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("paymentsList");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("cancelled");
    // Each row names the failing call, whether the request carries a payments list, and the error,
    // message and description expected, the description carrying the simulator's code 77 and text.
    // cancelled says whether the driver must cancel: a failure to open leaves nothing to cancel,
    // every later step does.
    QTest::newRow("opening the receipt") << "libfptr_open_receipt" << false << 1025 << "Ошибка печати чека (1025)"
                                         << "Ошибка открытия документа продажи (77): Смена превысила 24 часа" << false;
    QTest::newRow("an item") << "libfptr_registration" << false << 1502 << "Ошибка печати чека (1502)"
                             << "Ошибка добавления позиции в чек (77): Смена превысила 24 часа" << true;
    QTest::newRow("the payment") << "libfptr_payment" << false << 1010 << "Ошибка добавления оплаты (1010)"
                                 << "Ошибка проведения продажи (77): Смена превысила 24 часа" << true;
    QTest::newRow("a payment of the list") << "libfptr_payment" << true << 1504 << "Ошибка добавления оплаты (1504)"
                                           << "Ошибка добавления оплаты (77): Смена превысила 24 часа" << true;
    QTest::newRow("closing") << "libfptr_close_receipt" << false << 1507 << "Ошибка печати чека."
                             << "Ошибка при закрытии чека 77: Смена превысила 24 часа" << true;
}

void TestAtol10::faultTable()
{
    QFETCH(QString, call);
    QFETCH(bool, paymentsList);
    QFETCH(int, error);
    QFETCH(QString, message);
    QFETCH(QString, description);
    QFETCH(bool, cancelled);
    // The store stands for the shop's database; its sale id shows whether the shop recorded a
    // sale.
    FiscalTest::TestStore store;
    QVERIFY(store.isOpen());
    auto crm = openAtol();
    // A shift is opened first so the sale fails only at the planned call; the state is then taken
    // as the baseline.
    QCOMPARE(crm->openShift(QString()), 0);
    const QJsonObject before = state();
    planFault(call, 77, QStringLiteral("Смена превысила 24 часа"));
    QJsonObject request = FiscalTest::saleRequest();
    // The list replaces the single payment of saleRequest, routing the failure through the
    // payments-list path and its own error, 1504 instead of 1010.
    if (paymentsList)
        request.insert("payments", QJsonArray{QJsonObject{{"type", 1}, {"summ", 10000}}});
    const int from = journalSize();
    const CrmResult result = ReceiptProcessor(crm.get(), store.databases(), {}).sale(FiscalTest::toBody(request));
    QCOMPARE(result.error, error);
    QCOMPARE(result.message, message);
    QCOMPARE(result.description, description);
    const QStringList calls = callsSince(from);
    QVERIFY2(calls.contains(call), qPrintable(calls.join(", ")));
    QCOMPARE(calls.contains("libfptr_cancel_receipt"), cancelled);
    // Nothing was sold: no open document, the register's and the shop's numbers stay.
    QVERIFY(!state().value("document").isObject());
    QCOMPARE(state().value("document_number"), before.value("document_number"));
    QCOMPARE(state().value("cash"), before.value("cash"));
    QCOMPARE(store.saleId(), 0);
    // The fault is gone: the next sale goes through and takes number 1.
    QFile::remove(files().faultsPath());
    const CrmResult next = ReceiptProcessor(crm.get(), store.databases(), {}).sale(FiscalTest::toBody(request));
    QCOMPARE(next.error, 0);
    QCOMPARE(next.docNum, QStringLiteral("1"));
    QCOMPARE(store.saleId(), 1);
}

void TestAtol10::unknownErrorCodeFailsCleanly()
{
    auto crm = openAtol();
    // A code the driver has never heard of, without a text.
    planFault("libfptr_registration", 987654, QString());
    const CrmResult result = crm->sale(FiscalTest::milkSale());
    // Even an unrecognised code keeps the item step's own error, 1502, and the description shows
    // the raw code with an empty text; callsSince(0) checks that the whole run printed nothing and
    // never closed.
    QCOMPARE(result.error, 1502);
    QCOMPARE(result.description, QStringLiteral("Ошибка добавления позиции в чек (987654): "));
    QVERIFY(!state().value("document").isObject());
    QVERIFY(!callsSince(0).contains("libfptr_close_receipt"));
    QVERIFY(!callsSince(0).contains("libfptr_print_text"));
}

void TestAtol10::zReportFailures_data()
{
    QTest::addColumn<QString>("faultCall");
    QTest::addColumn<bool>("paper");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("state not readable") << "libfptr_check_document_closed" << true << 1510
                                        << "Не удалось проверить состояние Z-отчета (61): Нет связи" << false;
    QTest::newRow("report refused") << "libfptr_report" << true << 1511 << "Ошибка проведения Z-отчета (61): Нет связи"
                                    << true;
    // With paper false and no planned fault the register itself leaves the report unclosed, which
    // gives 1512 with code 0 and an empty text.
    QTest::newRow("report not closed") << QString() << false << 1512 << "Ошибка печати Z-отчета (0): " << true;
}

void TestAtol10::zReportFailures()
{
    QFETCH(QString, faultCall);
    QFETCH(bool, paper);
    QFETCH(int, error);
    QFETCH(QString, description);
    QFETCH(bool, cancelled);
    auto crm = openAtol(QJsonObject{{"paper", paper}});
    QCOMPARE(crm->openShift(QString()), 0);
    if (!faultCall.isEmpty())
        planFault(faultCall, 61, QStringLiteral("Нет связи"), 1);
    const int from = journalSize();
    const CrmResult result = crm->zReport(QString());
    QCOMPARE(result.error, error);
    QCOMPARE(result.message, QStringLiteral("Печать Z-отчета"));
    QCOMPARE(result.description, description);
    QCOMPARE(callsSince(from).contains("libfptr_cancel_receipt"), cancelled);
    QVERIFY(result.docNumCcm.isEmpty());
}

void TestAtol10::internetRegisterNeedsBuyerContact()
{
    LogCapture log;
    // With 1 << 5 (32) in tag 1290 the driver logs that all receipts will be electronic, and a
    // sale with neither phone nor e-mail is then refused before any receipt is opened.
    auto crm = openAtol(QJsonObject{{"tag_1290", 1 << 5}});
    QVERIFY(log.contains(QtInfoMsg, "Признак ККТ для расчетов в сети Интернет. Все чеки будут электронными!"));
    const int from = journalSize();
    const CrmResult refused = crm->sale(FiscalTest::milkSale());
    QCOMPARE(refused.error, 1513);
    QCOMPARE(refused.message, QStringLiteral("Ошибка печати чека (1513)"));
    QCOMPARE(refused.description, QStringLiteral("ККМ зарегестрирован для расчётов в сети интернет. Необходимо "
                                                 "указать телефон или email клиента!"));
    QVERIFY(log.contains(QtWarningMsg, "No client contact!"));
    QVERIFY(!callsSince(from).contains("libfptr_open_receipt"));

    ReceiptDocument withPhone = FiscalTest::milkSale();
    withPhone.clientPhone = QStringLiteral("+79001234567");
    // A phone alone is enough, and it reaches open_receipt under the same parameter as the e-mail
    // in journalOrderOfOneSale.
    QCOMPARE(crm->sale(withPhone).error, 0);
    QCOMPARE(lastArguments("libfptr_open_receipt").value("1008").toString(), QStringLiteral("+79001234567"));
}

void TestAtol10::connectionLostAndBack()
{
    auto crm = openAtol();
    LogCapture log;
    // One status request fails: the driver opens the connection again.
    planFault("libfptr_query_data", 2, QStringLiteral("Нет связи с ККТ"), 1);
    int from = journalSize();
    QVERIFY(crm->isConnected());
    // With times 1 the first status query fails, the driver reopens and asks again, giving the
    // three calls in this order.
    QCOMPARE(callsSince(from), (QStringList{"libfptr_query_data", "libfptr_open", "libfptr_query_data"}));
    QVERIFY(log.contains(QtInfoMsg, "CCM reconnected!"));
    // Switched off: neither the status nor the reopening answers.
    planFault("libfptr_query_data", 2, QStringLiteral("Нет связи с ККТ"));
    planFault("libfptr_open", 2, QStringLiteral("Нет связи с ККТ"));
    QVERIFY(!crm->isConnected());
    // Switched on again: picked up at the next request.
    QFile::remove(files().faultsPath());
    log.clear();
    QVERIFY(crm->isConnected());
    // Once the faults file is gone the status query succeeds at the first try, so no reconnection
    // is logged, and a sale goes through.
    QVERIFY(!log.contains("CCM reconnected!"));
    QCOMPARE(crm->sale(FiscalTest::milkSale()).error, 0);
}

void TestAtol10::initOrder()
{
    LogCapture log;
    // The operator name is set before opening so init() writes it to the register; the state then
    // shows it under the cashier-name setting.
    Settings::instance().crm()->setOperatorName(QStringLiteral("Иванова И.И."));
    bool opened = false;
    // 0b100101 has bits 0, 2 and 5 set, which the driver logs as tax systems 1, 3 and 6.
    const auto crm = openAtol(QJsonObject{{"tax_systems", 0b100101}}, RegisterDrivers::atolSettings(), &opened);
    QVERIFY(opened);
    // Joined into one string so a mismatch prints the whole sequence: create, settings, open, then
    // status, two setting writes and the register queries.
    QCOMPARE(callsSince(0).join(", "),
             (QStringList{"libfptr_create", "libfptr_set_settings", "libfptr_open", "libfptr_query_data",
                          "libfptr_write_device_setting", "libfptr_write_device_setting", "libfptr_fn_query_data",
                          "libfptr_query_data", "libfptr_query_data", "libfptr_fn_query_data", "libfptr_fn_query_data"})
                 .join(", "));
    QCOMPARE(state().value("device_settings").toObject().value(QString::number(Fptr10::CashierNameSetting)),
             QJsonValue(QStringLiteral("Иванова И.И.")));
    QVERIFY(log.contains(QtDebugMsg, "Supported FDF version: 1.2"));
    QVERIFY(log.contains(QtInfoMsg, "Версия загрузчика ККМ: 3.0.1245"));
    QVERIFY(log.contains(QtInfoMsg, "Версия прошивки ККМ: 5.8.100"));
    QVERIFY(log.contains(QtInfoMsg, "Зарегистрированные СНО: 1, 3, 6"));
    QVERIFY(!log.contains("CCM reconnected!"));
}

void TestAtol10::initRefused_data()
{
    QTest::addColumn<QJsonObject>("registerState");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("faultCall");
    QTest::addColumn<QString>("logLine");
    // Each row is a reason for init() to fail: a format version the driver does not know, settings
    // that are empty, blank or refused by the library, an open that fails, or an unknown code on
    // the format query.
    QTest::newRow("unknown format version") << QJsonObject{{"ffd", 130}} << RegisterDrivers::atolSettings() << ""
                                            << "Ошибка инициализации Атол! Невозможно определить версию ФФД!";
    QTest::newRow("empty device settings") << QJsonObject() << ""
                                           << ""
                                           << "Ошибка инициализации Атол: настройки соединения не устанавливались";
    QTest::newRow("blank device settings") << QJsonObject() << "   "
                                           << ""
                                           << "Ошибка инициализации Атол: настройки соединения не устанавливались";
    QTest::newRow("settings the library refuses") << QJsonObject() << "COM5;115200"
                                                  << ""
                                                  << "Ошибка инициализации Атол: Невозможно установить настройки ККМ";
    QTest::newRow("register does not answer") << QJsonObject() << RegisterDrivers::atolSettings() << "libfptr_open"
                                              << "ATOL result description Порт недоступен";
    QTest::newRow("unknown error code on the format query")
        << QJsonObject() << RegisterDrivers::atolSettings() << "libfptr_fn_query_data"
        << "FDF version read error: 987654";
}

void TestAtol10::initRefused()
{
    QFETCH(QJsonObject, registerState);
    QFETCH(QString, settings);
    QFETCH(QString, faultCall);
    QFETCH(QString, logLine);
    RegisterDrivers::clearAtolSimulator();
    // libfptr_open fails with code 2 and a text, the format query with code 987654 and no text,
    // matching each row's log line.
    if (!faultCall.isEmpty())
        planFault(faultCall, faultCall == "libfptr_open" ? 2 : 987654,
                  faultCall == "libfptr_open" ? QStringLiteral("Порт недоступен") : QString());
    LogCapture log;
    // Unlike openAtol, the state is saved after the driver object is built but still before
    // init(), and faults are planned before opening, so start-up itself meets them.
    auto crm = std::make_unique<Atol10CRM>(std::make_unique<Fptr10Simulator>(files()));
    if (!registerState.isEmpty())
        files().saveState(registerState);
    crm->setSettings(settings);
    QVERIFY(!crm->init());
    QVERIFY2(log.contains(logLine), qPrintable(log.lines().join('\n')));
    // Nothing was printed.
    for (const QString& call : callsSince(0))
        QVERIFY2(!call.contains("print") && !call.contains("receipt") && !call.contains("report"), qPrintable(call));
}

void TestAtol10::conditionsOfUseAreLogged()
{
    LogCapture log;
    // Bits 1, 6 and 13 make 2 + 64 + 8192 = 8258, the value logged for tag 1290, and the three
    // conditions are logged by name; bit 5 is not set, so no electronic-only notice.
    openAtol(QJsonObject{{"tag_1290", (1 << 1) | (1 << 6) | (1 << 13)}});
    QVERIFY(log.contains(QtInfoMsg, "Тэг 1290: 8258"));
    QVERIFY(log.contains(QtInfoMsg,
                         "Признаки условий применения ККТ: ПРИНТЕР В АВТОМАТЕ; ПОДАКЦИЗНЫЕ ТОВАРЫ; СТРАХОВАНИЕ"));
    QVERIFY(!log.contains("Все чеки будут электронными"));
    // Format 1.0.5 has no tag 1290 to ask.
    log.clear();
    // Bit 5 is set here, yet nothing about the tag is logged, so the format alone decides whether
    // the tag is asked.
    openAtol(QJsonObject{{"ffd", 105}, {"tag_1290", 1 << 5}});
    QVERIFY(!log.contains("Тэг 1290"));
}

void TestAtol10::markingCheckStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("message");
    // Status values the driver maps to a verdict and a text; 200 is not one of them and falls to
    // the failure text.
    QTest::newRow("15") << 15 << true
                        << "Проверка КП КМ выполнена с положительным результатом, статус товара у ОИСМ корректен.";
    QTest::newRow("7") << 7 << false
                       << "Проверка КП КМ выполнена с положительным результатом, статус товара у ОИСМ некорректен.";
    QTest::newRow("19 offline") << 19 << true
                                << "Проверка КП КМ выполнена в ФН с положительным результатом, статус товара ОИСМ не "
                                   "проверен (ККТ функционирует в автономном режиме).";
    QTest::newRow("unknown") << 200 << false << "Не удалось выполнить проверку КП КМ!";
}

void TestAtol10::markingCheckStatus()
{
    QFETCH(int, status);
    QFETCH(bool, success);
    QFETCH(QString, message);
    // ready true makes the register report the check done at once, with the row's status and the
    // server reachable.
    auto crm = openAtol(QJsonObject{{"marking", QJsonObject{{"ready", true}, {"status", status}, {"server", true}}}});
    MarkingCodeRequest request;
    request.code = QByteArray("0104600439931256215Bg3Kn\x1d"
                              "91EE06");
    request.group = QStringLiteral("lp");
    const int from = journalSize();
    const CrmResult result = crm->checkMarkingCode(request);
    // The call itself succeeds with error 0 whatever the status; the verdict lives only in
    // rawReply's success and message.
    QCOMPARE(result.error, 0);
    QCOMPARE(result.rawReply.object(), (QJsonObject{{"success", success}, {"message", message}}));
    const QStringList calls = callsSince(from);
    // A check only: the code is declined and never accepted into a receipt.
    QVERIFY(!calls.contains("libfptr_accept_marking_code"));
    QCOMPARE(calls.last(), QStringLiteral("libfptr_decline_marking_code"));
    QCOMPARE(lastArguments("libfptr_begin_marking_code_validation").value("65871").toBool(), false);
}

void TestAtol10::markingWaitIsBounded()
{
    auto crm = openAtol(QJsonObject{{"marking", QJsonObject{{"ready", false}, {"status", 15}, {"server", false}}}});
    MarkingCodeRequest request;
    request.code = QByteArray("0104600439931256215Bg3Kn");
    bool loopRan = false;
    // The single shot fires only if the event loop runs during the wait, so loopRan shows the wait
    // does not block it.
    QTimer::singleShot(100, [&loopRan] { loopRan = true; });
    QElapsedTimer elapsed;
    elapsed.start();
    const quint8 status = crm->validateMarkingCode(request, false, false);
    const qint64 ms = elapsed.elapsed();
    QCOMPARE(status, quint8(0));
    // The elapsed time must fall between 4.5 s and 8 s, and the status queries must number exactly
    // MarkingPollCount, so the wait ends by its own limit, with status 0, rather than by a result.
    QVERIFY2(ms >= 4500 && ms < 8000, qPrintable(QString::number(ms)));
    QVERIFY(loopRan);
    QCOMPARE(callsSince(0).count("libfptr_get_marking_code_validation_status"), Atol10CRM::MarkingPollCount);
    // Offline: the register is told not to ask the server.
    QCOMPARE(lastArguments("libfptr_begin_marking_code_validation").value("65871").toBool(), true);
}

void TestAtol10::markingCheckThatRunsOutFails()
{
    // The register never reports the check ready: no check happened, which is never "may be sold".
    auto crm = openAtol(QJsonObject{{"marking", QJsonObject{{"ready", false}, {"status", 0}, {"server", true}}}});
    MarkingCodeRequest request;
    request.code = QByteArray("0104600439931256215Bg3Kn");
    const CrmResult result = crm->checkMarkingCode(request);
    QCOMPARE(result.rawReply.object(),
             (QJsonObject{{"success", false}, {"message", "Не удалось выполнить проверку КП КМ!"}}));
    // Even after running out, the code is declined at the end, as after a finished check.
    QCOMPARE(callsSince(0).last(), QStringLiteral("libfptr_decline_marking_code"));
}

void TestAtol10::emptyCashierIsNotWritten()
{
    LogCapture log;
    Settings::instance().crm()->setOperatorName(QString());
    // The register already holds a cashier name; with an empty operator name nothing is written
    // over it, while other settings, such as auto-encashment, are still written and logged.
    auto crm = openAtol(QJsonObject{
        {"device_settings", QJsonObject{{QString::number(Fptr10::CashierNameSetting), QStringLiteral("Петрова")}}}});
    QCOMPARE(state().value("device_settings").toObject().value(QString::number(Fptr10::CashierNameSetting)),
             QJsonValue(QStringLiteral("Петрова")));
    // Each write is logged with its setting number.
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("Запись настройки ККТ %1: ").arg(Fptr10::AutoEncashmentSetting)));
    // This check uses the prefix without the colon, so any log line for the cashier setting would
    // count as a write.
    QVERIFY(!log.contains(QtInfoMsg, QStringLiteral("Запись настройки ККТ %1").arg(Fptr10::CashierNameSetting)));
}

void TestAtol10::stateSurvivesRestart()
{
    {
        // The block ends the first driver's life before the second is made, so only the
        // simulator's files carry the state across.
        auto crm = openAtol();
        QCOMPARE(crm->cashIn(50000, QString()).error, 0);
        QCOMPARE(crm->sale(FiscalTest::milkSale()).error, 0);
        QVERIFY(crm->isDayOpened());
    }
    // A new driver on a new library object: the register is the same.
    auto crm = std::make_unique<Atol10CRM>(std::make_unique<Fptr10Simulator>(files()));
    crm->setSettings(RegisterDrivers::atolSettings());
    QVERIFY(crm->init());
    QVERIFY(crm->isDayOpened());
    const QJsonObject info = crm->ccmInfo();
    // 50000 cashed in plus the sale's 17980 (2 × 89.90) paid in cash; the sale also counts as
    // income and as one document not yet sent.
    QCOMPARE(info.value("cash_drawer_sum").toInt(), 50000 + 17980);
    QCOMPARE(info.value("cumulative_sum_info").toObject().value("income").toInt(), 17980);
    QCOMPARE(crm->unsentDocuments().count, 1);
    QCOMPARE(crm->lastDocNum(), QStringLiteral("3"));
    // More cash out than the drawer holds is refused by the register.
    const CrmResult out = crm->cashOut(100000, QString());
    // Asking 100000 against the 67980 in the drawer gives the register's code 33 in the
    // description, reported as error 500.
    QCOMPARE(out.error, 500);
    QCOMPARE(out.description, QStringLiteral("Ошибка выдачи наличных (33): Недостаточно наличных в денежном ящике"));
}

void TestAtol10::shiftOlderThanADay()
{
    // Opened 25 hours ago, one hour past the limit, so the shift counts as older than a day until
    // the Z-report closes it.
    const QString opened = QDateTime::currentDateTime().addSecs(-25 * 3600).toString(Qt::ISODate);
    auto crm = openAtol(QJsonObject{{"shift_open", true}, {"shift_number", 4}, {"shift_opened_at", opened}});
    QVERIFY(crm->isDayOpened());
    QVERIFY(crm->shiftExceed24h());
    QCOMPARE(crm->zReport(QString()).error, 0);
    QVERIFY(!crm->isDayOpened());
    QVERIFY(!crm->shiftExceed24h());
}

void TestAtol10::headerAndTrailerRoundTrip()
{
    auto crm = openAtol();
    // Line indexes start at 0 while additionalInfo names them from 1: header index 0 comes back as
    // line_1, trailer index 2 as line_3.
    const CrmResult result =
        crm->setOptions({{0, QStringLiteral("ООО Ромашка"), QString()}}, {{2, QStringLiteral("Спасибо!"), QString()}});
    QCOMPARE(result.error, 0);
    const QVariantMap info = crm->additionalInfo();
    QCOMPARE(info.value("header").toMap().value("line_1").toString(), QStringLiteral("ООО Ромашка"));
    QCOMPARE(info.value("trailer").toMap().value("line_3").toString(), QStringLiteral("Спасибо!"));
    QVERIFY(info.value("driver_version").toString().startsWith("10."));

    // With the setting write failing, the error is the library's code 12, and the description
    // names the line by its index, 1, and its text.
    planFault("libfptr_write_device_setting", 12, QStringLiteral("Неверное значение"));
    const CrmResult failed = crm->setOptions({{1, QStringLiteral("ИНН 7701"), QString()}}, {});
    QCOMPARE(failed.error, 12);
    QCOMPARE(failed.description, QStringLiteral("Строка заголовка(1): ИНН 7701, Ошибка(12): Неверное значение"));
}

void TestAtol10::paycardSlipIsComposed()
{
    auto crm = openAtol();
    PaycardSlip slip;
    // 12345 is printed as 123.45 RUB, the amount read in kopecks; the additional lines come last.
    slip.amount = 12345;
    slip.terminal = QStringLiteral("00112233");
    slip.pan = QStringLiteral("****1234");
    slip.rrn = QStringLiteral("123456789012");
    slip.authCode = QStringLiteral("A1B2C3");
    slip.chequeNumber = QStringLiteral("17");
    slip.additional = QStringList{QStringLiteral("Сохраните чек")};
    const int from = journalSize();
    QCOMPARE(crm->paycardSlip(slip).error, 0);
    QStringList printed;
    const QList<QJsonObject> journal = files().readJournal();
    // Only print_text calls count as printed lines; their text is journalled under one parameter
    // number.
    for (int i = from; i < journal.size(); ++i) {
        if (journal.at(i).value("call").toString() == "libfptr_print_text")
            printed << journal.at(i).value("arguments").toObject().value("65536").toString();
    }
    QCOMPARE(printed.first(), QStringLiteral("Оплата покупки"));
    QCOMPARE(printed.at(1), QStringLiteral("123.45 RUB"));
    QVERIFY(printed.contains("Терминал: 00112233"));
    QVERIFY(printed.contains("Номер ссылки: 123456789012"));
    QVERIFY(printed.contains("Код авторизации: A1B2C3"));
    QCOMPARE(printed.last(), QStringLiteral("Сохраните чек"));
    QCOMPARE(callsSince(from).first(), QStringLiteral("libfptr_begin_nonfiscal_document"));
    QCOMPARE(callsSince(from).last(), QStringLiteral("libfptr_end_nonfiscal_document"));
}

void TestAtol10::slipFailureCancels()
{
    auto crm = openAtol();
    // The barcode step fails, and the same code 44 becomes both the result's error and the value
    // written to errorCode; the slip is then cancelled through cancel_receipt.
    planFault("libfptr_print_barcode", 44, QStringLiteral("Нет бумаги"));
    int errorCode = 0;
    const CrmResult result =
        crm->egaisSlip({QStringLiteral("Проверка печати QR-кода")}, QStringLiteral("https://example.ru/qr"),
                       QStringLiteral("2377619478FEFFDC"), errorCode);
    QCOMPARE(result.error, 44);
    QCOMPARE(result.description, QStringLiteral("Ошибка печати QR кода (44): Нет бумаги"));
    QCOMPARE(errorCode, 44);
    QVERIFY(callsSince(0).contains("libfptr_cancel_receipt"));
}

// The macro takes the test class; the moc output included after it supplies the meta-object code
// Qt Test uses to run the private slots.
TALLYRA_TEST_MAIN(TestAtol10)
#include "tst_atol10.moc"
