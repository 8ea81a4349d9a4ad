/*
 * Tests BackendConnections, a pool whose send() returns a BackendExchange the caller owns. The
 * tests run it against servers in the same process. These are Sim::HttpServer, a scripted TCP
 * server that decides per connection and per request which bytes to write and whether to close,
 * and a TLS server. The TLS server uses a self-signed certificate that initTestCase makes with the
 * openssl tool. The pool's counters connectionsOpened, inFlight and idleCount show whether
 * connections were reused, retried, dropped or expired. Cases cover reuse, concurrent requests, a
 * single retry when a reused idle connection closes unanswered, error mapping of broken replies,
 * abort, deletion, time-out, a deleted pool, idle expiry and TLS verification.
 */
#include "BackendConnections.h"
#include "SimHttpServer.h"
#include "TestEnvironment.h"

#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Upper bound for every wait here; a passing test never reaches it, it only keeps a stuck exchange
// from hanging the run.
constexpr int WaitLimitMs = 10000;

// What the scripted backend does with one request: write these bytes (none:
// stay silent) and, when asked, close the connection afterwards.
struct Answer
{
    // Written as is, so it can be a partial, malformed or empty reply; empty leaves the request
    // unanswered, which keeps an exchange open for the abort and time-out tests.
    QByteArray bytes;
    // After writing, the server disconnects and stops answering any further requests already
    // buffered on that connection.
    bool close = false;
};

// A backend whose every answer is scripted per connection and per request on that connection.
class ScriptedKeepAliveBackend final : public QTcpServer
{
public:
    using Script = std::function<Answer(int connection, int request)>;

    // Listens on localhost at a port the system picks, which url() reads back; each accepted
    // connection is handed to serve() with the next index, starting at 0.
    explicit ScriptedKeepAliveBackend(Script script) : m_script(std::move(script))
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several queued sockets, so the loop takes all
            // pending ones.
            while (QTcpSocket* socket = nextPendingConnection())
                serve(socket, m_connections++);
        });
        listen(QHostAddress::LocalHost);
    }

    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path));
    }
    // Connections accepted so far; the same counter supplies the index handed to the next
    // connection.
    int connections() const { return m_connections; }
    // Request heads seen on all connections together, whether the script answered them, stayed
    // silent or closed.
    int requests() const { return m_requests; }

private:
    void serve(QTcpSocket* socket, int connection)
    {
        // Buffer and per-connection request counter sit in shared pointers copied into the lambda,
        // so they live as long as the connection and each connection counts its requests from 0.
        auto buffer = std::make_shared<QByteArray>();
        auto count = std::make_shared<int>(0);
        // The socket deletes itself once either side closes; with the socket as context the read
        // handler goes with it.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [=] {
            *buffer += socket->readAll();
            int end;
            // Only heads are parsed: everything up to the first empty line counts as one request
            // and no body is read, so each head leads to exactly one script call and pipelined
            // heads are answered in order.
            while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
                // end + 4 also drops the empty line itself; a 40-byte head followed by a second
                // one leaves the second at the front for the next pass.
                buffer->remove(0, end + 4);
                ++m_requests;
                // The script sees the connection index and this request's index on it (0, 1, ...),
                // read before the counter moves on.
                const Answer answer = m_script(connection, (*count)++);
                socket->write(answer.bytes);
                if (answer.close) {
                    socket->disconnectFromHost();
                    // Leaving the handler keeps any heads still buffered from being answered on a
                    // connection that is closing.
                    return;
                }
            }
        });
    }

    Script m_script;
    int m_connections = 0;
    int m_requests = 0;
};

// Builds a complete 200 reply whose Content-Length lets the client find its end without a close;
// okReply("ok") is "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok". Each line in extraHeaders
// must end with its own CRLF.
QByteArray okReply(const QByteArray& body, const QByteArray& extraHeaders = QByteArray())
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extraHeaders + "\r\n" +
           body;
}

// A TLS backend with a self-signed certificate that answers "ok" to every request.
class TlsBackend final : public QTcpServer
{
public:
    // Serves TLS with the given certificate and key; VerifyNone here only means the server asks no
    // certificate of the client, whose own verification the tests set per request.
    TlsBackend(const QSslCertificate& certificate, const QSslKey& key)
    {
        m_configuration = QSslConfiguration::defaultConfiguration();
        m_configuration.setLocalCertificate(certificate);
        m_configuration.setPrivateKey(key);
        m_configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        listen(QHostAddress::LocalHost);
    }

protected:
    // Overridden so each accepted descriptor is wrapped in a QSslSocket instead of the plain
    // socket QTcpServer would queue; the socket is a child of the server.
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        // A descriptor the socket cannot take over is dropped and that connection gets no service.
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setSslConfiguration(m_configuration);
        auto buffer = std::make_shared<QByteArray>();
        // Data arrives decrypted; every request head gets "ok" and the connection stays open for
        // the next one, so the pool can keep it.
        connect(socket, &QSslSocket::readyRead, socket, [socket, buffer] {
            *buffer += socket->readAll();
            int end;
            while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
                buffer->remove(0, end + 4);
                socket->write(okReply("ok"));
            }
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // Started last, once the configuration and the read handler are in place.
        socket->startServerEncryption();
    }

private:
    QSslConfiguration m_configuration;
};

// A request carrying only the URL; method and every other field keep BackendRequest's defaults.
BackendRequest get(const QUrl& url)
{
    BackendRequest request;
    request.url = url;
    return request;
}

// Sends and waits; the exchange is finished (or the test has failed).
std::unique_ptr<BackendExchange> fetch(BackendConnections& pool, const BackendRequest& request)
{
    // Takes ownership of what send() returns; the wait's own result is not checked, callers assert
    // on the exchange.
    std::unique_ptr<BackendExchange> exchange(pool.send(request));
    exchange->wait(WaitLimitMs);
    return exchange;
}

} // namespace

class TestBackendConnections : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keptConnectionsAreReused_data();
    void keptConnectionsAreReused();
    void concurrentRequestsGetTheirOwnAnswers();
    void closedIdleConnectionIsRetriedOnce_data();
    void closedIdleConnectionIsRetriedOnce();
    void failures_data();
    void failures();
    void refusedConnection();
    void limitOfZeroIsTheDefault();
    void abortAndDeletionFreeTheConnection();
    void poolGoneEndsTheWait();
    void idleConnectionsExpire();
    void tls_data();
    void tls();
    void verificationIsNotCarriedOver();

private:
    // Holds the generated PEM files and is removed together with the test object.
    QTemporaryDir m_certificateDir;
    // Certificate and key stay null when generation fails; the TLS tests then skip instead of
    // failing.
    QSslCertificate m_certificate;
    QSslKey m_key;
};

void TestBackendConnections::initTestCase()
{
    // Every early return below leaves certificate and key null.
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty() || !QSslSocket::supportsSsl())
        return;
    const QString certPath = m_certificateDir.filePath(QStringLiteral("cert.pem"));
    const QString keyPath = m_certificateDir.filePath(QStringLiteral("key.pem"));
    QProcess process;
    process.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                            QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), keyPath,
                            QStringLiteral("-out"), certPath, QStringLiteral("-days"), QStringLiteral("1"),
                            QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
    // Key generation gets at most 30 s; a timeout or non-zero exit leaves TLS untested.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return;
    QFile cert(certPath);
    QFile key(keyPath);
    if (cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
        m_certificate = QSslCertificate(&cert, QSsl::Pem);
        m_key = QSslKey(&key, QSsl::Rsa, QSsl::Pem);
    }
}

void TestBackendConnections::keptConnectionsAreReused_data()
{
    QTest::addColumn<bool>("keepAlive");
    QTest::addColumn<int>("opened");
    // Keep-alive: all five requests share one connection.
    QTest::newRow("backend keeps connections") << true << 1;
    // The backend closes after each reply, so every request needs a new connection, five in all.
    QTest::newRow("backend closes after each answer") << false << 5;
}

void TestBackendConnections::keptConnectionsAreReused()
{
    QFETCH(bool, keepAlive);
    QFETCH(int, opened);
    Sim::HttpServer backend;
    backend.setKeepAlive(keepAlive);
    backend.addRoute("GET", QStringLiteral("/n/.*"),
                     [](const Sim::Request& request) { return Sim::Reply::text(request.path.toUtf8()); });
    QVERIFY(backend.listen());

    BackendConnections pool;
    for (int i = 0; i < 5; ++i) {
        const QString path = QStringLiteral("/n/%1").arg(i);
        const auto exchange = fetch(pool, get(QUrl(backend.baseUrl().toString() + path)));
        QVERIFY(exchange->isFinished());
        QCOMPARE(exchange->error(), QNetworkReply::NoError);
        QCOMPARE(exchange->status(), 200);
        QCOMPARE(exchange->body(), path.toUtf8());
    }
    // connectionsOpened() counts every connection the pool opened over its life, not the ones open
    // now.
    QCOMPARE(pool.connectionsOpened(), opened);
    QCOMPARE(pool.inFlight(), 0);
}

// All four requests are sent before any reply, so there is no idle connection to share and the
// pool opens four; /n/0 answers 100 ms late, so matching replies by arrival order would hand
// bodies to the wrong exchanges.
void TestBackendConnections::concurrentRequestsGetTheirOwnAnswers()
{
    Sim::HttpServer backend;
    backend.setKeepAlive(true);
    backend.addRoute("GET", QStringLiteral("/n/.*"), [](const Sim::Request& request) {
        Sim::Reply reply = Sim::Reply::text(request.path.toUtf8());
        // The first answers last.
        reply.delayMs = request.path == QLatin1String("/n/0") ? 100 : 0;
        return reply;
    });
    QVERIFY(backend.listen());

    BackendConnections pool;
    std::vector<std::unique_ptr<BackendExchange>> exchanges;
    for (int i = 0; i < 4; ++i)
        exchanges.emplace_back(pool.send(get(QUrl(backend.baseUrl().toString() + QStringLiteral("/n/%1").arg(i)))));
    // inFlight() counts exchanges sent and not yet finished.
    QCOMPARE(pool.inFlight(), 4);
    for (auto& exchange : exchanges)
        QTRY_VERIFY_WITH_TIMEOUT(exchange->isFinished(), WaitLimitMs);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(exchanges.at(i)->body(), QStringLiteral("/n/%1").arg(i).toUtf8());
    QCOMPARE(pool.connectionsOpened(), 4);
    // Each of the four connections returns to the idle set once its exchange finishes.
    QCOMPARE(pool.idleCount(), 4);

    // Idle connections carry the next requests.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(fetch(pool, get(QUrl(backend.baseUrl().toString() + QStringLiteral("/n/x"))))->status(), 200);
    QCOMPARE(pool.connectionsOpened(), 4);
}

// Both a GET and a POST are expected to be resent after the idle connection closes.
void TestBackendConnections::closedIdleConnectionIsRetriedOnce_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::newRow("GET") << QByteArray("GET");
    QTest::newRow("POST") << QByteArray("POST");
}

void TestBackendConnections::closedIdleConnectionIsRetriedOnce()
{
    QFETCH(QByteArray, method);
    // Each connection answers its first request and then, as a server whose idle
    // time ran out just as the next request came, closes without answering.
    ScriptedKeepAliveBackend backend([](int connection, int request) {
        return request == 0 ? Answer{okReply("answer " + QByteArray::number(connection))} : Answer{{}, true};
    });
    BackendConnections pool;
    BackendRequest request = get(backend.url(QStringLiteral("/a")));
    request.method = method;
    QCOMPARE(fetch(pool, request)->body(), QByteArray("answer 0"));

    // Trace: the first fetch opens connection 0, whose request 0 gives "answer 0", and the
    // connection goes idle; this fetch reuses it, request 1 gets a silent close, and the pool
    // resends on new connection 1, whose request 0 gives "answer 1": three requests on two
    // connections.
    const auto second = fetch(pool, request);
    QCOMPARE(second->error(), QNetworkReply::NoError);
    QCOMPARE(second->body(), QByteArray("answer 1"));
    QCOMPARE(backend.requests(), 3);
    QCOMPARE(pool.connectionsOpened(), 2);
}

// Every row's backend writes its bytes on a fresh connection and closes, so the rows cover what
// the pool makes of a reply read up to the close.
void TestBackendConnections::failures_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    // A fresh connection closed without an answer is not sent again.
    QTest::newRow("closed without answer")
        << QByteArray() << int(QNetworkReply::RemoteHostClosedError) << 0 << QByteArray();
    // A first line that is not an HTTP status line gives ProtocolFailure and no status.
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n") << int(QNetworkReply::ProtocolFailure) << 0
                              << QByteArray();
    // Content-Length says 10 but only 5 bytes come before the close: status and partial body are
    // kept, the error is RemoteHostClosedError.
    QTest::newRow("body cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345")
                                    << int(QNetworkReply::RemoteHostClosedError) << 200 << QByteArray("12345");
    // Without Content-Length or chunking the body runs to the close, and that is no error.
    QTest::newRow("body to the close") << QByteArray("HTTP/1.1 200 OK\r\n\r\nall of it") << int(QNetworkReply::NoError)
                                       << 200 << QByteArray("all of it");
    // HTTP error statuses map to network errors while status and body stay readable.
    QTest::newRow("404 keeps its body") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope")
                                        << int(QNetworkReply::ContentNotFoundError) << 404 << QByteArray("nope");
    QTest::newRow("500") << QByteArray("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n")
                         << int(QNetworkReply::InternalServerError) << 500 << QByteArray();
    // Chunks of 3 ("abc") and 2 ("de") bytes, then the 0 terminator, join to "abcde".
    QTest::newRow("chunked")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n")
        << int(QNetworkReply::NoError) << 200 << QByteArray("abcde");
}

void TestBackendConnections::failures()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, error);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    ScriptedKeepAliveBackend backend([reply](int, int) { return Answer{reply, true}; });
    BackendConnections pool;
    const auto exchange = fetch(pool, get(backend.url(QStringLiteral("/f"))));
    QVERIFY(exchange->isFinished());
    QCOMPARE(int(exchange->error()), error);
    QCOMPARE(exchange->status(), status);
    QCOMPARE(exchange->body(), body);
    // One request each: a failure on a fresh connection is not sent again, unlike the retry on a
    // reused idle one.
    QCOMPARE(backend.requests(), 1);
    QCOMPARE(pool.inFlight(), 0);
}

void TestBackendConnections::refusedConnection()
{
    // The port was just listening and is now closed, so a connect to it is refused unless another
    // process takes it meanwhile.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    BackendConnections pool;
    const auto exchange = fetch(pool, get(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port))));
    QVERIFY(exchange->isFinished());
    QCOMPARE(exchange->error(), QNetworkReply::ConnectionRefusedError);
    QCOMPARE(exchange->status(), 0);
    QCOMPARE(pool.inFlight(), 0);
    // A connection that never opened is not kept idle.
    QCOMPARE(pool.idleCount(), 0);
}

void TestBackendConnections::limitOfZeroIsTheDefault()
{
    // A time-out set to 0 must not turn every request into an immediate failure.
    ScriptedKeepAliveBackend backend([](int, int) { return Answer{okReply("x")}; });
    BackendConnections pool;
    const std::unique_ptr<BackendExchange> exchange(pool.send(get(backend.url(QStringLiteral("/a")))));
    // wait(0) must block until the reply and report Finished instead of timing out at once.
    QCOMPARE(exchange->wait(0), TimedWait::Finished);
    QCOMPARE(exchange->status(), 200);
}

void TestBackendConnections::abortAndDeletionFreeTheConnection()
{
    // Empty answers: every request is read and never answered, so exchanges stay open until ended
    // from the client side.
    ScriptedKeepAliveBackend silent([](int, int) { return Answer{}; });
    BackendConnections pool;

    std::unique_ptr<BackendExchange> aborted(pool.send(get(silent.url(QStringLiteral("/slow")))));
    QSignalSpy finished(aborted.get(), &BackendExchange::finished);
    // Waiting until the backend has the request makes the abort hit an exchange whose request is
    // already sent.
    QTRY_COMPARE_WITH_TIMEOUT(silent.requests(), 1, WaitLimitMs);
    aborted->abort();
    // A second abort changes nothing: finished is emitted once.
    aborted->abort();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(aborted->error(), QNetworkReply::OperationCanceledError);
    QCOMPARE(pool.inFlight(), 0);
    // The aborted exchange's connection is dropped, not returned to the idle set.
    QCOMPARE(pool.idleCount(), 0);

    // An unfinished exchange deleted by its owner takes its connection with it.
    auto* dropped = pool.send(get(silent.url(QStringLiteral("/slow"))));
    QTRY_COMPARE_WITH_TIMEOUT(silent.requests(), 2, WaitLimitMs);
    // Deleting the unfinished exchange leaves nothing in flight or idle.
    delete dropped;
    QCOMPARE(pool.inFlight(), 0);
    QCOMPARE(pool.idleCount(), 0);

    // A wait that runs out aborts the exchange.
    const std::unique_ptr<BackendExchange> late(pool.send(get(silent.url(QStringLiteral("/slow")))));
    // The 50 ms limit runs out on the silent backend; the wait reports TimedOut and leaves the
    // exchange finished and cancelled.
    QCOMPARE(late->wait(50), TimedWait::TimedOut);
    QVERIFY(late->isFinished());
    QCOMPARE(late->error(), QNetworkReply::OperationCanceledError);
}

void TestBackendConnections::poolGoneEndsTheWait()
{
    ScriptedKeepAliveBackend silent([](int, int) { return Answer{}; });
    auto* pool = new BackendConnections;
    const std::unique_ptr<BackendExchange> exchange(pool->send(get(silent.url(QStringLiteral("/slow")))));
    QTRY_COMPARE_WITH_TIMEOUT(silent.requests(), 1, WaitLimitMs);
    // The zero-delay timer fires inside exchange->wait(), so the pool disappears while the wait
    // runs; the wait must end as Finished with a cancel error instead of at the limit, and the
    // exchange outlives the pool.
    QTimer::singleShot(0, pool, [pool] { delete pool; });
    QCOMPARE(exchange->wait(WaitLimitMs), TimedWait::Finished);
    QCOMPARE(exchange->error(), QNetworkReply::OperationCanceledError);
}

void TestBackendConnections::idleConnectionsExpire()
{
    ScriptedKeepAliveBackend backend([](int, int) { return Answer{okReply("x")}; });
    BackendConnections pool;
    // With a 50 ms idle limit the kept connection goes away, so the next fetch opens a second one.
    pool.setIdleLimit(50);
    QCOMPARE(fetch(pool, get(backend.url(QStringLiteral("/a"))))->status(), 200);
    QCOMPARE(pool.idleCount(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(pool.idleCount(), 0, WaitLimitMs);
    QCOMPARE(fetch(pool, get(backend.url(QStringLiteral("/a"))))->status(), 200);
    QCOMPARE(pool.connectionsOpened(), 2);
}

void TestBackendConnections::tls_data()
{
    QTest::addColumn<int>("verifyMode");
    QTest::addColumn<int>("error");
    // The server's certificate is self-signed, so only a client that skips verification completes
    // the handshake.
    QTest::newRow("verification off") << int(QSslSocket::VerifyNone) << int(QNetworkReply::NoError);
    QTest::newRow("self-signed refused") << int(QSslSocket::VerifyPeer) << int(QNetworkReply::SslHandshakeFailedError);
}

void TestBackendConnections::tls()
{
    QFETCH(int, verifyMode);
    QFETCH(int, error);
    if (m_certificate.isNull() || m_key.isNull())
        QSKIP("No test certificate: openssl or TLS support is missing");
    TlsBackend backend(m_certificate, m_key);
    BackendConnections pool;
    BackendRequest request = get(QUrl(QStringLiteral("https://127.0.0.1:%1/secure").arg(backend.serverPort())));
    // Peer verification is part of each request's own TLS configuration.
    request.sslConfiguration.setPeerVerifyMode(QSslSocket::PeerVerifyMode(verifyMode));
    // Two rounds show whether a connection is kept; a failed handshake leaves nothing to reuse, so
    // the second round connects again.
    for (int i = 0; i < 2; ++i) {
        const auto exchange = fetch(pool, request);
        QVERIFY(exchange->isFinished());
        QCOMPARE(int(exchange->error()), error);
        QCOMPARE(exchange->body(), error == 0 ? QByteArray("ok") : QByteArray());
    }
    // One handshake for both requests when the first one succeeded.
    QCOMPARE(pool.connectionsOpened(), error == 0 ? 1 : 2);
}

void TestBackendConnections::verificationIsNotCarriedOver()
{
    if (m_certificate.isNull() || m_key.isNull())
        QSKIP("No test certificate: openssl or TLS support is missing");
    TlsBackend backend(m_certificate, m_key);
    BackendConnections pool;
    BackendRequest request = get(QUrl(QStringLiteral("https://127.0.0.1:%1/secure").arg(backend.serverPort())));
    request.sslConfiguration.setPeerVerifyMode(QSslSocket::VerifyNone);
    // The unverified connection stays idle after this request.
    QCOMPARE(fetch(pool, request)->error(), QNetworkReply::NoError);
    QCOMPARE(pool.idleCount(), 1);

    // Verification switched on: the connection made without it must not carry the request.
    request.sslConfiguration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // A new connection is opened with verification on and fails on the self-signed certificate;
    // the idle unverified one is not used.
    QCOMPARE(fetch(pool, request)->error(), QNetworkReply::SslHandshakeFailedError);
    QCOMPARE(pool.connectionsOpened(), 2);
}

TALLYRA_TEST_MAIN(TestBackendConnections)
#include "tst_backendconnections.moc"
