/*
 * Applies a sale's stock rules to the goods table through the ThreadDb handle. covers() is called
 * before printing, one good at a time, and subtract() writes the reduced stock after the register
 * has sold. With no handle, covers() answers true and subtract() does nothing. Both read the row
 * with the same SELECT. subtract() runs its selects and updates through execNoLock inside one
 * transaction and commits once at the end.
 */
#include "GoodsStock.h"

#include "Log.h"
#include "ThreadDb.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

const QString SelectGood = QStringLiteral("SELECT * FROM 'goods' WHERE good_id = :good_id;");
const QString UpdateGood = QStringLiteral("UPDATE 'goods' SET good = :good, avial = :avial WHERE good_id = :good_id;");

} // namespace

bool GoodsStock::covers(qint64 goodId, qint64 total, double unitMultiply) const
{
    // No goods database means no stock rule, so every sale is allowed.
    if (!m_goods)
        return true;
    const QString name = QStringLiteral("GoodsStock::covers");
    QSqlQuery query = m_goods->query(name);
    query.prepare(SelectGood);
    query.bindValue(QStringLiteral(":good_id"), goodId);
    // A failed query or a missing row also allows the sale, so only a good that is found can be
    // refused.
    if (!m_goods->exec(query, name) || !m_goods->next(query, name, true))
        return true;
    const qint64 avial = query.value(QStringLiteral("avial")).toLongLong();
    const bool ignoreCount = query.value(QStringLiteral("ignore_good_count")).toBool();
    query.finish();
    tDebug() << "request avial: " << total;
    tDebug() << "db avial: " << avial;
    tDebug() << "unit_multiply: " << unitMultiply;
    // Example: avial 2, unitMultiply 1000 and total 2500 give 2000 < 2500, which is refused unless
    // ignore_good_count is set; a total of 2000 passes, since equality is enough.
    return ignoreCount || !(static_cast<double>(avial) * unitMultiply < static_cast<double>(total));
}

void GoodsStock::subtract(const QMap<qint64, qint64>& totals) const
{
    if (!m_goods || totals.isEmpty())
        return;
    const QString name = QStringLiteral("GoodsStock::subtract");
    if (!m_goods->transaction(name)) {
        tWarning() << "Ошибка обновления количества товаров " << m_goods->database(name).lastError().text();
        return;
    }
    // QMap iterates in ascending key order, so goods are updated by id. A good whose row cannot be
    // read is skipped, and the rest still go through.
    for (auto it = totals.cbegin(); it != totals.cend(); ++it) {
        const qint64 goodId = it.key();
        const qint64 total = it.value();

        QSqlQuery select = m_goods->query(name);
        select.prepare(SelectGood);
        select.bindValue(QStringLiteral(":good_id"), goodId);
        if (!m_goods->execNoLock(select) || !m_goods->next(select, name, false)) {
            tWarning() << "Ошибка поиска товара (для обновления количества) " << select.lastError().text();
            continue;
        }
        const QByteArray goodText = select.value(QStringLiteral("good")).toString().toUtf8();
        const qint64 rowAvial = select.value(QStringLiteral("avial")).toLongLong();
        select.finish();

        QJsonObject good = QJsonDocument::fromJson(goodText).object();
        double multiplier = 1;
        if (good.contains(QStringLiteral("unit_multiply")))
            multiplier = good.value(QStringLiteral("unit_multiply")).toVariant().toDouble();
        // A zero or negative multiplier would wreck the stock; count such a good by the piece.
        if (!(multiplier > 0))
            multiplier = 1;
        // The JSON avial drops by total / 1000 / multiplier. The row avial drops by total /
        // multiplier without the / 1000, truncated toward zero. Example: total 1500, multiplier 1,
        // row avial 5000 and JSON avial 5 give row 3500 and JSON 3.5.
        const double quantity = static_cast<double>(total) / 1000.0;
        const double goodAvial = good.value(QStringLiteral("avial")).toVariant().toDouble() - quantity / multiplier;
        good.insert(QStringLiteral("avial"), goodAvial);
        const qint64 newAvial =
            static_cast<qint64>(static_cast<double>(rowAvial) - static_cast<double>(total) / multiplier);
        tDebug() << "Unit multiplier = " << multiplier;
        tDebug() << "Update avial: " << rowAvial << " -> " << newAvial << " (" << goodAvial << ")";

        QSqlQuery update = m_goods->query(name);
        update.prepare(UpdateGood);
        update.bindValue(QStringLiteral(":good"),
                         QString::fromUtf8(QJsonDocument(good).toJson(QJsonDocument::Compact)));
        update.bindValue(QStringLiteral(":avial"), newAvial);
        update.bindValue(QStringLiteral(":good_id"), goodId);
        if (m_goods->execNoLock(update))
            tDebug() << "Обновлено количество товара: " << goodId << "(" << newAvial << ")";
        else
            tWarning() << "Ошибка обновления количества товаров " << update.lastError().text();
    }
    // The commit comes once, after all goods. Its failure is only logged, because the register has
    // already sold.
    if (!m_goods->commit(name, true))
        tWarning() << "Ошибка обновления количества товаров " << m_goods->database(name).lastError().text();
}
