#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

#include <memory>

class ThreadDb;

// The searched columns of every good (the narrow copy `goods_search`) held in
// memory, in the order a page lists them (client, name, number), with the
// conditions that do not depend on the search (favourite, in stock, keg beer)
// worked out by SQLite itself when the copy is read. One search is then one pass
// over the client's goods that counts them and keeps the page: its cost no
// longer depends on how many goods a word finds.
//
// The texts are kept folded as LIKE compares them (ASCII letters to lower case,
// every other byte as it is), so that "contains" is a byte search.
//
// Usage (the goods search):
//     std::shared_ptr<const GoodsMirror> mirror = GoodsMirror::current(db, GoodsMirror::Refresh::WhenQuiet);
//     if (mirror) mirror->scan(client, test, offset, size, &ids, &count);
class GoodsMirror final
{
public:
    enum class Refresh {
        // Read again whenever the database changed since the copy was made.
        Always,
        // Read again only when no writer seems busy: a search saw the same state
        // half a second or more before. Otherwise nothing is returned and the
        // caller searches with SQL.
        WhenQuiet
    };

    // Which texts a good holds; each "contains" a literal, folded byte string.
    struct Test
    {
        bool favourites = false;
        bool inStock = false;
        bool noKegBeer = false;
        bool hasText = false;
        QList<QByteArray> words; // every one within the name ...
        QByteArray barcode;      // ... or this within the barcodes ...
        QByteArray article;      // ... or this within the article
        QList<QByteArray> tags;  // every one within the tags
    };

    // The copy of the calling thread's connection, up to date; null when it could
    // not be read, or (WhenQuiet) when a writer seems busy.
    static std::shared_ptr<const GoodsMirror> current(ThreadDb* db, Refresh refresh);
    // Forgets the copies of `db` (its files were replaced or closed).
    static void forget(ThreadDb* db);

    // `text` as LIKE compares it: ASCII letters to lower case.
    static QByteArray folded(const QString& text);

    // Counts the client's goods that pass the test and keeps the numbers of those
    // from `offset` (negative: from the first) on, at most `size` of them (negative:
    // all), in page order.
    void scan(const QString& client, const Test& test, qint64 offset, qint64 size, QVector<qint64>* page,
              int* count) const;

    int size() const { return m_goods.size(); }

private:
    enum Flag : quint8 { Favourite = 1, InStock = 2, NotKegBeer = 4 };
    // A text of the store: where it starts and its length; -1 for NULL.
    struct Text
    {
        int at = 0;
        int length = -1;
    };
    struct Good
    {
        qint64 id = 0;
        Text name;
        Text article;
        Text barcode;
        Text tags;
        quint8 flags = 0;
    };
    struct Range
    {
        int begin = 0;
        int end = 0;
    };

    static std::shared_ptr<GoodsMirror> read(ThreadDb* db);
    Text keep(const QByteArray& text, bool isNull);
    bool contains(const Text& text, const QByteArray& needle) const;
    bool passes(const Good& good, const Test& test) const;

    QVector<Good> m_goods;
    QHash<QString, Range> m_clients;
    QByteArray m_texts;
};
