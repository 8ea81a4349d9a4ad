// The goods search of the cash desk ("/id77/data/store_goods.php", a page of
// 20 with its count) on 10 000 and 100 000 goods: median and p99 per kind of
// search, through the goods handler with the search index, and the same
// searches by the plain scan of the table for comparison. Real database files
// in a temporary folder, the application's own log handler writing its file.
// The goods are written the way the goods updater writes them, pages of 500.
//
//     bench_goods_search [--sizes 10000,100000] [--runs 200] [--plain-runs 20] [--log-dir DIR]

#include "Percentiles.h"
#include "SampleGoods.h"
#include "DatabaseSet.h"
#include "GoodsHandler.h"
#include "GoodsIndex.h"
#include "GoodsSample.h"
#include "LocalStore.h"
#include "LogHandler.h"
#include "OfflineTestSupport.h"
#include "Settings.h"
#include "TestEnvironment.h"
#include "ThreadDb.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QSqlQuery>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int Variants = 50;

using Figures = Percentiles;

// One kind of search: a request query string for each run.
struct Kind
{
    const char* name;
    QStringList queries;
};

QString searchQuery(const QString& text)
{
    return QStringLiteral("?search=") + OfflineTest::encoded(text) + QStringLiteral("&page_num=1&page_size=20");
}

QList<Kind> kindsFor(const QList<QJsonObject>& goods)
{
    QStringList oneWord;
    for (const QString& word : GoodsSample::words()) {
        if (word.size() >= 4 && oneWord.size() < Variants)
            oneWord.append(word.toLower());
    }
    QStringList twoWords;
    QStringList wordAndLetter;
    QStringList barcodes;
    QStringList articles;
    for (const QJsonObject& good : goods) {
        const QStringList name = good.value(QStringLiteral("name")).toString().split(QLatin1Char(' '));
        if (name.size() >= 3 && twoWords.size() < Variants)
            twoWords.append(name.at(0) + QLatin1Char(' ') + name.at(1));
        if (name.size() >= 3 && wordAndLetter.size() < Variants)
            wordAndLetter.append(name.at(0) + QLatin1Char(' ') + name.at(1).left(1));
        const QString barcode = good.value(QStringLiteral("barcode")).toString();
        if (barcode.startsWith(QLatin1String("46")) && barcodes.size() < Variants)
            barcodes.append(barcode);
        const QString article = good.value(QStringLiteral("article")).toString();
        if (article.size() >= 5 && articles.size() < Variants)
            articles.append(article);
    }
    const auto queries = [](const QStringList& texts) {
        QStringList list;
        for (const QString& text : texts)
            list.append(searchQuery(text));
        return list;
    };
    return {
        {"one word", queries(oneWord)},
        {"two words", queries(twoWords)},
        {"a word and one letter", queries(wordAndLetter)},
        {"barcode", queries(barcodes)},
        {"article", queries(articles)},
        {"tag",
         {QStringLiteral("?tags=") + OfflineTest::encoded(QStringLiteral("акция")) +
              QStringLiteral("&page_num=1&page_size=20"),
          QStringLiteral("?tags=new&page_num=1&page_size=20"), QStringLiteral("?tags=7&page_num=1&page_size=20")}},
        {"favourites", {QStringLiteral("?favourite_goods=1&page_num=1&page_size=20")}},
    };
}

Figures measure(GoodsHandler* handler, const QStringList& queries, int runs, int* length)
{
    QList<double> ms;
    QElapsedTimer timer;
    for (int i = 0; i < runs; ++i) {
        const QString target = QStringLiteral("/id77/data/store_goods.php") + queries.at(i % queries.size());
        timer.start();
        const OfflineTest::Exchange reply = OfflineTest::get(handler, target);
        ms.append(timer.nsecsElapsed() / 1e6);
        if (reply.status != 200) {
            std::fprintf(stderr, "search failed: %d %s\n", reply.status, reply.body.constData());
            std::exit(1);
        }
        *length = reply.json().value(QStringLiteral("length")).toInt();
    }
    return Percentiles::of(ms);
}

void benchSize(const QString& folder, int count, int runs, int plainRuns)
{
    QDir().mkpath(folder);
    QObject owner;
    DatabaseSet databases;
    if (!LocalStore::open(folder, databases, &owner).ok) {
        std::fprintf(stderr, "cannot open the databases\n");
        std::exit(1);
    }
    QList<QJsonObject> goods;
    const qint64 writeNs = storeSampleGoods(databases.dbGoods, count, 1, [&goods](const QJsonArray& page) {
        for (const QJsonValue& good : page)
            goods.append(good.toObject());
    });
    if (writeNs < 0) {
        std::fprintf(stderr, "cannot store goods\n");
        std::exit(1);
    }
    QElapsedTimer timer;
    timer.start();
    GoodsIndex::prepare(databases.dbGoods);
    const double checkMs = timer.nsecsElapsed() / 1e6;
    QSqlQuery drop = databases.dbGoods->query(QStringLiteral("bench"));
    drop.exec(QStringLiteral("DROP TABLE goods_fts;"));
    drop.finish();
    timer.start();
    GoodsIndex::prepare(databases.dbGoods);
    const double rebuildMs = timer.nsecsElapsed() / 1e6;
    std::printf("\n%d goods: written in %.1f s (pages of %d, with the index), goods.db %.1f MB; start-up check "
                "%.0f ms, rebuild %.0f ms\n",
                count, writeNs / 1e9, SampleGoodsPageSize, QFileInfo(folder + QStringLiteral("/goods.db")).size() / 1e6,
                checkMs, rebuildMs);

    // The same files under another name: the index is not prepared there, so that handler scans.
    ThreadDb plainGoods(QStringLiteral("QSQLITE"), folder + QStringLiteral("/./goods.db"));
    DatabaseSet plainSet = databases;
    plainSet.dbGoods = &plainGoods;
    GoodsHandler indexed(databases);
    GoodsHandler plain(plainSet);

    std::printf("| kind | found | indexed median ms | indexed p99 ms | indexed max ms | plain median ms | "
                "plain p99 ms |\n|---|---|---|---|---|---|---|\n");
    for (const Kind& kind : kindsFor(goods)) {
        int length = 0;
        int plainLength = 0;
        measure(&indexed, kind.queries, std::min(runs, 20), &length); // warm the cache
        const Figures withIndex = measure(&indexed, kind.queries, runs, &length);
        const Figures scanned = measure(&plain, kind.queries, plainRuns, &plainLength);
        std::printf("| %s | %d | %.2f | %.2f | %.2f | %.1f | %.1f |\n", kind.name, length, withIndex.median,
                    withIndex.p99, withIndex.max, scanned.median, scanned.p99);
        std::fflush(stdout);
    }
    plainGoods.closeAll();
    LocalStore::close(databases);
}

} // namespace

int main(int argc, char** argv)
{
    TestSupport::TempHome home;
    QCoreApplication app(argc, argv);
    TestSupport::initApplication();

    QCommandLineParser parser;
    const QCommandLineOption sizesOption(QStringLiteral("sizes"), QStringLiteral("Goods counts."),
                                         QStringLiteral("LIST"), QStringLiteral("10000,100000"));
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Searches per kind with the index."),
                                        QStringLiteral("N"), QStringLiteral("200"));
    const QCommandLineOption plainOption(QStringLiteral("plain-runs"), QStringLiteral("Plain searches per kind."),
                                         QStringLiteral("N"), QStringLiteral("20"));
    const QCommandLineOption logOption(QStringLiteral("log-dir"), QStringLiteral("Keep the log file in this folder."),
                                       QStringLiteral("DIR"));
    const QCommandLineOption dataOption(QStringLiteral("data-dir"),
                                        QStringLiteral("Write the databases into this folder and keep them."),
                                        QStringLiteral("DIR"));
    parser.addOptions({sizesOption, runsOption, plainOption, logOption, dataOption});
    parser.addHelpOption();
    parser.process(app);

    Settings::instance().tallyra()->setPosId(QStringLiteral("3"));
    Settings::instance().tallyra()->setClientId(QStringLiteral("id77"));
    Settings::instance().createMembers();
    LogHandler::install(parser.isSet(logOption) ? parser.value(logOption) : home.path() + QStringLiteral("/Logs"));

    const QStringList sizes = parser.value(sizesOption).split(QLatin1Char(','));
    for (const QString& size : sizes) {
        const QString data = parser.isSet(dataOption) ? parser.value(dataOption) : home.path();
        benchSize(data + QStringLiteral("/data-") + size, size.toInt(), parser.value(runsOption).toInt(),
                  parser.value(plainOption).toInt());
    }
    LogHandler::uninstall();
    return 0;
}
