/*
 * Tests ReceiptProcessor: it reads a sale or refund request, applies its rules and hands a
 * ReceiptDocument to a fake register. The fake keeps every document and call, and a test store
 * holds the numbering tables and goods. Each test gets a fresh fake, store and operator map from
 * init, and a fresh ReceiptProcessor is built per request, so state carries over only through the
 * store and the fake. The tests cover the request shape, the tax system, field mapping, doc_num
 * substitution, sale and return numbering (including a counter that cannot be saved), and stock
 * checks and updates.
 */
#include "FakeCRM.h"
#include "GenerateReferencesId.h"
#include "FiscalTestSupport.h"
#include "LogCapture.h"
#include "ReceiptProcessor.h"
#include "ReceiptRequest.h"
#include "Settings.h"
#include "TestEnvironment.h"
#include "ThreadDb.h"

#include <QJsonArray>
#include <QSqlQuery>

using FiscalTest::saleRequest;
using FiscalTest::toBody;

// Sales and refunds: reading the request, the rules before the register, numbering and stock.
class TestReceipts final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void shapeCheck_data();
    void shapeCheck();
    void emptyItems_data();
    void emptyItems();
    void taxSystem_data();
    void taxSystem();
    void documentFields();
    void refundPartnerAndNumber();
    void itemFields();
    void itemWithoutQuantityKeepsZero_data();
    void itemWithoutQuantityKeepsZero();
    void tag1162_data();
    void tag1162();
    void numbering_data();
    void numbering();
    void numberThatCannotBeStoredRefusesTheSale();
    void refundConsumesNumber_data();
    void refundConsumesNumber();
    void stockCheck_data();
    void stockCheck();
    void stockUpdate();
    void stockRulesSkipped_data();
    void stockRulesSkipped();
    void operatorLookup();

private:
    // A new processor per request; the fake and the store keep what earlier requests in the same
    // test recorded.
    CrmResult sale(const QJsonObject& request)
    {
        return ReceiptProcessor(m_crm, m_store->databases(), m_operators).sale(toBody(request));
    }
    CrmResult refund(const QByteArray& body)
    {
        return ReceiptProcessor(m_crm, m_store->databases(), m_operators).refund(body);
    }

    // Owned by the test and recreated in init, so sales, refunds and calls never cross test
    // functions.
    FakeCRM* m_crm = nullptr;
    FiscalTest::TestStore* m_store = nullptr;
    // Maps operator e-mail to the cashier name the processor puts on the document.
    QMap<QString, QString> m_operators;
};

void TestReceipts::init()
{
    TestSupport::resetSettings();
    m_crm = new FakeCRM;
    m_store = new FiscalTest::TestStore;
    QVERIFY(m_store->isOpen());
    m_operators = {{"anna@shop.ru", "Анна Петровна"}};
}

// The store is deleted first, then the fake; both pointers are reset so a stale one cannot be
// reused.
void TestReceipts::cleanup()
{
    delete m_store;
    m_store = nullptr;
    delete m_crm;
    m_crm = nullptr;
}

// A request needs "type", "additional", "items" and "messages", plus either "payment" or
// "payments". "type" must be a number; the text "1" fails.
void TestReceipts::shapeCheck_data()
{
    QTest::addColumn<QJsonObject>("request");
    QTest::addColumn<bool>("passes");
    QJsonObject base = saleRequest();

    QTest::newRow("complete") << base << true;
    QJsonObject paymentsOnly = base;
    paymentsOnly.remove("payment");
    paymentsOnly.insert("payments", QJsonArray{QJsonObject{{"type", 2}, {"summ", 10000}}});
    QTest::newRow("payments without payment") << paymentsOnly << true;
    QJsonObject neither = base;
    neither.remove("payment");
    QTest::newRow("neither payment nor payments") << neither << false;
    for (const char* name : {"type", "additional", "items", "messages"}) {
        QJsonObject missing = base;
        missing.remove(name);
        QTest::newRow(qPrintable(QStringLiteral("no %1").arg(name))) << missing << false;
    }
    QJsonObject stringType = base;
    stringType.insert("type", "1");
    QTest::newRow("type as text") << stringType << false;
}

void TestReceipts::shapeCheck()
{
    QFETCH(QJsonObject, request);
    QFETCH(bool, passes);
    LogCapture log;
    const CrmResult result = sale(request);
    if (passes) {
        QCOMPARE(result.error, 0);
        QCOMPARE(m_crm->sales.size(), 1);
        return;
    }
    // A shape failure answers 400 with fixed texts, logs a warning and never reaches the printing
    // calls of the fake.
    QCOMPARE(result.error, 400);
    QCOMPARE(result.message, QStringLiteral("Ошибка печати чека продажи"));
    QCOMPARE(result.description, QStringLiteral("Ошибка обработки запроса продажи: неправильно сформирован запрос."));
    QVERIFY(log.contains(QtWarningMsg, "Ошибка печати чека продажи(400): "));
    QVERIFY(m_crm->printingCalls().isEmpty());
}

// Sales and refunds reject an empty item list with different descriptions.
void TestReceipts::emptyItems_data()
{
    QTest::addColumn<bool>("isRefund");
    QTest::addColumn<QString>("description");
    QTest::newRow("sale") << false << "В запросе продажи нет торговых позиций";
    QTest::newRow("refund") << true << "В запросе нет позиций.";
}

void TestReceipts::emptyItems()
{
    QFETCH(bool, isRefund);
    QFETCH(QString, description);
    QJsonObject request = saleRequest();
    request.insert("items", QJsonArray());
    const CrmResult result = isRefund ? refund(toBody(request)) : sale(request);
    QCOMPARE(result.error, 400);
    QCOMPARE(result.description, description);
    QVERIFY(m_crm->printingCalls().isEmpty());
}

// Lowercase names map to 1 to 6, and an empty or missing value gives 0, leaving the register's
// default; any other spelling, even "USN", is refused. Only "ausn" asks the register for its
// registered systems. Among these rows it succeeds only when the list is exactly {2} or {3},
// taking that value.
void TestReceipts::taxSystem_data()
{
    QTest::addColumn<QJsonValue>("taxSystem");
    QTest::addColumn<QList<int>>("registered");
    QTest::addColumn<int>("code"); // -1: refused
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("asksRegister");
    const QList<int> none;
    const QString unknown =
        "Передана неизвестная СНО (должна быть одна из: 'osn', 'usn', 'usn_dr', 'envd', 'eshd', 'psn')";
    QTest::newRow("empty: register default") << QJsonValue("") << none << 0 << "" << false;
    QTest::newRow("absent: register default") << QJsonValue(QJsonValue::Undefined) << none << 0 << "" << false;
    QTest::newRow("osn") << QJsonValue("osn") << none << 1 << "" << false;
    QTest::newRow("usn") << QJsonValue("usn") << none << 2 << "" << false;
    QTest::newRow("usn_dr") << QJsonValue("usn_dr") << none << 3 << "" << false;
    QTest::newRow("envd") << QJsonValue("envd") << none << 4 << "" << false;
    QTest::newRow("eshd") << QJsonValue("eshd") << none << 5 << "" << false;
    QTest::newRow("psn") << QJsonValue("psn") << none << 6 << "" << false;
    QTest::newRow("USN in capitals is unknown") << QJsonValue("USN") << none << -1 << unknown << false;
    QTest::newRow("ausn, only УСН доход") << QJsonValue("ausn") << QList<int>{2} << 2 << "" << true;
    QTest::newRow("ausn, only УСН доход-расход") << QJsonValue("ausn") << QList<int>{3} << 3 << "" << true;
    QTest::newRow("ausn, ОСН and УСН") << QJsonValue("ausn") << QList<int>{1, 2} << -1 << "Некорректная СНО!" << true;
    QTest::newRow("ausn, only ОСН") << QJsonValue("ausn") << QList<int>{1} << -1 << "Некорректная СНО!" << true;
    QTest::newRow("ausn, nothing registered") << QJsonValue("ausn") << none << -1 << "Некорректная СНО!" << true;
}

void TestReceipts::taxSystem()
{
    QFETCH(QJsonValue, taxSystem);
    QFETCH(QList<int>, registered);
    QFETCH(int, code);
    QFETCH(QString, description);
    QFETCH(bool, asksRegister);
    m_crm->taxSystems = registered;
    QJsonObject request = saleRequest();
    if (taxSystem.isUndefined())
        request.remove("tax_system");
    else
        request.insert("tax_system", taxSystem);

    // Every row runs both as a sale and as a refund; the mapping and refusal must match.
    for (const bool isRefund : {false, true}) {
        // Cleared each round so the registeredTaxSystems check sees only this request's calls.
        m_crm->calls.clear();
        const CrmResult result = isRefund ? refund(toBody(request)) : sale(request);
        QCOMPARE(m_crm->calls.contains("registeredTaxSystems"), asksRegister);
        if (code < 0) {
            QCOMPARE(result.error, 400);
            QCOMPARE(result.description, description);
            QVERIFY(m_crm->printingCalls().isEmpty());
            continue;
        }
        const ReceiptDocument document = isRefund ? m_crm->refunds.last() : m_crm->sales.last();
        QCOMPARE(document.taxSystem, code);
    }
}

void TestReceipts::documentFields()
{
    QJsonObject request = saleRequest();
    request.insert("payment", 25000);
    request.insert("prepayment", 100);
    request.insert("postpayment", 200);
    request.insert("trunc_discount", 45);
    request.insert("type", 2);
    request.insert("additional", QJsonObject{{"header", "Шапка {doc_num}"}, {"trailer", "Подвал"}});
    request.insert("operator_email", "anna@shop.ru");
    request.insert("operator_name", "Анна");
    request.insert("operator_inn", "770100000000");
    // The bare number 7 in "payments" is not an object and is dropped, leaving two payments.
    request.insert("payments",
                   QJsonArray{QJsonObject{{"type", 1}, {"summ", 5000}}, 7, QJsonObject{{"type", 2}, {"summ", 20000}}});
    request.insert("client", QJsonObject{{"email", "buyer@mail.ru"}, {"phone", "+79000000000"}});
    request.insert("check", QJsonObject{{"partner", QJsonObject{{"inn", "7701000000"}, {"name", "ООО Ромашка"}}}});
    request.insert("print_invoice", false);
    request.insert("messages", QJsonArray{"Чек № {doc_num}", "Спасибо"});

    QCOMPARE(sale(request).error, 0);
    const ReceiptDocument document = m_crm->sales.last();
    QCOMPARE(document.payment, 25000);
    QCOMPARE(document.prepayment, 100);
    QCOMPARE(document.postpayment, 200);
    QCOMPARE(document.truncDiscount, 45);
    QCOMPARE(document.type, 2);
    QCOMPARE(document.header, QStringLiteral("Шапка {doc_num}"));
    QCOMPARE(document.trailer, QStringLiteral("Подвал"));
    QCOMPARE(document.operatorEmail, QStringLiteral("anna@shop.ru"));
    QCOMPARE(document.operatorName, QStringLiteral("Анна"));
    QCOMPARE(document.operatorInn, QStringLiteral("770100000000"));
    // The cashier name comes from the operator map through operator_email, not from operator_name.
    QCOMPARE(document.cashierName, QStringLiteral("Анна Петровна"));
    QCOMPARE(document.payments.size(), 2);
    QCOMPARE(document.payments.at(1).type, 2);
    QCOMPARE(document.payments.at(1).summ, 20000);
    QCOMPARE(document.clientEmail, QStringLiteral("buyer@mail.ru"));
    QCOMPARE(document.clientPhone, QStringLiteral("+79000000000"));
    QCOMPARE(document.partnerInn, QStringLiteral("7701000000"));
    QCOMPARE(document.partnerName, QStringLiteral("ООО Ромашка"));
    // print_invoice false sets noPaper.
    QVERIFY(document.noPaper);
    // "{doc_num}" is replaced in messages with the assigned number 1, while the header keeps it
    // literally.
    QCOMPARE(document.messages, (QStringList{"Чек № 1", "Спасибо"}));
}

// A refund ignores the given check doc_num of 55 and takes its own return number. It sets no
// cashier even for a known operator and zeroes prepayment. The partner is kept only with
// legal_type_id 1, dropped with 2.
void TestReceipts::refundPartnerAndNumber()
{
    QJsonObject request = saleRequest();
    request.insert("operator_email", "anna@shop.ru");
    request.insert("prepayment", 100);
    request.insert("check",
                   QJsonObject{{"doc_num", "55"},
                               {"partner", QJsonObject{{"inn", "7701"}, {"name", "ИП"}, {"legal_type_id", 2}}}});
    QCOMPARE(refund(toBody(request)).error, 0);
    ReceiptDocument document = m_crm->refunds.last();
    QCOMPARE(document.messages, QStringList{"Чек 1"});
    QCOMPARE(document.cashierName, QString());
    QCOMPARE(document.prepayment, 0);
    QVERIFY(document.partnerInn.isEmpty());

    request.insert("check",
                   QJsonObject{{"partner", QJsonObject{{"inn", "7701"}, {"name", "ИП"}, {"legal_type_id", 1}}}});
    QCOMPARE(refund(toBody(request)).error, 0);
    document = m_crm->refunds.last();
    QCOMPARE(document.messages, QStringList{"Чек 2"});
    QCOMPARE(document.partnerInn, QStringLiteral("7701"));
    QCOMPARE(document.partnerName, QStringLiteral("ИП"));
    // Refunds draw their own numbers: the sale counter stays.
    QCOMPARE(m_store->saleId(), 0);
    QCOMPARE(m_store->returnId(), 2);
}

// Maps every item key the processor reads. The integer array becomes the bytes of marking_code,
// measurement_unit 41 becomes Liter, the numeric reqTimestamp becomes text without decimals, and
// qrCode is the first of qrcodes. "{doc_num}" in description, pre_line and post_line becomes 1.
void TestReceipts::itemFields()
{
    QJsonObject request = saleRequest();
    request.insert("items", QJsonArray{QJsonObject{
                                {"description", "Кефир к чеку {doc_num}"},
                                {"pre_line", "до {doc_num}"},
                                {"post_line", "после {doc_num}"},
                                {"unit_name", "л"},
                                {"vat_info", 3},
                                {"payment_type_sign", 4},
                                {"payment_item_sign", 1},
                                {"good_mark_group", "milk"},
                                {"marking_code", QJsonArray{48, 49, 29, 255}},
                                {"measurement_unit", 41},
                                {"price", "любое"},
                                {"quantity", 1500},
                                {"unit_price", 7990},
                                {"fractional_quantity", "1/2"},
                                {"reqId", "r-1"},
                                {"reqTimestamp", 1700000000123.0},
                                {"version", "2"},
                                {"inst", "i-3"},
                                {"qrcodes", QJsonArray{"qr1", "qr2"}},
                                {"vat", 110},
                            }});
    QCOMPARE(sale(request).error, 0);
    const ReceiptItem item = m_crm->sales.last().items.first();
    QCOMPARE(item.description, QStringLiteral("Кефир к чеку 1"));
    QCOMPARE(item.preLine, QStringLiteral("до 1"));
    QCOMPARE(item.postLine, QStringLiteral("после 1"));
    QCOMPARE(item.unitName, QStringLiteral("л"));
    QCOMPARE(item.vatInfo, 3);
    QCOMPARE(item.paymentTypeSign, 4);
    QCOMPARE(item.paymentItemSign, 1);
    QCOMPARE(item.markGroup, QStringLiteral("milk"));
    QCOMPARE(item.markingCode, QByteArray("01\x1d\xff"));
    QCOMPARE(item.measurementUnit, MeasurementUnit::Liter);
    QCOMPARE(item.quantity, 1500);
    QCOMPARE(item.unitPrice, 7990);
    QCOMPARE(item.fractionalQuantity, QStringLiteral("1/2"));
    QCOMPARE(item.reqId, QStringLiteral("r-1"));
    QCOMPARE(item.reqTimestamp, QStringLiteral("1700000000123"));
    QCOMPARE(item.version, QStringLiteral("2"));
    QCOMPARE(item.inst, QStringLiteral("i-3"));
    QCOMPARE(item.qrCodes, (QStringList{"qr1", "qr2"}));
    QCOMPARE(item.qrCode, QStringLiteral("qr1"));
    QCOMPARE(item.vat, 110);
    QCOMPARE(item.markType, QStringLiteral("gs1"));

    // Defaults of an item that says nothing.
    request.insert("items", QJsonArray{QJsonObject{{"description", "x"}}});
    QCOMPARE(sale(request).error, 0);
    const ReceiptItem bare = m_crm->sales.last().items.first();
    QCOMPARE(bare.vat, -1);
    QCOMPARE(bare.measurementUnit, MeasurementUnit::Unit);
    QVERIFY(bare.markingCode.isEmpty());
    QVERIFY(bare.tag1162.isEmpty());
}

// Quantity and unit_price are kept only when both are present; either one alone leaves both at
// zero.
void TestReceipts::itemWithoutQuantityKeepsZero_data()
{
    QTest::addColumn<QJsonObject>("item");
    QTest::addColumn<int>("quantity");
    QTest::addColumn<int>("unitPrice");
    QTest::newRow("unit_price only") << QJsonObject{{"unit_price", 5000}} << 0 << 0;
    QTest::newRow("quantity only") << QJsonObject{{"quantity", 2000}} << 0 << 0;
    QTest::newRow("both") << QJsonObject{{"quantity", 2000}, {"unit_price", 5000}} << 2000 << 5000;
}

void TestReceipts::itemWithoutQuantityKeepsZero()
{
    QFETCH(QJsonObject, item);
    QFETCH(int, quantity);
    QFETCH(int, unitPrice);
    QJsonObject request = saleRequest();
    request.insert("items", QJsonArray{item});
    QCOMPARE(sale(request).error, 0);
    QCOMPARE(m_crm->sales.last().items.first().quantity, quantity);
    QCOMPARE(m_crm->sales.last().items.first().unitPrice, unitPrice);
}

// The tag is a fixed two-byte prefix, then the GTIN as 6 big-endian bytes, then the serial, then
// any MRP. 281474976710655 is 2^48 − 1, the largest value that fits, all ff. If group, GTIN or
// serial is empty, there is no tag.
void TestReceipts::tag1162_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("gtin");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("mrp");
    QTest::addColumn<QByteArray>("expected");
    // 04606203098187 = 0x0430 7719 744B
    QTest::newRow("GTIN and serial") << "shoes"
                                     << "04606203098187"
                                     << "5Qk3PLt"
                                     << ""
                                     << QByteArray::fromHex("444d"
                                                            "04307719744b") +
                                            QByteArray("5Qk3PLt");
    QTest::newRow("with MRP") << "tobacco"
                              << "1"
                              << "AB"
                              << "12000"
                              << QByteArray::fromHex("444d"
                                                     "000000000001") +
                                     QByteArray("AB12000");
    QTest::newRow("largest GTIN of 6 bytes") << "milk"
                                             << "281474976710655"
                                             << "S"
                                             << ""
                                             << QByteArray::fromHex("444d"
                                                                    "ffffffffffff") +
                                                    QByteArray("S");
    QTest::newRow("no group") << ""
                              << "04606203098187"
                              << "5Qk3PLt"
                              << "" << QByteArray();
    QTest::newRow("no serial") << "shoes"
                               << "04606203098187"
                               << ""
                               << "" << QByteArray();
    QTest::newRow("no GTIN") << "shoes"
                             << ""
                             << "5Qk3PLt"
                             << "" << QByteArray();
}

void TestReceipts::tag1162()
{
    QFETCH(QString, group);
    QFETCH(QString, gtin);
    QFETCH(QString, serial);
    QFETCH(QString, mrp);
    QFETCH(QByteArray, expected);
    QJsonObject request = saleRequest();
    request.insert("items", QJsonArray{QJsonObject{{"good_mark_group", group},
                                                   {"good_mark_gtin", gtin},
                                                   {"good_mark_serial", serial},
                                                   {"good_mark_mrp", mrp}}});
    QCOMPARE(sale(request).error, 0);
    QCOMPARE(m_crm->sales.last().items.first().tag1162.toHex(), expected.toHex());
}

// Three ids are generated first, so the next generated number is 4. A generated number advances
// the counter only when the register succeeds (4, or stays 3 on error 1502). A given number is
// used as is and never advances it. docNum is reported either way.
void TestReceipts::numbering_data()
{
    QTest::addColumn<QString>("givenNumber");
    QTest::addColumn<int>("registerError");
    QTest::addColumn<QString>("docNum");
    QTest::addColumn<int>("saleIdAfter");
    QTest::newRow("generated number, printed") << "" << 0 << "4" << 4;
    QTest::newRow("generated number, register failed") << "" << 1502 << "4" << 3;
    QTest::newRow("given number 77, printed") << "77" << 0 << "77" << 3;
    QTest::newRow("given number, register failed") << "77" << 1502 << "77" << 3;
}

void TestReceipts::numbering()
{
    QFETCH(QString, givenNumber);
    QFETCH(int, registerError);
    QFETCH(QString, docNum);
    QFETCH(int, saleIdAfter);
    // Advances the sale counter to 3 before the sale.
    for (int i = 0; i < 3; ++i)
        GenerateReferencesId::generateId(m_store->databases()->dbSys);
    m_crm->saleResult.error = registerError;
    QJsonObject request = saleRequest();
    if (!givenNumber.isEmpty())
        request.insert("check", QJsonObject{{"doc_num", givenNumber}});
    LogCapture log;
    const CrmResult result = sale(request);
    QCOMPARE(result.error, registerError);
    QCOMPARE(result.docNum, docNum);
    QCOMPARE(m_crm->sales.last().messages, QStringList{"Чек " + docNum});
    QCOMPARE(m_store->saleId(), saleIdAfter);
    QVERIFY(log.contains(QtDebugMsg, "Sale doc_num: " + docNum));
    if (registerError == 0)
        QVERIFY(log.contains(QtDebugMsg,
                             givenNumber.isEmpty() ? "Increment sale doc_num" : "Do not increment sale doc_num"));
}

// A full disk: the sale number cannot be advanced. Every sale is refused before the
// register prints, rather than all of them printing the same number.
void TestReceipts::numberThatCannotBeStoredRefusesTheSale()
{
    // Two ids are drawn first so the counter stands at 2.
    ThreadDb* db = m_store->databases()->dbSys;
    for (int i = 0; i < 2; ++i)
        GenerateReferencesId::generateId(db);
    const QString name = QStringLiteral("test::diskFull");
    QSqlQuery full = db->query(name);
    // The trigger makes every update of id_seq fail as a full disk would, so the sale number
    // cannot be saved.
    full.prepare(QStringLiteral("CREATE TRIGGER disk_full BEFORE UPDATE ON id_seq "
                                "BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END;"));
    QVERIFY(db->exec(full, name));

    for (int i = 0; i < 3; ++i) {
        const CrmResult result = sale(saleRequest());
        QCOMPARE(result.error, 500);
        QCOMPARE(result.description, QStringLiteral("Не удалось сохранить номер чека продажи. Продажа не проведена."));
    }
    // No sale reached the fake register, and the counter still reads 2 after three refusals.
    QVERIFY(m_crm->sales.isEmpty());
    QCOMPARE(m_store->saleId(), 2);

    // Space again: the next sale takes the next number, once.
    QSqlQuery space = db->query(name);
    space.prepare(QStringLiteral("DROP TRIGGER disk_full;"));
    QVERIFY(db->exec(space, name));
    // Dropping the trigger restores saving; the refused attempts consumed nothing, so numbering
    // resumes at 3 and then 4.
    QCOMPARE(sale(saleRequest()).docNum, QStringLiteral("3"));
    QCOMPARE(sale(saleRequest()).docNum, QStringLiteral("4"));
    QCOMPARE(m_crm->sales.size(), 2);
}

// A return number is consumed even when the body is not JSON or fails the shape check, so returnId
// is 1 in every row; only a printed refund reaches the fake.
void TestReceipts::refundConsumesNumber_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("description");
    QTest::newRow("printed") << toBody(saleRequest()) << 0 << "OK";
    QTest::newRow("not JSON") << QByteArray("{\"items\": [") << 400 << "Неправильно сформирован запрос";
    QTest::newRow("fails the shape check")
        << QByteArray(R"({"payment": 1})") << 400 << "Неправильно сформирован запрос";
}

void TestReceipts::refundConsumesNumber()
{
    QFETCH(QByteArray, body);
    QFETCH(int, error);
    QFETCH(QString, description);
    const CrmResult result = refund(body);
    QCOMPARE(result.error, error);
    QCOMPARE(result.description, description);
    if (error != 0)
        QCOMPARE(result.message, QStringLiteral("Ошибка печати чека возврата"));
    QCOMPARE(m_store->returnId(), 1);
    QCOMPARE(m_crm->refunds.size(), error == 0 ? 1 : 0);
}

// With negative sales disabled, requests for the same good are summed before comparison with the
// stock. Two items of good 7 request 2000 together, while good 8 has no stock row. With
// unit_multiply 2 the 2000 requested count as 1000 against the stock.
void TestReceipts::stockCheck_data()
{
    QTest::addColumn<qint64>("avial");
    QTest::addColumn<bool>("ignoreCount");
    QTest::addColumn<double>("unitMultiply");
    QTest::addColumn<bool>("printed");
    // Two items of good 7 with 1.000 each: 2.000 in all.
    QTest::newRow("stock covers both") << qint64(2000) << false << 1.0 << true;
    QTest::newRow("stock covers each but not both") << qint64(1500) << false << 1.0 << false;
    QTest::newRow("ignore_good_count") << qint64(0) << true << 1.0 << true;
    QTest::newRow("unit_multiply stretches the stock") << qint64(1000) << false << 2.0 << true;
}

void TestReceipts::stockCheck()
{
    QFETCH(qint64, avial);
    QFETCH(bool, ignoreCount);
    QFETCH(double, unitMultiply);
    QFETCH(bool, printed);
    Settings::instance().pos()->setDisableNegativeSales(true);
    // Good 7 only; the stock value is in thousandths, as the item quantities are.
    m_store->insertGood(7, avial, ignoreCount);
    QJsonObject request = saleRequest({{7, 1000}, {8, 500}, {7, 1000}});
    QJsonArray items = request.value("items").toArray();
    for (int i = 0; i < items.size(); ++i) {
        QJsonObject item = items.at(i).toObject();
        item.insert("unit_multiply", unitMultiply);
        items.replace(i, item);
    }
    request.insert("items", items);
    LogCapture log;
    const CrmResult result = sale(request);
    if (printed) {
        QCOMPARE(result.error, 0);
        QCOMPARE(m_crm->sales.size(), 1);
        return;
    }
    // The refusal names the good and logs both totals (2000 requested, 1500 stored). It happens
    // before printing, so neither the sale number nor the stock changes.
    QCOMPARE(result.error, 500);
    QCOMPARE(result.message, QStringLiteral("Ошибка регистрации позиции: Продажи в минус запрещены (Товар 7)"));
    QVERIFY(log.contains(QtDebugMsg, "request avial: 2000"));
    QVERIFY(log.contains(QtDebugMsg, "db avial: 1500"));
    QVERIFY(m_crm->printingCalls().isEmpty());
    QCOMPARE(m_store->saleId(), 0);
    QCOMPARE(m_store->avial(7), avial);
}

void TestReceipts::stockUpdate()
{
    Settings::instance().pos()->setDisableNegativeSales(true);
    // The extra JSON is the good's stored record; its "avial" is kept in whole units, while the
    // stock column is in thousandths.
    m_store->insertGood(3, 10000, false, QJsonObject{{"avial", 10}, {"unit_multiply", 2}, {"name", "Сыр"}});
    m_store->insertGood(5, 0, true, QJsonObject{{"avial", 0}});
    // Items in any order; the two lines of good 3 total 4000.
    QCOMPARE(sale(saleRequest({{5, 1000}, {3, 1000}, {3, 3000}})).error, 0);
    // 4.000 of good 3 at a multiplier of 2 take 2 from its stock.
    QCOMPARE(m_store->avial(3), qint64(8000));
    QCOMPARE(m_store->good(3).value("avial").toDouble(), 8.0);
    QCOMPARE(m_store->good(3).value("name").toString(), QStringLiteral("Сыр"));
    // A good never refused still has its stock reduced.
    QCOMPARE(m_store->avial(5), qint64(-1000));
    QCOMPARE(m_store->good(5).value("avial").toDouble(), -1.0);
    // A failed print leaves the stock alone.
    m_crm->saleResult.error = 1502;
    sale(saleRequest({{3, 1000}}));
    QCOMPARE(m_store->avial(3), qint64(8000));
}

// Either a carry-out flag or current_state 15 skips both the stock check and the stock reduction.
void TestReceipts::stockRulesSkipped_data()
{
    QTest::addColumn<QJsonObject>("check");
    QTest::newRow("carry-out") << QJsonObject{{"is_carry_out", true}};
    QTest::newRow("state 15") << QJsonObject{{"current_state", 15}};
    QTest::newRow("carry-out and state 15") << QJsonObject{{"is_carry_out", true}, {"current_state", 15}};
}

void TestReceipts::stockRulesSkipped()
{
    QFETCH(QJsonObject, check);
    Settings::instance().pos()->setDisableNegativeSales(true);
    m_store->insertGood(9, 0);
    QJsonObject request = saleRequest({{9, 5000}});
    request.insert("check", check);
    QCOMPARE(sale(request).error, 0);
    // Stock 0 against a request of 5000 still prints, the stock stays 0, and a sale number is
    // still consumed.
    QCOMPARE(m_store->avial(9), qint64(0));
    QCOMPARE(m_store->saleId(), 1);
}

// An e-mail missing from the operator map leaves the cashier empty and logs a warning, and the
// sale still prints.
void TestReceipts::operatorLookup()
{
    QJsonObject request = saleRequest();
    request.insert("operator_email", "ghost@shop.ru");
    LogCapture log;
    QCOMPARE(sale(request).error, 0);
    QCOMPARE(m_crm->sales.last().cashierName, QString());
    QVERIFY(log.contains(QtWarningMsg, "Оператор ghost@shop.ru не найден"));
}

TALLYRA_TEST_MAIN(TestReceipts)
#include "tst_receipts.moc"
