// A day offline, measured: the built desk logs in online, loses its backend,
// takes documents in a realistic mix through its local API (sales, payments and
// comments on them, returns, cash expenses, new buyers, a shift close) with a
// restart half-way, and gets its backend back. Checks on the way: every
// document reaches the backend simulator in the order made and none twice, and
// the status route tells the truth (waiting count, last error). Reports the
// time to drain the queue, the desk's memory and the size of its databases.
//
//     bench_offline_day [--documents 10000] [--pause 1000] [--drain-limit 0]
//
// --pause is the spacing between two uploads (the queue's own 1000 ms, or 0);
// --drain-limit stops waiting for the drain after that many seconds and
// extrapolates from the rate so far (10 000 documents at 1 s take hours).

#include "DeskProcess.h"
#include "BenchWait.h"
#include "Percentiles.h"
#include "OfflineTestSupport.h"
#include "SimProcess.h"
#include "TestEnvironment.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

#include <unistd.h>

namespace {

QTextStream out(stdout);

struct Reply
{
    int status = 0;
    QByteArray head;
    QByteArray body;
    QJsonObject json;
};

// One request in one write on a socket without Nagle's delay, answered within
// 30 s: the desk answers "Connection: close", so the reply ends at the close.
// The whole answer as it came, up to the close.
QByteArray exchange(int port, const QByteArray& method, const QString& path, const QByteArray& body,
                    const QByteArray& cookie)
{
    QByteArray bytes =
        method + ' ' + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    if (!cookie.isEmpty())
        bytes += "Cookie: session=" + cookie + "\r\n";
    if (!body.isEmpty())
        bytes += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    bytes += "\r\n" + body;

    QTcpSocket socket;
    QByteArray answer;
    QEventLoop loop;
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QObject::connect(&socket, &QTcpSocket::connected, &socket, [&] { socket.write(bytes); });
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { answer += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    loop.exec();
    answer += socket.readAll();
    return answer;
}

Reply replyOf(const QByteArray& answer)
{
    Reply reply;
    const int space = answer.indexOf(' ');
    reply.status = space < 0 ? 0 : answer.mid(space + 1, 3).toInt();
    const int end = answer.indexOf("\n\n");
    const int endCrLf = answer.indexOf("\r\n\r\n");
    const int bodyAt = end >= 0 ? end + 2 : (endCrLf >= 0 ? endCrLf + 4 : answer.size());
    reply.head = answer.left(bodyAt);
    reply.body = answer.mid(bodyAt);
    reply.json = QJsonDocument::fromJson(reply.body).object();
    return reply;
}

Reply request(int port, const QByteArray& method, const QString& path, const QByteArray& body = QByteArray(),
              const QByteArray& cookie = QByteArray())
{
    return replyOf(exchange(port, method, path, body, cookie));
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// User and system CPU time a process has used, in ms.
double cpuMsOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // Fields after the command name (which may hold spaces) in parentheses: utime is the 14th of the line.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    const double ticks = fields.at(11).toDouble() + fields.at(12).toDouble();
    return ticks * 1000.0 / sysconf(_SC_CLK_TCK);
}

// VmRSS and VmHWM of a process, in MiB.
QPair<double, double> memoryOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    double rss = 0;
    double peak = 0;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            const QList<QByteArray> words = line.simplified().split(' ');
            if (words.size() >= 2 && words.at(0) == "VmRSS:")
                rss = words.at(1).toDouble() / 1024;
            if (words.size() >= 2 && words.at(0) == "VmHWM:")
                peak = words.at(1).toDouble() / 1024;
        }
    }
    return {rss, peak};
}

// What the backend must receive for one document: the kind of upload and, where
// the document has one, what tells it apart (a sale's uid, the path of a payment).
struct Expected
{
    QString kind;
    QString key;
};

class Day
{
public:
    Day(int port, const QByteArray& session) : m_port(port), m_session(session) {}

    // Document number i of the day, in a mix of every hundred: 55 sales, 15
    // payments and 10 comments on the latest sale, 8 returns, 6 cash expenses,
    // 6 new buyers; the last document of the day closes the shift.
    bool make(int i, int total)
    {
        const int slot = i % 100;
        if (i == total - 1)
            return post(QStringLiteral("/id1/addons/retail_tablet/close.php"),
                        compact({{QStringLiteral("sid"), 57},
                                 {QStringLiteral("id"), 3},
                                 {QStringLiteral("close_time"), 1700000000}}),
                        {QStringLiteral("shift_close"), QString()});
        if (slot < 55 || m_lastSale == 0) {
            const QString uid = QStringLiteral("1.day%1").arg(i);
            const QJsonObject outcome{{QStringLiteral("uid"), uid},
                                      {QStringLiteral("comment"), QStringLiteral("Чек %1").arg(i)}};
            Reply reply;
            if (!post(QStringLiteral("/id1/store/outcomeeditnull.php"), OfflineTest::saleBody(outcome),
                      {QStringLiteral("outcome"), uid}, &reply))
                return false;
            m_lastSale = reply.json.value(QStringLiteral("outcome"))
                             .toObject()
                             .value(QStringLiteral("doc_num"))
                             .toString()
                             .toLongLong();
            m_lastUid = uid;
            return m_lastSale > 0;
        }
        if (slot < 70) {
            const QString path = QStringLiteral("/id1/store/outcomepay%1.php").arg(m_lastSale);
            const QJsonObject sale{{QStringLiteral("uid"), m_lastUid}, {QStringLiteral("id"), m_lastSale}};
            return post(
                path,
                compact({{QStringLiteral("app"),
                          QJsonObject{{QStringLiteral("outcome"), QJsonObject{{QStringLiteral("outcome"), sale}}}}}}),
                {QStringLiteral("outcome_pay"), path});
        }
        if (slot < 80) {
            const QString path = QStringLiteral("/id1/store/outcomecomment%1.php").arg(m_lastSale);
            return post(path, compact({{QStringLiteral("comment"), QStringLiteral("Доставка завтра")}}),
                        {QStringLiteral("outcome_comment"), path});
        }
        if (slot < 88) {
            const QJsonObject outcome{{QStringLiteral("partner_id"), 5}, {QStringLiteral("summ"), 9900}};
            const QJsonArray goods{QJsonObject{{QStringLiteral("good_id"), 501}, {QStringLiteral("count"), 1000}}};
            return post(QStringLiteral("/id1/store/returnineditnull.php"),
                        compact({{QStringLiteral("outcome"), outcome}, {QStringLiteral("goods"), goods}}),
                        {QStringLiteral("return"), QString()});
        }
        if (slot < 94) {
            const QJsonObject finop{{QStringLiteral("type_id"), 3},
                                    {QStringLiteral("summ"), 150000},
                                    {QStringLiteral("comment"), QStringLiteral("Закупка воды")}};
            return post(QStringLiteral("/id1/fin/editnull.php"),
                        compact({{QStringLiteral("finop"), finop}, {QStringLiteral("pay_type"), 1}}),
                        {QStringLiteral("cost"), QString()});
        }
        const QJsonObject partner{{QStringLiteral("uid"), QStringLiteral("buyer%1").arg(i)},
                                  {QStringLiteral("name"), QStringLiteral("Покупатель %1").arg(i)}};
        return post(QStringLiteral("/id1/partner/editnull.php"), compact({{QStringLiteral("partner"), partner}}),
                    {QStringLiteral("client_create"), QString()});
    }

    const QList<Expected>& expected() const { return m_expected; }
    QString failure() const { return m_failure; }

private:
    bool post(const QString& path, const QByteArray& body, const Expected& expected, Reply* reply = nullptr)
    {
        const Reply answer = request(m_port, "POST", path, body, m_session);
        if (answer.status != 200) {
            m_failure = QStringLiteral("%1 answered %2").arg(path).arg(answer.status);
            return false;
        }
        m_expected.append(expected);
        if (reply)
            *reply = answer;
        return true;
    }

    int m_port = 0;
    QByteArray m_session;
    qint64 m_lastSale = 0;
    QString m_lastUid;
    QList<Expected> m_expected;
    QString m_failure;
};

const QString StatusPath = QStringLiteral("/tallyra_common/dktapp/off/status");

QJsonObject status(int port)
{
    return request(port, "GET", StatusPath).json;
}

bool waitForOffline(int port, bool offline)
{
    return Bench::waitFor([&] { return status(port).value(QStringLiteral("is_offline")) == QJsonValue(offline); },
                          30000);
}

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
    parser.addOption({QStringLiteral("documents"), QStringLiteral("Documents of the day."), QStringLiteral("n"),
                      QStringLiteral("10000")});
    parser.addOption({QStringLiteral("pause"), QStringLiteral("Spacing of uploads, ms."), QStringLiteral("ms"),
                      QStringLiteral("1000")});
    parser.addOption({QStringLiteral("drain-limit"),
                      QStringLiteral("Stop the drain after this many seconds (0: never)."), QStringLiteral("s"),
                      QStringLiteral("0")});
    parser.addOption({QStringLiteral("status-runs"),
                      QStringLiteral("Status answers timed with every document waiting."), QStringLiteral("n"),
                      QStringLiteral("50")});
    parser.addOption({QStringLiteral("keep-log"), QStringLiteral("Copy the desk's log files into this folder."),
                      QStringLiteral("dir")});
    parser.process(app);
    const int total = parser.value(QStringLiteral("documents")).toInt();
    const int pause = parser.value(QStringLiteral("pause")).toInt();
    const int drainLimit = parser.value(QStringLiteral("drain-limit")).toInt();
    const int statusRuns = std::max(1, parser.value(QStringLiteral("status-runs")).toInt());

    SimProcess backend;
    if (!backend.start())
        return fail(QStringLiteral("backend simulator did not start"));
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    desk.setDefaultBinding(port, backend.port());
    desk.setSetting(QStringLiteral("cache/inet_check_time"), 500);
    desk.setSetting(QStringLiteral("cache/inet_check_timeout"), 1000);
    desk.setSetting(QStringLiteral("cache/cache_enabled"), false);
    desk.setSetting(QStringLiteral("proxy_server/proxy_timeout"), 3000);
    desk.setSetting(QStringLiteral("tallyra/event_upload_pause"), pause);
    if (!desk.start() || !desk.waitForListening(port) || !waitForOffline(port, false))
        return fail(QStringLiteral("desk did not start online"));

    const Reply login = request(port, "POST", QStringLiteral("/webapi/login.php"),
                                compact({{QStringLiteral("login"), QStringLiteral("demo")},
                                         {QStringLiteral("password"), QStringLiteral("demo")}}));
    const int cookieAt = login.head.toLower().indexOf("set-cookie: session=");
    if (login.status != 200 || cookieAt < 0)
        return fail(QStringLiteral("login answered %1").arg(login.status));
    const QByteArray cookie = login.head.mid(cookieAt + 20);
    const QByteArray session =
        cookie.left(cookie.indexOf(';') < 0 ? cookie.indexOf('\n') : cookie.indexOf(';')).trimmed();
    const auto before = memoryOf(desk.process().processId());

    backend.stop();
    if (!waitForOffline(port, true))
        return fail(QStringLiteral("desk did not notice the backend gone"));

    Day day(port, session);
    QElapsedTimer clock;
    clock.start();
    double peak = before.second;
    int statusChecks = 0;
    for (int i = 0; i < total; ++i) {
        if (i == total / 2) {
            peak = std::max(peak, memoryOf(desk.process().processId()).second);
            if (desk.stop() != 0 || !desk.start() || !desk.waitForListening(port) || !waitForOffline(port, true))
                return fail(QStringLiteral("restart in the middle failed"));
        }
        if (!day.make(i, total))
            return fail(QStringLiteral("document %1: %2").arg(i).arg(day.failure()));
        if ((i + 1) % 500 == 0) {
            const QJsonObject now = status(port);
            if (now.value(QStringLiteral("not_uploaded_events")).toInt() != i + 1)
                return fail(QStringLiteral("status says %1 waiting after %2 documents")
                                .arg(now.value(QStringLiteral("not_uploaded_events")).toInt())
                                .arg(i + 1));
            ++statusChecks;
        }
    }
    const double makeSeconds = clock.elapsed() / 1000.0;
    // The queue tries a few seconds after each document (and once a minute): once a pass has
    // failed, the status must say why the documents wait.
    QJsonObject offlineStatus;
    Bench::waitFor(
        [&] {
            offlineStatus = status(port);
            return !offlineStatus.value(QStringLiteral("current_upload_error")).toString().isEmpty();
        },
        70 * 1000);
    const QString offlineError = offlineStatus.value(QStringLiteral("current_upload_error")).toString();
    const auto beforeDrain = memoryOf(desk.process().processId());
    peak = std::max(peak, beforeDrain.second);

    // Status answers with every document waiting: their time at this client, from the
    // connect to the close (the 5 MB transfer included, reading them as JSON not), the
    // desk's CPU time per answer, and the size.
    QList<double> statusTimes;
    Reply fullStatus;
    const qint64 deskPid = desk.process().processId();
    const double cpuBefore = cpuMsOf(deskPid);
    QElapsedTimer statusClock;
    for (int i = 0; i < statusRuns; ++i) {
        statusClock.start();
        const QByteArray answer = exchange(port, "GET", StatusPath, QByteArray(), QByteArray());
        statusTimes.append(statusClock.nsecsElapsed() / 1e6);
        fullStatus = replyOf(answer);
    }
    const double statusCpuMs = statusRuns > 0 ? (cpuMsOf(deskPid) - cpuBefore) / statusRuns : 0;
    const Percentiles statusFigures = Percentiles::of(statusTimes);
    const auto afterStatusReads = memoryOf(deskPid);
    peak = std::max(peak, afterStatusReads.second);

    qint64 dbBytes = 0;
    QStringList dbSizes;
    const QDir cache(desk.cacheDirectory());
    for (const QFileInfo& file :
         cache.entryInfoList({QStringLiteral("*.db"), QStringLiteral("*.db-wal")}, QDir::Files)) {
        dbBytes += file.size();
        dbSizes << QStringLiteral("%1 %2 KiB").arg(file.fileName()).arg(file.size() / 1024);
    }

    if (!backend.start())
        return fail(QStringLiteral("backend simulator did not start again"));
    // The desk forgets its session when it quits: after the restart the cashier logs in
    // again once the backend is back, and the queue uploads with that session.
    if (!waitForOffline(port, false))
        return fail(QStringLiteral("desk did not notice the backend back"));
    const Reply again = request(port, "POST", QStringLiteral("/webapi/login.php"),
                                compact({{QStringLiteral("login"), QStringLiteral("demo")},
                                         {QStringLiteral("password"), QStringLiteral("demo")}}));
    if (again.status != 200)
        return fail(QStringLiteral("login after the restart answered %1").arg(again.status));
    clock.restart();
    int lastWaiting = total;
    bool monotonic = true;
    bool limited = false;
    Bench::waitFor(
        [&] {
            const int waiting = status(port).value(QStringLiteral("not_uploaded_events")).toInt(-1);
            if (waiting < 0 || waiting > lastWaiting)
                monotonic = false;
            lastWaiting = waiting < 0 ? lastWaiting : waiting;
            if (drainLimit > 0 && clock.elapsed() > drainLimit * 1000) {
                limited = true;
                return true;
            }
            return waiting == 0;
        },
        // Once a second, as a front-end would: the status lists every waiting event, and
        // building that answer takes the desk's main thread, which also uploads.
        24 * 3600 * 1000, 1000);
    const double drainSeconds = clock.elapsed() / 1000.0;
    const QJsonObject afterStatus = status(port);
    // Uploads go on while the last status is read: what is no longer waiting then has arrived.
    const int drained = total - afterStatus.value(QStringLiteral("not_uploaded_events")).toInt(lastWaiting);
    const auto after = memoryOf(desk.process().processId());
    peak = std::max(peak, after.second);

    const QJsonArray uploads =
        OfflineTest::call("GET", backend.baseUrl() + QStringLiteral("/sim/uploads"), QByteArray(), {}, 120000)
            .json()
            .value(QStringLiteral("uploads"))
            .toArray();
    QList<Expected> received;
    int refused = 0;
    for (const QJsonValue& value : uploads) {
        const QJsonObject upload = value.toObject();
        if (upload.value(QStringLiteral("status")).toInt() != 200) {
            ++refused;
            continue;
        }
        const QString kind = upload.value(QStringLiteral("kind")).toString();
        // The shift pusher asks for the shift's state before it sends the close: no document.
        if (kind == QLatin1String("shift_status"))
            continue;
        QString key;
        if (kind == QLatin1String("outcome"))
            key = upload.value(QStringLiteral("body"))
                      .toObject()
                      .value(QStringLiteral("outcome"))
                      .toObject()
                      .value(QStringLiteral("uid"))
                      .toString();
        else if (kind == QLatin1String("outcome_pay") || kind == QLatin1String("outcome_comment"))
            key = upload.value(QStringLiteral("path")).toString();
        received.append({kind, key});
    }
    const QList<Expected>& made = day.expected();
    int inOrder = 0;
    while (inOrder < received.size() && inOrder < made.size() && received.at(inOrder).kind == made.at(inOrder).kind &&
           received.at(inOrder).key == made.at(inOrder).key)
        ++inOrder;
    QSet<QString> saleUids;
    int duplicates = 0;
    for (const Expected& upload : qAsConst(received)) {
        if (upload.kind == QLatin1String("outcome") && saleUids.contains(upload.key))
            ++duplicates;
        saleUids.insert(upload.key);
    }

    out << "documents made: " << total << " in " << makeSeconds << " s (" << total / makeSeconds
        << " per second), restart after " << total / 2 << ", status checked " << statusChecks << " times" << Qt::endl;
    out << "status while offline: waiting " << offlineStatus.value(QStringLiteral("not_uploaded_events")).toInt()
        << ", last error \"" << offlineError.left(120) << "\"" << Qt::endl;
    out << "status answer with " << total << " waiting, " << statusRuns << " answers: median " << statusFigures.median
        << " ms, p99 " << statusFigures.p99 << " ms, max " << statusFigures.max << " ms; desk CPU " << statusCpuMs
        << " ms per answer; " << fullStatus.body.size() / 1024 << " KiB (target: p99 under 20 ms at 10 000 waiting)"
        << Qt::endl;
    out << "databases before the drain: " << dbBytes / 1024 << " KiB (" << dbSizes.join(QStringLiteral(", ")) << ")"
        << Qt::endl;
    out << "drain with " << pause << " ms spacing: " << drained << " documents in " << drainSeconds << " s"
        << (limited ? QStringLiteral(" (stopped at the limit; all %1 at this rate: %2 s)")
                          .arg(total)
                          .arg(drained > 0 ? drainSeconds * total / drained : 0.0)
                    : QString())
        << ", waiting count never rose: " << (monotonic ? "yes" : "NO") << Qt::endl;
    out << "status after: waiting " << afterStatus.value(QStringLiteral("not_uploaded_events")).toInt()
        << ", last error \"" << afterStatus.value(QStringLiteral("current_upload_error")).toString().left(120) << "\""
        << Qt::endl;
    out << "memory MiB: before " << before.first << ", peak " << peak << ", before the drain " << beforeDrain.first
        << ", after " << after.first << " (targets at 10 000 documents: peak under 50, after the drain under 35)"
        << Qt::endl;
    out << "at the simulator: " << received.size() << " accepted, " << refused << " refused, first " << inOrder
        << " in the order made, duplicate sales " << duplicates << Qt::endl;
    // Where the order breaks, what was made and what arrived.
    for (int i = inOrder; i < std::min(inOrder + 3, std::max(received.size(), made.size())); ++i) {
        const auto describe = [](const QList<Expected>& list, int at) {
            return at < list.size() ? list.at(at).kind + QLatin1Char(' ') + list.at(at).key : QStringLiteral("-");
        };
        out << "  #" << i << " made: " << describe(made, i) << "; arrived: " << describe(received, i) << Qt::endl;
    }

    // A drain stopped at its limit still has to have moved: nothing uploaded is a failure.
    const bool ok = inOrder == received.size() && received.size() == drained && drained > 0 && duplicates == 0 &&
                    monotonic && !offlineError.isEmpty() &&
                    (limited || afterStatus.value(QStringLiteral("not_uploaded_events")).toInt() == 0);
    desk.stop();
    backend.stop();
    const QString keep = parser.value(QStringLiteral("keep-log"));
    if (!keep.isEmpty()) {
        QDir().mkpath(keep);
        const QDir logs(desk.logDirectory());
        for (const QString& name : logs.entryList(QDir::Files))
            QFile::copy(logs.filePath(name), keep + QLatin1Char('/') + name);
    }
    out << (ok ? "OK" : "FAILED") << Qt::endl;
    return ok ? 0 : 1;
}
