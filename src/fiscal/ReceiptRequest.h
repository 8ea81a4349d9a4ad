#pragma once

#include "CrmRecords.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

class AbstractCRM;

// Reading sale and refund requests of the fiscal API into a ReceiptDocument.
// The shape check runs first; the readers then trust what it let through.
namespace ReceiptRequest {

enum class Kind { Sale, Refund };

// The placeholder in texts that becomes the document number.
inline QString docNumPlaceholder()
{
    return QStringLiteral("{doc_num}");
}

// The body is an object; "payment" is a number or "payments" an array; "type" a
// number; "additional" an object; "items" and "messages" arrays. Beyond that,
// whatever is read as an amount, a quantity, a code or a byte has that type and
// range, every item is an object, and a GTIN that would go into tag 1162 is a
// number of at most 6 bytes.
bool isWellFormed(const QJsonObject& body);

// The document's own members (everything but the tax system and the items).
// Sales read "prepayment", "postpayment" and the partner by its "inn"; refunds
// take the partner only for "legal_type_id" 1. No operator lookup is made here.
void readDocument(const QJsonObject& body, Kind kind, const QString& docNum, ReceiptDocument& document);

struct TaxSystemResult
{
    bool ok = true;
    int code = TaxSystem::Default;
    // The refusal's description when not ok.
    QString description;
};

// "tax_system": "" or absent → 0, "osn" … "psn" → 1 … 6, "ausn" → the register's
// only registered system when that is УСН доход or УСН доход-расход.
TaxSystemResult readTaxSystem(const QJsonObject& body, AbstractCRM* crm);

// What the stock rules need of an item; not part of the receipt.
struct ItemStock
{
    bool hasGood = false;
    qint64 goodId = 0;
    // The item's "unit_multiply"; 1 when absent or not above 0.
    double unitMultiply = 1;
};

ReceiptItem readItem(const QJsonObject& item, const QString& docNum, ItemStock* stock = nullptr);

// "DM", the GTIN as a 6-byte big-endian number, the serial's bytes and the MRP's
// bytes (local 8-bit encoding), for a "gs1" item with group, GTIN and serial;
// empty otherwise.
QByteArray buildTag1162(const ReceiptItem& item);

// The receipt's total in kopecks as the register sums it: each item's unit price
// times its quantity, less the rounding discount.
qint64 total(const ReceiptDocument& document);
// What the receipt is paid with in kopecks: the payments, or in the single-payment
// form the payment with the prepayment and the postpayment.
qint64 paid(const ReceiptDocument& document);

// The VAT rates this system knows, as logged before the items are read: "(-1, 0, 5, ...)".
QString supportedVats();

// The cashier name for the request's "operator_email": the operator map's entry,
// or empty (with a warning) for an e-mail the map does not know.
QString cashierFor(const QJsonObject& body, const QMap<QString, QString>& operators);

} // namespace ReceiptRequest
