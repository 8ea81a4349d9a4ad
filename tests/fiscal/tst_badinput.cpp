/*
 * Feeds malformed or out-of-range bodies straight to a CRMHandler built over FakeCRM and a
 * TestStore, with no network in between. Each bad body must get a 400 reply before any printing
 * call and before a sale number is taken. init builds a fresh FakeCRM, store and handler for every
 * test function and every data row, and cleanup deletes them in reverse order, so counters and
 * recorded calls start empty each time. Two further tests show that a valid sale of 10 000 items
 * goes through, and that a correction of an unknown type returns 500 without printing.
 */
#include "CRMHandler.h"
#include "FakeCRM.h"
#include "FiscalTestSupport.h"
#include "TestEnvironment.h"

#include <QJsonArray>

using FiscalTest::call;
using FiscalTest::saleRequest;
using FiscalTest::toBody;

namespace {

const QString Api = QStringLiteral("/api/printer/");

// The routes that read a body.
const QStringList BodyRoutes = {"set_options", "set_crm_options", "sale",       "refund",           "cash-in",
                                "cash-out",    "paycard",         "correction", "checkMarkedGoods", "nonfiscal"};

// Returns the standard sale request with one top-level member added or replaced
// (QJsonObject::insert overwrites an existing key), so each row changes exactly one thing.
QByteArray saleWith(const char* member, const QJsonValue& value)
{
    QJsonObject request = saleRequest();
    request.insert(QString::fromLatin1(member), value);
    return toBody(request);
}

// Changes one member of the first item only. QJsonArray and QJsonObject values taken out are
// copies, so the edited item and array must be written back into the request. This relies on
// saleRequest holding at least one item.
QByteArray saleWithItem(const char* member, const QJsonValue& value)
{
    QJsonObject request = saleRequest();
    QJsonArray items = request.value("items").toArray();
    QJsonObject item = items.first().toObject();
    item.insert(QString::fromLatin1(member), value);
    items.replace(0, item);
    request.insert("items", items);
    return toBody(request);
}

// Builds count items at quantity 1000 and unit price 100 each, except that the last one takes
// lastQuantity. Putting the bad value last means the whole list must be validated before anything
// prints.
QByteArray manyItems(int count, const QJsonValue& lastQuantity)
{
    QJsonObject request = saleRequest();
    QJsonArray items;
    for (int i = 0; i < count; ++i) {
        items.append(QJsonObject{{"good_id", i},
                                 {"description", QStringLiteral("Позиция %1").arg(i)},
                                 {"quantity", i == count - 1 ? lastQuantity : QJsonValue(1000)},
                                 {"unit_price", 100}});
    }
    request.insert("items", items);
    // Payment is count × 100, which is 1 000 000 for 10 000 items.
    request.insert("payment", count * 100);
    return toBody(request);
}

} // namespace

// Requests a front-end should never send, and some it might: refused with the
// specified replies before the register is touched and before a sale number is used.
class TestBadInput final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void rejected_data();
    void rejected();
    void tenThousandItemsPrinted();
    void correctionOfUnknownTypeNeverPrinted();

private:
    // Raw pointers owned by the test; init creates them and cleanup deletes them.
    FakeCRM* m_crm = nullptr;
    FiscalTest::TestStore* m_store = nullptr;
    CRMHandler* m_handler = nullptr;
};

void TestBadInput::init()
{
    TestSupport::resetSettings();
    m_crm = new FakeCRM;
    m_store = new FiscalTest::TestStore;
    QVERIFY(m_store->isOpen());
    // The handler gets the fake register and the store's databases, so its printing calls and
    // number counters can be checked directly.
    m_handler = new CRMHandler(m_crm, m_store->databases());
}

void TestBadInput::cleanup()
{
    // The handler goes first because it holds the register and the store's databases.
    delete m_handler;
    delete m_store;
    delete m_crm;
}

void TestBadInput::rejected_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QByteArray>("body");

    // Each of the 10 body routes gets six bodies that are not a JSON object (invalid text, an
    // array, empty, null, a string, a truncated object), which makes 60 rows.
    for (const QString& route : BodyRoutes) {
        for (const auto& body : {QByteArray("not json"), QByteArray("[1, 2]"), QByteArray(), QByteArray("null"),
                                 QByteArray("\"text\""), QByteArray("{\"unterminated\": ")})
            QTest::addRow("%s: %s", qPrintable(route), body.isEmpty() ? "empty" : body.constData()) << route << body;
    }

    // The rows below are valid JSON objects with one member of the wrong type, sign, fraction or
    // range.
    QTest::newRow("sale: payment as text") << "sale" << saleWith("payment", "100");
    // 1e12 is far above the largest int.
    QTest::newRow("sale: payment above int") << "sale" << saleWith("payment", 1e12);
    QTest::newRow("sale: negative payment") << "sale" << saleWith("payment", -1);
    QTest::newRow("sale: type as text") << "sale" << saleWith("type", "1");
    QTest::newRow("sale: items an object") << "sale" << saleWith("items", QJsonObject{});
    QTest::newRow("sale: item a number") << "sale" << saleWith("items", QJsonArray{5});
    QTest::newRow("sale: messages hold a number") << "sale" << saleWith("messages", QJsonArray{1});
    QTest::newRow("sale: payment summ as text")
        << "sale" << saleWith("payments", QJsonArray{QJsonObject{{"type", 1}, {"summ", "5"}}});
    QTest::newRow("sale: prepayment fractional") << "sale" << saleWith("prepayment", 0.5);
    QTest::newRow("sale: quantity as text") << "sale" << saleWithItem("quantity", "2");
    QTest::newRow("sale: quantity fractional") << "sale" << saleWithItem("quantity", 1000.5);
    QTest::newRow("sale: negative quantity") << "sale" << saleWithItem("quantity", -1000);
    QTest::newRow("sale: unit_price as text") << "sale" << saleWithItem("unit_price", "100");
    QTest::newRow("sale: vat as text") << "sale" << saleWithItem("vat", "20");
    // measurement_unit must fit in one byte, and 300 does not.
    QTest::newRow("sale: measurement unit above a byte") << "sale" << saleWithItem("measurement_unit", 300);
    // Marking codes are byte arrays, so each element must lie in 0..255; 256 is one past the top.
    QTest::newRow("sale: marking code above 255") << "sale" << saleWithItem("marking_code", QJsonArray{48, 256});
    QTest::newRow("sale: negative marking code byte") << "sale" << saleWithItem("marking_code", QJsonArray{-1, 48});
    QTest::newRow("sale: marking code fractional byte") << "sale" << saleWithItem("marking_code", QJsonArray{48.5});
    QTest::newRow("sale: marking code as text") << "sale" << saleWithItem("marking_code", "010460");
    QTest::newRow("sale: qrcodes hold a number") << "sale" << saleWithItem("qrcodes", QJsonArray{1});
    QTest::newRow("sale: good_id as text") << "sale" << saleWithItem("good_id", "7");
    QTest::newRow("sale: unit_multiply as text") << "sale" << saleWithItem("unit_multiply", "2");
    {
        // Replaces the items with a single marked item; the GTIN must be digits, and this one
        // contains a capital letter O.
        QJsonObject request = saleRequest();
        request.insert("items",
                       QJsonArray{QJsonObject{
                           {"good_mark_group", "shoes"}, {"good_mark_gtin", "46O62"}, {"good_mark_serial", "abc"}}});
        QTest::newRow("sale: GTIN not a number") << "sale" << toBody(request);
        // 281474976710656 is 2^48, one more than the largest value six bytes can hold.
        request.insert("items", QJsonArray{QJsonObject{{"good_mark_group", "shoes"},
                                                       {"good_mark_gtin", "281474976710656"},
                                                       {"good_mark_serial", "abc"}}});
        QTest::newRow("sale: GTIN beyond 6 bytes") << "sale" << toBody(request);
    }
    // The same 10 000 items as tenThousandItemsPrinted, except that the last quantity is text.
    QTest::newRow("sale: 10 000 items, the last one bad") << "sale" << manyItems(10000, "1000");
    QTest::newRow("refund: marking code above 255") << "refund" << saleWithItem("marking_code", QJsonArray{300});
    QTest::newRow("refund: quantity as text") << "refund" << saleWithItem("quantity", "2");
    // Refund rows still consume a return number, which rejected checks.
    QTest::newRow("refund: 10 000 items, the last one bad") << "refund" << manyItems(10000, -5);

    QTest::newRow("cash-in: amount as text") << "cash-in" << QByteArray(R"({"amount": "100"})");
    QTest::newRow("cash-in: amount fractional") << "cash-in" << QByteArray(R"({"amount": 10.5})");
    QTest::newRow("cash-in: negative amount") << "cash-in" << QByteArray(R"({"amount": -5})");
    QTest::newRow("cash-in: amount above int") << "cash-in" << QByteArray(R"({"amount": 1e10})");
    // The amount is missing because the body uses "sum" instead.
    QTest::newRow("cash-out: no amount") << "cash-out" << QByteArray(R"({"sum": 5})");
    QTest::newRow("paycard: amount as text") << "paycard" << QByteArray(R"({"amount": "1"})");
    QTest::newRow("paycard: lines hold a number") << "paycard" << QByteArray(R"({"amount": 1, "lines": [1]})");
    QTest::newRow("correction: summ as text") << "correction" << QByteArray(R"({"summ": "1"})");
    QTest::newRow("correction: summ_cash as text") << "correction" << QByteArray(R"({"summ": 1, "summ_cash": "x"})");
    QTest::newRow("correction: type as text") << "correction" << QByteArray(R"({"summ": 1, "type": "0"})");
    QTest::newRow("nonfiscal: an object") << "nonfiscal" << QByteArray(R"({"nonfiscal": {}})");
    QTest::newRow("nonfiscal: QR byte above 255")
        << "nonfiscal" << QByteArray(R"({"nonfiscal": [{"type": "barcode", "barcodeType": "QR", "data": [300]}]})");
    QTest::newRow("nonfiscal: negative QR byte")
        << "nonfiscal" << QByteArray(R"({"nonfiscal": [{"type": "barcode", "barcodeType": "QR", "data": [-1]}]})");
    QTest::newRow("nonfiscal: text lines hold a number")
        << "nonfiscal" << QByteArray(R"({"nonfiscal": [{"type": "text", "data": [1]}]})");
    QTest::newRow("set_options: lines an array") << "set_options" << QByteArray(R"({"lines": []})");
    QTest::newRow("set_options: header line a number") << "set_options" << QByteArray(R"({"lines": {"header": [5]}})");
    QTest::newRow("set_options: line number as text")
        << "set_options" << QByteArray(R"({"lines": {"header": [{"line": "x", "text": "t"}]}})");
    QTest::newRow("checkMarkedGoods: code above 255")
        << "checkMarkedGoods" << QByteArray(R"({"marked_good": {"marking_group": "beer", "marking_code": [256]}})");
    // The body lacks the marked_good member entirely.
    QTest::newRow("checkMarkedGoods: no marked_good") << "checkMarkedGoods" << QByteArray(R"({"refund": false})");
}

void TestBadInput::rejected()
{
    QFETCH(QString, route);
    QFETCH(QByteArray, body);
    // The call goes straight into the handler with the route under the printer API prefix.
    const FiscalTest::Reply reply = call(*m_handler, "POST", Api + route, body);
    QCOMPARE(reply.status, 400);
    // The JSON error code matches the HTTP status, and is_offline must be present as a boolean.
    QCOMPARE(reply.json.value("error").toInt(), 400);
    QVERIFY(reply.json.value("is_offline").isBool());
    // Nothing may reach the register; on failure the message lists the calls that did.
    QVERIFY2(m_crm->printingCalls().isEmpty(), qPrintable(m_crm->printingCalls().join(", ")));
    // No sale number is used for a rejected request.
    QCOMPARE(m_store->saleId(), 0);
    // Each refund request consumes a number, whatever becomes of it.
    QCOMPARE(m_store->returnId(), route == "refund" ? 1 : 0);
}

void TestBadInput::tenThousandItemsPrinted()
{
    // Identical to the rejected 10 000 item row except that the last quantity is a number, so the
    // item count alone is not refused.
    const FiscalTest::Reply reply = call(*m_handler, "POST", Api + "sale", manyItems(10000, 1000));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json.value("doc_num").toString(), QStringLiteral("1"));
    QCOMPARE(m_crm->sales.size(), 1);
    // All items reach the register in order; the last one carries index 9999, which is count − 1.
    QCOMPARE(m_crm->sales.first().items.size(), 10000);
    QCOMPARE(m_crm->sales.first().items.last().description, QStringLiteral("Позиция 9999"));
    QCOMPARE(m_store->saleId(), 1);
}

void TestBadInput::correctionOfUnknownTypeNeverPrinted()
{
    // Answered as the drivers answer it (error 500 and their text), with no register call.
    const FiscalTest::Reply reply = call(*m_handler, "POST", Api + "correction", R"({"summ": 1, "type": 2})");
    QCOMPARE(reply.status, 500);
    QCOMPARE(reply.json.value("error").toInt(), 500);
    // The description begins with this text and a line break, and more may follow.
    QVERIFY(reply.json.value("description").toString().startsWith("Неизвестный тип чека коррекции: 2\n"));
    QVERIFY2(m_crm->printingCalls().isEmpty(), qPrintable(m_crm->printingCalls().join(", ")));
}

TALLYRA_TEST_MAIN(TestBadInput)
#include "tst_badinput.moc"
