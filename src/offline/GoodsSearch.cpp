#include "GoodsSearch.h"

#include "GoodsIndex.h"
#include "GoodsMirror.h"
#include "Log.h"
#include "ThreadDb.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QVector>

#include <algorithm>
#include <functional>

namespace {

const QString Operation = QStringLiteral("GoodsHandler::handle");
// Name order; the good number settles equal names, so that pages never overlap or skip a good.
const QString Order = QStringLiteral(" ORDER BY good_name ASC, good_id ASC");
// Up to this many goods offered by the full-text index, all of them are tested, sorted
// and counted in one pass; beyond it (a tag, a common word) the count is a pass of its
// own and the page is read along the name index, which beats sorting thousands of goods.
constexpr int SortAtMost = 5000;
// From this many goods found, a page is read along the name index: the goods
// found are then common enough that the walk soon fills a page.
constexpr int WalkFrom = 500;
// Up to this many goods offered by the full-text index, the indexed search beats the pass
// over the copy in memory (about 1.5 ms for a barcode against 4 ms for 100 000 goods).
constexpr int FewForTheIndex = 1000;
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

GoodsSearch::GoodsSearch(const QVariant& clientNumber) : m_client(clientNumber.toString()), m_sortAtMost(SortAtMost)
{
    m_where.add(QStringLiteral("client_id = ?"), {clientNumber});
}

void GoodsSearch::onlyFavourites()
{
    m_favourites = true;
    m_where.add(QStringLiteral("is_favourite = 1"));
}

void GoodsSearch::withoutKegBeer()
{
    m_noKegBeer = true;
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
    m_inStock = true;
    m_where.add(QStringLiteral("( avial > 0 OR ignore_good_count > 0 )"));
}

QString GoodsSearch::matchExpression() const
{
    // Each part only ever finds more goods than its condition does (the index also folds
    // the case of every script, where LIKE folds only Latin), never fewer. For the text,
    // the trigrams of its words are enough: a barcode holding "|text|" or an article
    // holding the text holds every word of it too, so those alternatives add nothing,
    // and an OR in the full-text query costs far more than it narrows.
    QStringList parts;
    if (m_hasText && !m_text.isEmpty()) {
        QStringList names;
        const QStringList words = m_text.split(QLatin1Char(' '));
        for (const QString& word : words) {
            const QString trigrams = allTrigrams(word);
            if (!trigrams.isEmpty())
                names.append(trigrams);
        }
        // A text of short words only can be anywhere: nothing narrows.
        if (!names.isEmpty())
            parts.append(names.join(QStringLiteral(" AND ")));
    }
    for (const QString& tag : m_tags) {
        const QString trigrams = allTrigrams(QLatin1Char('|') + tag + QLatin1Char('|'));
        if (!trigrams.isEmpty())
            parts.append(trigrams);
    }
    return parts.join(QStringLiteral(" AND "));
}

bool GoodsSearch::wordsNarrow() const
{
    if (!m_hasText)
        return false;
    const QStringList words = m_text.split(QLatin1Char(' '));
    return std::any_of(words.cbegin(), words.cend(), [](const QString& word) { return !allTrigrams(word).isEmpty(); });
}

GoodsSearch::Result GoodsSearch::run(ThreadDb* db) const
{
    if (!GoodsIndex::isReady(db))
        return runPlain(db);
    // The copy in memory costs a pass over the client's goods; a text the full-text index
    // narrows to a few goods (a barcode, an article, a rare word) is quicker through it.
    // Only a text of one word is asked about: the index answers quickly for it, where
    // counting the goods common to several words' pieces can cost more than the pass.
    const QString match = matchExpression();
    const bool oneWord = m_hasText && m_tags.isEmpty() && !m_text.contains(QLatin1Char(' '));
    const bool few = !match.isEmpty() && oneWord && !manyCandidates(db, match, FewForTheIndex);
    if (!few) {
        if (const auto mirror = GoodsMirror::current(db, GoodsMirror::Refresh::WhenQuiet)) {
            Result result = runMemory(db, *mirror);
            if (result.failure == Failure::None)
                return result;
        }
    }
    Result result = runIndexed(db, few);
    if (result.failure == Failure::None)
        return result;
    tDebug() << "Поиск товаров по индексу не удался, ищу без индекса: " << result.error;
    return runPlain(db);
}

GoodsSearch::Result GoodsSearch::run(ThreadDb* db, Method method) const
{
    switch (method) {
    case Method::Indexed:
        return runIndexed(db);
    case Method::Memory:
        if (const auto mirror = GoodsMirror::current(db, GoodsMirror::Refresh::Always))
            return runMemory(db, *mirror);
        return Result{Failure::Page, QStringLiteral("no copy of the goods in memory"), QString(), {}, 0};
    case Method::Plain:
        break;
    }
    return runPlain(db);
}

GoodsSearch::Result GoodsSearch::runMemory(ThreadDb* db, const GoodsMirror& mirror) const
{
    GoodsMirror::Test test;
    test.favourites = m_favourites;
    test.inStock = m_inStock;
    test.noKegBeer = m_noKegBeer;
    test.hasText = m_hasText;
    if (m_hasText) {
        if (!m_text.isEmpty()) {
            const QStringList words = m_text.split(QLatin1Char(' '));
            for (const QString& word : words)
                test.words.append(GoodsMirror::folded(word));
        }
        test.barcode = GoodsMirror::folded(QLatin1Char('|') + m_text + QLatin1Char('|'));
        test.article = GoodsMirror::folded(m_text);
    }
    for (const QString& tag : m_tags)
        test.tags.append(GoodsMirror::folded(QLatin1Char('|') + tag + QLatin1Char('|')));
    // SQLite's LIKE ends a text at a NUL character: such a search is left to SQL.
    if (m_text.contains(QChar(0)) ||
        std::any_of(m_tags.cbegin(), m_tags.cend(), [](const QString& tag) { return tag.contains(QChar(0)); }))
        return Result{Failure::Page, QStringLiteral("NUL in the search"), QString(), {}, 0};

    Result result;
    QVector<qint64> page;
    mirror.scan(m_client, test, m_page.offset, m_page.size, &page, &result.length);
    QSqlQuery select = db->query(Operation);
    select.prepare(QStringLiteral("SELECT good FROM goods WHERE good_id = ?;"));
    result.statement = select.lastQuery();
    for (const qint64 id : qAsConst(page)) {
        select.bindValue(0, id);
        if (!db->execNoLock(select)) {
            result.failure = Failure::Page;
            result.error = select.lastError().text();
            return result;
        }
        // A good deleted since the copy was made is left out, as a fresh search would.
        if (select.next())
            result.goods.append(goodOf(select.value(0)));
        select.finish();
    }
    return result;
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

GoodsSearch::Result GoodsSearch::runIndexed(ThreadDb* db, bool knownFew) const
{
    const QString match = matchExpression();
    // With the full-text index, the goods found are read in the index's order (ascending
    // numbers) and each looked up in the narrow copy: no list of numbers is built first.
    // Goods written since the last catch-up are not in the full-text table yet (or are
    // there with their old texts): they are tested too, each once.
    QString from = QStringLiteral(" FROM goods_search");
    if (!match.isEmpty()) {
        from = QStringLiteral(" FROM (SELECT rowid AS found_id FROM goods_fts WHERE goods_fts MATCH ? AND rowid NOT IN "
                              "(SELECT good_id FROM goods_search_pending) UNION ALL SELECT good_id FROM "
                              "goods_search_pending) AS found CROSS JOIN goods_search ON goods_search.good_id = "
                              "found.found_id");
    }
    const QString where = m_where.clause();
    const auto bindFound = [&](QSqlQuery& query) {
        if (!match.isEmpty())
            query.addBindValue(match);
        m_where.bind(query);
    };
    const auto countFound = [&](Result* result) {
        QSqlQuery count = db->query(Operation);
        count.prepare(QStringLiteral("SELECT COUNT(*)") + from + where + QLatin1Char(';'));
        bindFound(count);
        readCount(db, count, result);
    };
    const QString order = QStringLiteral(" ORDER BY good_name ASC, goods_search.good_id ASC");
    const QString pageOf = QStringLiteral("SELECT goods.good FROM (SELECT goods_search.good_id, good_name");
    const QString joinGoods = QStringLiteral(") AS page JOIN goods ON goods.good_id = page.good_id "
                                             "ORDER BY page.good_name ASC, page.good_id ASC;");

    Result result;
    if (!match.isEmpty() &&
        ((knownFew && FewForTheIndex <= m_sortAtMost) || !manyCandidates(db, match, m_sortAtMost))) {
        // Few goods can match: sort them all, and count them in the same pass.
        QSqlQuery select = db->query(Operation);
        select.prepare(QStringLiteral("SELECT goods.good, page.total FROM (SELECT goods_search.good_id, good_name, "
                                      "COUNT(*) OVER () AS total") +
                       from + where + order + SqlPage::clause() + joinGoods);
        bindFound(select);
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
        countFound(&result);
        return result;
    }

    // Many goods match: count them, then read the page. Goods found by a word of their
    // names lie together in name order (a product word leads the name), so walking the
    // names from the first could pass most of the goods before the page: the page is
    // the first ones of the goods found, sorted without sorting them all. What nothing
    // narrows, or only tags narrow, is spread over the names: the walk along the name
    // index then soon fills a page and stops.
    countFound(&result);
    if (result.failure != Failure::None || result.length == 0)
        return result;
    const bool walk = result.length >= WalkFrom && !wordsNarrow();
    QSqlQuery select = db->query(Operation);
    if (walk) {
        select.prepare(pageOf + QStringLiteral(" FROM goods_search INDEXED BY goods_search_name") + where + order +
                       SqlPage::clause() + joinGoods);
        m_where.bind(select);
    } else {
        select.prepare(pageOf + from + where + order + SqlPage::clause() + joinGoods);
        bindFound(select);
    }
    m_page.bind(select);
    readPage(db, select, &result, [&](const QSqlQuery& row) { result.goods.append(goodOf(row.value(0))); });
    return result;
}

bool GoodsSearch::manyCandidates(ThreadDb* db, const QString& match, int sortAtMost)
{
    QSqlQuery query = db->query(Operation);
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM goods_fts WHERE goods_fts MATCH ? LIMIT ?);"));
    query.addBindValue(match);
    query.addBindValue(sortAtMost + 1);
    // Should the estimate fail, the sorting statement gives the answer (or the error) itself.
    if (!db->execNoLock(query) || !query.next())
        return false;
    return query.value(0).toInt() > sortAtMost;
}
