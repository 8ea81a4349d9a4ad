// The status route while the devices and the upload queue work: the built desk
// with the ATOL register on its simulator, the Shtrih-M scale on its simulator
// and the upload queue, the backend simulator beside it. The status route is
// asked one request after another, first with everything idle, then while the
// register prints receipts back to back (through /api/printer/sale), the scale
// is read over and over (/api/scale/get) and the events of the sales made
// offline drain to the backend simulator. Prints p50, p99 and the maximum of
// both phases beside the target (p99 under 20 ms under load).
//
//     bench_device_load [--requests 3000] [--events 1000] [--pause 0]
//
// --pause is the spacing between two uploads ("tallyra/event_upload_pause";
// the queue's own is 1000 ms, which would spread 1000 events over a quarter of
// an hour: the load phase would see a few of them).

#include "DeskProcess.h"
#include "OfflineTestSupport.h"
#include "BenchWait.h"
#include "Percentiles.h"
#include "SimProcess.h"
#include "TestEnvironment.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

QTextStream out(stdout);

const QString StatusPath = QStringLiteral("/tallyra_common/dktapp/off/status");
// Driver settings of the register, handed to the desk as one JSON string setting.
const QString AtolSettings = QStringLiteral(R"({"Model": 500, "Port": 2, "ComFile": "COM5", "BaudRate": 115200})");
// The status route's p99 under load is compared with this value at the end.
constexpr double TargetP99Ms = 20;
// Longest wait for any one request before it is ended as failed.
constexpr int RequestLimitMs = 60000;

// One answer as the benchmark sees it: `status` is 0 when no status line arrived, and `ms` runs
// from the connect call to the end.
struct Answer
{
    int status = 0;
    QByteArray head;
    QByteArray body;
    double ms = 0;
};

// One request in one write on a socket without Nagle's delay (as a browser
// sends it); the desk answers "Connection: close", so the answer ends at the
// close. `done` runs in this thread's event loop; nothing here waits.
void send(quint16 port, const QByteArray& method, const QString& path, const QByteArray& body, const QByteArray& cookie,
          std::function<void(const Answer&)> done)
{
    QByteArray bytes =
        method + ' ' + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    if (!cookie.isEmpty())
        bytes += "Cookie: session=" + cookie + "\r\n";
    if (!body.isEmpty())
        bytes += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    bytes += "\r\n" + body;

    // The timer and received bytes live on the heap because `finish` outlives this call; `finish`
    // deletes both, and `limit` goes with the socket as its child.
    auto* socket = new QTcpSocket;
    auto* timer = new QElapsedTimer;
    auto* received = new QByteArray;
    auto* limit = new QTimer(socket);
    limit->setSingleShot(true);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Ends the request when the peer closes, a socket error occurs or the time limit passes,
    // whichever comes first.
    auto finish = [socket, timer, received, done]() {
        // Several of these signals can come for one request (a close by the peer can bring both an
        // error and a disconnect), and the property makes sure `done` runs once.
        if (socket->property("finished").toBool())
            return;
        socket->setProperty("finished", true);
        // Nothing of this socket runs after this.
        QObject::disconnect(socket, nullptr, nullptr, nullptr);
        *received += socket->readAll();
        Answer answer;
        answer.ms = timer->nsecsElapsed() / 1e6;
        const int space = received->indexOf(' ');
        // The status is the three bytes after the first space: "HTTP/1.1 200 OK" gives "200".
        answer.status = space < 0 ? 0 : received->mid(space + 1, 3).toInt();
        const int end = received->indexOf("\n\n");
        const int endCrLf = received->indexOf("\r\n\r\n");
        // The body starts after the first blank line, checked first in its bare-LF form and then
        // in CRLF form; with neither, the whole answer is treated as head and the body is empty.
        const int bodyAt = end >= 0 ? end + 2 : (endCrLf >= 0 ? endCrLf + 4 : received->size());
        answer.head = received->left(bodyAt);
        answer.body = received->mid(bodyAt);
        delete timer;
        delete received;
        socket->deleteLater();
        done(answer);
    };
    // The request goes out in a single write once the connection is made, so the desk gets it in
    // one piece.
    QObject::connect(socket, &QTcpSocket::connected, socket, [socket, bytes] { socket->write(bytes); });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, received] { *received += socket->readAll(); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, finish);
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, finish);
    QObject::connect(limit, &QTimer::timeout, socket, finish);
    // The clocks start just before connectToHost, so `ms` includes making the connection.
    limit->start(RequestLimitMs);
    timer->start();
    socket->connectToHost(QHostAddress::LocalHost, port);
}

// The same, waited for in a local event loop: for the set-up, outside the measured phases.
Answer request(quint16 port, const QByteArray& method, const QString& path, const QByteArray& body = QByteArray(),
               const QByteArray& cookie = QByteArray())
{
    // `done`, `answer` and `loop` are captured by reference; all of them outlive the callback
    // because this call does not return until the callback has run.
    Answer answer;
    bool done = false;
    QEventLoop loop;
    send(port, method, path, body, cookie, [&](const Answer& got) {
        answer = got;
        done = true;
        loop.quit();
    });
    // If the callback ran before exec, its quit() came too early and exec() would block, so exec()
    // is skipped.
    if (!done)
        loop.exec();
    return answer;
}

// A body that is not a JSON object gives an empty object, whose values all read as undefined.
QJsonObject json(const Answer& answer)
{
    return QJsonDocument::fromJson(answer.body).object();
}

// "not_uploaded_events" read straight from the bytes: parsing a long waiting list would load this process.
int waitingIn(const QByteArray& body)
{
    // Reads the first number after the key without parsing the JSON: "\"not_uploaded_events\":
    // 42," skips the space and gives 42.
    static const QByteArray key = "\"not_uploaded_events\":";
    const int at = body.indexOf(key);
    if (at < 0)
        return -1;
    int from = at + key.size();
    while (from < body.size() && body.at(from) == ' ')
        ++from;
    int to = from;
    while (to < body.size() && body.at(to) >= '0' && body.at(to) <= '9')
        ++to;
    // No digits after the key, or no key, gives -1; a minus sign is not read as part of a number.
    return to > from ? body.mid(from, to - from).toInt() : -1;
}

// A loop of requests, one after another, each started when the previous one has ended.
class Loop final
{
public:
    using Next = std::function<void(std::function<void(const Answer&)>)>;
    // `next` is handed the completion callback and has to call it exactly once per request for the
    // loop to go on.
    explicit Loop(Next next) : m_next(std::move(next)) {}
    void start()
    {
        // Starts the first request at once; each further one starts from the completion of the one
        // before.
        m_running = true;
        step();
    }
    // Only prevents further requests; the one in flight still finishes and is counted.
    void stop() { m_running = false; }
    // Stays true after stop() while a request is still in flight, so callers wait for this before
    // they read the results or let the loop go.
    bool isRunning() const { return m_running || m_inFlight; }
    int done() const { return m_done; }
    int failed() const { return m_failed; }
    QList<double> times;
    QString firstFailure;

private:
    void step()
    {
        if (!m_running)
            return;
        m_inFlight = true;
        m_next([this](const Answer& answer) {
            m_inFlight = false;
            ++m_done;
            // Only the first failure is recorded, since m_failed is 0 only then; the answer's time
            // is kept whatever its status.
            if (answer.status != 200 && m_failed++ == 0)
                firstFailure = QString::fromUtf8(answer.body).simplified().left(300);
            times.append(answer.ms);
            // The next request starts from the event loop, after the answer's callback and the
            // socket's signal handling have returned, not from inside them.
            QTimer::singleShot(0, [this] { step(); });
        });
    }

    Next m_next;
    bool m_running = false;
    bool m_inFlight = false;
    int m_done = 0;
    int m_failed = 0;
};

// p50, p99 and max in ms with two decimals, after the number of samples.
QString figures(const Percentiles& p)
{
    return QStringLiteral("%1 requests: p50 %2 ms, p99 %3 ms, max %4 ms")
        .arg(p.count)
        .arg(p.median, 0, 'f', 2)
        .arg(p.p99, 0, 'f', 2)
        .arg(p.max, 0, 'f', 2);
}

// Prints the reason and returns 1, which main returns as its exit code.
int fail(const QString& why)
{
    out << "FAILED: " << why << Qt::endl;
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    TestSupport::TempHome home;
    QCoreApplication app(argc, argv);
    TestSupport::initApplication();

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("requests"), QStringLiteral("Status requests per phase."), QStringLiteral("n"),
                      QStringLiteral("3000")});
    parser.addOption({QStringLiteral("events"), QStringLiteral("Events waiting when the backend comes back."),
                      QStringLiteral("n"), QStringLiteral("1000")});
    parser.addOption({QStringLiteral("pause"), QStringLiteral("Spacing of uploads, ms."), QStringLiteral("ms"),
                      QStringLiteral("0")});
    parser.process(app);
    // Values below the bounds are raised: at least one request per phase, no negative count of
    // events or pause.
    const int requests = qMax(1, parser.value(QStringLiteral("requests")).toInt());
    const int events = qMax(0, parser.value(QStringLiteral("events")).toInt());
    const int pause = qMax(0, parser.value(QStringLiteral("pause")).toInt());

    SimProcess backend;
    if (!backend.start())
        return fail(QStringLiteral("backend simulator did not start"));
    DeskProcess desk;
    // The desk gets a free port of its own; the binding points it at the backend simulator's port.
    const quint16 port = quint16(DeskProcess::freePort());
    desk.setDefaultBinding(port, backend.port());
    // The desk checks its connection every 500 ms with a 1000 ms timeout, which is what the waits
    // on "is_offline" below rely on to end soon after the backend stops or comes back.
    desk.setSetting(QStringLiteral("cache/inet_check_time"), 500);
    desk.setSetting(QStringLiteral("cache/inet_check_timeout"), 1000);
    desk.setSetting(QStringLiteral("cache/cache_enabled"), false);
    desk.setSetting(QStringLiteral("proxy_server/proxy_timeout"), 3000);
    // The spacing between two uploads, taken from --pause; 0 uploads events one right after
    // another.
    desk.setSetting(QStringLiteral("tallyra/event_upload_pause"), pause);
    desk.setSetting(QStringLiteral("cash_register_machine/crm_enabled"), true);
    desk.setSetting(QStringLiteral("cash_register_machine/driver"), 7);
    desk.setSetting(QStringLiteral("crm_atol_10/device_settings"), AtolSettings);
    desk.setSetting(QStringLiteral("scale/scale_enabled"), true);
    desk.setSetting(QStringLiteral("scale/scale_type"), 2);
    desk.setSetting(QStringLiteral("platform/scale45"), QStringLiteral("simulator"));
    // The scale simulator's state file goes into the desk's cache folder before the desk starts: a
    // stable weight of 1.25 on device 0.
    const QString simulators = desk.cacheDirectory() + QStringLiteral("/simulators");
    QDir().mkpath(simulators);
    QFile scaleState(simulators + QStringLiteral("/scale45.json"));
    if (scaleState.open(QIODevice::WriteOnly))
        scaleState.write(R"({"weight": 1.25, "non_stable": false, "devices": [{"name": "Весы", "number": 1}],
                             "current_device": 0})");
    scaleState.close();
    if (!desk.start() || !desk.waitForListening(port, 30000))
        return fail(QStringLiteral("desk did not start"));
    // The desk has to report itself online before the login, since the login goes through to the
    // backend simulator.
    if (!Bench::waitFor(
            [&] { return json(request(port, "GET", StatusPath)).value(QStringLiteral("is_offline")) == false; }, 30000))
        return fail(QStringLiteral("desk did not go online"));

    const Answer login = request(port, "POST", QStringLiteral("/webapi/login.php"),
                                 QJsonDocument(QJsonObject{{QStringLiteral("login"), QStringLiteral("demo")},
                                                           {QStringLiteral("password"), QStringLiteral("demo")}})
                                     .toJson(QJsonDocument::Compact));
    // The head is lower-cased only to find the header; "set-cookie: session=" is 20 characters,
    // and lower-casing keeps the length, so the same offset is used in the original head.
    const int cookieAt = login.head.toLower().indexOf("set-cookie: session=");
    if (login.status != 200 || cookieAt < 0)
        return fail(QStringLiteral("login answered %1").arg(login.status));
    const QByteArray cookie = login.head.mid(cookieAt + 20);
    // The session value ends at the first ';' or, failing that, at the end of the line; trimmed()
    // drops the '\r' before the '\n'.
    const QByteArray session =
        cookie.left(cookie.indexOf(';') < 0 ? cookie.indexOf('\n') : cookie.indexOf(';')).trimmed();
    // Only its status is printed.
    const Answer shift = request(port, "POST", QStringLiteral("/api/printer/open-shift"), "{}");
    const Answer weight = request(port, "GET", QStringLiteral("/api/scale/get"));
    // A missing "error" key reads as -1, so only an explicit 0 lets the run go on.
    if (json(weight).value(QStringLiteral("error")).toInt(-1) != 0)
        return fail(QStringLiteral("scale answered %1").arg(QString::fromUtf8(weight.body)));
    out << "register: open-shift answered " << shift.status
        << "; scale: " << QString::fromUtf8(weight.body).simplified() << Qt::endl;

    // Phase 1: everything idle.
    Loop idle([port](std::function<void(const Answer&)> done) { send(port, "GET", StatusPath, {}, {}, done); });
    idle.start();
    // Polls every 10 ms so the phase ends close to the wanted count, within at most 30 minutes;
    // stop() then lets the request in flight finish before the figures are taken.
    Bench::waitFor([&] { return idle.done() >= requests; }, 30 * 60 * 1000, 10);
    idle.stop();
    Bench::waitFor([&] { return !idle.isRunning(); }, RequestLimitMs, 10);
    const Percentiles idleFigures = Percentiles::of(idle.times);

    // The events: sales made while the backend is away.
    backend.stop();
    if (!Bench::waitFor(
            [&] { return json(request(port, "GET", StatusPath)).value(QStringLiteral("is_offline")) == true; }, 30000))
        return fail(QStringLiteral("desk did not notice the backend gone"));
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < events; ++i) {
        // Each sale has its own uid, "1.load0", "1.load1" and so on; the first sale not answered
        // with 200 stops the benchmark.
        const QJsonObject outcome{{QStringLiteral("uid"), QStringLiteral("1.load%1").arg(i)},
                                  {QStringLiteral("comment"), QStringLiteral("Чек %1").arg(i)}};
        const Answer sale = request(port, "POST", QStringLiteral("/id1/store/outcomeeditnull.php"),
                                    OfflineTest::saleBody(outcome), session);
        if (sale.status != 200)
            return fail(QStringLiteral("offline sale %1 answered %2").arg(i).arg(sale.status));
    }
    // The count the drain is measured from; -1 when the status answer has no such field.
    const int waitingBefore = waitingIn(request(port, "GET", StatusPath).body);
    out << "events made offline: " << events << " in " << clock.elapsed() / 1000.0 << " s; waiting " << waitingBefore
        << Qt::endl;

    // Phase 2: receipts back to back, the scale read over and over, the events draining.
    const QByteArray receipt =
        QJsonDocument(QJsonObject{{QStringLiteral("payment"), 10000},
                                  {QStringLiteral("type"), 1},
                                  {QStringLiteral("additional"), QJsonObject{}},
                                  {QStringLiteral("items"),
                                   QJsonArray{QJsonObject{{QStringLiteral("good_id"), 1},
                                                          {QStringLiteral("description"), QStringLiteral("Товар 1")},
                                                          {QStringLiteral("quantity"), 1000},
                                                          {QStringLiteral("unit_price"), 10000},
                                                          {QStringLiteral("unit_multiply"), 1},
                                                          {QStringLiteral("vat"), 20}}}},
                                  {QStringLiteral("messages"), QJsonArray{QStringLiteral("Чек {doc_num}")}},
                                  {QStringLiteral("tax_system"), QString()}})
            .toJson(QJsonDocument::Compact);
    // One receipt body is built once and printed over and over for the whole phase.
    Loop printing([port, receipt](std::function<void(const Answer&)> done) {
        send(port, "POST", QStringLiteral("/api/printer/sale"), receipt, {}, done);
    });
    Loop scale([port](std::function<void(const Answer&)> done) {
        send(port, "GET", QStringLiteral("/api/scale/get"), {}, {}, done);
    });
    // Updated from each status answer that carries the count; it starts from the count measured
    // before the backend returns.
    int lastWaiting = waitingBefore;
    QList<double> whileDraining;
    // `lastWaiting` and `whileDraining` are captured by reference; main waits until every loop has
    // stopped before it leaves their scope.
    Loop status([port, &lastWaiting, &whileDraining](std::function<void(const Answer&)> done) {
        send(port, "GET", StatusPath, {}, {}, [&lastWaiting, &whileDraining, done](const Answer& answer) {
            // Judged from the count before this answer: an answer counts as "while draining" when
            // events were still waiting after the previous answer.
            const bool draining = lastWaiting > 0;
            const int waiting = waitingIn(answer.body);
            if (waiting >= 0)
                lastWaiting = waiting;
            if (draining)
                whileDraining.append(answer.ms);
            done(answer);
        });
    });
    // The backend comes back before the three loops start, so the drain runs alongside the
    // printing, the scale readings and the status requests.
    if (!backend.start())
        return fail(QStringLiteral("backend simulator did not start again"));
    printing.start();
    scale.start();
    QElapsedTimer drain;
    drain.start();
    // Stays -1 until a status answer reports no waiting events.
    qint64 drainedAfterMs = -1;
    status.start();
    Bench::waitFor(
        [&] {
            // The first moment the queue is seen empty is kept as the drain time.
            if (drainedAfterMs < 0 && lastWaiting == 0)
                drainedAfterMs = drain.elapsed();
            // Ends once `requests` status answers are in and the queue is empty, or after 30
            // minutes of draining; the overall limit is an hour.
            return status.done() >= requests && (lastWaiting == 0 || drain.elapsed() > 30 * 60 * 1000);
        },
        60 * 60 * 1000, 10);
    status.stop();
    printing.stop();
    scale.stop();
    Bench::waitFor([&] { return !status.isRunning() && !printing.isRunning() && !scale.isRunning(); }, RequestLimitMs,
                   10);
    // Taken over every status request of the phase, whether events were waiting or not; the drain
    // subset is reported separately.
    const Percentiles loadFigures = Percentiles::of(status.times);
    const Percentiles drainFigures = Percentiles::of(whileDraining);
    const double seconds = drain.elapsed() / 1000.0;

    out << "idle: status " << figures(idleFigures) << " (failed " << idle.failed() << ")" << Qt::endl;
    out << "under load: status " << figures(loadFigures) << " (failed " << status.failed() << ") over " << seconds
        << " s" << Qt::endl;
    out << "  of them while events were waiting: " << figures(drainFigures) << Qt::endl;
    // Shows the first failed answer of each loop that had one.
    for (const Loop* loop : {&printing, &scale, &status}) {
        if (!loop->firstFailure.isEmpty())
            out << "  first failed answer: " << loop->firstFailure << Qt::endl;
    }
    out << "  receipts printed: " << printing.done() << " (failed " << printing.failed() << ", p50 "
        << Percentiles::of(printing.times).median << " ms); scale readings: " << scale.done() << " (failed "
        << scale.failed() << ", p50 " << Percentiles::of(scale.times).median << " ms)" << Qt::endl;
    // When the queue was never seen empty, the time shown is the whole phase.
    out << "  events drained: " << waitingBefore - lastWaiting << " of " << waitingBefore << " in "
        << (drainedAfterMs < 0 ? seconds : drainedAfterMs / 1000.0) << " s, upload spacing " << pause << " ms"
        << Qt::endl;
    // Only the p99 of all status requests under load is compared; the exit code is 0 whether the
    // target is met or not.
    const bool met = loadFigures.p99 < TargetP99Ms;
    out << "target: status p99 under load < " << TargetP99Ms << " ms: " << (met ? "met" : "NOT met") << Qt::endl;
    desk.stop();
    backend.stop();
    return 0;
}
