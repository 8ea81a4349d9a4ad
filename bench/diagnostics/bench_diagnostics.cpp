// What one refresh of the diagnostics page costs the server: "/api/diagnostics"
// through its handler, on real database files in a temporary folder holding
// 100 000 goods (written as the goods updater writes them) and an upload queue
// with 1000 waiting events behind 10 000 uploaded ones, the application's log
// handler writing its file and holding its last 100 warnings. Also the support
// bundle, which is built on demand only.
//
//     bench_diagnostics [--goods 100000] [--waiting 1000] [--uploaded 10000] [--runs 200]

#include "ComponentSources.h"
#include "DeviceSources.h"
#include "Diagnostics.h"
#include "DiagnosticsHandler.h"
#include "Event.h"
#include "EventQueue.h"
#include "Log.h"
#include "LogHandler.h"
#include "OfflineTestSupport.h"
#include "Percentiles.h"
#include "SampleGoods.h"
#include "SecretMask.h"
#include "TestEnvironment.h"
#include "ThreadDb.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

// Writes all rows in a single named transaction: the first `uploaded` rows are marked uploaded,
// the `waiting` rows after them not.
void fillQueue(ThreadDb* db, int uploaded, int waiting)
{
    const QString name = QStringLiteral("bench::fillQueue");
    // A sale as the sale handler stores it: the request body, indented.
    const QByteArray body =
        QJsonDocument::fromJson(OfflineTest::saleBody(QJsonObject{{QStringLiteral("uid"), QStringLiteral("x")}}))
            .toJson(QJsonDocument::Indented);
    // The uids are milliseconds one second apart, ending about now: with 11 000 rows the first is
    // 11 000 s back and the uids read "3.<ms>".
    const qint64 base = QDateTime::currentMSecsSinceEpoch() - qint64(uploaded + waiting) * 1000;
    db->transaction(name);
    for (int i = 0; i < uploaded + waiting; ++i) {
        QSqlQuery insert = db->query(name);
        insert.prepare(
            QStringLiteral("INSERT INTO 'events_queue' (event_uid, object_uid, session, client_id, event_type, "
                           "json, uploaded, error) VALUES (?, ?, 'bench', '77', 111, ?, ?, ?);"));
        const QString uid = QStringLiteral("3.%1").arg(base + qint64(i) * 1000);
        insert.addBindValue(uid);
        insert.addBindValue(uid);
        insert.addBindValue(QString::fromUtf8(body));
        // Waiting rows carry a gateway error text; uploaded rows an empty one.
        insert.addBindValue(i < uploaded ? 1 : 0);
        insert.addBindValue(i < uploaded ? QString() : QStringLiteral("502 Bad Gateway"));
        db->execNoLock(insert);
    }
    db->commit(name);
}

} // namespace

int main(int argc, char** argv)
{
    TestSupport::TempHome home;
    QCoreApplication app(argc, argv);
    TestSupport::initApplication();
    QCommandLineParser parser;
    parser.addOptions({{"goods", "goods rows", "n", "100000"},
                       {"waiting", "waiting events", "n", "1000"},
                       {"uploaded", "uploaded events", "n", "10000"},
                       {"runs", "requests measured", "n", "200"}});
    parser.process(app);
    // No bounds are set: text that is not a number reads as 0, and 0 runs leave the percentiles at
    // zero.
    const int goods = parser.value("goods").toInt();
    const int waiting = parser.value("waiting").toInt();
    const int uploaded = parser.value("uploaded").toInt();
    const int runs = parser.value("runs").toInt();

    QTemporaryDir logs;
    OfflineTest::bind();
    LogHandler::install(logs.path());
    OfflineTest::Store store;
    const DatabaseSet& databases = store.databases();

    // Seed 24 makes the same goods on every run; -1 means a page was not stored, and nothing is
    // measured then.
    if (storeSampleGoods(databases.dbGoods, goods, 24) < 0) {
        std::fprintf(stderr, "goods not stored\n");
        return 1;
    }
    fillQueue(databases.dbQueue, uploaded, waiting);
    // Enough warnings to fill the log handler's list of recent problem lines.
    for (int i = 0; i < LogHandler::RecentProblemLines; ++i)
        tWarning() << "Не удалось выгрузить событие 3." << i << " Error (Code: Connection refused, HTTP: 0)";

    Diagnostics diagnostics;
    QElapsedTimer check;
    // The integrity check is timed once, as the server runs it at start.
    check.start();
    diagnostics.checkDatabases(databases);
    const double checkMs = check.nsecsElapsed() / 1e6;
    UploadQueueSource queue(store.queue(), databases.dbQueue);
    ReferencesSource references(databases.dbGoods, databases.dbRef);
    // The register source is given no device.
    RegisterSource registerSource(nullptr);
    diagnostics.addComponent(&queue);
    diagnostics.addComponent(&references);
    diagnostics.addDevice(&registerSource);
    DiagnosticsHandler handler(&diagnostics, &queue);

    QList<double> ms;
    int bytes = 0;
    // Ten more runs than asked for; the first ten are left out of the figures, and every answer
    // has to report the number of waiting events.
    for (int i = 0; i < runs + 10; ++i) {
        QElapsedTimer timer;
        timer.start();
        const OfflineTest::Exchange exchange = OfflineTest::get(&handler, QStringLiteral("/api/diagnostics"));
        const double elapsed = timer.nsecsElapsed() / 1e6;
        if (exchange.status != 200 || !exchange.body.contains(QStringLiteral("\"waiting\":%1").arg(waiting).toUtf8())) {
            std::fprintf(stderr, "unexpected answer %d\n", exchange.status);
            return 1;
        }
        // The size of the last answer is reported.
        bytes = exchange.body.size();
        if (i >= 10)
            ms << elapsed;
    }
    const Percentiles json = Percentiles::of(ms);

    QList<double> bundleMs;
    int bundleBytes = 0;
    // Five bundle builds, timed without checking their answers.
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        const OfflineTest::Exchange exchange = OfflineTest::get(&handler, QStringLiteral("/api/diagnostics/bundle"));
        bundleMs << timer.nsecsElapsed() / 1e6;
        bundleBytes = exchange.body.size();
    }
    const Percentiles bundle = Percentiles::of(bundleMs);

    // Where the time goes: each part of the document alone.
    const auto partMs = [](const std::function<void()>& part) {
        QList<double> times;
        for (int i = 0; i < 50; ++i) {
            QElapsedTimer timer;
            timer.start();
            part();
            times << timer.nsecsElapsed() / 1e6;
        }
        return Percentiles::of(times).median;
    };
    std::printf("parts (median ms): queue state %.2f, queue details %.2f, references %.2f, program %.2f, "
                "secrets %.2f, log lines %.2f\n",
                partMs([&] { queue.state(); }), partMs([&] { queue.details(); }), partMs([&] { references.details(); }),
                partMs([&] { diagnostics.program(); }), partMs([] { SecretMask::storedSecrets(); }),
                partMs([] { Diagnostics::problemLines(SecretMask::storedSecrets()); }));
    std::printf("goods %d, waiting %d, uploaded %d; integrity check at start %.1f ms\n", goods, waiting, uploaded,
                checkMs);
    std::printf("/api/diagnostics (%d runs, %d bytes): median %.2f ms, p99 %.2f ms, max %.2f ms\n", runs, bytes,
                json.median, json.p99, json.max);
    std::printf("/api/diagnostics/bundle (5 runs, %d bytes): median %.1f ms, max %.1f ms\n", bundleBytes, bundle.median,
                bundle.max);
    LogHandler::uninstall();
    return 0;
}
