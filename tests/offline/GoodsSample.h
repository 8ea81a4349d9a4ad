#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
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
//
// The shop profile names goods as a shop does: a product word, a brand word, a
// size and a number ("сыр домик 200 г №12"), with product words chosen so that
// searches find from none to half of the goods (see shopShares()), and a
// one-digit word about 40 %.
class GoodsSample final
{
public:
    enum class Profile { Mixed, Shop };

    explicit GoodsSample(quint32 seed, Profile profile = Profile::Mixed) : m_random(seed), m_profile(profile) {}

    QJsonObject good(int id);
    QJsonArray goods(int firstId, int count);

    // Product words of the shop profile with the share (per mille) of goods named
    // after each; "ананас" is named after none.
    static const QList<QPair<QString, int>>& shopShares();

    // Words of the vocabulary, for searches that find something.
    static const QStringList& words();
    // Tags the goods carry, some with "%", "_" and an apostrophe.
    static const QStringList& tags();

    QRandomGenerator& random() { return m_random; }

private:
    QString pick(const QStringList& list) { return list.at(m_random.bounded(list.size())); }
    QString digits(int count);
    QString shopName();
    // Article, barcodes, tags, flags and stock: the same for both profiles.
    void addCodes(QJsonObject* good);

    QRandomGenerator m_random;
    Profile m_profile = Profile::Mixed;
};
