#include "BackendSimulator.h"
#include "TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpSocket>

#include <csignal>
#include <memory>

namespace {
constexpr int WaitMs = 10000;

// One raw HTTP exchange as a client sees it.
struct Exchange
{
    QByteArray received;
    bool closed = false;

    int status() const { return received.startsWith("HTTP/1.1 ") ? received.mid(9, 3).toInt() : 0; }
    QByteArray head() const { return received.left(received.indexOf("\r\n\r\n") + 4); }
    QByteArray body() const { return received.mid(received.indexOf("\r\n\r\n") + 4); }
    QJsonObject json() const { return QJsonDocument::fromJson(body()).object(); }
};

// A client on a raw socket: connects, sends its pieces one by one and collects the answer.
class RawClient final
{
public:
    explicit RawClient(quint16 port)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { m_exchange.received += m_socket.readAll(); });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] { m_exchange.closed = true; });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

    bool waitConnected()
    {
        return QTest::qWaitFor([this] { return connected(); }, WaitMs);
    }
    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

    // Writes one piece and lets the event loop run, so the server reads it on its own.
    void send(const QByteArray& piece)
    {
        m_socket.write(piece);
        m_socket.flush();
        QCoreApplication::processEvents();
    }

    bool waitClosed()
    {
        return QTest::qWaitFor([this] { return m_exchange.closed; }, WaitMs);
    }
    const Exchange& exchange() const { return m_exchange; }

private:
    QTcpSocket m_socket;
    Exchange m_exchange;
};

Exchange request(quint16 port, const QList<QByteArray>& pieces)
{
    RawClient client(port);
    if (!client.waitConnected())
        return {};
    for (const QByteArray& piece : pieces)
        client.send(piece);
    client.waitClosed();
    return client.exchange();
}

QByteArray postRequest(const QByteArray& path, const QByteArray& body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json;charset=UTF-8\r\n" +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray getRequest(const QByteArray& path, const QByteArray& extraHeaders = QByteArray())
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

QByteArray loginBody(const QString& login, const QString& password)
{
    return QJsonDocument(QJsonObject{{"login", login}, {"password", password}}).toJson();
}
} // namespace

class TestBackendSimulator final : public QObject
{
    Q_OBJECT

private slots:
    void parserWaitsForWholeRequest_data();
    void parserWaitsForWholeRequest();
    void parserRejects_data();
    void parserRejects();

    void replyFormat();
    void login_data();
    void login();
    void configDocument();
    void configDocumentConfigurable();
    void bodySplitAcrossReads();
    void expectContinue();
    void servesOthersWhileOneWaits();
    void down();
    void delay();
    void errorStatus();
    void routes();
    void requestLog();
    void commandLine_data();
    void commandLine();
};

void TestBackendSimulator::parserWaitsForWholeRequest_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("CRLF with body") << postRequest("/webapi/login.php", "{\"login\":\"demo\"}")
                                    << QByteArray("{\"login\":\"demo\"}");
    QTest::newRow("body holding an empty line") << postRequest("/x", "a\r\n\r\nb") << QByteArray("a\r\n\r\nb");
    QTest::newRow("LF only") << QByteArray("POST /x HTTP/1.0\nContent-Length: 3\n\nabc") << QByteArray("abc");
    QTest::newRow("no body") << getRequest("/tallyra_common/dktapp/off/config") << QByteArray();
}

void TestBackendSimulator::parserWaitsForWholeRequest()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, body);

    for (int cut = 0; cut < bytes.size(); ++cut)
        QVERIFY2(Sim::parseRequest(bytes.left(cut), 1024).status == Sim::ParseResult::Incomplete,
                 qPrintable(QString::number(cut)));
    const Sim::ParseResult parsed = Sim::parseRequest(bytes, 1024);
    QCOMPARE(parsed.status, Sim::ParseResult::Complete);
    QCOMPARE(parsed.request.body, body);
}

void TestBackendSimulator::parserRejects_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");

    QTest::newRow("not HTTP") << QByteArray("hello\r\n\r\n") << int(Sim::ParseResult::BadRequest);
    QTest::newRow("header without colon")
        << QByteArray("GET / HTTP/1.1\r\nbroken\r\n\r\n") << int(Sim::ParseResult::BadRequest);
    QTest::newRow("bad length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: -4\r\n\r\n")
                                << int(Sim::ParseResult::BadRequest);
    QTest::newRow("too large") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 2048\r\n\r\n")
                               << int(Sim::ParseResult::TooLarge);
    QTest::newRow("chunked") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
                             << int(Sim::ParseResult::Unsupported);
}

void TestBackendSimulator::parserRejects()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);

    QCOMPARE(int(Sim::parseRequest(bytes, 1024).status), status);
}

void TestBackendSimulator::replyFormat()
{
    BackendSimulator backend;
    QVERIFY(backend.listen());

    const Exchange reply = request(backend.port(), {getRequest(BackendSimulator::ConfigPath)});
    QVERIFY(reply.closed);
    QVERIFY(reply.received.startsWith("HTTP/1.1 200 OK\r\n"));
    QVERIFY(reply.head().endsWith("\r\n\r\n"));
    QVERIFY(reply.head().contains("\r\nConnection: close\r\n"));
    QVERIFY(reply.head().contains("\r\nContent-Length: " + QByteArray::number(reply.body().size()) + "\r\n"));
    QVERIFY(!reply.body().isEmpty());
    // No bare line feeds in the header block.
    QCOMPARE(reply.head().count('\n'), reply.head().count("\r\n"));
}

void TestBackendSimulator::login_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("addKassir");
    QTest::addColumn<bool>("removeDemo");
    QTest::addColumn<int>("status");

    QTest::newRow("demo user") << loginBody("demo", "demo") << false << false << 200;
    QTest::newRow("wrong password") << loginBody("demo", "Demo") << false << false << 403;
    QTest::newRow("unknown user") << loginBody("nobody", "demo") << false << false << 403;
    QTest::newRow("configured user") << loginBody("кассир", "пароль 1") << true << false << 200;
    QTest::newRow("demo user removed") << loginBody("demo", "demo") << true << true << 403;
    QTest::newRow("not JSON") << QByteArray("login=demo&password=demo") << false << false << 400;
    QTest::newRow("password not a string")
        << QByteArray("{\"login\":\"demo\",\"password\":1}") << false << false << 400;
}

void TestBackendSimulator::login()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, addKassir);
    QFETCH(bool, removeDemo);
    QFETCH(int, status);

    BackendSimulator backend;
    QVERIFY(backend.listen());
    if (addKassir)
        backend.setUser(QStringLiteral("кассир"), QStringLiteral("пароль 1"));
    if (removeDemo)
        backend.removeUser(QStringLiteral("demo"));

    const Exchange reply = request(backend.port(), {postRequest(BackendSimulator::LoginPath, body)});
    QCOMPARE(reply.status(), status);
    QVERIFY(reply.head().contains("Content-Type: application/json; charset=UTF-8\r\n"));
    if (status != 200) {
        QCOMPARE(reply.json().value("error").toInt(), status);
        QVERIFY(!reply.head().contains("Set-Cookie"));
        QVERIFY(backend.lastSession().isEmpty());
        return;
    }
    QVERIFY(!backend.lastSession().isEmpty());
    QVERIFY(reply.head().contains("\r\nSet-Cookie: session=" + backend.lastSession().toLatin1() + "; path=/\r\n"));
    QVERIFY(backend.isSessionValid(backend.lastSession()));
    const QJsonObject urls = reply.json().value("urls").toObject();
    for (const char* key : {"ccm_pos_env", "ccm_pos_set", "pos_list", "shop_list"})
        QVERIFY2(urls.value(key).toString().startsWith("/id7/"), key);
}

void TestBackendSimulator::configDocument()
{
    BackendSimulator backend;
    QVERIFY(backend.listen());

    const Exchange reply = request(backend.port(), {getRequest(BackendSimulator::ConfigPath)});
    QCOMPARE(reply.status(), 200);
    const QJsonObject document = reply.json();
    QVERIFY(!document.value("static_version").toString().isEmpty());
    for (const char* list : {"static", "preload"}) {
        const QJsonArray entries = document.value(list).toArray();
        QVERIFY2(!entries.isEmpty(), list);
        for (const QJsonValue& entry : entries)
            QVERIFY2(entry.toString().startsWith('/'), list);
    }
    QVERIFY(document.value("help").toObject().value("index").toString().startsWith("https://"));
    const QJsonObject installer = document.value("installer").toObject();
    const QJsonObject unstable = installer.value("unstable").toObject();
    for (const QJsonObject& entry : {installer, unstable}) {
        QVERIFY(!entry.value("version").toString().isEmpty());
        QVERIFY(entry.value("url").toString().startsWith(backend.baseUrl().toString() + '/'));
    }
    QVERIFY(installer.value("version") != unstable.value("version"));
    QVERIFY(!document.value("shtrihm").toObject().value("urls").toObject().value("data").toString().isEmpty());
}

void TestBackendSimulator::configDocumentConfigurable()
{
    BackendSimulator backend;
    QVERIFY(backend.listen());

    backend.setConfigValue(QStringLiteral("static_version"), QStringLiteral("v2"));
    QJsonObject served = request(backend.port(), {getRequest(BackendSimulator::ConfigPath)}).json();
    QCOMPARE(served.value("static_version").toString(), QStringLiteral("v2"));
    QVERIFY(served.contains("installer"));

    backend.setConfigDocument(QJsonObject{{"help", QJsonObject{{"index", "https://help.example/"}}}});
    served = request(backend.port(), {getRequest(BackendSimulator::ConfigPath)}).json();
    QCOMPARE(served, backend.configDocument());
    QCOMPARE(served.keys(), QStringList{"help"});

    backend.resetConfigDocument();
    served = request(backend.port(), {getRequest(BackendSimulator::ConfigPath)}).json();
    QCOMPARE(served, backend.defaultConfigDocument());
}

void TestBackendSimulator::bodySplitAcrossReads()
{
    BackendSimulator backend;
    QVERIFY(backend.listen());

    const QByteArray whole = postRequest(BackendSimulator::LoginPath, loginBody("demo", "demo"));
    const int headerEnd = whole.indexOf("\r\n\r\n");
    const QList<QByteArray> pieces = {whole.left(headerEnd - 3), whole.mid(headerEnd - 3, 8),
                                      whole.mid(headerEnd + 5, 10), whole.mid(headerEnd + 15)};
    QCOMPARE(pieces.join(), whole);

    const Exchange reply = request(backend.port(), pieces);
    QCOMPARE(reply.status(), 200);
    QCOMPARE(backend.requestLog().size(), 1);
    QCOMPARE(backend.requestLog().first().body, loginBody("demo", "demo"));
}

void TestBackendSimulator::expectContinue()
{
    BackendSimulator backend;
    QVERIFY(backend.listen());

    const QByteArray body = loginBody("demo", "demo");
    RawClient client(backend.port());
    QVERIFY(client.waitConnected());
    client.send("POST /webapi/login.php HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\n\r\n");
    QTRY_COMPARE(client.exchange().received, QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
    client.send(body);
    QVERIFY(client.waitClosed());
    QVERIFY(client.exchange().received.contains("\r\n\r\nHTTP/1.1 200 OK\r\n"));
}

void TestBackendSimulator::servesOthersWhileOneWaits()
{
    BackendSimulator backend;
    backend.addRoute("GET", QStringLiteral("/slow"), [](const Sim::Request&) {
        Sim::Reply reply = Sim::Reply::text("late");
        reply.delayMs = 60000;
        return reply;
    });
    QVERIFY(backend.listen());

    RawClient idle(backend.port());
    RawClient slow(backend.port());
    QVERIFY(idle.waitConnected());
    QVERIFY(slow.waitConnected());
    slow.send(getRequest("/slow"));
    QTRY_COMPARE(backend.requestsTo("/slow").size(), 1);

    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(std::make_unique<RawClient>(backend.port()));
        QVERIFY(clients.back()->waitConnected());
    }
    // Answered in whatever order they ask, not in the order they connected.
    for (auto it = clients.rbegin(); it != clients.rend(); ++it)
        (*it)->send(postRequest(BackendSimulator::LoginPath, loginBody("demo", "demo")));
    for (const auto& client : clients) {
        QVERIFY(client->waitClosed());
        QCOMPARE(client->exchange().status(), 200);
    }
    QVERIFY(idle.exchange().received.isEmpty());
    QVERIFY(slow.exchange().received.isEmpty());
    QCOMPARE(backend.openConnections(), 2);
}

void TestBackendSimulator::down()
{
    BackendSimulator backend;
    QVERIFY(backend.listen());
    backend.setDown(true);

    const Exchange refused = request(backend.port(), {getRequest(BackendSimulator::ConfigPath)});
    QVERIFY(refused.closed);
    QVERIFY(refused.received.isEmpty());
    QVERIFY(backend.requestLog().isEmpty());

    backend.setDown(false);
    QCOMPARE(request(backend.port(), {getRequest(BackendSimulator::ConfigPath)}).status(), 200);
}

void TestBackendSimulator::delay()
{
    BackendSimulator backend;
    QVERIFY(backend.listen());
    backend.setDelay(1500);

    RawClient client(backend.port());
    QVERIFY(client.waitConnected());
    client.send(getRequest(BackendSimulator::ConfigPath));
    QTRY_COMPARE(backend.requestLog().size(), 1);
    QVERIFY(client.exchange().received.isEmpty());
    QVERIFY(client.waitClosed());
    QCOMPARE(client.exchange().status(), 200);
}

void TestBackendSimulator::errorStatus()
{
    BackendSimulator backend;
    QVERIFY(backend.listen());
    backend.setErrorStatus(QStringLiteral("/tallyra_common/.*"), 500);

    const Exchange failed = request(backend.port(), {getRequest(BackendSimulator::ConfigPath)});
    QCOMPARE(failed.status(), 500);
    QCOMPARE(failed.json().value("error").toInt(), 500);
    QCOMPARE(request(backend.port(), {postRequest(BackendSimulator::LoginPath, loginBody("demo", "demo"))}).status(),
             200);

    backend.setErrorStatus(QStringLiteral("/tallyra_common/.*"), 0);
    QCOMPARE(request(backend.port(), {getRequest(BackendSimulator::ConfigPath)}).status(), 200);
}

void TestBackendSimulator::routes()
{
    BackendSimulator backend;
    backend.addRoute("GET", QStringLiteral("/id(\\d+)/goods\\.php"), [](const Sim::Request& request) {
        return Sim::Reply::json({{"client", request.path.section('/', 1, 1)}, {"query", request.query}});
    });
    backend.addRoute("GET", QString::fromLatin1(BackendSimulator::ConfigPath),
                     [](const Sim::Request&) { return Sim::Reply::text("replaced", 200); });
    QVERIFY(backend.listen());

    const Exchange goods = request(backend.port(), {getRequest("/id7/goods.php?page=2")});
    QCOMPARE(goods.json(), QJsonObject({{"client", "id7"}, {"query", "page=2"}}));
    QCOMPARE(request(backend.port(), {getRequest(BackendSimulator::ConfigPath)}).body(), QByteArray("replaced"));
    QCOMPARE(request(backend.port(), {getRequest("/id7/goods.php/more")}).status(), 404);
    QCOMPARE(request(backend.port(), {getRequest(BackendSimulator::LoginPath)}).status(), 405);
}

void TestBackendSimulator::requestLog()
{
    BackendSimulator backend;
    QVERIFY(backend.listen());
    QSignalSpy received(&backend, &Sim::HttpServer::requestReceived);

    request(backend.port(), {getRequest(BackendSimulator::ConfigPath, "Cookie: lang=ru; session=abc\r\n")});
    request(backend.port(), {postRequest(BackendSimulator::LoginPath, "{}")});

    const QList<Sim::Request> log = backend.requestLog();
    QCOMPARE(log.size(), 2);
    QCOMPARE(log.at(0).method, QByteArray("GET"));
    QCOMPARE(log.at(0).path, QString::fromLatin1(BackendSimulator::ConfigPath));
    QCOMPARE(log.at(0).cookie("session"), QStringLiteral("abc"));
    QCOMPARE(log.at(1).method, QByteArray("POST"));
    QCOMPARE(log.at(1).header("content-type"), QByteArray("application/json;charset=UTF-8"));
    QCOMPARE(log.at(1).body, QByteArray("{}"));
    QCOMPARE(received.size(), 2);
    QCOMPARE(received.at(1), QVariantList({"POST", BackendSimulator::LoginPath}));

    backend.clearRequestLog();
    QVERIFY(backend.requestLog().isEmpty());
}

void TestBackendSimulator::commandLine_data()
{
    QTest::addColumn<int>("stopSignal");

    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestBackendSimulator::commandLine()
{
    QFETCH(int, stopSignal);

    QProcess process;
    process.setProgram(TestSupport::binDir() + QStringLiteral("/tallyra-backend-sim"));
    process.setArguments({"--port", "0", "--user", "кассир:пароль:1", "--user", "second:x", "--quiet"});
    process.start();
    QVERIFY2(process.waitForStarted(WaitMs), qPrintable(process.errorString()));
    QVERIFY(QTest::qWaitFor([&] { return process.canReadLine(); }, WaitMs));
    const QString line = QString::fromUtf8(process.readLine()).trimmed();
    const QString prefix = QStringLiteral("tallyra-backend-sim listening on http://127.0.0.1:");
    QVERIFY2(line.startsWith(prefix), qPrintable(line));
    const quint16 port = quint16(line.mid(prefix.size()).toUInt());
    QVERIFY(port > 0);

    // The password is everything after the first colon; the users replace the demo user.
    QCOMPARE(request(port, {postRequest(BackendSimulator::LoginPath, loginBody("кассир", "пароль:1"))}).status(), 200);
    QCOMPARE(request(port, {postRequest(BackendSimulator::LoginPath, loginBody("second", "x"))}).status(), 200);
    QCOMPARE(request(port, {postRequest(BackendSimulator::LoginPath, loginBody("demo", "demo"))}).status(), 403);

    ::kill(pid_t(process.processId()), stopSignal);
    QVERIFY(process.waitForFinished(WaitMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

TALLYRA_TEST_MAIN(TestBackendSimulator)
#include "tst_backendsimulator.moc"
