#pragma once

#include "SqlConditions.h"

#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <QVariant>

class GoodsMirror;
class ThreadDb;

// One page of the goods search with the count of all goods found, by either of
// two methods that give the same answer:
// - Plain: every row of `goods` is tested with the search conditions (two
//   passes over the whole table, one for the page and one for the count);
// - Indexed: the full-text index (see GoodsIndex) picks the goods that can
//   match and the same conditions then test only those in the narrow copy
//   `goods_search`, looked up in the index's order. When few goods can match,
//   the page and the count come out of one pass that sorts them; when many do,
//   the count is one pass and the page a second one that keeps only the first
//   goods in name order. What no word narrows (a tag, the favourites, short
//   words) is paged along the name index instead, stopping after its goods.
//   Only the page's goods are read from `goods`.
// A search shorter than the index's three characters (every word of one or two
// letters) cannot use the full-text index and tests every row of the narrow copy.
// - Memory: the same conditions tested on the copy of the narrow table held in
//   memory (GoodsMirror), one pass over the client's goods in name order that
//   counts them and keeps the page; only the page's goods are read from `goods`.
//   run() takes it whenever that copy is up to date (or can be read again
//   because no writer is busy), and the indexed search otherwise.
//
// Usage:
//     GoodsSearch search(clientNumber);
//     search.matchText(GoodsHandler::searchText(value));
//     search.setPage(SqlPage::of(parameters, 10));
//     const GoodsSearch::Result found = search.run(dbGoods);
//
// Statements run without the database lock: the write-ahead log lets them read
// the last committed state while the goods updater writes a page.
class GoodsSearch final
{
public:
    enum class Method { Plain, Indexed, Memory };
    enum class Failure { None, Page, Count };

    struct Result
    {
        Failure failure = Failure::None;
        QString error;     // the driver's text of the failed statement
        QString statement; // the page statement as executed
        QJsonArray goods;  // the `good` documents of the page, in name order
        int length = 0;    // how many goods match in all
    };

    explicit GoodsSearch(const QVariant& clientNumber);

    void onlyFavourites();
    void withoutKegBeer();
    // `text` is the cleaned search text (GoodsHandler::searchText): each of its
    // words within the name, or all of it within a barcode or an article.
    void matchText(const QString& text);
    // Every tag among the good's tags, each taken literally.
    void withTags(const QStringList& tags);
    void onlyInStock();
    void setPage(const SqlPage& page) { m_page = page; }
    // Up to how many goods offered by the index are sorted and counted in one pass
    // (5000); tests lower it to take the other way with few goods.
    void setSortAtMost(int goods) { m_sortAtMost = goods; }

    // With the index when it is ready, otherwise (or should the indexed statement fail) plainly.
    Result run(ThreadDb* db) const;
    Result run(ThreadDb* db, Method method) const;

    // The full-text query that narrows the goods down; empty when nothing narrows them.
    QString matchExpression() const;

private:
    Result runPlain(ThreadDb* db) const;
    // `knownFew`: the index is known to offer at most FewForTheIndex goods.
    Result runIndexed(ThreadDb* db, bool knownFew = false) const;
    Result runMemory(ThreadDb* db, const GoodsMirror& mirror) const;
    // Whether the full-text index offers so many goods that sorting them all costs more
    // than walking the names.
    static bool manyCandidates(ThreadDb* db, const QString& match, int sortAtMost);
    // Whether a word of the text has the index's three characters (and so narrows by name).
    bool wordsNarrow() const;

    SqlConditions m_where;
    QString m_client;
    bool m_favourites = false;
    bool m_noKegBeer = false;
    bool m_inStock = false;
    bool m_hasText = false;
    QString m_text;
    QStringList m_tags;
    SqlPage m_page;
    int m_sortAtMost;
};
