// Offline sales through the local HTTP API: how many sales per second the sale
// handler stores and queues (one client at a time, and six at once as a browser
// would), and how long the upload queue takes to hand 500 stored sales to the
// backend, with the real pause between events and with none. Real database
// files in a temporary folder, the application's own log handler writing its
// file, the backend simulator in this process.
//
//     bench_sales [--sales N] [--pauses 0,1000] [--log-dir DIR]

#include "BackendSimulator.h"
#include "Event.h"
#include "EventQueue.h"
#include "HttpServer.h"
#include "LocalStore.h"
#include "LogHandler.h"
#include "Middleware.h"
#include "OutcomeHandler.h"
#include "OutcomeStore.h"
#include "Routes.h"
#include "StatusHandler.h"
#include "OutcomesPusher.h"
#include "Settings.h"
#include "TestEnvironment.h"
#include "ThreadDb.h"
#include "UploadRoutes.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QSqlQuery>
#include <QEventLoop>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

QByteArray saleBody(int n)
{
    QJsonArray goods;
    for (int line = 0; line < 5; ++line) {
        goods.append(QJsonObject{{QStringLiteral("good_id"), 500 + line},
                                 {QStringLiteral("name"), QStringLiteral("Товар №%1").arg(line)},
                                 {QStringLiteral("count"), 1000},
                                 {QStringLiteral("price"), 12990}});
    }
    const QJsonObject outcome{
        {QStringLiteral("summ"), 64950}, {QStringLiteral("comment"), QString()}, {QStringLiteral("n"), n}};
    const QJsonArray payments{
        QJsonObject{{QStringLiteral("type"), QStringLiteral("cash")}, {QStringLiteral("sum"), 64950}}};
    return QJsonDocument(
               QJsonObject{{QStringLiteral("outcome"), outcome},
                           {QStringLiteral("goods"), goods},
                           {QStringLiteral("price"), 1},
                           {QStringLiteral("is_retail"), true},
                           {QStringLiteral("app"), QJsonObject{{QStringLiteral("outcome"),
                                                                QJsonObject{{QStringLiteral("payments"), payments}}}}}})
        .toJson(QJsonDocument::Compact);
}

struct Ingest
{
    int ok = 0;
    qint64 elapsedNs = 0;
    QList<double> latenciesMs;
};

// `count` sales posted with at most `parallel` in flight. Each request goes out
// in one write on a socket without Nagle's delay, as a browser sends it: a
// client that sends the headers and the body in two small segments (Qt's
// network access manager does) waits for the server's delayed acknowledgement,
// about 40 ms a request, and would measure that instead.
Ingest postSales(int port, int count, int parallel)
{
    Ingest result;
    int started = 0;
    int finished = 0;
    QElapsedTimer total;
    std::function<void()> done;
    std::function<void()> startOne = [&] {
        if (started >= count)
            return;
        const QByteArray body = saleBody(started++);
        const QByteArray request =
            "POST /id77/store/outcomeeditnull.php HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
            "\r\nContent-Type: application/json\r\nCookie: session=bench-session\r\n"
            "Content-Length: " +
            QByteArray::number(body.size()) + "\r\n\r\n" + body;
        auto* socket = new QTcpSocket;
        auto* timer = new QElapsedTimer;
        auto* answer = new QByteArray;
        timer->start();
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(socket, &QTcpSocket::connected, socket, [socket, request] { socket->write(request); });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, answer] { *answer += socket->readAll(); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [&, socket, timer, answer] {
            *answer += socket->readAll();
            result.latenciesMs.append(timer->nsecsElapsed() / 1e6);
            if (answer->startsWith("HTTP/1.1 200") || answer->startsWith("HTTP/1.0 200"))
                ++result.ok;
            delete timer;
            delete answer;
            ++finished;
            socket->deleteLater();
            startOne();
            done();
        });
        socket->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    };
    // A plain event loop: QTest::qWaitFor sleeps 10 ms between its looks and would be measured too.
    QEventLoop loop;
    done = [&] {
        if (finished == count)
            loop.quit();
    };
    total.start();
    for (int i = 0; i < parallel; ++i)
        startOne();
    if (finished < count)
        loop.exec();
    result.elapsedNs = total.nsecsElapsed();
    return result;
}

double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, int(p * values.size())));
}

void reportIngest(const char* what, const Ingest& ingest, int count)
{
    const double seconds = ingest.elapsedNs / 1e9;
    std::printf("%-40s %4d/%4d ok in %7.3f s = %7.1f sales/s; latency p50 %6.2f ms, p90 %6.2f ms, p99 %6.2f ms\n", what,
                ingest.ok, count, seconds, count / seconds, percentile(ingest.latenciesMs, 0.5),
                percentile(ingest.latenciesMs, 0.9), percentile(ingest.latenciesMs, 0.99));
    std::fflush(stdout);
}

void clearSales(const DatabaseSet& databases)
{
    for (ThreadDb* db : {databases.dbQueue, databases.dbRef}) {
        const QString name = QStringLiteral("bench.clear");
        QSqlQuery clear = db->query(name);
        clear.prepare(db == databases.dbQueue ? QStringLiteral("DELETE FROM events_queue;")
                                              : QStringLiteral("DELETE FROM outcomes;"));
        db->exec(clear, name);
    }
}

} // namespace

int main(int argc, char** argv)
{
    TestSupport::TempHome home;
    QCoreApplication app(argc, argv);
    TestSupport::initApplication();

    QCommandLineParser parser;
    const QCommandLineOption salesOption(QStringLiteral("sales"), QStringLiteral("Sales per run."), QStringLiteral("N"),
                                         QStringLiteral("500"));
    const QCommandLineOption pausesOption(QStringLiteral("pauses"),
                                          QStringLiteral("Pauses between uploaded events to measure, ms."),
                                          QStringLiteral("LIST"), QStringLiteral("0,1000"));
    const QCommandLineOption logOption(QStringLiteral("log-dir"), QStringLiteral("Keep the log file in this folder."),
                                       QStringLiteral("DIR"));
    parser.addOptions({salesOption, pausesOption, logOption});
    parser.addHelpOption();
    parser.process(app);
    const int sales = parser.value(salesOption).toInt();

    Settings::instance().tallyra()->setPosId(QStringLiteral("3"));
    Settings::instance().tallyra()->setClientId(QStringLiteral("id77"));
    Settings::instance().createMembers();
    LogHandler::install(parser.isSet(logOption) ? parser.value(logOption) : home.path() + QStringLiteral("/Logs"));
    Settings::instance().pos()->setLastSession(QStringLiteral("bench-session"));

    BackendSimulator backend;
    backend.listen();
    Settings::instance().appServer()->setScheme(QStringLiteral("http"));
    Settings::instance().appServer()->setHost(backend.hostAndPort());

    QObject owner;
    DatabaseSet databases;
    if (!LocalStore::open(home.path() + QStringLiteral("/data"), databases, &owner).ok) {
        std::fprintf(stderr, "cannot open the databases\n");
        return 1;
    }
    auto* queue = new EventQueue(databases, &owner);
    queue->setPusher(Event::OUTCOME, new OutcomesPusher(databases));
    queue->setUploadDelay(24 * 3600 * 1000); // passes are started by hand below

    HttpServer server;
    server.addMiddleware(new CookieDomainMiddleware);
    server.addMiddleware(new ClientPosIdUpdateMiddleware);
    // The status and sale routes as the application's route table declares them.
    OutcomeStore::seedUidGenerator(databases.dbRef);
    server.addHandler(new StatusHandler(queue, databases.dbSys), Routes::policyOf("StatusHandler"));
    server.addHandler(new OutcomeHandler(queue, databases), Routes::policyOf("OutcomeHandler"));
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    const int port = server.serverPort();

    postSales(port, 20, 1); // warm-up: connections, first pages of the files
    clearSales(databases);
    reportIngest("sales, one client", postSales(port, sales, 1), sales);
    clearSales(databases);
    reportIngest("sales, six clients at once", postSales(port, sales, 6), sales);

    const QStringList pauses = parser.value(pausesOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& pause : pauses) {
        clearSales(databases);
        postSales(port, sales, 6);
        UploadRoutes::of(&backend)->clear();
        queue->setPassPause(pause.toInt());
        QElapsedTimer elapsed;
        elapsed.start();
        {
            // The pass runs in the queue's own thread; this waits for its end.
            QEventLoop loop;
            QObject::connect(queue, &EventQueue::passFinished, &loop, &QEventLoop::quit);
            queue->upload();
            loop.exec();
        }
        const double seconds = elapsed.nsecsElapsed() / 1e9;
        std::printf("queue drain, pause %5d ms: %4d sales uploaded (%d waiting) in %8.3f s = %7.2f ms per sale\n",
                    pause.toInt(), int(UploadRoutes::of(&backend)->accepted(QStringLiteral("outcome")).size()),
                    queue->count(), seconds, seconds * 1000.0 / sales);
        std::fflush(stdout);
    }

    server.close();
    LocalStore::close(databases);
    LogHandler::uninstall();
    return 0;
}
