// The goods search of the cash desk ("/id77/data/store_goods.php", a page of
// 20 with its count) on 10 000 and 100 000 goods: median and p99 per kind of
// search, through the goods handler with the search index, and the same
// searches by the plain scan of the table for comparison. Real database files
// in a temporary folder, the application's own log handler writing its file.
// The goods are written the way the goods updater writes them, pages of 500.
//
//     bench_goods_search [--sizes 10000,100000] [--runs 200] [--plain-runs 20] [--profile shop|mixed|both] [--log-dir
//     DIR]

#include "Percentiles.h"
#include "SampleGoods.h"
#include "DatabaseSet.h"
#include "GoodsHandler.h"
#include "GoodsIndex.h"
#include "GoodsMirror.h"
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
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSqlQuery>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <time.h>

namespace {

// Caps how many texts each kind of search collects; measure cycles through them by run number, so
// 200 runs over 50 texts search each text four times.
constexpr int Variants = 50;

using Figures = Percentiles;

// One kind of search: a request query string for each run.
struct Kind
{
    const char* name;
    QStringList queries;
};

// Builds the request for a free-text search of the first page of 20 goods, with the text passed
// through OfflineTest::encoded before it is appended.
QString searchQuery(const QString& text)
{
    return QStringLiteral("?search=") + OfflineTest::encoded(text) + QStringLiteral("&page_num=1&page_size=20");
}

// Mixed profile: takes up to Variants texts per kind from the sample words and from the goods in
// the order they were written, so the first goods that qualify supply every variant of a kind.
QList<Kind> kindsFor(const QList<QJsonObject>& goods)
{
    // Only sample words of at least four characters are taken, lowercased.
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
        // A name needs at least three words, so the two-word text is a strict prefix of it; "Milk
        // Fresh 1l" gives "Milk Fresh" here and "Milk F" below.
        if (name.size() >= 3 && twoWords.size() < Variants)
            twoWords.append(name.at(0) + QLatin1Char(' ') + name.at(1));
        if (name.size() >= 3 && wordAndLetter.size() < Variants)
            wordAndLetter.append(name.at(0) + QLatin1Char(' ') + name.at(1).left(1));
        const QString barcode = good.value(QStringLiteral("barcode")).toString();
        // Only barcodes starting with "46" are kept; goods with other barcodes add nothing to this
        // kind.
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
    // The tag and favourites kinds use fixed queries (three and one), so their runs repeat the
    // same requests and depend on no collected text.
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

// The shop profile: each product word from none to half of the goods alone and with a
// one- and a two-character word, short words alone, brand and product, whole and
// partial barcodes and articles.
QList<Kind> shopKindsFor(const QList<QJsonObject>& goods)
{
    // These extras are appended to each product word and are also searched on their own further
    // down.
    static const QStringList oneCharacter{"1", "2", "3", "4", "5", "6", "7", "8", "9", "г", "л"};
    static const QStringList twoCharacters{"12", "20", "45", "90", "50", "кг", "ок", "ма", "№1", "0,"};
    const auto queries = [](const QStringList& texts) {
        QStringList list;
        for (const QString& text : texts)
            list.append(searchQuery(text));
        return list;
    };
    QList<Kind> kinds;
    // Static so the UTF-8 bytes that each Kind::name points into stay alive after this function
    // returns.
    static QList<QByteArray> names; // the kinds keep their names as C strings
    const auto add = [&](const QString& name, const QStringList& texts) {
        names.append(name.toUtf8());
        kinds.append({names.last().constData(), queries(texts)});
    };
    // Each product word gives three kinds: the word alone, the word followed by each one-character
    // extra, and the word followed by each two-character extra.
    for (const auto& share : GoodsSample::shopShares()) {
        // share.second counts tenths of a percent: 125 becomes 12.5 and prints as "12.5%".
        const QString percent = QString::number(share.second / 10.0) + QLatin1Char('%');
        QStringList withOne;
        QStringList withTwo;
        for (const QString& extra : oneCharacter)
            withOne.append(share.first + QLatin1Char(' ') + extra);
        for (const QString& extra : twoCharacters)
            withTwo.append(share.first + QLatin1Char(' ') + extra);
        add(QStringLiteral("\"%1\" (%2)").arg(share.first, percent), {share.first});
        add(QStringLiteral("\"%1\" and one character").arg(share.first), withOne);
        add(QStringLiteral("\"%1\" and two characters").arg(share.first), withTwo);
    }
    add(QStringLiteral("one character alone"), oneCharacter);
    add(QStringLiteral("two characters alone"), twoCharacters);

    QStringList productAndBrand;
    QStringList barcodes;
    QStringList barcodeStarts;
    QStringList barcodeEnds;
    QStringList articles;
    QStringList articleParts;
    for (const QJsonObject& good : goods) {
        // Names are lowercased before splitting, unlike in the mixed profile, and two words are
        // enough here.
        const QStringList name = good.value(QStringLiteral("name")).toString().toLower().split(QLatin1Char(' '));
        if (productAndBrand.size() < Variants && name.size() >= 2)
            productAndBrand.append(name.at(0) + QLatin1Char(' ') + name.at(1));
        const QString barcode = good.value(QStringLiteral("barcode")).toString();
        // One qualifying barcode adds three texts at once: the whole barcode, its first 7
        // characters and its last 6, so the three lists always have the same length.
        if (barcode.startsWith(QLatin1String("46")) && barcodes.size() < Variants) {
            barcodes.append(barcode);
            barcodeStarts.append(barcode.left(7));
            barcodeEnds.append(barcode.right(6));
        }
        const QString article = good.value(QStringLiteral("article")).toString();
        // Only articles of exactly five characters are taken, each with its first three characters
        // as the partial search.
        if (article.size() == 5 && articles.size() < Variants) {
            articles.append(article);
            articleParts.append(article.left(3));
        }
    }
    add(QStringLiteral("product and brand"), productAndBrand);
    add(QStringLiteral("whole barcode"), barcodes);
    add(QStringLiteral("barcode, first 7 digits"), barcodeStarts);
    add(QStringLiteral("barcode, last 6 digits"), barcodeEnds);
    add(QStringLiteral("whole article (5 digits)"), articles);
    add(QStringLiteral("article, first 3 digits"), articleParts);
    return kinds;
}

// The figures of one kind of search, from the same runs: elapsed time and this thread's CPU time.
struct Measured
{
    Figures wall;
    Figures cpu; // this thread's CPU time: what the search costs the serving thread, whatever the machine's load
};

// VmRSS of this process, MiB.
double rssMiB()
{
    // Gives 0 when the file cannot be opened or has no VmRSS line; the value there is in kB, so
    // "VmRSS: 20480 kB" yields 20 MiB.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

double threadCpuMs()
{
    timespec now{};
    // Counts only this thread's CPU time, which is converted from seconds and nanoseconds to
    // milliseconds.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Runs the search runs times, taking queries in turn; queries must not be empty, as the run number
// is taken modulo its size. Any status but 200 ends the process with code 1. length receives the
// found count of the last run only.
Measured measure(GoodsHandler* handler, const QStringList& queries, int runs, int* length)
{
    QList<double> ms;
    QList<double> cpuMs;
    QElapsedTimer timer;
    for (int i = 0; i < runs; ++i) {
        const QString target = QStringLiteral("/id77/data/store_goods.php") + queries.at(i % queries.size());
        // The CPU reading comes just before the timer starts, so both figures cover the same call.
        const double cpuStart = threadCpuMs();
        timer.start();
        const OfflineTest::Exchange reply = OfflineTest::get(handler, target);
        ms.append(timer.nsecsElapsed() / 1e6);
        cpuMs.append(threadCpuMs() - cpuStart);
        if (reply.status != 200) {
            std::fprintf(stderr, "search failed: %d %s\n", reply.status, reply.body.constData());
            std::exit(1);
        }
        *length = reply.json().value(QStringLiteral("length")).toInt();
    }
    return {Percentiles::of(ms), Percentiles::of(cpuMs)};
}

// For one size, creates the databases in folder and writes count goods. It times the index check
// and a full rebuild, then loads the in-memory copy. Finally it prints one table row per kind,
// comparing the handler on the indexed connection with one on a second connection that scans.
void benchSize(const QString& folder, int count, int runs, int plainRuns, GoodsSample::Profile profile)
{
    QDir().mkpath(folder);
    QObject owner;
    DatabaseSet databases;
    if (!LocalStore::open(folder, databases, &owner).ok) {
        std::fprintf(stderr, "cannot open the databases\n");
        std::exit(1);
    }
    QList<QJsonObject> goods;
    // The callback keeps every written page, so the search texts come from the goods actually
    // stored; a negative result means the write failed.
    const qint64 writeNs = storeSampleGoods(
        databases.dbGoods, count, 1,
        [&goods](const QJsonArray& page) {
            for (const QJsonValue& good : page)
                goods.append(good.toObject());
        },
        profile);
    if (writeNs < 0) {
        std::fprintf(stderr, "cannot store goods\n");
        std::exit(1);
    }
    QElapsedTimer timer;
    timer.start();
    // The goods were written with the index, so this first prepare times only the start-up check.
    GoodsIndex::prepare(databases.dbGoods);
    const double checkMs = timer.nsecsElapsed() / 1e6;
    QSqlQuery drop = databases.dbGoods->query(QStringLiteral("bench"));
    // Dropping goods_fts makes the second prepare build the index again from the whole table,
    // which is the rebuild time printed.
    drop.exec(QStringLiteral("DROP TABLE goods_fts;"));
    drop.finish();
    timer.start();
    GoodsIndex::prepare(databases.dbGoods);
    const double rebuildMs = timer.nsecsElapsed() / 1e6;
    // The searches' copy of the goods in memory, read as the first search after a change reads it.
    const double rssBefore = rssMiB();
    timer.start();
    const auto mirror = GoodsMirror::current(databases.dbGoods, GoodsMirror::Refresh::Always);
    const double mirrorMs = timer.nsecsElapsed() / 1e6;
    // The memory figure is the RSS difference around the load, so it also counts anything else
    // allocated in between.
    const double mirrorMiB = rssMiB() - rssBefore;
    std::printf(
        "\n%s profile, %d goods: written in %.1f s (pages of %d, with the index), goods.db %.1f MB; start-up check "
        "%.0f ms, rebuild %.0f ms\n",
        profile == GoodsSample::Profile::Shop ? "shop" : "mixed", count, writeNs / 1e9, SampleGoodsPageSize,
        QFileInfo(folder + QStringLiteral("/goods.db")).size() / 1e6, checkMs, rebuildMs);
    std::printf("writing %d goods with the index: %.1f s (target at 100 000: under 10 s); the copy in memory read in "
                "%.0f ms, %d goods, about %.1f MiB\n",
                count, writeNs / 1e9, mirrorMs, mirror ? mirror->size() : 0, mirrorMiB);
    std::printf("targets at 100 000 goods: median under 10 ms and p99 under 25 ms for every kind, a whole barcode "
                "under 2 ms (wall-clock)\n");

    // The same files under another name: the index is not prepared there, so that handler scans.
    ThreadDb plainGoods(QStringLiteral("QSQLITE"), folder + QStringLiteral("/./goods.db"));
    // The copied set differs from the indexed one only in its goods database, so the two handlers
    // differ only in how they reach the goods.
    DatabaseSet plainSet = databases;
    plainSet.dbGoods = &plainGoods;
    GoodsHandler indexed(databases);
    GoodsHandler plain(plainSet);

    std::printf("| kind | found | indexed median ms | indexed p99 ms | indexed max ms | CPU median ms | CPU p99 ms | "
                "plain median ms | plain p99 ms | target |\n|---|---|---|---|---|---|---|---|---|---|\n");
    const QList<Kind> kinds = profile == GoodsSample::Profile::Shop ? shopKindsFor(goods) : kindsFor(goods);
    for (const Kind& kind : kinds) {
        int length = 0;
        int plainLength = 0;
        // Warm-up of at most 20 runs; its figures are discarded, and length is overwritten by the
        // measured runs.
        measure(&indexed, kind.queries, std::min(runs, 20), &length); // warm the cache
        const Measured withIndex = measure(&indexed, kind.queries, runs, &length);
        // The scanning handler runs plainRuns times (20 by default) over the same queries.
        const Measured scanned = measure(&plain, kind.queries, plainRuns, &plainLength);
        // The 2 ms target applies to the shop kind "whole barcode" and the mixed kind "barcode";
        // every other kind needs a median under 10 ms and a p99 under 25 ms. These limits are
        // checked at every size, not only at 100 000.
        const bool wholeBarcode = qstrcmp(kind.name, "whole barcode") == 0 || qstrcmp(kind.name, "barcode") == 0;
        const bool met = wholeBarcode ? withIndex.wall.median < 2 && withIndex.wall.p99 < 2
                                      : withIndex.wall.median < 10 && withIndex.wall.p99 < 25;
        std::printf("| %s | %d | %.2f | %.2f | %.2f | %.2f | %.2f | %.1f | %.1f | %s |\n", kind.name, length,
                    withIndex.wall.median, withIndex.wall.p99, withIndex.wall.max, withIndex.cpu.median,
                    withIndex.cpu.p99, scanned.wall.median, scanned.wall.p99, met ? "met" : "NOT met");
        // Flushed after each row so the table appears while later kinds are still running.
        std::fflush(stdout);
    }
    // The scanning connection is closed before the shared databases are closed.
    plainGoods.closeAll();
    LocalStore::close(databases);
}

} // namespace

// Parses the options, sets the client and POS identifiers, creates the settings members and
// installs the log handler. It then benches every profile and size in a folder of its own and
// uninstalls the log handler at the end.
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
    const QCommandLineOption profileOption(QStringLiteral("profile"),
                                           QStringLiteral("Goods and searches: shop, mixed or both."),
                                           QStringLiteral("NAME"), QStringLiteral("both"));
    parser.addOptions({sizesOption, runsOption, plainOption, logOption, dataOption, profileOption});
    parser.addHelpOption();
    parser.process(app);

    Settings::instance().tallyra()->setPosId(QStringLiteral("3"));
    Settings::instance().tallyra()->setClientId(QStringLiteral("id77"));
    Settings::instance().createMembers();
    // Without --log-dir the log file goes into Logs under the temporary home.
    LogHandler::install(parser.isSet(logOption) ? parser.value(logOption) : home.path() + QStringLiteral("/Logs"));

    const QStringList sizes = parser.value(sizesOption).split(QLatin1Char(','));
    const QString profileName = parser.value(profileOption);
    QList<GoodsSample::Profile> profiles;
    // Any profile name other than "mixed" includes the shop profile, and any other than "shop"
    // includes the mixed one, so "both" or an unknown name runs both, shop first.
    if (profileName != QLatin1String("mixed"))
        profiles.append(GoodsSample::Profile::Shop);
    if (profileName != QLatin1String("shop"))
        profiles.append(GoodsSample::Profile::Mixed);
    for (const GoodsSample::Profile profile : profiles) {
        for (const QString& size : sizes) {
            const QString data = parser.isSet(dataOption) ? parser.value(dataOption) : home.path();
            // The folder carries profile and size, e.g. "data-shop-10000", so no two runs share
            // database files; under --data-dir they stay after the program ends.
            const QString folder =
                data + QStringLiteral("/data-") +
                (profile == GoodsSample::Profile::Shop ? QStringLiteral("shop-") : QStringLiteral("mixed-")) + size;
            // A size, run count or plain-run count that is not a number reads as 0 through
            // toInt().
            benchSize(folder, size.toInt(), parser.value(runsOption).toInt(), parser.value(plainOption).toInt(),
                      profile);
        }
    }
    LogHandler::uninstall();
    return 0;
}
