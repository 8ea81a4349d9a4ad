#pragma once

#include "CrmResult.h"

#include <QByteArray>
#include <QMap>
#include <QString>

class AbstractCRM;
struct DatabaseSet;

// Sales and refunds of the fiscal API: the request becomes a ReceiptDocument,
// the rules that come before the register are applied (shape, tax system,
// stock), the register prints, and a sale is finished in the local store
// (document number, stock). Nothing is kept between requests.
//
// Usage (inside a request):
//     ReceiptProcessor receipts(crm, databases, operators);
//     const CrmResult result = receipts.sale(request->body());
class ReceiptProcessor final
{
public:
    // `databases` may be null: the numbering then uses the set of AppStatus and no stock rules run.
    ReceiptProcessor(AbstractCRM* crm, const DatabaseSet* databases, const QMap<QString, QString>& operators);

    // The register's result with doc_num set, or the refusal of a rule. A
    // generated number is drawn and stored before the register prints (a sale
    // whose number cannot be stored is refused); given back when nothing was sold.
    CrmResult sale(const QByteArray& body) const;
    // Every rule sale() applies before the register, and the payment covering the
    // items (what the register refuses only when it closes the receipt), without
    // printing or drawing a number: error 0 when the sale may go ahead.
    CrmResult check(const QByteArray& body) const;
    // Every call consumes a refund number, whatever becomes of the request.
    CrmResult refund(const QByteArray& body) const;

private:
    struct PreparedSale;
    CrmResult prepareSale(const QByteArray& body, const QString& drawnNumber, PreparedSale* sale) const;

    AbstractCRM* m_crm = nullptr;
    const DatabaseSet* m_databases = nullptr;
    QMap<QString, QString> m_operators;
};
