#pragma once

#include <QMap>
#include <QtGlobal>

class ThreadDb;

// The stock rules of a sale against the local goods table: the check before
// printing and the reduction after it. Quantities are in thousandths.
class GoodsStock final
{
public:
    explicit GoodsStock(ThreadDb* goods) : m_goods(goods) {}

    // False when the good's stock times `unitMultiply` is below `total` and its
    // ignore_good_count is not set. A good missing from the table is not refused.
    bool covers(qint64 goodId, qint64 total, double unitMultiply) const;

    // Reduces the stock of each good (in ascending good id order) by its total,
    // both the row's avial and the "avial" of its JSON, in one transaction.
    // Failures are logged; the sale stands.
    void subtract(const QMap<qint64, qint64>& totals) const;

private:
    ThreadDb* m_goods = nullptr;
};
