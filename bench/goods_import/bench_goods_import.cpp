// The goods import of the cash desk: 100 000 goods from the backend simulator
// (its own process, on 127.0.0.1) through the goods updater in a thread of its
// own, pages of 500, into real database files with the search index; the time,
// the peak memory of this process, and the goods searches made meanwhile on
// the main thread (one every 20 ms), whose longest waits show whether a search
// is held up by a page write. Then one incremental run of 100 changed goods.
//
//     bench_goods_import [--goods 100000] [--changes 100] [--log-dir DIR]

#include "Percentiles.h"
#include "DatabaseSet.h"
#include "GoodsHandler.h"
#include "GoodsUpdater.h"
#include "LocalStore.h"
#include "LogHandler.h"
#include "OfflineTestSupport.h"
#include "Settings.h"
#include "SimProcess.h"
#include "TestEnvironment.h"
#include "ThreadDb.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <cstdio>

namespace {

// The peak resident set of this process so far, in MB.
double peakMegabytes()
{
    // Linux only: VmHWM is given in kB, so "VmHWM:   204800 kB" gives 200 MB; without the file or
    // the line the result is -1.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// POSTs a JSON body to a control route of the backend simulator; true only when the call finished
// with status 200.
bool control(int port, const QString& path, const QJsonObject& body)
{
    const OfflineTest::HttpReply reply =
        OfflineTest::call("POST", QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path),
                          QJsonDocument(body).toJson(QJsonDocument::Compact),
                          {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}});
    return reply.finished && reply.status == 200;
}

// Duration of one updater run and the times of the searches made during it.
struct Run
{
    double seconds = 0;
    Percentiles searches;
};

// One updater run while the main thread searches every 20 ms.
Run importWhileSearching(GoodsUpdater* updater, GoodsHandler* handler)
{
    // The three queries are taken in turn, by the number of searches made so far.
    static const QStringList queries{QStringLiteral("?search=%D0%BC%D0%BE%D0%BB%D0%BE%D0%BA%D0%BE&page_size=20"),
                                     QStringLiteral("?search=460000001&page_size=20"),
                                     QStringLiteral("?tags=new&page_size=20")};
    QList<double> ms;
    QTimer searches;
    searches.setInterval(20);
    // Each search runs to its end on the main thread inside the timer's slot, while the updater
    // writes from its own thread, so a long time here is a search held up while the update runs.
    QObject::connect(&searches, &QTimer::timeout, [&] {
        QElapsedTimer timer;
        timer.start();
        OfflineTest::get(handler, QStringLiteral("/id77/data/store_goods.php") + queries.at(ms.size() % 3));
        ms.append(timer.nsecsElapsed() / 1e6);
    });
    QElapsedTimer total;
    total.start();
    searches.start();
    // Queued, so update() runs in the updater's thread and this thread goes on to wait.
    QMetaObject::invokeMethod(updater, "update", Qt::QueuedConnection);
    // The first 200 ms are waited out so isRunning() is not read before the queued update has
    // begun; qWaitFor delivers events meanwhile, which lets the search timer fire; the limit is
    // 600 000 ms, ten minutes.
    if (!QTest::qWaitFor([&] { return total.elapsed() > 200 && !updater->isRunning(); }, 600000))
        std::fprintf(stderr, "the updater did not finish within 10 minutes\n");
    searches.stop();
    Run run;
    run.seconds = total.nsecsElapsed() / 1e9;
    run.searches = Percentiles::of(ms);
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    TestSupport::TempHome home;
    QCoreApplication app(argc, argv);
    TestSupport::initApplication();

    QCommandLineParser parser;
    const QCommandLineOption goodsOption(QStringLiteral("goods"), QStringLiteral("Goods to import."),
                                         QStringLiteral("N"), QStringLiteral("100000"));
    const QCommandLineOption changesOption(QStringLiteral("changes"), QStringLiteral("Goods changed afterwards."),
                                           QStringLiteral("N"), QStringLiteral("100"));
    const QCommandLineOption logOption(QStringLiteral("log-dir"), QStringLiteral("Keep the log file in this folder."),
                                       QStringLiteral("DIR"));
    parser.addOptions({goodsOption, changesOption, logOption});
    parser.addHelpOption();
    parser.process(app);
    // Neither count is checked; text that is not a number reads as 0.
    const int goods = parser.value(goodsOption).toInt();
    const int changes = parser.value(changesOption).toInt();

    SimProcess backend;
    // The simulator is told how many goods to serve only when it has started.
    if (!backend.start() ||
        !control(backend.port(), QStringLiteral("/sim/references/goods"), {{QStringLiteral("count"), goods}})) {
        std::fprintf(stderr, "cannot start the backend simulator\n");
        return 1;
    }
    // The settings are made before the databases, handler and updater are created.
    Settings::instance().tallyra()->setPosId(QStringLiteral("3"));
    Settings::instance().tallyra()->setClientId(QStringLiteral("id77"));
    Settings::instance().createMembers();
    Settings::instance().pos()->setLastSession(QStringLiteral("bench-session"));
    Settings::instance().appServer()->setScheme(QStringLiteral("http"));
    Settings::instance().appServer()->setHost(QStringLiteral("127.0.0.1:%1").arg(backend.port()));
    LogHandler::install(parser.isSet(logOption) ? parser.value(logOption) : home.path() + QStringLiteral("/Logs"));

    QObject owner;
    DatabaseSet databases;
    const QString folder = home.path() + QStringLiteral("/data");
    QDir().mkpath(folder);
    if (!LocalStore::open(folder, databases, &owner).ok) {
        std::fprintf(stderr, "cannot open the databases\n");
        return 1;
    }
    GoodsHandler handler(databases);
    QThread thread;
    // Without a parent, since it moves to another thread; it is deleted in that thread when the
    // thread finishes.
    auto* updater = new GoodsUpdater(databases.dbGoods);
    updater->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, updater, &QObject::deleteLater);
    thread.start();

    // Peak memory before the import, printed beside the peak after it.
    const double before = peakMegabytes();
    const Run full = importWhileSearching(updater, &handler);
    // A one-row page is asked for only for its "length" field, the number of goods listed.
    const QString stored =
        QString::number(OfflineTest::get(&handler, QStringLiteral("/id77/data/store_goods.php?page_size=1"))
                            .json()
                            .value("length")
                            .toInt());
    std::printf("full import of %d goods: %.2f s, peak memory %.0f MB (%.0f MB before), %s goods in stock listed\n",
                goods, full.seconds, peakMegabytes(), before, qPrintable(stored));
    std::printf("searches during the import: %d, median %.2f ms, p99 %.2f ms, max %.2f ms\n", full.searches.count,
                full.searches.median, full.searches.p99, full.searches.max);

    // Changes goods 1 to `changes` on the simulator; whether the call succeeded is not checked.
    control(backend.port(), QStringLiteral("/sim/references/goods/change"),
            {{QStringLiteral("first"), 1}, {QStringLiteral("last"), changes}});
    const Run incremental = importWhileSearching(updater, &handler);
    std::printf("incremental run, %d changed goods: %.3f s; searches meanwhile: %d, max %.2f ms\n", changes,
                incremental.seconds, incremental.searches.count, incremental.searches.max);

    // The thread is asked to stop, its loop ended and up to 30 s waited for, before the databases
    // it writes are closed.
    thread.requestInterruption();
    thread.quit();
    thread.wait(30000);
    LocalStore::close(databases);
    LogHandler::uninstall();
    return 0;
}
