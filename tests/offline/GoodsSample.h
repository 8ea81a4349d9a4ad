#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

// Goods as the backend sends them, made up from a small vocabulary of Russian
// and Latin words with digits, so that names share words, some names repeat
// exactly, and barcodes, articles and tags look like a shop's: for the goods
// search tests and benchmarks.
//
// Usage:
//     GoodsSample sample(42);                       // the same seed, the same goods
//     const QJsonArray page = sample.goods(1, 500);  // ids 1 to 500
//     GoodsRow::storePage(db, page, "77", "test");
class GoodsSample final
{
public:
    explicit GoodsSample(quint32 seed) : m_random(seed) {}

    QJsonObject good(int id);
    QJsonArray goods(int firstId, int count);

    // Words of the vocabulary, for searches that find something.
    static const QStringList& words();
    // Tags the goods carry, some with "%", "_" and an apostrophe.
    static const QStringList& tags();

    QRandomGenerator& random() { return m_random; }

private:
    QString pick(const QStringList& list) { return list.at(m_random.bounded(list.size())); }
    QString digits(int count);

    QRandomGenerator m_random;
};
