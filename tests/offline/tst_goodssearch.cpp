/*
 * Checks, over a store of generated goods, that the indexed search and the in-memory search return
 * the same ids in the same order and the same total length as the plain scan. init fills the goods
 * table for client "77" page by page from a seeded sample and adds one good of another client. It
 * then checks that nothing is pending and that the full-text table holds every row. m_goods keeps
 * the JSON of what was stored, so generatedCases can draw search text from real names, barcodes
 * and articles. compareAll runs each SearchCase all three ways, while other tests damage the
 * schema, drop tables or write around the catch-up path and then check prepare, the log and the
 * results.
 */
#include "DbSchema.h"
#include "GoodsHandler.h"
#include "GoodsIndex.h"
#include "GoodsRow.h"
#include "GoodsSample.h"
#include "GoodsSearch.h"
#include "OfflineTestSupport.h"
#include "ThreadDb.h"

#include <QJsonArray>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <algorithm>

namespace {

// Client id under which the test goods are stored and for which every GoodsSearch is built, so
// rows stored under any other id must stay out of the results.
const QString Client = QStringLiteral("77");
const QString GoodsFile = QStringLiteral("goods.db");
// 2000 goods in pages of 500 means four storePage calls in init, starting at ids 1, 501, 1001 and
// 1501.
constexpr int GoodsCount = 2000;
constexpr int PageSize = 500;

// One search as the goods handler would make it from a request.
struct SearchCase
{
    // When false, matchText is never called, even if text holds something.
    bool hasText = false;
    QString text; // as typed, before cleaning
    QStringList tags;
    bool favourites = false;
    bool noKegBeer = false;
    bool inStock = false;
    // Default page: 20 goods from offset 0.
    SqlPage page{20, 0};
    // Passed to setSortAtMost only when positive.
    int sortAtMost = 0; // 0: the search's own limit

    // Builds the label used in failure messages. Text is put in quotes so that empty and blank
    // texts stay visible, and "-" marks a case without text.
    QString describe() const
    {
        return QStringLiteral("search=%1 tags=%2 fav=%3 keg=%4 stock=%5 page=%6/%7")
            .arg(hasText ? QLatin1Char('"') + text + QLatin1Char('"') : QStringLiteral("-"),
                 tags.join(QLatin1Char(',')), QString::number(favourites), QString::number(noKegBeer),
                 QString::number(inStock), QString::number(page.size), QString::number(page.offset));
    }

    // Applies the filters in a fixed order and cleans the typed text through
    // GoodsHandler::searchText, so the plain, indexed and in-memory runs all receive the very same
    // GoodsSearch.
    GoodsSearch search() const
    {
        GoodsSearch search(Client);
        if (favourites)
            search.onlyFavourites();
        if (noKegBeer)
            search.withoutKegBeer();
        if (hasText)
            search.matchText(GoodsHandler::searchText(text));
        if (!tags.isEmpty())
            search.withTags(tags);
        if (inStock)
            search.onlyInStock();
        search.setPage(page);
        if (sortAtMost > 0)
            search.setSortAtMost(sortAtMost);
        return search;
    }
};

// Reduces a result page to its "id" values in result order, so a comparison of two lists checks
// both membership and order; a good without an id gives 0.
QList<int> idsOf(const QJsonArray& goods)
{
    QList<int> ids;
    for (const QJsonValue& good : goods)
        ids.append(good.toObject().value(QStringLiteral("id")).toInt());
    return ids;
}

} // namespace

// Lets the profile enum serve as a QTest data column in sameAsPlainScan_data.
Q_DECLARE_METATYPE(GoodsSample::Profile)

// The indexed goods search and the search in the copy held in memory against the
// plain scan of the whole table: the same
// goods in the same order and the same count, whatever is searched, after
// updates, deletions and a rebuild; and the index rebuilt at start when it is
// missing, out of step or damaged.
class TestGoodsSearch final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sameAsPlainScan_data();
    void sameAsPlainScan();
    void sameAfterUpdatesAndDeletions();
    void sameAfterRebuild();
    void indexNarrowsLongWords_data();
    void indexNarrowsLongWords();
    void rebuiltAtStart_data();
    void rebuiltAtStart();
    void tableResetRebuildsIndex();
    void failedBuildLeavesPlainSearch();
    void copyInMemoryNeverAnswersStale();

private:
    // The fixture's goods database, usable only between init and cleanup.
    ThreadDb* db() const { return m_fixture.databases().dbGoods; }
    void storePage(const QJsonArray& goods);
    QList<SearchCase> generatedCases(int count);
    // Runs every case both ways; fails with the first differences.
    void compareAll(const QList<SearchCase>& cases);
    // Runs SQL on the goods file through the fixture's store and reads the answer as an int; used
    // for the COUNT(*) checks.
    int stored(const QString& sql) const { return m_fixture.store().value(GoodsFile, sql).toInt(); }

    OfflineTest::HandlerFixture m_fixture;
    // Fixed seed, so the generated cases are the same on every run.
    QRandomGenerator m_random{20261213};
    // JSON of client 77's goods as stored; generatedCases draws from it, so each test that
    // replaces the goods refills it.
    QList<QJsonObject> m_goods;
};

void TestGoodsSearch::init()
{
    m_fixture.open();
    // The fixture must leave the index ready before any goods are written.
    QVERIFY(GoodsIndex::isReady(db()));
    GoodsSample sample(7);
    m_goods.clear();
    // first runs 1, 501, 1001, 1501, and each step stores one page and records its goods in
    // m_goods.
    for (int first = 1; first <= GoodsCount; first += PageSize) {
        const QJsonArray page = sample.goods(first, PageSize);
        for (const QJsonValue& good : page)
            m_goods.append(good.toObject());
        storePage(page);
    }
    // Another shop's goods in the same table are never found.
    QJsonObject other = sample.good(GoodsCount + 1);
    // A name set by hand on a good stored under client "78"; the searches built for Client must
    // never return it.
    other.insert(QStringLiteral("name"), QStringLiteral("Молоко чужое"));
    QVERIFY(GoodsRow::storePage(db(), QJsonArray{other}, QStringLiteral("78"), QStringLiteral("test")));
    // Storing through GoodsRow::storePage keeps the index caught up: nothing stays pending, and
    // goods_fts holds all 2001 rows of both clients.
    QCOMPARE(stored(QStringLiteral("SELECT COUNT(*) FROM goods_search_pending;")), 0);
    QCOMPARE(stored(QStringLiteral("SELECT COUNT(*) FROM goods_fts;")), GoodsCount + 1);
    // Log capture starts after setup, so later log checks see only what the test itself caused.
    m_fixture.captureLog();
}

void TestGoodsSearch::cleanup()
{
    m_fixture.close();
}

void TestGoodsSearch::storePage(const QJsonArray& goods)
{
    QVERIFY(GoodsRow::storePage(db(), goods, Client, QStringLiteral("test")));
}

// Draws count random cases from m_goods and m_random. Each case gets a text shape, sometimes tags,
// filter flags and one of several page shapes.
QList<SearchCase> TestGoodsSearch::generatedCases(int count)
{
    // Texts holding SQL wildcards, quotes, injection-like input, blanks, letter-case variants,
    // plus signs and punctuation; each method must treat them alike.
    const QStringList specials{
        QStringLiteral(""),           QStringLiteral("   "),           QStringLiteral("%"),
        QStringLiteral("_"),          QStringLiteral("a_b"),           QStringLiteral("'"),
        QStringLiteral("\""),         QStringLiteral("мол%"),          QStringLiteral("it's"),
        QStringLiteral("50%_off"),    QStringLiteral("ежик"),          QStringLiteral("ЁЖИК"),
        QStringLiteral("+молоко+3+"), QStringLiteral("молоко  кефир"), QStringLiteral("' OR 1=1 --"),
        QStringLiteral("\" OR \"a"),  QStringLiteral("пакет"),         QStringLiteral("3,2%"),
        QStringLiteral("0 5"),        QStringLiteral("a-1"),           QStringLiteral("№5")};
    QList<SearchCase> cases;
    for (int i = 0; i < count; ++i) {
        SearchCase c;
        const QJsonObject good = m_goods.at(m_random.bounded(m_goods.size()));
        const QString name = good.value(QStringLiteral("name")).toString();
        const QStringList nameWords = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString word = nameWords.at(m_random.bounded(nameWords.size()));
        // start lies in 0..size-2, so a piece beginning there has at least one character; a
        // one-letter word starts at 0.
        const int start = word.size() > 1 ? m_random.bounded(word.size() - 1) : 0;
        // About one case in eight carries no text at all.
        c.hasText = m_random.bounded(8) != 0;
        // Twelve branches: 7 and 8 both take a special text, so specials come up about 2 times in
        // 12, and 10 and 11 fall to the default.
        switch (m_random.bounded(12)) {
        case 0: // a whole word, in a case of its own
            c.text = m_random.bounded(2) ? word.toUpper() : word;
            break;
        case 1: // a piece of a word, one to five characters
            // mid stops at the end of the word: for a word of 4 characters, start 2 and length 5
            // give the last two characters.
            c.text = word.mid(start, 1 + m_random.bounded(5));
            break;
        case 2: // two words, the second short
            c.text = word + QLatin1Char(' ') + nameWords.last().left(1 + m_random.bounded(2));
            break;
        case 3: // several words of the name
            c.text = nameWords.mid(0, 1 + m_random.bounded(nameWords.size())).join(QLatin1Char(' '));
            break;
        case 4: { // a whole barcode, or a piece of one
            const QString barcode = good.value(QStringLiteral("barcode")).toString();
            // A piece is 7 characters starting at offset 0..5, fewer if the barcode is shorter.
            c.text = m_random.bounded(2) ? barcode : barcode.mid(m_random.bounded(6), 7);
            break;
        }
        case 5: // an article, or a piece of one
            c.text = good.value(QStringLiteral("article")).toString().left(2 + m_random.bounded(4));
            break;
        case 6: // a weight barcode: "21", an article, a quantity
            // For article "123": "21" + "00123" + "012335" gives "2100123012335". A longer article
            // is not cut, since rightJustified is called without truncation.
            c.text = QStringLiteral("21") + good.value(QStringLiteral("article")).toString().rightJustified(5, '0') +
                     QStringLiteral("012335");
            break;
        case 7:
        case 8:
            c.text = specials.at(m_random.bounded(specials.size()));
            break;
        case 9: // one or two characters
            c.text =
                word.mid(start, 1 + m_random.bounded(2)) + (m_random.bounded(2) ? QStringLiteral(" 1") : QString());
            break;
        default: // a vocabulary word, found in many names
            c.text = GoodsSample::words().at(m_random.bounded(GoodsSample::words().size())).toLower();
            break;
        }
        // About a quarter of the cases get one or two tags.
        if (m_random.bounded(4) == 0) {
            const int tagCount = 1 + m_random.bounded(2);
            for (int t = 0; t < tagCount; ++t) {
                // which ranges over the tag list plus three extras. Index tags().size() gives "%",
                // and the two after it give, by parity, either a fixed text or an empty tag.
                const int which = m_random.bounded(GoodsSample::tags().size() + 3);
                c.tags.append(which < GoodsSample::tags().size()    ? GoodsSample::tags().at(which)
                              : which == GoodsSample::tags().size() ? QStringLiteral("%")
                                                                    : QString(which % 2 ? "нет такого" : ""));
            }
        }
        // Favourites in about one case in eight, no keg beer in one in four, in stock in one in
        // two.
        c.favourites = m_random.bounded(8) == 0;
        c.noKegBeer = m_random.bounded(4) == 0;
        c.inStock = m_random.bounded(2) == 0;
        // Page shapes include a negative offset, a size of zero, a page larger than any result and
        // an offset far beyond the last good.
        switch (m_random.bounded(6)) {
        case 0:
            c.page = SqlPage{10, -10}; // no page number
            break;
        case 1:
            c.page = SqlPage{5, 5 * m_random.bounded(4)};
            break;
        case 2:
            c.page = SqlPage{0, 0};
            break;
        case 3:
            c.page = SqlPage{1000, 0};
            break;
        case 4:
            c.page = SqlPage{20, 100000}; // far past the last good
            break;
        default:
            c.page = SqlPage{20, 20 * m_random.bounded(3)};
            break;
        }
        cases.append(c);
    }
    return cases;
}

// For each case, the plain result is the reference: the indexed and memory results must give the
// same id list and the same length. Any failure flag stops the test at once; mismatches are
// collected instead.
void TestGoodsSearch::compareAll(const QList<SearchCase>& cases)
{
    QStringList differences;
    int found = 0;
    for (const SearchCase& c : cases) {
        const GoodsSearch search = c.search();
        const GoodsSearch::Result plain = search.run(db(), GoodsSearch::Method::Plain);
        const GoodsSearch::Result indexed = search.run(db(), GoodsSearch::Method::Indexed);
        QVERIFY2(plain.failure == GoodsSearch::Failure::None, qPrintable(c.describe() + plain.error));
        QVERIFY2(indexed.failure == GoodsSearch::Failure::None,
                 qPrintable(c.describe() + indexed.error + QStringLiteral(" match: ") + search.matchExpression()));
        // found counts the cases where the plain scan reports a total above zero.
        if (plain.length > 0)
            ++found;
        // The id lists are compared in order, and length is the total count, which is compared
        // separately from the page size.
        if (idsOf(plain.goods) != idsOf(indexed.goods) || plain.length != indexed.length) {
            differences.append(QStringLiteral("%1: plain %2 of %3, indexed %4 of %5")
                                   .arg(c.describe(), QString::number(plain.goods.size()),
                                        QString::number(plain.length), QString::number(indexed.goods.size()),
                                        QString::number(indexed.length)));
        }
        // The copy in memory, read again whenever the table changed.
        const GoodsSearch::Result memory = search.run(db(), GoodsSearch::Method::Memory);
        QVERIFY2(memory.failure == GoodsSearch::Failure::None, qPrintable(c.describe() + memory.error));
        if (idsOf(plain.goods) != idsOf(memory.goods) || plain.length != memory.length) {
            differences.append(QStringLiteral("%1: plain %2 of %3, in memory %4 of %5")
                                   .arg(c.describe(), QString::number(plain.goods.size()),
                                        QString::number(plain.length), QString::number(memory.goods.size()),
                                        QString::number(memory.length)));
        }
    }
    // Only the first five differences are printed, to keep the message readable.
    QVERIFY2(differences.isEmpty(), qPrintable(differences.mid(0, 5).join(QLatin1Char('\n'))));
    // Most searches find something: the comparison is not one of empty lists.
    QVERIFY2(found * 2 > cases.size(), qPrintable(QString::number(found)));
}

// Each profile is run once with the search's own sort limit (0) and once with setSortAtMost(20).
void TestGoodsSearch::sameAsPlainScan_data()
{
    QTest::addColumn<GoodsSample::Profile>("profile");
    QTest::addColumn<int>("sortAtMost");
    // The shop's names lead with a product word that finds from none to half of the goods.
    QTest::newRow("mixed names") << GoodsSample::Profile::Mixed << 0;
    QTest::newRow("mixed names, many goods by the index") << GoodsSample::Profile::Mixed << 20;
    QTest::newRow("shop names") << GoodsSample::Profile::Shop << 0;
    QTest::newRow("shop names, many goods by the index") << GoodsSample::Profile::Shop << 20;
}

void TestGoodsSearch::sameAsPlainScan()
{
    QFETCH(GoodsSample::Profile, profile);
    QFETCH(int, sortAtMost);
    // The Shop profile deletes the mixed goods and stores a Shop sample in their place, refilling
    // m_goods.
    if (profile == GoodsSample::Profile::Shop) {
        // The shop's goods take the place of the mixed ones.
        QSqlQuery clear = db()->query(QStringLiteral("test"));
        // Only client 77's rows are deleted; the other shop's good stays in the table.
        QVERIFY(clear.exec(QStringLiteral("DELETE FROM goods WHERE client_id = '77';")));
        // finish ends the delete statement before storePage writes the new pages.
        clear.finish();
        GoodsSample sample(11, GoodsSample::Profile::Shop);
        m_goods.clear();
        for (int first = 1; first <= GoodsCount; first += PageSize) {
            const QJsonArray page = sample.goods(first, PageSize);
            for (const QJsonValue& good : page)
                m_goods.append(good.toObject());
            storePage(page);
        }
    }
    // 400 random cases, plus fixed ones for the Shop profile.
    QList<SearchCase> cases = generatedCases(400);
    if (profile == GoodsSample::Profile::Shop) {
        // Each product word alone and with a one- and a two-character word.
        for (const auto& share : GoodsSample::shopShares()) {
            for (const QString& extra : {QString(), QStringLiteral(" 5"), QStringLiteral(" г"), QStringLiteral(" 12"),
                                         QStringLiteral(" кг")}) {
                for (const SqlPage& page : {SqlPage{20, 0}, SqlPage{20, 40}}) {
                    SearchCase c;
                    c.hasText = true;
                    c.text = share.first + extra;
                    c.page = page;
                    cases.append(c);
                }
            }
        }
    }
    // The sort limit is set on every case, the fixed ones included.
    for (SearchCase& c : cases)
        c.sortAtMost = sortAtMost;
    compareAll(cases);
}

void TestGoodsSearch::sameAfterUpdatesAndDeletions()
{
    // A second sample, whose goods are stored under ids that already exist or past the end.
    GoodsSample changes(99);
    // Renamed goods (new names, barcodes and tags), deleted goods and new goods, a page at a time.
    QJsonArray page;
    // 300 entries, each a random id. Every fourth (i % 4 == 0) is a deletion marked "fdel", giving
    // 75 deletions and 225 replacements; ids may repeat within the page.
    for (int i = 0; i < 300; ++i) {
        const int id = 1 + m_random.bounded(GoodsCount);
        if (i % 4 == 0)
            page.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("fdel"), true}});
        else
            page.append(changes.good(id));
    }
    // 200 new goods from id 2100 on, stored in the same page and added to m_goods so that cases
    // can draw from them.
    const QJsonArray added = changes.goods(GoodsCount + 100, 200);
    for (const QJsonValue& good : added)
        page.append(good);
    storePage(page);
    for (const QJsonValue& good : added)
        m_goods.append(good.toObject());

    // The favourite flag and the stock, as the favourites handler and a sale write them.
    QSqlQuery update = db()->query(QStringLiteral("test"));
    // Both updates run through this connection, and the pending count checked after them must
    // still be 0.
    QVERIFY(update.exec(QStringLiteral("UPDATE goods SET is_favourite = 1, good = good WHERE good_id % 11 = 0;")));
    QVERIFY(update.exec(QStringLiteral("UPDATE 'goods' SET avial = 0 WHERE good_id % 5 = 1;")));
    QCOMPARE(stored(QStringLiteral("SELECT COUNT(*) FROM goods_search_pending;")), 0);

    // A writer that does not catch up leaves its goods pending: they are found all the same.
    QSqlQuery insert = db()->query(QStringLiteral("test"));
    // A raw insert through GoodsRow::InsertStatement, without the catch-up storePage performs, so
    // each of these rows is left pending.
    insert.prepare(QString::fromLatin1(GoodsRow::InsertStatement));
    for (int id = 1; id <= 30; ++id) {
        GoodsRow::bind(insert, changes.good(id), Client);
        QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
    }
    // Counted before the delete, because some of ids 31..40 may already be gone through the "fdel"
    // entries.
    const int present = stored(QStringLiteral("SELECT COUNT(*) FROM goods WHERE good_id BETWEEN 31 AND 40;"));
    QVERIFY(update.exec(QStringLiteral("DELETE FROM goods WHERE good_id BETWEEN 31 AND 40;")));
    // One pending entry per raw insert plus one per deleted row: if 8 of the ten remained, 30 + 8
    // = 38.
    QCOMPARE(stored(QStringLiteral("SELECT COUNT(*) FROM goods_search_pending;")), 30 + present);
    // Pending goods must already be found the same way by every method before any catch-up.
    compareAll(generatedCases(150));

    // catchUp runs inside a transaction. After the commit, nothing is pending and goods_fts has
    // one row per row of goods.
    QVERIFY(db()->transaction(QStringLiteral("test")));
    QVERIFY(GoodsIndex::catchUp(db()));
    QVERIFY(db()->commit(QStringLiteral("test")));
    QCOMPARE(stored(QStringLiteral("SELECT COUNT(*) FROM goods_search_pending;")), 0);
    QCOMPARE(stored(QStringLiteral("SELECT COUNT(*) FROM goods_fts;")),
             stored(QStringLiteral("SELECT COUNT(*) FROM goods;")));
    compareAll(generatedCases(150));
}

void TestGoodsSearch::sameAfterRebuild()
{
    // The full-text table is dropped through the store's own connection; prepare must notice,
    // rebuild it and log 2001 goods.
    m_fixture.store().rows(GoodsFile, QStringLiteral("DROP TABLE goods_fts;"));
    QVERIFY(GoodsIndex::prepare(db()));
    QVERIFY(
        m_fixture.log().contains(QStringLiteral("Индекс поиска товаров построен: %1 товаров за ").arg(GoodsCount + 1)));
    compareAll(generatedCases(150));
}

// narrowed says whether the search builds a non-empty match expression for the index. A long word,
// a barcode or a tag gives one; short words alone or a lone empty tag give none.
void TestGoodsSearch::indexNarrowsLongWords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<bool>("narrowed");
    QTest::newRow("a word") << QStringLiteral("молоко") << QStringList() << true;
    QTest::newRow("a word and a short word") << QStringLiteral("молоко 3") << QStringList() << true;
    QTest::newRow("a barcode") << QStringLiteral("4600000000017") << QStringList() << true;
    QTest::newRow("short words only") << QStringLiteral("мо 3") << QStringList() << false;
    QTest::newRow("short words, a tag") << QStringLiteral("мо") << QStringList{QStringLiteral("7")} << true;
    QTest::newRow("an empty tag") << QString() << QStringList{QString()} << false;
}

void TestGoodsSearch::indexNarrowsLongWords()
{
    QFETCH(QString, text);
    QFETCH(QStringList, tags);
    QFETCH(bool, narrowed);
    GoodsSearch search(Client);
    // The raw text goes straight to matchText here, without GoodsHandler::searchText.
    search.matchText(text);
    if (!tags.isEmpty())
        search.withTags(tags);
    QCOMPARE(!search.matchExpression().isEmpty(), narrowed);
}

void TestGoodsSearch::rebuiltAtStart_data()
{
    // damage holds the statements that spoil the index; reason is the text the rebuild log line
    // must carry.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason");
    QTest::newRow("full-text table missing")
        << QStringLiteral("DROP TABLE goods_fts;") << QStringLiteral("нет goods_fts");
    QTest::newRow("trigger missing") << QStringLiteral("DROP TRIGGER goods_search_insert;")
                                     << QStringLiteral("нет goods_search_insert");
    QTest::newRow("narrow copy short") << QStringLiteral("DELETE FROM goods_search WHERE good_id % 3 = 0;")
                                       << QStringLiteral("не совпадает с таблицей товаров");
    QTest::newRow("full-text rows lost") << QStringLiteral("DELETE FROM goods_fts_content WHERE id % 3 = 0;")
                                         << QStringLiteral("не совпадает с таблицей товаров");
    // Overwrites full-text data blocks above id 10 with random bytes of the same length.
    QTest::newRow("full-text data corrupt")
        << QStringLiteral("UPDATE goods_fts_data SET block = randomblob(length(block)) WHERE id > 10;")
        << QStringLiteral("повреждён");
    // Re-creates an index under the same name with another column list.
    QTest::newRow("older definition")
        << QStringLiteral("DROP INDEX goods_search_favourite; CREATE INDEX goods_search_favourite ON goods_search "
                          "(is_favourite, good_name);")
        << QStringLiteral("другое определение goods_search_favourite");
}

void TestGoodsSearch::rebuiltAtStart()
{
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    // Split on ';' so that each statement runs alone; a result starting with "ERROR" means the
    // store refused it.
    for (const QString& statement : damage.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList result = m_fixture.store().rows(GoodsFile, statement + QLatin1Char(';'));
        QVERIFY2(result.isEmpty() || !result.first().startsWith(QStringLiteral("ERROR")), qPrintable(result.join("")));
    }
    QVERIFY(GoodsIndex::prepare(db()));
    QVERIFY(GoodsIndex::isReady(db()));
    QVERIFY2(m_fixture.log().contains(QStringLiteral("Индекс поиска товаров будет построен заново: ") + reason),
             qPrintable(m_fixture.log().lines().join(QLatin1Char('\n'))));
    QVERIFY(
        m_fixture.log().contains(QStringLiteral("Индекс поиска товаров построен: %1 товаров за ").arg(GoodsCount + 1)));
    compareAll(generatedCases(40));

    // A second start finds it in step and leaves it alone.
    m_fixture.log().clear();
    QVERIFY(GoodsIndex::prepare(db()));
    QVERIFY(!m_fixture.log().contains(QStringLiteral("Индекс поиска товаров построен")));
}

void TestGoodsSearch::tableResetRebuildsIndex()
{
    // The support engineer's reset: the goods table dropped; the next start creates it empty.
    m_fixture.store().rows(GoodsFile, QStringLiteral("DROP TABLE goods;"));
    // initDbSchema creates the goods table again, empty, and the index is built over 0 goods.
    QVERIFY(initDbSchema(m_fixture.databases()).ok);
    QVERIFY(m_fixture.log().contains(QStringLiteral("Индекс поиска товаров построен: 0 товаров за ")));
    QCOMPARE(stored(QStringLiteral("SELECT COUNT(*) FROM goods_search;")), 0);
    QCOMPARE(stored(QStringLiteral("SELECT COUNT(*) FROM goods_fts;")), 0);

    // The goods loaded again from the beginning are found as before.
    GoodsSample sample(3);
    // 300 goods from a fresh sample, which also replace the pool in m_goods.
    const QJsonArray page = sample.goods(1, 300);
    storePage(page);
    m_goods.clear();
    for (const QJsonValue& good : page)
        m_goods.append(good.toObject());
    compareAll(generatedCases(40));
}

void TestGoodsSearch::failedBuildLeavesPlainSearch()
{
    // Something of the same name in the way: the index cannot be built.
    m_fixture.store().rows(GoodsFile, QStringLiteral("DROP TABLE goods_search_pending;"));
    m_fixture.store().rows(GoodsFile, QStringLiteral("CREATE VIEW goods_search_pending AS SELECT 1 AS good_id;"));
    // prepare reports false and the index stays not ready, and the log says that goods are
    // searched without it.
    QVERIFY(!GoodsIndex::prepare(db()));
    QVERIFY(!GoodsIndex::isReady(db()));
    QVERIFY(m_fixture.log().contains(QStringLiteral("Не удалось построить индекс поиска товаров: ")));
    QVERIFY(m_fixture.log().contains(QStringLiteral("поиск товаров работает без индекса")));

    // Writers are not held up by what is left, and the search answers by scanning.
    QJsonObject good = GoodsSample(5).good(GoodsCount + 500);
    good.insert(QStringLiteral("name"), QStringLiteral("Зефир ванильный"));
    good.insert(QStringLiteral("avial"), 3);
    // Storing still succeeds without the index.
    storePage(QJsonArray{good});
    SearchCase c;
    c.hasText = true;
    c.text = QStringLiteral("зефир ванил");
    // Run with the default method, which with no index has to scan.
    const GoodsSearch::Result result = c.search().run(db());
    QCOMPARE(result.failure, GoodsSearch::Failure::None);
    // Only the new good, id 2500, matches both words.
    QCOMPARE(idsOf(result.goods), QList<int>{GoodsCount + 500});
    QCOMPARE(result.length, 1);
}

// With no match at first, a rename through this connection and then one from another connection
// without catch-up must each show up at once, both in the default run and in the memory run.
void TestGoodsSearch::copyInMemoryNeverAnswersStale()
{
    // Two words: the index is not asked first, the copy in memory is taken when up to date.
    SearchCase c;
    c.hasText = true;
    c.text = QStringLiteral("ананасовый ёжик");
    const GoodsSearch search = c.search();
    // No stored good has both words yet.
    QCOMPARE(search.run(db(), GoodsSearch::Method::Memory).length, 0);
    QCOMPARE(search.run(db()).length, 0);

    // Renamed by this connection (the goods updater's page) ...
    QJsonObject good = m_goods.at(1);
    good.insert(QStringLiteral("name"), QStringLiteral("Ананасовый ёжик 1"));
    storePage(QJsonArray{good});
    // A change written through storePage is found on the next run.
    QCOMPARE(search.run(db()).length, 1);
    // ... and by another one, without catching up.
    m_fixture.store().rows(GoodsFile, QStringLiteral("UPDATE goods SET good_name_lower = 'ананасовый ёжик 2' "
                                                     "WHERE good_id = 5;"));
    const GoodsSearch::Result result = search.run(db());
    QCOMPARE(result.length, 2);
    QList<int> ids = idsOf(result.goods);
    // Sorted, because this test checks which goods are found, not their order.
    std::sort(ids.begin(), ids.end());
    QCOMPARE(ids, (QList<int>{good.value(QStringLiteral("id")).toInt(), 5}));
    // The memory copy must reread the changed table and report both goods.
    QCOMPARE(search.run(db(), GoodsSearch::Method::Memory).length, 2);
}

QTEST_GUILESS_MAIN(TestGoodsSearch)
#include "tst_goodssearch.moc"
