/*
 * Turns sale and refund requests into ReceiptDocuments and sends them to the register. For a sale,
 * prepareSale() applies the pre-register rules. check() stops there and compares the payment with
 * the total. sale() then draws and stores the document number, prints, and finally reduces the
 * stock. A refund skips the stock rules entirely and draws its own number first. Each call builds
 * everything from the request body and the databases given at construction.
 */
#include "ReceiptProcessor.h"

#include "AbstractCRM.h"
#include "DatabaseSet.h"
#include "GenerateReferencesId.h"
#include "GoodsStock.h"
#include "Log.h"
#include "ReceiptRequest.h"
#include "Settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using ReceiptRequest::Kind;

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

// The body as an object, when it is a well-formed request.
bool parseRequest(const QByteArray& body, QJsonObject* object)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    *object = document.object();
    // A body that parses but breaks a type or range rule of ReceiptRequest::isWellFormed is
    // refused the same way as malformed JSON.
    return ReceiptRequest::isWellFormed(*object);
}

// Copies the base result, sets the refusal code and text, and logs it; the result keeps its
// message.
CrmResult refused(CrmResult result, int error, const QString& description)
{
    result.error = error;
    result.description = description;
    tWarning() << result.toLogString();
    return result;
}

} // namespace

ReceiptProcessor::ReceiptProcessor(AbstractCRM* crm, const DatabaseSet* databases,
                                   const QMap<QString, QString>& operators)
    : m_crm(crm), m_databases(databases), m_operators(operators)
{
}

// The sale read and checked against every rule that comes before the register,
// its texts numbered with `docNum`.
struct ReceiptProcessor::PreparedSale
{
    ReceiptDocument document;
    // Quantities summed per good id, in thousandths, for the stock check and the later subtract().
    QMap<qint64, qint64> totals;
    // True when the request supplied a non-empty doc_num, so no number is drawn or given back.
    bool numberGiven = false;
    // False for carry-out receipts and for current_state 15; then neither the stock check nor the
    // reduction runs.
    bool stockRules = false;
    // The number substituted into the texts: the given one, or else the candidate passed by the
    // caller.
    QString docNum;
};

// The rules run in this order: well-formedness, non-empty items, number choice, document fields,
// tax system, then items with the stock check. One sale may call this twice, so the document and
// totals are reset on each call.
CrmResult ReceiptProcessor::prepareSale(const QByteArray& body, const QString& drawnNumber, PreparedSale* sale) const
{
    CrmResult result;
    result.message = QStringLiteral("Ошибка печати чека продажи");

    QJsonObject request;
    if (!parseRequest(body, &request)) {
        return refused(result, CrmResult::BadRequest,
                       QStringLiteral("Ошибка обработки запроса продажи: неправильно сформирован запрос."));
    }
    const QJsonArray items = request.value(key("items")).toArray();
    // Unlike refused(), this refusal is not logged.
    if (items.isEmpty()) {
        result.error = CrmResult::BadRequest;
        result.description = QStringLiteral("В запросе продажи нет торговых позиций");
        return result;
    }

    const QJsonObject check = request.value(key("check")).toObject();
    const bool carryOut = check.value(key("is_carry_out")).toBool();
    // current_state is compared only for receipts that are not carried out; either case turns the
    // stock rules off.
    const bool state15 = !carryOut && check.value(key("current_state")).toDouble() == 15;
    sale->stockRules = !carryOut && !state15;

    const QJsonValue givenNumber = check.value(key("doc_num"));
    sale->numberGiven = givenNumber.isString() && !givenNumber.toString().isEmpty();
    sale->docNum = sale->numberGiven ? givenNumber.toString() : drawnNumber;

    ReceiptDocument& document = sale->document;
    document = ReceiptDocument();
    ReceiptRequest::readDocument(request, Kind::Sale, sale->docNum, document);
    document.cashierName = ReceiptRequest::cashierFor(request, m_operators);

    const ReceiptRequest::TaxSystemResult taxSystem = ReceiptRequest::readTaxSystem(request, m_crm);
    if (!taxSystem.ok)
        return refused(result, CrmResult::BadRequest, taxSystem.description);
    document.taxSystem = taxSystem.code;

    // The stock check also needs the POS setting that forbids negative sales; the reduction in
    // sale() does not.
    const bool checkStock = sale->stockRules && Settings::instance().pos()->disableNegativeSales();
    const GoodsStock stock(m_databases ? m_databases->dbGoods : nullptr);
    sale->totals.clear();
    for (const QJsonValue& value : items) {
        ReceiptRequest::ItemStock itemStock;
        const ReceiptItem item = ReceiptRequest::readItem(value.toObject(), sale->docNum, &itemStock);
        document.items.append(item);
        if (!itemStock.hasGood)
            continue;
        // Totals accumulate across lines of the same good, and covers() sees the running total.
        // For example, lines of 1500 and 1000 for good 7 are checked at 1500 and then at 2500.
        qint64& total = sale->totals[itemStock.goodId];
        total += item.quantity;
        // The first line that exceeds the stock stops the sale. Its description goes into the
        // message, not into the description.
        if (checkStock && !stock.covers(itemStock.goodId, total, itemStock.unitMultiply)) {
            result.error = CrmResult::GeneralFailure;
            result.message =
                QStringLiteral("Ошибка регистрации позиции: Продажи в минус запрещены (%1)").arg(item.description);
            tWarning() << result.toLogString();
            return result;
        }
    }
    result.error = CrmResult::Ok;
    return result;
}

CrmResult ReceiptProcessor::check(const QByteArray& body) const
{
    ThreadDb* dbSys = m_databases ? m_databases->dbSys : nullptr;
    PreparedSale prepared;
    // The candidate number is the last stored id plus one, read without drawing, so check()
    // consumes no number.
    CrmResult result = prepareSale(body, QString::number(GenerateReferencesId::getId(dbSys) + 1), &prepared);
    if (result.error != CrmResult::Ok)
        return result;
    // The register refuses to close a receipt that is not paid in full (after the
    // items are printed); a registration made for it before would stand alone.
    const qint64 total = ReceiptRequest::total(prepared.document);
    const qint64 paid = ReceiptRequest::paid(prepared.document);
    // Example: items totalling 10000 with payments of 9500 are refused; payments of 10000 or more
    // pass.
    if (paid < total) {
        return refused(result, CrmResult::BadRequest,
                       QStringLiteral("Сумма оплаты (%1) меньше суммы чека (%2)").arg(paid).arg(total));
    }
    return result;
}

CrmResult ReceiptProcessor::sale(const QByteArray& body) const
{
    tDebug() << "Sale data (JSON): " << QString::fromUtf8(body);
    ThreadDb* dbSys = m_databases ? m_databases->dbSys : nullptr;

    PreparedSale prepared;
    // A first pass with the candidate number finds refusals before any number is drawn.
    CrmResult result = prepareSale(body, QString::number(GenerateReferencesId::getId(dbSys) + 1), &prepared);
    if (result.error != CrmResult::Ok)
        return result;

    // The number is drawn, and stored, before the register prints: a number that
    // cannot be stored would be printed again on the next receipt.
    int drawn = 0;
    if (!prepared.numberGiven) {
        drawn = GenerateReferencesId::generateId(dbSys);
        if (drawn <= 0) {
            return refused(result, CrmResult::GeneralFailure,
                           QStringLiteral("Не удалось сохранить номер чека продажи. Продажа не проведена."));
        }
        // Another document took the number read before: the texts carry the drawn one.
        if (QString::number(drawn) != prepared.docNum) {
            // A second pass rebuilds the document, texts and stock check included, with the drawn
            // number. If a rule now fails, the drawn number is given back.
            result = prepareSale(body, QString::number(drawn), &prepared);
            if (result.error != CrmResult::Ok) {
                GenerateReferencesId::returnId(drawn, dbSys);
                return result;
            }
        }
    }
    tDebug() << "Sale doc_num: " << prepared.docNum;
    tDebug() << "Supported VAT's: " << ReceiptRequest::supportedVats();

    result = m_crm->sale(prepared.document);
    // doc_num is set on the register's result whether it succeeded or not.
    result.docNum = prepared.docNum;
    if (result.error != CrmResult::Ok) {
        // Nothing was sold: the number is given back unless a later one was drawn meanwhile.
        if (drawn > 0)
            GenerateReferencesId::returnId(drawn, dbSys);
        return result;
    }

    if (prepared.numberGiven)
        tDebug() << "Do not increment sale doc_num";
    else
        tDebug() << "Increment sale doc_num";
    // The reduction follows stockRules alone, so it runs even when the negative-sales check was
    // off.
    if (prepared.stockRules)
        GoodsStock(m_databases ? m_databases->dbGoods : nullptr).subtract(prepared.totals);
    return result;
}

CrmResult ReceiptProcessor::refund(const QByteArray& body) const
{
    // The refund number is drawn before the body is even parsed.
    const int number = GenerateReferencesId::generateReturnId(m_databases ? m_databases->dbSys : nullptr);
    // 0 means no number could be drawn: the placeholder then stays empty.
    const QString refundNumber = number > 0 ? QString::number(number) : QString();

    CrmResult result;
    result.message = QStringLiteral("Ошибка печати чека возврата");
    tDebug() << "Refund data (JSON): " << QString::fromUtf8(body);

    QJsonObject request;
    if (!parseRequest(body, &request))
        return refused(result, CrmResult::BadRequest, QStringLiteral("Неправильно сформирован запрос"));
    const QJsonArray items = request.value(key("items")).toArray();
    if (items.isEmpty()) {
        result.error = CrmResult::BadRequest;
        result.description = QStringLiteral("В запросе нет позиций.");
        return result;
    }

    ReceiptDocument document;
    // The refund number replaces the placeholder in the texts. Prepayment and postpayment are not
    // read for a refund, and no cashier name is set.
    ReceiptRequest::readDocument(request, Kind::Refund, refundNumber, document);
    const ReceiptRequest::TaxSystemResult taxSystem = ReceiptRequest::readTaxSystem(request, m_crm);
    if (!taxSystem.ok)
        return refused(result, CrmResult::BadRequest, taxSystem.description);
    document.taxSystem = taxSystem.code;

    tDebug() << "Supported VAT's: " << ReceiptRequest::supportedVats();
    for (const QJsonValue& value : items)
        document.items.append(ReceiptRequest::readItem(value.toObject(), refundNumber));
    return m_crm->refund(document);
}
