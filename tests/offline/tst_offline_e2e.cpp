/*
 * End-to-end tests that run the desk as a separate process, in some tests against a simulated
 * backend process, and talk to it over local HTTP. configureQuickDesk shortens the connectivity
 * checks so the desk changes its online state within about a second. status reads the desk's
 * status endpoint, and waitForOffline polls it for up to 20 s. One test covers online login, loss
 * of the backend, offline login and sales, and ordered upload after the backend returns. Another
 * kills the desk right after answering 50 sales and then inspects its SQLite files. The last
 * checks that a second instance on the same port exits and alerts the first.
 */
#include "DeskProcess.h"
#include "OfflineTestSupport.h"
#include "SimProcess.h"
#include "SqlProbe.h"
#include "TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>

using OfflineTest::call;
using OfflineTest::HttpReply;

namespace {

// Status endpoint that reports is_offline and not_uploaded_events, which these tests poll.
const QString StatusPath = QStringLiteral("/tallyra_common/dktapp/off/status");
// The desk's default binding: client "id1", POS "1".
const QString NewSale = QStringLiteral("/id1/store/outcomeeditnull.php");

QByteArray credentials(const QString& login, const QString& password)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("login"), login}, {QStringLiteral("password"), password}})
        .toJson(QJsonDocument::Compact);
}

// A desk that notices a lost or returning backend within about a second.
void configureQuickDesk(DeskProcess& desk, int port, int backendPort)
{
    // Checks every 500 ms with a 1000 ms timeout, so a stopped or restarted backend is noticed
    // quickly; the cache is turned off and proxied calls give up after 3000 ms.
    desk.setDefaultBinding(port, backendPort);
    desk.setSetting(QStringLiteral("cache/inet_check_time"), 500);
    desk.setSetting(QStringLiteral("cache/inet_check_timeout"), 1000);
    desk.setSetting(QStringLiteral("cache/cache_enabled"), false);
    desk.setSetting(QStringLiteral("proxy_server/proxy_timeout"), 3000);
}

} // namespace

class TestOfflineEndToEnd final : public QObject
{
    Q_OBJECT

private slots:
    void offlineSessionAndSalesReachTheBackendInOrder();
    void answeredSalesSurviveAKill();
    void secondInstanceMakesTheFirstShowItself();

private:
    static QJsonObject status(int port)
    {
        // Each call is a fresh GET, and a failed or non-JSON reply yields an empty object.
        return call("GET", QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(StatusPath)).json();
    }
    static bool waitForOffline(int port, bool offline)
    {
        // Comparing against QJsonValue(offline) means a missing is_offline key is Undefined and
        // never matches, so an unreachable desk times out instead of passing.
        return QTest::qWaitFor([&] { return status(port).value(QStringLiteral("is_offline")) == QJsonValue(offline); },
                               20000);
    }
};

void TestOfflineEndToEnd::offlineSessionAndSalesReachTheBackendInOrder()
{
    SimProcess backend;
    QVERIFY(backend.start());
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    configureQuickDesk(desk, port, backend.port());
    QVERIFY(desk.start());
    QVERIFY(desk.waitForListening(port));
    // Waits until the desk reports online, so the first login is sure to be proxied to the
    // backend.
    QVERIFY(waitForOffline(port, false));
    const QString local = QStringLiteral("http://127.0.0.1:%1").arg(port);

    // Online: the login goes through the proxy to the backend, which sets the session.
    const HttpReply online = call("POST", local + QStringLiteral("/webapi/login.php"),
                                  credentials(QStringLiteral("demo"), QStringLiteral("demo")));
    QCOMPARE(online.status, 200);
    const QByteArray setCookie = online.header("Set-Cookie");
    QVERIFY2(setCookie.startsWith("session="), setCookie.constData());
    // Takes the value between "session=" (8 characters) and the first ';'. For "session=abc;
    // path=/", the ';' is at index 11, so mid(8, 3) gives "abc". With no ';', the length is
    // negative and mid returns the rest of the header.
    const QByteArray session = setCookie.mid(8, setCookie.indexOf(';') - 8);
    const QList<QPair<QByteArray, QByteArray>> cookie{{"Cookie", "session=" + session}};

    backend.stop();
    // Offline login and the sales below only take the offline path once the desk has seen the
    // backend go away.
    QVERIFY(waitForOffline(port, true));
    const HttpReply offline = call("POST", local + QStringLiteral("/webapi/login.php"),
                                   credentials(QStringLiteral("demo"), QStringLiteral("demo")));
    QCOMPARE(offline.status, 200);
    QCOMPARE(offline.json(), (QJsonObject{{QStringLiteral("is_offline"), true},
                                          {QStringLiteral("status"), 200},
                                          {QStringLiteral("last_owner"), QStringLiteral("id1")}}));
    // Only the letter case of the password differs, and the stored hash refuses it.
    QCOMPARE(call("POST", local + QStringLiteral("/webapi/login.php"),
                  credentials(QStringLiteral("demo"), QStringLiteral("Demo")))
                 .status,
             401);

    QStringList uids;
    // Offline document numbers are given in sequence from 1, so the n-th sale must come back with
    // doc_num equal to n.
    for (int n = 1; n <= 3; ++n) {
        const QString uid = QStringLiteral("1.e2e%1").arg(n);
        const HttpReply sale =
            call("POST", local + NewSale, OfflineTest::saleBody(QJsonObject{{QStringLiteral("uid"), uid}}), cookie);
        QCOMPARE(sale.status, 200);
        QCOMPARE(sale.json().value(QStringLiteral("is_offline")).toBool(), true);
        QCOMPARE(sale.json().value(QStringLiteral("outcome")).toObject().value(QStringLiteral("doc_num")).toString(),
                 QString::number(n));
        uids << uid;
    }
    // The payment refers to the first sale by uid and id, nested as app.outcome.outcome.
    const QByteArray payment =
        QJsonDocument(
            QJsonObject{
                {QStringLiteral("app"),
                 QJsonObject{{QStringLiteral("outcome"),
                              QJsonObject{{QStringLiteral("outcome"), QJsonObject{{QStringLiteral("uid"), uids.at(0)},
                                                                                  {QStringLiteral("id"), 1}}}}}}}})
            .toJson(QJsonDocument::Compact);
    QCOMPARE(call("POST", local + QStringLiteral("/id1/store/outcomepay1.php"), payment, cookie).status, 200);
    QCOMPARE(call("POST", local + QStringLiteral("/id1/store/outcomecomment1.php"),
                  QByteArray("{\"comment\": \"Доставка завтра\"}"), cookie)
                 .status,
             200);
    // Three sales, one payment and one comment make five queued events.
    QCOMPARE(status(port).value(QStringLiteral("not_uploaded_events")).toInt(), 5);

    QVERIFY(backend.start());
    const QString uploadsUrl = backend.baseUrl() + QStringLiteral("/sim/uploads");
    QJsonArray uploads;
    // Waits until at least five uploads appear, then requires exactly five, so a duplicate upload
    // fails the test.
    QVERIFY(QTest::qWaitFor(
        [&] {
            uploads = call("GET", uploadsUrl).json().value(QStringLiteral("uploads")).toArray();
            return uploads.size() >= 5;
        },
        30000));
    QCOMPARE(uploads.size(), 5);
    // Uploads must keep queue order: the three sales, then the payment, then the comment.
    const QStringList kinds{QStringLiteral("outcome"), QStringLiteral("outcome"), QStringLiteral("outcome"),
                            QStringLiteral("outcome_pay"), QStringLiteral("outcome_comment")};
    for (int i = 0; i < 5; ++i) {
        const QJsonObject upload = uploads.at(i).toObject();
        QCOMPARE(upload.value(QStringLiteral("kind")).toString(), kinds.at(i));
        QCOMPARE(upload.value(QStringLiteral("status")).toInt(), 200);
        // Each upload is sent with the session taken from the online login before the backend
        // stopped.
        QCOMPARE(upload.value(QStringLiteral("session")).toString(), QString::fromLatin1(session));
        if (i < 3) {
            const QJsonObject body = upload.value(QStringLiteral("body")).toObject();
            QCOMPARE(upload.value(QStringLiteral("path")).toString(), NewSale);
            QCOMPARE(body.value(QStringLiteral("is_offline")).toBool(), true);
            QCOMPARE(body.value(QStringLiteral("outcome")).toObject().value(QStringLiteral("uid")).toString(),
                     uids.at(i));
        }
    }
    QCOMPARE(uploads.at(3).toObject().value(QStringLiteral("path")).toString(),
             QStringLiteral("/id1/store/outcomepay1.php"));
    QCOMPARE(uploads.at(4).toObject().value(QStringLiteral("path")).toString(),
             QStringLiteral("/id1/store/outcomecomment1.php"));
    // The waiting counter returns to zero once the queue has marked every event uploaded.
    QVERIFY(
        QTest::qWaitFor([&] { return status(port).value(QStringLiteral("not_uploaded_events")).toInt() == 0; }, 10000));
    QCOMPARE(desk.stop(), 0);
    // The session went through login, sales and uploads: never whole into the log.
    const QStringList lines = desk.logLines();
    for (const QString& line : lines)
        QVERIFY2(!line.contains(QString::fromLatin1(session)), qPrintable(line));
}

void TestOfflineEndToEnd::answeredSalesSurviveAKill()
{
    // Enough concurrent sales that many are still being handled when the last answer arrives.
    constexpr int Sales = 50;
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    // No backend at all: every sale stays waiting in the queue.
    configureQuickDesk(desk, port, DeskProcess::freePort());
    QVERIFY(desk.start());
    QVERIFY(desk.waitForListening(port));

    QNetworkAccessManager network;
    QList<QNetworkReply*> replies;
    // All 50 posts are sent at once, and the desk answers them while other requests are still
    // being processed.
    for (int n = 0; n < Sales; ++n) {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(NewSale)));
        request.setRawHeader("Content-Type", "application/json");
        request.setRawHeader("Cookie", "session=crash-test");
        replies << network.post(
            request, OfflineTest::saleBody(QJsonObject{{QStringLiteral("uid"), QStringLiteral("1.kill%1").arg(n)}}));
    }
    QSet<QString> answered;
    int finished = 0;
    for (QNetworkReply* reply : qAsConst(replies)) {
        // Records the uid echoed by each 200 answer; finished counts every reply whatever its
        // status.
        connect(reply, &QNetworkReply::finished, this, [&, reply] {
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200)
                answered.insert(
                    QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("uid")).toString());
            // The kill happens inside the handler for the 50th reply, so no orderly shutdown can
            // flush anything afterwards.
            if (++finished == Sales)
                desk.process().kill(); // at once, from inside the last answer
        });
    }
    QVERIFY(QTest::qWaitFor([&] { return finished == Sales; }, 60000));
    desk.waitForExit(10000); // -1: a killed process has no exit code
    QCOMPARE(desk.process().state(), QProcess::NotRunning);
    // CrashExit confirms the desk was really killed and did not exit normally.
    QCOMPARE(desk.process().exitStatus(), QProcess::CrashExit);
    // Every sale got a 200, so each one was promised to the client before the kill.
    QCOMPARE(answered.size(), Sales);
    qDeleteAll(replies);

    // The queue counts its waiting events only once it handled one; the tables tell at once.
    QVERIFY(desk.start());
    QVERIFY(desk.waitForListening(port));
    QCOMPARE(desk.stop(), 0);

    // Every answered sale must be in the queue file still waiting for upload, with no extra rows;
    // the size check rules out duplicates.
    const QString queue = desk.cacheDirectory() + QStringLiteral("/queue.db");
    const QStringList queued = SqlProbe::rows(
        queue, QStringLiteral("SELECT object_uid FROM events_queue WHERE event_type = 111 AND uploaded = 0;"));
    QCOMPARE(QSet<QString>(queued.cbegin(), queued.cend()), answered);
    QCOMPARE(queued.size(), Sales);
    const QString reference = desk.cacheDirectory() + QStringLiteral("/reference.db");
    // The reference file must pass SQLite's integrity check after the kill.
    QCOMPARE(SqlProbe::value(reference, QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));
    const QStringList stored = SqlProbe::rows(reference, QStringLiteral("SELECT uid FROM outcomes;"));
    QCOMPARE(QSet<QString>(stored.cbegin(), stored.cend()), answered);
    // Fifty distinct document numbers show that no number was handed out twice under concurrent
    // load.
    const QStringList numbers = SqlProbe::rows(reference, QStringLiteral("SELECT DISTINCT doc_num FROM outcomes;"));
    QCOMPARE(numbers.size(), Sales);
}

// Starts a second desk on the same port. It must exit with code 0 after logging that the
// application is already running, and the first must log that a second instance was started.
void TestOfflineEndToEnd::secondInstanceMakesTheFirstShowItself()
{
    DeskProcess first;
    const int port = DeskProcess::freePort();
    configureQuickDesk(first, port, DeskProcess::freePort());
    QVERIFY(first.start());
    QVERIFY(first.waitForListening(port));

    DeskProcess second;
    configureQuickDesk(second, port, DeskProcess::freePort());
    QVERIFY(second.start());
    QCOMPARE(second.waitForExit(), 0);
    QVERIFY(second.logLines().contains(QStringLiteral("Приложение уже запущено")));
    QVERIFY(first.waitForLogLine(QStringLiteral("Запущен второй экземпляр приложения")));
    QCOMPARE(first.stop(), 0);
}

TALLYRA_TEST_MAIN(TestOfflineEndToEnd)
#include "tst_offline_e2e.moc"
