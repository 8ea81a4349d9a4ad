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
    return ReceiptRequest::isWellFormed(*object);
}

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

CrmResult ReceiptProcessor::sale(const QByteArray& body) const
{
    CrmResult result;
    result.message = QStringLiteral("Ошибка печати чека продажи");
    tDebug() << "Sale data (JSON): " << QString::fromUtf8(body);

    QJsonObject request;
    if (!parseRequest(body, &request)) {
        return refused(result, CrmResult::BadRequest,
                       QStringLiteral("Ошибка обработки запроса продажи: неправильно сформирован запрос."));
    }
    const QJsonArray items = request.value(key("items")).toArray();
    if (items.isEmpty()) {
        result.error = CrmResult::BadRequest;
        result.description = QStringLiteral("В запросе продажи нет торговых позиций");
        return result;
    }

    const QJsonObject check = request.value(key("check")).toObject();
    const bool carryOut = check.value(key("is_carry_out")).toBool();
    const bool state15 = !carryOut && check.value(key("current_state")).toDouble() == 15;
    const bool stockRules = !carryOut && !state15;

    ThreadDb* dbSys = m_databases ? m_databases->dbSys : nullptr;
    const QJsonValue givenNumber = check.value(key("doc_num"));
    const bool numberGiven = givenNumber.isString() && !givenNumber.toString().isEmpty();
    const QString docNum =
        numberGiven ? givenNumber.toString() : QString::number(GenerateReferencesId::getId(dbSys) + 1);
    tDebug() << "Sale doc_num: " << docNum;

    ReceiptDocument document;
    ReceiptRequest::readDocument(request, Kind::Sale, docNum, document);
    document.cashierName = ReceiptRequest::cashierFor(request, m_operators);

    const ReceiptRequest::TaxSystemResult taxSystem = ReceiptRequest::readTaxSystem(request, m_crm);
    if (!taxSystem.ok)
        return refused(result, CrmResult::BadRequest, taxSystem.description);
    document.taxSystem = taxSystem.code;

    tDebug() << "Supported VAT's: " << ReceiptRequest::supportedVats();
    const bool checkStock = stockRules && Settings::instance().pos()->disableNegativeSales();
    const GoodsStock stock(m_databases ? m_databases->dbGoods : nullptr);
    QMap<qint64, qint64> totals;
    for (const QJsonValue& value : items) {
        ReceiptRequest::ItemStock itemStock;
        const ReceiptItem item = ReceiptRequest::readItem(value.toObject(), docNum, &itemStock);
        document.items.append(item);
        if (!itemStock.hasGood)
            continue;
        qint64& total = totals[itemStock.goodId];
        total += item.quantity;
        if (checkStock && !stock.covers(itemStock.goodId, total, itemStock.unitMultiply)) {
            result.error = CrmResult::GeneralFailure;
            result.message =
                QStringLiteral("Ошибка регистрации позиции: Продажи в минус запрещены (%1)").arg(item.description);
            tWarning() << result.toLogString();
            return result;
        }
    }

    result = m_crm->sale(document);
    result.docNum = docNum;
    if (result.error != CrmResult::Ok)
        return result;

    if (numberGiven) {
        tDebug() << "Do not increment sale doc_num";
    } else {
        tDebug() << "Increment sale doc_num";
        GenerateReferencesId::generateId(dbSys);
    }
    if (stockRules)
        stock.subtract(totals);
    return result;
}

CrmResult ReceiptProcessor::refund(const QByteArray& body) const
{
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
