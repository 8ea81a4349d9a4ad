/*
 * Tests BackendClient. Some tests cover its pure helpers: reading the session from Set-Cookie,
 * building URLs from the app server settings, and TLS peer verification. Others make live calls
 * against a BackendSimulator, or a bare FakeBackend on localhost, covering cookies, methods and
 * bodies, error statuses, connection sharing per thread, gzip bodies, time limits and connection
 * failures. Each test points the app server settings at its own server through pointBackendAt.
 * init resets the settings, so a setting from one test does not carry into the next.
 */
#include "BackendClient.h"
#include "BackendSimulator.h"
#include "Settings.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <memory>

namespace {
// Limit for calls that are expected to be answered; only a broken client reaches it.
constexpr int AnsweredLimitMs = 10000;
// Limit for calls that must time out, far below AnsweredLimitMs, so a timeout can be told apart
// from a hang.
constexpr int ShortLimitMs = 200;

// A backend that accepts connections and then either never answers or drops
// each connection as soon as the request has arrived.
class FakeBackend final : public QTcpServer
{
public:
    // Silent reads and discards request bytes without replying. ResetAfterRequest aborts the
    // connection at the first bytes it reads.
    enum Mode { Silent, ResetAfterRequest };

    explicit FakeBackend(Mode mode) : m_mode(mode)
    {
        // accepted counts every connection taken. closedByClient counts each disconnected signal.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                ++accepted;
                connect(socket, &QTcpSocket::disconnected, this, [this] { ++closedByClient; });
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    if (m_mode == ResetAfterRequest)
                        socket->abort();
                });
            }
        });
        // Port 0 lets the system choose the port; hostAndPort reads it back.
        listen(QHostAddress::LocalHost, 0);
    }

    QString hostAndPort() const { return QStringLiteral("127.0.0.1:") + QString::number(serverPort()); }

    int accepted = 0;
    int closedByClient = 0;

private:
    Mode m_mode;
};

// A local port nobody listens on.
quint16 closedPort()
{
    // The probe takes a free port and closes it when it is destroyed at return.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Unlike the shared helper, this one also takes the scheme, because the URL and TLS tests need
// https.
void pointBackendAt(const QString& hostAndPort, const QString& scheme = QStringLiteral("http"))
{
    Settings::instance().appServer()->setScheme(scheme);
    Settings::instance().appServer()->setHost(hostAndPort);
}
} // namespace

class TestBackendClient final : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void parseSession_data();
    void parseSession();
    void url_data();
    void url();
    void tlsConfiguration_data();
    void tlsConfiguration();

    void fetchesConfiguration();
    void loginGivesSession_data();
    void loginGivesSession();
    void sessionAmongSeveralCookies();
    void sessionCookieSent_data();
    void sessionCookieSent();
    void postSendsBodyAndContentType();
    void sendKeepsMethodAndBody_data();
    void sendKeepsMethodAndBody();
    void errorStatusIsNoSuccess();
    void callsOfAThreadShareItsConnections();
    void compressedBody_data();
    void compressedBody();

    void timeOut_data();
    void timeOut();
    void waitForReplyAbortsOnTimeOut();
    void connectionFailure_data();
    void connectionFailure();
};

void TestBackendClient::init()
{
    TestSupport::resetSettings();
}

void TestBackendClient::parseSession_data()
{
    // Rules traced by the rows: pieces split at ';' or a line feed are trimmed; the name must be
    // "session" in any case; the value must be non-empty and free of '='; the last valid piece
    // wins. "session=a=b; session=good" therefore gives "good".
    QTest::addColumn<QString>("setCookie");
    QTest::addColumn<QString>("session");

    QTest::newRow("session with attributes")
        << QStringLiteral("session=abc123; path=/; HttpOnly") << QStringLiteral("abc123");
    QTest::newRow("session alone") << QStringLiteral("session=abc123") << QStringLiteral("abc123");
    QTest::newRow("spaces around pieces")
        << QStringLiteral("  path=/ ;   session=abc123  ; Secure") << QStringLiteral("abc123");
    QTest::newRow("name in capitals") << QStringLiteral("Session=x; path=/") << QStringLiteral("x");
    QTest::newRow("no session") << QStringLiteral("lang=ru; path=/") << QString();
    QTest::newRow("value with '=' rejected") << QStringLiteral("session=a=b; path=/") << QString();
    QTest::newRow("name must be exactly session") << QStringLiteral("sessionid=abc; my_session=def") << QString();
    QTest::newRow("empty header") << QString() << QString();
    QTest::newRow("empty value") << QStringLiteral("session=; path=/") << QString();
    QTest::newRow("last matching piece wins")
        << QStringLiteral("session=first; session=second") << QStringLiteral("second");
    QTest::newRow("rejected piece does not hide a good one")
        << QStringLiteral("session=a=b; session=good") << QStringLiteral("good");
    QTest::newRow("several headers joined by line feeds")
        << QStringLiteral("lang=ru; path=/\nsession=abc; path=/") << QStringLiteral("abc");
}

void TestBackendClient::parseSession()
{
    QFETCH(QString, setCookie);
    QFETCH(QString, session);

    QCOMPARE(BackendClient::parseSession(setCookie), session);
}

void TestBackendClient::url_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("pathAndQuery");
    QTest::addColumn<QUrl>("expected");

    // A port written in the host is kept as given.
    QTest::newRow("host with explicit port") << QStringLiteral("http") << QStringLiteral("127.0.0.1:18080")
                                             << QStringLiteral("/tallyra_common/dktapp/off/config")
                                             << QUrl("http://127.0.0.1:18080/tallyra_common/dktapp/off/config");
    // Without a port, the scheme's default is filled in: 443 for https, 80 for http.
    QTest::newRow("https without port uses 443")
        << QStringLiteral("https") << QStringLiteral("backend.example") << QStringLiteral("/webapi/login.php")
        << QUrl("https://backend.example:443/webapi/login.php");
    QTest::newRow("http without port uses 80") << QStringLiteral("http") << QStringLiteral("backend.example")
                                               << QStringLiteral("/a") << QUrl("http://backend.example:80/a");
    QTest::newRow("explicit port on https") << QStringLiteral("https") << QStringLiteral("backend.example:8443")
                                            << QStringLiteral("/a") << QUrl("https://backend.example:8443/a");
    QTest::newRow("query kept") << QStringLiteral("http") << QStringLiteral("127.0.0.1:8080")
                                << QStringLiteral("/id7/goods.php?page=2&size=500")
                                << QUrl("http://127.0.0.1:8080/id7/goods.php?page=2&size=500");
    // A leading slash is added when the path lacks one.
    QTest::newRow("missing slash added") << QStringLiteral("http") << QStringLiteral("127.0.0.1:8080")
                                         << QStringLiteral("webapi/login.php")
                                         << QUrl("http://127.0.0.1:8080/webapi/login.php");
    // The path is read as decoded text, so its UTF-8 bytes and the space come out percent-encoded.
    QTest::newRow("path taken as decoded")
        << QStringLiteral("http") << QStringLiteral("127.0.0.1:8080") << QStringLiteral("/id7/Касса 1.php")
        << QUrl("http://127.0.0.1:8080/id7/%D0%9A%D0%B0%D1%81%D1%81%D0%B0%201.php");
}

void TestBackendClient::url()
{
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    QFETCH(QString, pathAndQuery);
    QFETCH(QUrl, expected);

    pointBackendAt(host, scheme);
    BackendClient client;
    QCOMPARE(client.url(pathAndQuery), expected);
    // The request built from the URL keeps it unchanged.
    QCOMPARE(client.request(client.url(pathAndQuery)).url(), expected);
}

void TestBackendClient::tlsConfiguration_data()
{
    QTest::addColumn<bool>("setting");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<int>("mode");

    // When setting is false, setVerifyPeer is never called, so the default mode is checked.
    QTest::newRow("default verifies") << false << true << int(QSslSocket::VerifyPeer);
    QTest::newRow("switched on") << true << true << int(QSslSocket::VerifyPeer);
    QTest::newRow("switched off") << true << false << int(QSslSocket::VerifyNone);
}

void TestBackendClient::tlsConfiguration()
{
    QFETCH(bool, setting);
    QFETCH(bool, stored);
    QFETCH(int, mode);

    if (setting)
        Settings::instance().appServer()->setVerifyPeer(stored);
    BackendClient client;
    QCOMPARE(int(client.sslConfiguration().peerVerifyMode()), mode);
    // The request built by the client carries the same verification mode.
    QCOMPARE(int(client.request(client.url(QStringLiteral("/a"))).sslConfiguration().peerVerifyMode()), mode);
}

void TestBackendClient::fetchesConfiguration()
{
    BackendSimulator backend;
    QVERIFY(backend.listen());
    backend.setConfigValue(QStringLiteral("static_version"), QStringLiteral("v-test"));
    pointBackendAt(backend.hostAndPort());

    BackendClient client;
    const BackendReply reply =
        client.get(QString::fromLatin1(BackendSimulator::ConfigPath), QString(), AnsweredLimitMs);
    QVERIFY2(reply.ok(), qPrintable(reply.errorString));
    QVERIFY(!reply.timedOut);
    QCOMPARE(QJsonDocument::fromJson(reply.body).object().value("static_version").toString(), QStringLiteral("v-test"));
    // The header is found by its lower-case name.
    QCOMPARE(reply.rawHeader("content-type"), QByteArray("application/json; charset=UTF-8"));
}

void TestBackendClient::loginGivesSession_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("ok");

    QTest::newRow("right password") << QStringLiteral("demo") << 200 << true;
    // A wrong password gets 403 and no session cookie.
    QTest::newRow("wrong password") << QStringLiteral("wrong") << 403 << false;
}

void TestBackendClient::loginGivesSession()
{
    QFETCH(QString, password);
    QFETCH(int, status);
    QFETCH(bool, ok);

    BackendSimulator backend;
    QVERIFY(backend.listen());
    pointBackendAt(backend.hostAndPort());

    BackendClient client;
    const QJsonObject credentials{{"login", "demo"}, {"password", password}};
    const BackendReply reply =
        client.post(QString::fromLatin1(BackendSimulator::LoginPath), QJsonDocument(credentials).toJson(),
                    "application/json;charset=UTF-8", QString(), AnsweredLimitMs);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.ok(), ok);
    QVERIFY(!reply.timedOut);
    // Header names are matched whatever their case.
    const QString session = BackendClient::parseSession(QString::fromLatin1(reply.rawHeader("set-cookie")));
    // On success the session is the one the simulator issued last.
    QCOMPARE(session, ok ? backend.lastSession() : QString());
    QCOMPARE(session.isEmpty(), !ok);
}

void TestBackendClient::sessionAmongSeveralCookies()
{
    BackendSimulator backend;
    backend.addRoute("GET", QStringLiteral("/cookies"), [](const Sim::Request&) {
        Sim::Reply reply = Sim::Reply::text("ok");
        reply.addHeader("Set-Cookie", "lang=ru; path=/");
        reply.addHeader("Set-Cookie", "session=s3cr3t; path=/");
        return reply;
    });
    QVERIFY(backend.listen());
    pointBackendAt(backend.hostAndPort());

    BackendClient client;
    const BackendReply reply = client.get(QStringLiteral("/cookies"), QString(), AnsweredLimitMs);
    QVERIFY(reply.ok());
    // The two Set-Cookie headers come back as one value, and the session is still found in the
    // second line.
    QCOMPARE(BackendClient::parseSession(QString::fromLatin1(reply.rawHeader("Set-Cookie"))), QStringLiteral("s3cr3t"));
}

void TestBackendClient::sessionCookieSent_data()
{
    QTest::addColumn<QString>("session");
    QTest::addColumn<QByteArray>("cookieHeader");

    QTest::newRow("with session") << QStringLiteral("0123abcd") << QByteArray("session=0123abcd");
    QTest::newRow("without session") << QString() << QByteArray();
}

void TestBackendClient::sessionCookieSent()
{
    QFETCH(QString, session);
    QFETCH(QByteArray, cookieHeader);

    BackendSimulator backend;
    QVERIFY(backend.listen());
    pointBackendAt(backend.hostAndPort());

    BackendClient client;
    QVERIFY(client.get(QString::fromLatin1(BackendSimulator::ConfigPath), session, AnsweredLimitMs).ok());
    const QString login = QString::fromLatin1(BackendSimulator::LoginPath);
    // This POST exists only to record a second request; the simulator answers an empty credentials
    // object with 400.
    QCOMPARE(client.post(login, "{}", "application/json", session, AnsweredLimitMs).status, 400);
    const QList<Sim::Request> log = backend.requestLog();
    QCOMPARE(log.size(), 2);
    for (const Sim::Request& request : log)
        QCOMPARE(request.header("Cookie"), cookieHeader);
}

void TestBackendClient::postSendsBodyAndContentType()
{
    BackendSimulator backend;
    QVERIFY(backend.listen());
    pointBackendAt(backend.hostAndPort());

    BackendClient client;
    const QByteArray body = QJsonDocument(QJsonObject{{"login", "demo"}, {"password", "demo"}}).toJson();
    QVERIFY(client
                .post(QString::fromLatin1(BackendSimulator::LoginPath), body, "application/json;charset=UTF-8",
                      QString(), AnsweredLimitMs)
                .ok());
    const QList<Sim::Request> log = backend.requestsTo(QString::fromLatin1(BackendSimulator::LoginPath));
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.first().method, QByteArray("POST"));
    QCOMPARE(log.first().header("Content-Type"), QByteArray("application/json;charset=UTF-8"));
    // The body arrives byte for byte as given.
    QCOMPARE(log.first().body, body);
}

void TestBackendClient::sendKeepsMethodAndBody_data()
{
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("GET") << QByteArray("GET") << QByteArray();
    QTest::newRow("PUT") << QByteArray("PUT") << QByteArray("{\"a\":1}");
    QTest::newRow("DELETE") << QByteArray("DELETE") << QByteArray();
    QTest::newRow("DELETE with body") << QByteArray("DELETE") << QByteArray("{\"id\":5}");
    QTest::newRow("PATCH") << QByteArray("PATCH") << QByteArray("{\"b\":2}");
    QTest::newRow("OPTIONS") << QByteArray("OPTIONS") << QByteArray();
}

void TestBackendClient::sendKeepsMethodAndBody()
{
    QFETCH(QByteArray, verb);
    QFETCH(QByteArray, body);

    BackendSimulator backend;
    // "*" matches any method. The reply echoes the method and the body, so the test sees what
    // arrived.
    backend.addRoute("*", QStringLiteral("/echo"),
                     [](const Sim::Request& request) { return Sim::Reply::text(request.method + ' ' + request.body); });
    QVERIFY(backend.listen());
    pointBackendAt(backend.hostAndPort());

    BackendClient client;
    const BackendReply reply =
        client.send(client.request(client.url(QStringLiteral("/echo?x=1"))), verb, body, AnsweredLimitMs);
    QVERIFY2(reply.ok(), qPrintable(reply.errorString));
    QCOMPARE(reply.body, verb + ' ' + body);
    QCOMPARE(backend.requestLog().size(), 1);
    // The query stays in the request target.
    QCOMPARE(backend.requestLog().first().target, QByteArray("/echo?x=1"));
}

void TestBackendClient::errorStatusIsNoSuccess()
{
    BackendSimulator backend;
    QVERIFY(backend.listen());
    // Only this path answers 503.
    backend.setErrorStatus(QString::fromLatin1(BackendSimulator::ConfigPath), 503);
    pointBackendAt(backend.hostAndPort());

    BackendClient client;
    const BackendReply reply =
        client.get(QString::fromLatin1(BackendSimulator::ConfigPath), QString(), AnsweredLimitMs);
    QCOMPARE(reply.status, 503);
    QVERIFY(!reply.ok());
    QVERIFY(!reply.timedOut);
}

void TestBackendClient::callsOfAThreadShareItsConnections()
{
    BackendSimulator backend;
    // Keep-alive lets one connection carry many requests.
    backend.setKeepAlive(true);
    QVERIFY(backend.listen());
    pointBackendAt(backend.hostAndPort());
    const QString config = QString::fromLatin1(BackendSimulator::ConfigPath);

    // A client per call, as the pushers make them: the thread's connection carries every call.
    for (int i = 0; i < 5; ++i) {
        BackendClient client;
        QVERIFY(client.get(config, QString(), AnsweredLimitMs).ok());
        QVERIFY(client
                    .post(QString::fromLatin1(BackendSimulator::LoginPath), "{}", "application/json", QString(),
                          AnsweredLimitMs)
                    .status == 400);
    }
    // Ten calls from five short-lived clients on the test thread travel over a single connection.
    QCOMPARE(backend.openConnections(), 1);
    QCOMPARE(backend.requestLog().size(), 10);

    // Another thread has connections of its own, closed when it ends.
    bool workerOk = false;
    // workerOk is written in the worker and read only after isFinished.
    std::unique_ptr<QThread> worker(QThread::create([&workerOk, config] {
        BackendClient first;
        BackendClient second;
        workerOk =
            first.get(config, QString(), AnsweredLimitMs).ok() && second.get(config, QString(), AnsweredLimitMs).ok();
    }));
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), AnsweredLimitMs);
    QVERIFY(workerOk);
    QCOMPARE(backend.requestLog().size(), 12);
    // The worker's own connection closes once its thread ends, which brings the count back to the
    // test thread's one.
    QTRY_COMPARE_WITH_TIMEOUT(backend.openConnections(), 1, AnsweredLimitMs);
}

void TestBackendClient::compressedBody_data()
{
    QTest::addColumn<QByteArray>("acceptEncoding");
    QTest::addColumn<bool>("inflated");

    // With no Accept-Encoding from the caller, the client asks for "gzip, deflate" and returns the
    // body inflated.
    QTest::newRow("asked for by the client") << QByteArray() << true;
    // A caller that names its own encoding gets the body exactly as sent, still compressed.
    QTest::newRow("the caller names its own encoding") << QByteArray("gzip") << false;
}

void TestBackendClient::compressedBody()
{
    QFETCH(QByteArray, acceptEncoding);
    QFETCH(bool, inflated);

    // Fifty repeats give a body that gzip visibly changes.
    const QByteArray plain = QByteArray("{\"goods\": []}").repeated(50);
    BackendSimulator backend;
    backend.addRoute("GET", QStringLiteral("/packed"), [plain](const Sim::Request&) {
        Sim::Reply reply = Sim::Reply::text(Sim::gzip(plain));
        reply.addHeader("Content-Encoding", "gzip");
        return reply;
    });
    QVERIFY(backend.listen());
    pointBackendAt(backend.hostAndPort());

    BackendClient client;
    QNetworkRequest request = client.request(client.url(QStringLiteral("/packed")));
    if (!acceptEncoding.isEmpty())
        request.setRawHeader("Accept-Encoding", acceptEncoding);
    const BackendReply reply = client.send(request, "GET", QByteArray(), AnsweredLimitMs);
    QVERIFY2(reply.ok(), qPrintable(reply.errorString));
    QCOMPARE(reply.body == plain, inflated);
    QCOMPARE(reply.body == Sim::gzip(plain), !inflated);
    const QByteArray sent = backend.requestLog().first().header("Accept-Encoding");
    QCOMPARE(sent, acceptEncoding.isEmpty() ? QByteArray("gzip, deflate") : acceptEncoding);
}

void TestBackendClient::timeOut_data()
{
    QTest::addColumn<bool>("silentFake");
    QTest::addColumn<bool>("limitFromSetting");

    // The silent fake accepts the connection and never answers.
    QTest::newRow("silent backend, limit given") << true << false;
    // A limit of -1 makes proxy_timeout (ShortLimitMs) the limit.
    QTest::newRow("silent backend, proxy_timeout") << true << true;
    // The simulator answers, but only after 60 s.
    QTest::newRow("slow simulator, limit given") << false << false;
}

void TestBackendClient::timeOut()
{
    QFETCH(bool, silentFake);
    QFETCH(bool, limitFromSetting);

    // Both servers exist in every row; only the one named by silentFake is pointed at.
    FakeBackend fake(FakeBackend::Silent);
    QVERIFY(fake.isListening());
    BackendSimulator backend;
    QVERIFY(backend.listen());
    backend.setDelay(60000);
    pointBackendAt(silentFake ? fake.hostAndPort() : backend.hostAndPort());

    int limit = ShortLimitMs;
    if (limitFromSetting) {
        Settings::instance().proxyServer()->setProxyTimeout(ShortLimitMs);
        limit = -1;
    }

    BackendClient client;
    QElapsedTimer elapsed;
    elapsed.start();
    const BackendReply reply = client.get(QString::fromLatin1(BackendSimulator::ConfigPath), QString(), limit);
    // Returning well before AnsweredLimitMs shows the limit, not the backend, ended the call.
    QVERIFY(elapsed.elapsed() < AnsweredLimitMs);
    QVERIFY(reply.timedOut);
    QCOMPARE(reply.error, QNetworkReply::TimeoutError);
    QVERIFY(!reply.ok());
    // A timed-out reply carries no partial body.
    QVERIFY(reply.body.isEmpty());

    // The reply was aborted: the backend sees its connection closed.
    if (silentFake) {
        QCOMPARE(fake.accepted, 1);
        // QTRY waits for the close to arrive through the event loop.
        QTRY_COMPARE(fake.closedByClient, 1);
    } else {
        QTRY_COMPARE(backend.openConnections(), 0);
    }

    // The client stays usable.
    backend.setDelay(0);
    pointBackendAt(backend.hostAndPort());
    QVERIFY(client.get(QString::fromLatin1(BackendSimulator::ConfigPath), QString(), AnsweredLimitMs).ok());
}

void TestBackendClient::waitForReplyAbortsOnTimeOut()
{
    FakeBackend fake(FakeBackend::Silent);
    QVERIFY(fake.isListening());
    pointBackendAt(fake.hostAndPort());

    BackendClient client;
    // The exchange belongs to the caller, which deletes it through unique_ptr.
    const std::unique_ptr<BackendExchange> reply(client.start(client.request(client.url("/a"))));
    QCOMPARE(BackendClient::waitForReply(reply.get(), ShortLimitMs), TimedWait::TimedOut);
    // Aborted by the wait itself, not only when its owner deletes it.
    QVERIFY(reply->isFinished());
    // Aborting a reply yields OperationCanceledError, even though collect reports the call as
    // timed out.
    QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
    QTRY_COMPARE(fake.closedByClient, 1);
    QVERIFY(BackendClient::collect(reply.get(), TimedWait::TimedOut).timedOut);
}

void TestBackendClient::connectionFailure_data()
{
    QTest::addColumn<QString>("kind");

    // The fake reads the request and then resets the connection.
    QTest::newRow("reset after the request") << QStringLiteral("reset");
    // setDown(true) puts the simulator into its down state.
    QTest::newRow("simulator down") << QStringLiteral("down");
    // The route drops the connection without an answer.
    QTest::newRow("connection dropped by a route") << QStringLiteral("drop");
    // A port just released by a probe, with nobody listening on it.
    QTest::newRow("nobody listening") << QStringLiteral("refused");
}

void TestBackendClient::connectionFailure()
{
    QFETCH(QString, kind);

    FakeBackend fake(FakeBackend::ResetAfterRequest);
    QVERIFY(fake.isListening());
    BackendSimulator backend;
    backend.addRoute("GET", QString::fromLatin1(BackendSimulator::ConfigPath),
                     [](const Sim::Request&) { return Sim::Reply::drop(); });
    QVERIFY(backend.listen());
    backend.setDown(kind == QLatin1String("down"));

    if (kind == QLatin1String("reset"))
        pointBackendAt(fake.hostAndPort());
    else if (kind == QLatin1String("refused"))
        pointBackendAt(QStringLiteral("127.0.0.1:") + QString::number(closedPort()));
    else
        pointBackendAt(backend.hostAndPort());

    BackendClient client;
    const BackendReply reply =
        client.get(QString::fromLatin1(BackendSimulator::ConfigPath), QString(), AnsweredLimitMs);
    // Every failure must come back as an error, not a timeout: no status, a non-empty error
    // string, and well before AnsweredLimitMs.
    QVERIFY(!reply.timedOut);
    QVERIFY2(reply.error != QNetworkReply::NoError, qPrintable(kind));
    QVERIFY(!reply.errorString.isEmpty());
    QCOMPARE(reply.status, 0);
    QVERIFY(!reply.ok());
}

TALLYRA_TEST_MAIN(TestBackendClient)
#include "tst_backendclient.moc"
