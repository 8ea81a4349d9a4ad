/*
 * Validates a receipt request and reads it into a ReceiptDocument. isWellFormed() is meant to run
 * first; the readers then fall back to defaults only for absent members, since a present member
 * was already checked for type and range. readDocument() reads the receipt-level members, and
 * readItem() reads each line. Both replace the document number placeholder in their texts, and
 * readItem() also builds tag 1162 and the stock data. total() and paid() reduce a read document to
 * the two amounts that check() compares.
 */
#include "ReceiptRequest.h"

#include "AbstractCRM.h"
#include "JsonFields.h"
#include "Log.h"

#include <QJsonArray>

#include <limits>

namespace {

using JsonFields::isAbsent;
using JsonFields::isOptionalInt;

constexpr int MaxInt = std::numeric_limits<int>::max();
// Whole numbers a JSON double holds exactly.
constexpr double MaxExactInteger = 9007199254740992.0;
// The GTIN must fit the six bytes that tag 1162 gives it, so it can be at most 2^48 - 1.
constexpr quint64 MaxGtin = (Q_UINT64_C(1) << 48) - 1;
constexpr int GtinBytes = 6;

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

// The GTIN as the number tag 1162 carries; false when it is not one.
bool gtinNumber(const QString& text, quint64* value)
{
    // Only ASCII digits are accepted, so signs, spaces and other digit scripts fail. An empty text
    // passes the loop but fails the conversion.
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    const quint64 number = text.toULongLong(&ok);
    if (!ok || number > MaxGtin)
        return false;
    *value = number;
    return true;
}

// A GTIN is checked only when group, GTIN and serial are all non-empty strings, the same condition
// under which buildTag1162() writes the tag.
bool marksTag1162(const QJsonObject& item)
{
    return !item.value(key("good_mark_group")).toString().isEmpty() &&
           !item.value(key("good_mark_gtin")).toString().isEmpty() &&
           !item.value(key("good_mark_serial")).toString().isEmpty();
}

bool isWellFormedItem(const QJsonValue& value)
{
    if (!value.isObject())
        return false;
    const QJsonObject item = value.toObject();
    // Quantity and unit price must be non-negative ints; the sign fields may be any int.
    if (!isOptionalInt(item, key("quantity"), 0, MaxInt) || !isOptionalInt(item, key("unit_price"), 0, MaxInt))
        return false;
    for (const char* name : {"vat_info", "vat", "payment_type_sign", "payment_item_sign"}) {
        if (!isOptionalInt(item, key(name)))
            return false;
    }
    if (!isOptionalInt(item, key("measurement_unit"), 0, 255))
        return false;
    if (!JsonFields::isOptionalByteArray(item.value(key("marking_code"))) ||
        !JsonFields::isOptionalStringArray(item.value(key("qrcodes"))))
        return false;
    const QJsonValue goodId = item.value(key("good_id"));
    // good_id must be whole and within ±2^53, so the qint64 cast in readItem() is exact.
    if (!isAbsent(goodId) && !JsonFields::isWholeNumber(goodId, -MaxExactInteger, MaxExactInteger))
        return false;
    const QJsonValue unitMultiply = item.value(key("unit_multiply"));
    // Here unit_multiply need only be a number; readItem() turns zero or negative values into 1.
    if (!isAbsent(unitMultiply) && !unitMultiply.isDouble())
        return false;
    quint64 gtin = 0;
    // A marked item whose GTIN is not a number up to 2^48 - 1 makes the whole request malformed,
    // rather than giving a receipt without tag 1162.
    return !marksTag1162(item) || gtinNumber(item.value(key("good_mark_gtin")).toString(), &gtin);
}

bool isWellFormedPayment(const QJsonValue& value)
{
    // Elements that are not objects are skipped when read.
    if (!value.isObject())
        return true;
    const QJsonObject payment = value.toObject();
    // A payment's type may be any int, and its summ must be a non-negative int; either may be
    // absent.
    return isOptionalInt(payment, key("type")) && isOptionalInt(payment, key("summ"), 0, MaxInt);
}

QString replaced(QString text, const QString& docNum)
{
    // Every occurrence of the placeholder is replaced; an empty docNum simply removes it.
    return text.replace(ReceiptRequest::docNumPlaceholder(), docNum);
}

int intOf(const QJsonObject& object, const char* name, int absent = 0)
{
    const QJsonValue value = object.value(key(name));
    // value.toInt(absent) relies on the value already being a checked int; absent or null gives
    // the default.
    return isAbsent(value) ? absent : value.toInt(absent);
}

} // namespace

namespace ReceiptRequest {

bool isWellFormed(const QJsonObject& body)
{
    const QJsonValue payment = body.value(key("payment"));
    // Either a numeric payment or a payments array must be present. type, additional, items and
    // messages are required with the JSON types tested here.
    if (!payment.isDouble() && !body.value(key("payments")).isArray())
        return false;
    if (!body.value(key("type")).isDouble() || !body.value(key("additional")).isObject() ||
        !body.value(key("items")).isArray() || !body.value(key("messages")).isArray())
        return false;

    // payment and type are then held to int range, with payment non-negative.
    if (!isOptionalInt(body, key("payment"), 0, MaxInt) || !isOptionalInt(body, key("type")))
        return false;
    for (const char* name : {"prepayment", "postpayment", "trunc_discount"}) {
        if (!isOptionalInt(body, key(name), 0, MaxInt))
            return false;
    }
    if (!JsonFields::isOptionalStringArray(body.value(key("messages"))))
        return false;
    const QJsonArray payments = body.value(key("payments")).toArray();
    for (const QJsonValue& element : payments) {
        if (!isWellFormedPayment(element))
            return false;
    }
    const QJsonArray items = body.value(key("items")).toArray();
    for (const QJsonValue& element : items) {
        if (!isWellFormedItem(element))
            return false;
    }
    return true;
}

void readDocument(const QJsonObject& body, Kind kind, const QString& docNum, ReceiptDocument& document)
{
    // Members absent from the body read as 0.
    document.payment = intOf(body, "payment");
    // Prepayment and postpayment are read only for a sale and keep their defaults on a refund.
    if (kind == Kind::Sale) {
        document.prepayment = intOf(body, "prepayment");
        document.postpayment = intOf(body, "postpayment");
    }
    document.truncDiscount = intOf(body, "trunc_discount");
    document.type = intOf(body, "type");
    const QJsonObject additional = body.value(key("additional")).toObject();
    document.header = additional.value(key("header")).toString();
    document.trailer = additional.value(key("trailer")).toString();
    document.operatorEmail = body.value(key("operator_email")).toString();
    document.operatorName = body.value(key("operator_name")).toString();
    document.operatorInn = body.value(key("operator_inn")).toString();

    const QJsonArray payments = body.value(key("payments")).toArray();
    for (const QJsonValue& element : payments) {
        if (!element.isObject())
            continue;
        const QJsonObject object = element.toObject();
        ReceiptPayment payment;
        payment.type = intOf(object, "type");
        payment.summ = intOf(object, "summ");
        if (kind == Kind::Sale)
            tDebug() << "Sale payment: " << payment.type << ", " << payment.summ;
        document.payments.append(payment);
    }

    const QJsonValue client = body.value(key("client"));
    if (client.isObject()) {
        document.clientEmail = client.toObject().value(key("email")).toString();
        document.clientPhone = client.toObject().value(key("phone")).toString();
    }

    const QJsonObject partner = body.value(key("check")).toObject().value(key("partner")).toObject();
    // A sale takes the partner only when its inn is non-empty. A refund takes it only when
    // legal_type_id is 1, even with an empty inn.
    if (kind == Kind::Sale) {
        if (!partner.value(key("inn")).toString().isEmpty()) {
            document.partnerName = partner.value(key("name")).toString();
            document.partnerInn = partner.value(key("inn")).toString();
        }
    } else if (partner.value(key("legal_type_id")).toDouble() == 1) {
        document.partnerName = partner.value(key("name")).toString();
        document.partnerInn = partner.value(key("inn")).toString();
    }

    const QJsonValue printInvoice = body.value(key("print_invoice"));
    // Only an explicit false disables paper; an absent or non-boolean member keeps printing.
    document.noPaper = printInvoice.isBool() && !printInvoice.toBool();

    const QStringList messages = JsonFields::toStrings(body.value(key("messages")));
    for (const QString& message : messages)
        document.messages.append(replaced(message, docNum));
}

TaxSystemResult readTaxSystem(const QJsonObject& body, AbstractCRM* crm)
{
    static const QMap<QString, int> codes = {
        {QStringLiteral("osn"), TaxSystem::Osn},      {QStringLiteral("usn"), TaxSystem::Usn},
        {QStringLiteral("usn_dr"), TaxSystem::UsnDr}, {QStringLiteral("envd"), TaxSystem::Envd},
        {QStringLiteral("eshd"), TaxSystem::Eshd},    {QStringLiteral("psn"), TaxSystem::Psn},
    };
    const QString text = body.value(key("tax_system")).toString();
    tDebug() << "Recieved tax system " << text;

    TaxSystemResult result;
    // An absent or empty tax_system gives the register's default, code 0.
    if (text.isEmpty()) {
        result.code = TaxSystem::Default;
    } else if (codes.contains(text)) {
        result.code = codes.value(text);
    } else if (text == QLatin1String("ausn")) {
        const QList<int> registered = crm ? crm->registeredTaxSystems() : QList<int>();
        // ausn is accepted only when the register reports exactly one tax system and that system
        // is Usn or UsnDr; that code is then used. Example: {2} gives 2, while {1, 2} or no
        // register is refused.
        if (registered.size() == 1 && (registered.contains(TaxSystem::Usn) || registered.contains(TaxSystem::UsnDr))) {
            result.code = registered.first();
        } else {
            result.ok = false;
            result.description = QStringLiteral("Некорректная СНО!");
            return result;
        }
    } else {
        result.ok = false;
        result.description = QStringLiteral(
            "Передана неизвестная СНО (должна быть одна из: 'osn', 'usn', 'usn_dr', 'envd', 'eshd', 'psn')");
        return result;
    }
    tDebug() << "Tax system set to " << result.code;
    return result;
}

ReceiptItem readItem(const QJsonObject& object, const QString& docNum, ItemStock* stock)
{
    ReceiptItem item;
    item.description = replaced(object.value(key("description")).toString(), docNum);
    item.preLine = replaced(object.value(key("pre_line")).toString(), docNum);
    item.postLine = replaced(object.value(key("post_line")).toString(), docNum);
    item.unitName = object.value(key("unit_name")).toString();
    item.vatInfo = intOf(object, "vat_info");
    item.paymentTypeSign = intOf(object, "payment_type_sign");
    item.paymentItemSign = intOf(object, "payment_item_sign");
    item.markGroup = object.value(key("good_mark_group")).toString();
    const QJsonValue markingCode = object.value(key("marking_code"));
    if (markingCode.isArray())
        item.markingCode = JsonFields::toBytes(markingCode);
    item.markGtin = object.value(key("good_mark_gtin")).toString();
    item.markSerial = object.value(key("good_mark_serial")).toString();
    item.markMrp = object.value(key("good_mark_mrp")).toString();
    item.measurementUnit =
        static_cast<MeasurementUnit>(intOf(object, "measurement_unit", static_cast<int>(MeasurementUnit::Unit)));
    // "price" is read and ignored.
    if (object.contains(key("quantity")) && object.contains(key("unit_price"))) {
        item.quantity = intOf(object, "quantity");
        item.unitPrice = intOf(object, "unit_price");
    }
    const QJsonValue fractional = object.value(key("fractional_quantity"));
    if (fractional.isString())
        item.fractionalQuantity = fractional.toString();
    // These members may come as strings or as whole numbers. toText() turns either into text and
    // anything else into an empty string.
    item.reqId = JsonFields::toText(object.value(key("reqId")));
    item.reqTimestamp = JsonFields::toText(object.value(key("reqTimestamp")));
    item.version = JsonFields::toText(object.value(key("version")));
    item.inst = JsonFields::toText(object.value(key("inst")));
    const QJsonValue qrCodes = object.value(key("qrcodes"));
    if (qrCodes.isArray())
        item.qrCodes = JsonFields::toStrings(qrCodes);
    if (!item.qrCodes.isEmpty())
        item.qrCode = item.qrCodes.first();
    tDebug() << "QRCodes: " << item.qrCodes;
    // An absent vat reads as -1 rather than 0.
    item.vat = intOf(object, "vat", -1);
    // Every item is marked gs1 here, so whether buildTag1162() writes a tag depends only on the
    // mark fields.
    item.markType = MarkType::gs1();
    item.tag1162 = buildTag1162(item);

    if (stock) {
        const QJsonValue goodId = object.value(key("good_id"));
        // hasGood needs a numeric good_id. The cast is exact because isWellFormed() limited it to
        // ±2^53.
        stock->hasGood = goodId.isDouble();
        stock->goodId = static_cast<qint64>(goodId.toDouble());
        const double unitMultiply = object.value(key("unit_multiply")).toDouble();
        stock->unitMultiply = unitMultiply > 0 ? unitMultiply : 1;
    }
    return item;
}

QByteArray buildTag1162(const ReceiptItem& item)
{
    if (item.markType != MarkType::gs1() || item.markGroup.isEmpty() || item.markGtin.isEmpty() ||
        item.markSerial.isEmpty())
        return QByteArray();
    quint64 gtin = 0;
    if (!gtinNumber(item.markGtin, &gtin))
        return QByteArray();
    // Layout: the two bytes "DM", the GTIN as 6 big-endian bytes, the serial, then the MRP if
    // there is one. Example: GTIN 258 gives bytes 00 00 00 00 01 02 after "DM".
    QByteArray tag("DM");
    for (int i = GtinBytes - 1; i >= 0; --i)
        tag.append(static_cast<char>((gtin >> (8 * i)) & 0xFF));
    // The serial and the MRP are written in the local 8-bit encoding.
    tag.append(item.markSerial.toLocal8Bit());
    if (!item.markMrp.isEmpty())
        tag.append(item.markMrp.toLocal8Bit());
    return tag;
}

qint64 total(const ReceiptDocument& document)
{
    qint64 sum = 0;
    for (const ReceiptItem& item : document.items)
        sum += qRound64(double(item.unitPrice) * double(item.quantity) / 1000.0);
    return sum - qMax(0, document.truncDiscount);
}

qint64 paid(const ReceiptDocument& document)
{
    // Without a payments list, the sum is payment plus prepayment and postpayment, with negatives
    // of the last two counted as 0. With a list, only its summ values count and payment is
    // ignored.
    if (document.payments.isEmpty())
        return qint64(document.payment) + qMax(0, document.prepayment) + qMax(0, document.postpayment);
    qint64 sum = 0;
    for (const ReceiptPayment& payment : document.payments)
        sum += payment.summ;
    return sum;
}

QString supportedVats()
{
    // A fixed list, formatted as "(-1, 0, 5, ...)" for the logs of sale() and refund().
    const QList<int> vats = {-1, 0, 5, 105, 7, 107, 10, 110, 18, 118, 20, 120, 22, 122};
    QStringList texts;
    for (const int vat : vats)
        texts << QString::number(vat);
    return QLatin1Char('(') + texts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString cashierFor(const QJsonObject& body, const QMap<QString, QString>& operators)
{
    const QString email = body.value(key("operator_email")).toString();
    if (email.isEmpty())
        return QString();
    // An unknown e-mail is logged and gives an empty cashier name rather than a refusal.
    if (!operators.contains(email)) {
        tWarning() << "Оператор " << email << " не найден";
        return QString();
    }
    return operators.value(email);
}

} // namespace ReceiptRequest
