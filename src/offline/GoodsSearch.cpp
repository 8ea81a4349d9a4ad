#include "GoodsSearch.h"

#include "GoodsIndex.h"
#include "Log.h"
#include "ThreadDb.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QVector>

#include <functional>

namespace {

const QString Operation = QStringLiteral("GoodsHandler::handle");
// Name order; the good number settles equal names, so that pages never overlap or skip a good.
const QString Order = QStringLiteral(" ORDER BY good_name ASC, good_id ASC");
// The trigram tokenizer needs three characters to find anything.
constexpr int Trigram = 3;

QJsonObject goodOf(const QVariant& text)
{
    return QJsonDocument::fromJson(text.toString().toUtf8()).object();
}

// Every three-character piece of `text` in a full-text query, all of which a
// good must hold; empty when the text is shorter than three characters.
QString allTrigrams(const QString& text)
{
    const QVector<uint> codes = text.toUcs4();
    if (codes.size() < Trigram || text.contains(QChar(0)))
        return QString();
    QStringList pieces;
    for (int i = 0; i + Trigram <= codes.size(); ++i) {
        QString piece = QString::fromUcs4(codes.constData() + i, Trigram);
        piece.replace(QLatin1Char('"'), QLatin1String("\"\""));
        const QString quoted = QLatin1Char('"') + piece + QLatin1Char('"');
        if (!pieces.contains(quoted))
            pieces.append(quoted);
    }
    return QLatin1Char('(') + pieces.join(QStringLiteral(" AND ")) + QLatin1Char(')');
}

// Steps the rows of an executed statement; false with the error when a step fails.
bool stepAll(QSqlQuery& query, const std::function<void(const QSqlQuery&)>& take)
{
    while (query.next())
        take(query);
    return !query.lastError().isValid();
}

// Runs the page statement and takes each row; false, with the failure noted, when it fails.
bool readPage(ThreadDb* db, QSqlQuery& select, GoodsSearch::Result* result,
              const std::function<void(const QSqlQuery&)>& take)
{
    const bool ok = db->execNoLock(select) && stepAll(select, take);
    result->statement = select.lastQuery();
    if (!ok) {
        result->failure = GoodsSearch::Failure::Page;
        result->error = select.lastError().text();
        return false;
    }
    select.finish();
    return true;
}

void readCount(ThreadDb* db, QSqlQuery& count, GoodsSearch::Result* result)
{
    if (!db->execNoLock(count) || !count.next()) {
        result->failure = GoodsSearch::Failure::Count;
        result->error = count.lastError().text();
        return;
    }
    result->length = count.value(0).toInt();
}

} // namespace

GoodsSearch::GoodsSearch(const QVariant& clientNumber)
{
    m_where.add(QStringLiteral("client_id = ?"), {clientNumber});
}

void GoodsSearch::onlyFavourites()
{
    m_where.add(QStringLiteral("is_favourite = 1"));
}

void GoodsSearch::withoutKegBeer()
{
    m_where.add(QStringLiteral("(marking_group != 'keg_beer' OR marking_group IS NULL)"));
}

void GoodsSearch::matchText(const QString& text)
{
    m_hasText = true;
    m_text = text;
    QString names = QStringLiteral(" 1=1 ");
    QVariantList values;
    if (!text.isEmpty()) {
        // Each word on its own: "milk 3" finds "milk32".
        QStringList words;
        const QStringList parts = text.split(QLatin1Char(' '));
        for (const QString& word : parts) {
            words.append(QStringLiteral("good_name_lower LIKE ?") + SqlConditions::LikeEscape);
            values.append(SqlConditions::containing(word));
        }
        names = QStringLiteral(" (") + words.join(QStringLiteral(" AND ")) + QStringLiteral(") ");
    }
    values.append(SqlConditions::containing(QLatin1Char('|') + text + QLatin1Char('|')));
    values.append(SqlConditions::containing(text));
    m_where.add(QLatin1Char('(') + names + QStringLiteral("OR barcode_lower LIKE ?") + SqlConditions::LikeEscape +
                    QStringLiteral(" OR article_lower LIKE ?") + SqlConditions::LikeEscape + QLatin1Char(')'),
                values);
}

void GoodsSearch::withTags(const QStringList& tags)
{
    m_tags = tags;
    QStringList conditions;
    QVariantList values;
    for (const QString& tag : tags) {
        conditions.append(QStringLiteral("tags LIKE ?") + SqlConditions::LikeEscape);
        values.append(SqlConditions::containing(QLatin1Char('|') + tag + QLatin1Char('|')));
    }
    m_where.add(QLatin1Char('(') + conditions.join(QStringLiteral(" AND ")) + QLatin1Char(')'), values);
}

void GoodsSearch::onlyInStock()
{
    m_where.add(QStringLiteral("( avial > 0 OR ignore_good_count > 0 )"));
}

QString GoodsSearch::matchExpression() const
{
    // Each part only ever finds more goods than its condition does (the index also folds
    // the case of every script, where LIKE folds only Latin), never fewer.
    QStringList parts;
    if (m_hasText && !m_text.isEmpty()) {
        QStringList names;
        const QStringList words = m_text.split(QLatin1Char(' '));
        for (const QString& word : words) {
            const QString trigrams = allTrigrams(word);
            if (!trigrams.isEmpty())
                names.append(trigrams);
        }
        const QString article = allTrigrams(m_text);
        // A name of short words only, or a short article, can be anywhere: nothing narrows.
        if (!names.isEmpty() && !article.isEmpty()) {
            const QString barcode = allTrigrams(QLatin1Char('|') + m_text + QLatin1Char('|'));
            parts.append(QStringLiteral("((") + names.join(QStringLiteral(" AND ")) + QStringLiteral(") OR ") +
                         barcode + QStringLiteral(" OR ") + article + QLatin1Char(')'));
        }
    }
    for (const QString& tag : m_tags) {
        const QString trigrams = allTrigrams(QLatin1Char('|') + tag + QLatin1Char('|'));
        if (!trigrams.isEmpty())
            parts.append(trigrams);
    }
    return parts.join(QStringLiteral(" AND "));
}

GoodsSearch::Result GoodsSearch::run(ThreadDb* db) const
{
    if (!GoodsIndex::isReady(db))
        return runPlain(db);
    Result result = runIndexed(db);
    if (result.failure == Failure::None)
        return result;
    tDebug() << "Поиск товаров по индексу не удался, ищу без индекса: " << result.error;
    return runPlain(db);
}

GoodsSearch::Result GoodsSearch::run(ThreadDb* db, Method method) const
{
    return method == Method::Indexed ? runIndexed(db) : runPlain(db);
}

GoodsSearch::Result GoodsSearch::runPlain(ThreadDb* db) const
{
    Result result;
    QSqlQuery select = db->query(Operation);
    select.prepare(QStringLiteral("SELECT * FROM goods") + m_where.clause() + Order + SqlPage::clause() +
                   QLatin1Char(';'));
    m_where.bind(select);
    m_page.bind(select);
    if (!readPage(db, select, &result,
                  [&](const QSqlQuery& row) { result.goods.append(goodOf(row.value(QStringLiteral("good")))); }))
        return result;

    QSqlQuery count = db->query(Operation);
    count.prepare(QStringLiteral("SELECT COUNT(*) FROM goods") + m_where.clause() + QLatin1Char(';'));
    m_where.bind(count);
    readCount(db, count, &result);
    return result;
}

GoodsSearch::Result GoodsSearch::runIndexed(ThreadDb* db) const
{
    const QString match = matchExpression();
    QString where = m_where.clause();
    if (!match.isEmpty()) {
        // Goods written since the last catch-up are not in the full-text table yet: they are tested too.
        where += QStringLiteral(" AND good_id IN (SELECT rowid FROM goods_fts WHERE goods_fts MATCH ? "
                                "UNION ALL SELECT good_id FROM goods_search_pending)");
    }
    const auto bindWhere = [&](QSqlQuery& query) {
        m_where.bind(query);
        if (!match.isEmpty())
            query.addBindValue(match);
    };

    Result result;
    QSqlQuery select = db->query(Operation);
    select.prepare(QStringLiteral("SELECT goods.good, page.total FROM (SELECT good_id, good_name, COUNT(*) OVER () "
                                  "AS total FROM goods_search") +
                   where + Order + SqlPage::clause() +
                   QStringLiteral(") AS page JOIN goods ON goods.good_id = page.good_id "
                                  "ORDER BY page.good_name ASC, page.good_id ASC;"));
    bindWhere(select);
    m_page.bind(select);
    bool counted = false;
    const bool ok = readPage(db, select, &result, [&](const QSqlQuery& row) {
        result.goods.append(goodOf(row.value(0)));
        result.length = row.value(1).toInt();
        counted = true;
    });
    if (!ok)
        return result;
    // An empty page says nothing about the count when the page lies beyond the goods found.
    if (counted || (m_page.size != 0 && m_page.offset <= 0))
        return result;

    QSqlQuery count = db->query(Operation);
    count.prepare(QStringLiteral("SELECT COUNT(*) FROM goods_search") + where + QLatin1Char(';'));
    bindWhere(count);
    readCount(db, count, &result);
    return result;
}
