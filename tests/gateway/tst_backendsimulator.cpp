/*
 * Tests the HTTP backend simulator at three levels: Sim::parseRequest on raw bytes,
 * BackendSimulator and plain Sim::HttpServer instances reached over raw TCP sockets, and the
 * simulator program run as a child process. RawClient writes a request in pieces, with an
 * event-loop pass between them, and gathers every byte until the server closes. Exchange then
 * splits those bytes at the first empty line into head and body. request() wraps one such closed
 * exchange, while replies() and connectionOption() split streams on connections the server keeps
 * open. Cases cover parsing, login and sessions, the config document, injected failures and
 * delays, routing, pages, redirects, static files and keep-alive.
 */
#include "BackendSimulator.h"
#include "TestEnvironment.h"

#include <QJsonArray>
#include <QByteArrayList>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpSocket>

#include <csignal>
#include <memory>

namespace {
// Bound for each wait on a socket or child process; reached only when something hangs.
constexpr int WaitMs = 10000;

// One raw HTTP exchange as a client sees it.
struct Exchange
{
    // Every byte read from the server, which on a kept connection can be several replies back to
    // back.
    QByteArray received;
    // Set when the server disconnects; one-shot exchanges rely on it to know the reply is
    // complete.
    bool closed = false;

    // "HTTP/1.1 " is 9 bytes, so mid(9, 3) is the status code: "HTTP/1.1 404 Not Found" gives 404.
    // Any other start, an HTTP/1.0 status line or no data at all, gives 0.
    int status() const { return received.startsWith("HTTP/1.1 ") ? received.mid(9, 3).toInt() : 0; }
    // Head and body are split at the first empty line; the head keeps it, and with several replies
    // the body runs on into the later ones.
    QByteArray head() const { return received.left(received.indexOf("\r\n\r\n") + 4); }
    QByteArray body() const { return received.mid(received.indexOf("\r\n\r\n") + 4); }
    // Text that is not a JSON object gives an empty object, so lookups on it read as missing
    // values.
    QJsonObject json() const { return QJsonDocument::fromJson(body()).object(); }
};

// A client on a raw socket: connects, sends its pieces one by one and collects the answer.
class RawClient final
{
public:
    // Connecting starts at once and completes later in the event loop, so waitConnected() must
    // succeed before send(); the handlers append every read and note the close.
    explicit RawClient(quint16 port)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { m_exchange.received += m_socket.readAll(); });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] { m_exchange.closed = true; });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

    bool waitConnected()
    {
        // qWaitFor keeps the event loop running until the socket is connected or WaitMs has
        // passed.
        return QTest::qWaitFor([this] { return connected(); }, WaitMs);
    }
    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

    // Writes one piece and lets the event loop run, so the server reads it on its own.
    void send(const QByteArray& piece)
    {
        m_socket.write(piece);
        m_socket.flush();
        // One pass of the event loop after each piece gives the in-process server a chance to read
        // it on its own, which the split-body tests rely on.
        QCoreApplication::processEvents();
    }

    bool waitClosed()
    {
        // False after WaitMs when the server keeps the connection open.
        return QTest::qWaitFor([this] { return m_exchange.closed; }, WaitMs);
    }
    const Exchange& exchange() const { return m_exchange; }

private:
    QTcpSocket m_socket;
    Exchange m_exchange;
};

// A one-shot exchange that returns an empty Exchange (status 0, not closed) if no connection comes
// up, and otherwise whatever arrived by the close; the close wait's result is ignored, so a server
// that keeps the connection costs WaitMs.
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
    // Content-Length is the exact body size, "{}" giving "Content-Length: 2".
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json;charset=UTF-8\r\n" +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray getRequest(const QByteArray& path, const QByteArray& extraHeaders = QByteArray())
{
    // Each extra header line must carry its own CRLF; the final CRLF ends the head and no body
    // follows.
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

QByteArray loginBody(const QString& login, const QString& password)
{
    // Built with QJsonDocument so non-ASCII logins and passwords go out as UTF-8 JSON.
    return QJsonDocument(QJsonObject{{"login", login}, {"password", password}}).toJson();
}

// The replies a keep-alive connection carried, split by their "Content-Length"; a reply not complete yet is left out.
QList<Exchange> replies(const QByteArray& stream)
{
    QList<Exchange> result;
    int start = 0;
    while (start < stream.size()) {
        const int headEnd = stream.indexOf("\r\n\r\n", start);
        if (headEnd < 0)
            break;
        const QByteArray head = stream.mid(start, headEnd + 4 - start);
        // The search starts at the CRLF before the field, so the status line never matches; the
        // name must appear in exactly this case with one space, and a reply without it ends the
        // split.
        const int field = head.indexOf("\r\nContent-Length: ");
        if (field < 0)
            break;
        // 18 is the length of "\r\nContent-Length: "; for "...\r\nContent-Length: 6\r\n" the value
        // read is 6.
        const int valueStart = field + 18;
        const int length = head.mid(valueStart, head.indexOf("\r\n", valueStart) - valueStart).toInt();
        // headEnd + 4 is the first body byte and end is one past the body; a body not fully
        // arrived stops the loop.
        const int end = headEnd + 4 + length;
        if (end > stream.size())
            break;
        // closed is false for each piece, since closing belongs to the whole stream.
        result.append({stream.mid(start, end - start), false});
        start = end;
    }
    return result;
}

// The value of the reply's "Connection" header.
QByteArray connectionOption(const Exchange& reply)
{
    const QByteArray field = "\r\nConnection: ";
    // Only the first reply's head is searched, with this exact spelling; an absent header gives an
    // empty value.
    const int at = reply.head().indexOf(field);
    if (at < 0)
        return QByteArray();
    const int valueStart = at + field.size();
    return reply.head().mid(valueStart, reply.head().indexOf("\r\n", valueStart) - valueStart);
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

    void frontEndPages_data();
    void frontEndPages();
    void redirects_data();
    void redirects();
    void environment_data();
    void environment();
    void staticFiles_data();
    void staticFiles();
    void versions();
    void sessionCookieAttributes_data();
    void sessionCookieAttributes();
    void echo();
    void pathDelay();
    void fallbackOnlyForUnknownPaths();
    void commandLineOptions();
    void keepAlive_data();
    void keepAlive();
};

// Rows cover a body holding an empty line, which the parser must measure by Content-Length instead
// of stopping at it, bare LF line endings and a request without a body.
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

    // Every proper prefix, from 0 bytes up to one short of the whole, must be Incomplete; the cut
    // is shown on failure.
    for (int cut = 0; cut < bytes.size(); ++cut)
        QVERIFY2(Sim::parseRequest(bytes.left(cut), 1024).status == Sim::ParseResult::Incomplete,
                 qPrintable(QString::number(cut)));
    // 1024 is the same second argument the "too large" row exceeds with a Content-Length of 2048.
    const Sim::ParseResult parsed = Sim::parseRequest(bytes, 1024);
    QCOMPARE(parsed.status, Sim::ParseResult::Complete);
    QCOMPARE(parsed.request.body, body);
}

void TestBackendSimulator::parserRejects_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");

    // Each row is a whole head, so the result must be a rejection and not Incomplete.
    QTest::newRow("not HTTP") << QByteArray("hello\r\n\r\n") << int(Sim::ParseResult::BadRequest);
    QTest::newRow("header without colon")
        << QByteArray("GET / HTTP/1.1\r\nbroken\r\n\r\n") << int(Sim::ParseResult::BadRequest);
    QTest::newRow("bad length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: -4\r\n\r\n")
                                << int(Sim::ParseResult::BadRequest);
    QTest::newRow("too large") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 2048\r\n\r\n")
                               << int(Sim::ParseResult::TooLarge);
    // A chunked request body is reported as Unsupported rather than BadRequest.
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
    // request() returns only after the close, so the reply must announce Connection: close.
    QVERIFY(reply.closed);
    QVERIFY(reply.received.startsWith("HTTP/1.1 200 OK\r\n"));
    QVERIFY(reply.head().endsWith("\r\n\r\n"));
    QVERIFY(reply.head().contains("\r\nConnection: close\r\n"));
    // The Content-Length field must match the body actually received.
    QVERIFY(reply.head().contains("\r\nContent-Length: " + QByteArray::number(reply.body().size()) + "\r\n"));
    QVERIFY(!reply.body().isEmpty());
    // No bare line feeds in the header block.
    QCOMPARE(reply.head().count('\n'), reply.head().count("\r\n"));
}

// addKassir adds a user with a non-ASCII login and a password holding a space, and removeDemo
// deletes the built-in demo user. Expected statuses are 200 for accepted, 403 for wrong
// credentials and 400 for a body that is not JSON with string fields.
void TestBackendSimulator::login_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("addKassir");
    QTest::addColumn<bool>("removeDemo");
    QTest::addColumn<int>("status");

    QTest::newRow("demo user") << loginBody("demo", "demo") << false << false << 200;
    // Passwords compare case-sensitively.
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
    // Every answer is JSON; a refused login names its status in "error" and creates no session or
    // cookie.
    if (status != 200) {
        QCOMPARE(reply.json().value("error").toInt(), status);
        QVERIFY(!reply.head().contains("Set-Cookie"));
        QVERIFY(backend.lastSession().isEmpty());
        return;
    }
    QVERIFY(!backend.lastSession().isEmpty());
    // The cookie carries the newly created session with only path=/, as secure cookies are not
    // switched on here.
    QVERIFY(reply.head().contains("\r\nSet-Cookie: session=" + backend.lastSession().toLatin1() + "; path=/\r\n"));
    QVERIFY(backend.isSessionValid(backend.lastSession()));
    const QJsonObject urls = reply.json().value("urls").toObject();
    // Every address the login hands out lies under the client prefix /id7/.
    for (const char* key : {"ccm_pos_env", "ccm_pos_set", "pos_list", "shop_list"})
        QVERIFY2(urls.value(key).toString().startsWith("/id7/"), key);
}

void TestBackendSimulator::configDocument()
{
    BackendSimulator backend;
    QVERIFY(backend.listen());

    // The default document needs a non-empty static_version, non-empty static and preload lists of
    // absolute paths, an https help index and two installer entries served by the simulator itself
    // with different versions.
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

    // setConfigValue changes one key and keeps the rest, as the installer entry shows.
    backend.setConfigValue(QStringLiteral("static_version"), QStringLiteral("v2"));
    QJsonObject served = request(backend.port(), {getRequest(BackendSimulator::ConfigPath)}).json();
    QCOMPARE(served.value("static_version").toString(), QStringLiteral("v2"));
    QVERIFY(served.contains("installer"));

    // setConfigDocument replaces the whole document, so only its "help" key is served.
    backend.setConfigDocument(QJsonObject{{"help", QJsonObject{{"index", "https://help.example/"}}}});
    served = request(backend.port(), {getRequest(BackendSimulator::ConfigPath)}).json();
    QCOMPARE(served, backend.configDocument());
    QCOMPARE(served.keys(), QStringList{"help"});

    // resetConfigDocument brings the default document back.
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
    // Trace, with headEnd at the empty line: piece one ends 3 bytes before it; piece two, 8 bytes
    // from headEnd - 3 to headEnd + 4, holds the end of the last header, the whole CRLFCRLF and
    // the first body byte; piece three is the next 10 body bytes and piece four the rest, so the
    // head's end and the body both straddle reads.
    const QList<QByteArray> pieces = {whole.left(headerEnd - 3), whole.mid(headerEnd - 3, 8),
                                      whole.mid(headerEnd + 5, 10), whole.mid(headerEnd + 15)};
    // Joining the pieces must give back the request, so no byte was lost or doubled.
    QCOMPARE(pieces.join(), whole);

    const Exchange reply = request(backend.port(), pieces);
    QCOMPARE(reply.status(), 200);
    // Split reads still make one logged request with the whole body.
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
    // The head announces its body with Expect: 100-continue, and the body is held back.
    client.send("POST /webapi/login.php HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\n\r\n");
    // The interim 100 Continue must arrive on its own before the body is sent.
    QTRY_COMPARE(client.exchange().received, QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
    client.send(body);
    QVERIFY(client.waitClosed());
    // The final reply follows the interim one on the same connection, right after its empty line.
    QVERIFY(client.exchange().received.contains("\r\n\r\nHTTP/1.1 200 OK\r\n"));
}

void TestBackendSimulator::servesOthersWhileOneWaits()
{
    BackendSimulator backend;
    // Delayed 60 s, far past WaitMs, so this reply never arrives during the test.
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
    // Waiting until /slow is logged makes sure the delayed request is pending before the others
    // connect.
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
    // The client that never wrote and the delayed one still have no byte.
    QVERIFY(idle.exchange().received.isEmpty());
    QVERIFY(slow.exchange().received.isEmpty());
    // The 20 answered connections are closed; only those two remain open.
    QCOMPARE(backend.openConnections(), 2);
}

void TestBackendSimulator::down()
{
    BackendSimulator backend;
    QVERIFY(backend.listen());
    // While down, connections are accepted and closed at once, with no bytes and no log entry.
    backend.setDown(true);

    const Exchange refused = request(backend.port(), {getRequest(BackendSimulator::ConfigPath)});
    QVERIFY(refused.closed);
    QVERIFY(refused.received.isEmpty());
    QVERIFY(backend.requestLog().isEmpty());

    // Switching back serves the same path normally.
    backend.setDown(false);
    QCOMPARE(request(backend.port(), {getRequest(BackendSimulator::ConfigPath)}).status(), 200);
}

void TestBackendSimulator::delay()
{
    BackendSimulator backend;
    QVERIFY(backend.listen());
    // Every reply waits 1.5 s; the request is logged at once while the answer is still
    // outstanding.
    backend.setDelay(1500);

    RawClient client(backend.port());
    QVERIFY(client.waitConnected());
    client.send(getRequest(BackendSimulator::ConfigPath));
    QTRY_COMPARE(backend.requestLog().size(), 1);
    QVERIFY(client.exchange().received.isEmpty());
    // The WaitMs bound of waitClosed leaves room for the delay.
    QVERIFY(client.waitClosed());
    QCOMPARE(client.exchange().status(), 200);
}

void TestBackendSimulator::errorStatus()
{
    BackendSimulator backend;
    QVERIFY(backend.listen());
    // Paths matching the pattern answer 500 with a JSON "error"; others, like the login path, are
    // untouched.
    backend.setErrorStatus(QStringLiteral("/tallyra_common/.*"), 500);

    const Exchange failed = request(backend.port(), {getRequest(BackendSimulator::ConfigPath)});
    QCOMPARE(failed.status(), 500);
    QCOMPARE(failed.json().value("error").toInt(), 500);
    QCOMPARE(request(backend.port(), {postRequest(BackendSimulator::LoginPath, loginBody("demo", "demo"))}).status(),
             200);

    // Status 0 removes the error for that pattern.
    backend.setErrorStatus(QStringLiteral("/tallyra_common/.*"), 0);
    QCOMPARE(request(backend.port(), {getRequest(BackendSimulator::ConfigPath)}).status(), 200);
}

void TestBackendSimulator::routes()
{
    BackendSimulator backend;
    // Route paths are regular expressions matched against the whole path without its query.
    backend.addRoute("GET", QStringLiteral("/id(\\d+)/goods\\.php"), [](const Sim::Request& request) {
        // section('/', 1, 1) of "/id7/goods.php" is "id7"; query is the raw text after '?'.
        return Sim::Reply::json({{"client", request.path.section('/', 1, 1)}, {"query", request.query}});
    });
    // An added route on a built-in path replaces the built-in reply.
    backend.addRoute("GET", QString::fromLatin1(BackendSimulator::ConfigPath),
                     [](const Sim::Request&) { return Sim::Reply::text("replaced", 200); });
    QVERIFY(backend.listen());

    const Exchange goods = request(backend.port(), {getRequest("/id7/goods.php?page=2")});
    QCOMPARE(goods.json(), QJsonObject({{"client", "id7"}, {"query", "page=2"}}));
    QCOMPARE(request(backend.port(), {getRequest(BackendSimulator::ConfigPath)}).body(), QByteArray("replaced"));
    // An extra segment makes the pattern miss, so it must match the whole path, not a prefix: 404.
    QCOMPARE(request(backend.port(), {getRequest("/id7/goods.php/more")}).status(), 404);
    // A known path asked with the wrong method gives 405 instead of 404.
    QCOMPARE(request(backend.port(), {getRequest(BackendSimulator::LoginPath)}).status(), 405);
}

void TestBackendSimulator::requestLog()
{
    BackendSimulator backend;
    QVERIFY(backend.listen());
    // requestReceived carries the method and path of each request.
    QSignalSpy received(&backend, &Sim::HttpServer::requestReceived);

    request(backend.port(), {getRequest(BackendSimulator::ConfigPath, "Cookie: lang=ru; session=abc\r\n")});
    request(backend.port(), {postRequest(BackendSimulator::LoginPath, "{}")});

    const QList<Sim::Request> log = backend.requestLog();
    QCOMPARE(log.size(), 2);
    QCOMPARE(log.at(0).method, QByteArray("GET"));
    QCOMPARE(log.at(0).path, QString::fromLatin1(BackendSimulator::ConfigPath));
    // cookie() reads one name out of the Cookie header's name=value pairs.
    QCOMPARE(log.at(0).cookie("session"), QStringLiteral("abc"));
    QCOMPARE(log.at(1).method, QByteArray("POST"));
    // header() finds the "Content-Type" field under its lower-case name.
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

    // Both stop signals must end the program normally.
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestBackendSimulator::commandLine()
{
    QFETCH(int, stopSignal);

    QProcess process;
    process.setProgram(TestSupport::binDir() + QStringLiteral("/tallyra-backend-sim"));
    // --port 0 lets the system pick a port, which the program prints in its first output line.
    process.setArguments({"--port", "0", "--user", "кассир:пароль:1", "--user", "second:x", "--quiet"});
    process.start();
    QVERIFY2(process.waitForStarted(WaitMs), qPrintable(process.errorString()));
    QVERIFY(QTest::qWaitFor([&] { return process.canReadLine(); }, WaitMs));
    const QString line = QString::fromUtf8(process.readLine()).trimmed();
    const QString prefix = QStringLiteral("tallyra-backend-sim listening on http://127.0.0.1:");
    QVERIFY2(line.startsWith(prefix), qPrintable(line));
    // The port is the text after the fixed prefix, e.g. "...127.0.0.1:40000" gives 40000.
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

// Each row gives a path, the expected Content-Type, texts the body must contain and texts it must
// lack.
void TestBackendSimulator::frontEndPages_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArrayList>("contains");
    QTest::addColumn<QByteArrayList>("lacks");

    const QByteArray html = "text/html; charset=UTF-8";
    const QByteArray script = "/tallyra_common/dktapp/off/static/app.js";
    QTest::newRow("start page") << QByteArray("/addons/retail_tablet/login.php?pos_id=3") << html
                                << QByteArrayList{script, "id=\"login-form\"",
                                                  "data-next=\"/id7/addons/retail_tablet/enter.php?pos_id=3\"",
                                                  "data-source=\"/tallyra_common/dktapp/off/status\""}
                                << QByteArrayList{};
    // Without pos_id the next link uses POS 1.
    QTest::newRow("start page without a POS") << QByteArray("/addons/retail_tablet/login.php") << html
                                              << QByteArrayList{"enter.php?pos_id=1\""} << QByteArrayList{};
    // The pos_id decodes to 3"><script>alert(1)</script>; the page keeps only its letters and
    // digits, "3scriptalert1script", so no markup reaches the attribute.
    QTest::newRow("start page with markup in the POS")
        << QByteArray("/addons/retail_tablet/login.php?pos_id=3%22%3E%3Cscript%3Ealert(1)%3C/script%3E") << html
        << QByteArrayList{"enter.php?pos_id=3scriptalert1script\""} << QByteArrayList{"<script>alert"};
    QTest::newRow("home page") << QByteArray("/id7/addons/retail_tablet/3/home.php") << html
                               << QByteArrayList{script,
                                                 "data-source=\"/tallyra_common/dktapp/off/status\"",
                                                 "data-source=\"/api/settings\"",
                                                 "data-source=\"/id7/addons/retail_tablet/3/env\"",
                                                 "<span id=\"static-version\">2024.06.1</span>",
                                                 "/id7/addons/retail_tablet/logout.php"}
                               << QByteArrayList{};
    // Another client id and POS replace id7 and 3 in every link, and /id7/ appears nowhere.
    QTest::newRow("home page of another client")
        << QByteArray("/id12/addons/retail_tablet/9/home.php") << html
        << QByteArrayList{"/id12/addons/retail_tablet/9/env"} << QByteArrayList{"/id7/"};
    QTest::newRow("goods page") << QByteArray("/id7/addons/retail_tablet/3/goods.php") << html
                                << QByteArrayList{"/id7/addons/retail_tablet/3/home.php"} << QByteArrayList{};
    QTest::newRow("root") << QByteArray("/") << html << QByteArrayList{"/addons/retail_tablet/login.php"}
                          << QByteArrayList{};
    QTest::newRow("registration") << QByteArray("/registration") << html << QByteArrayList{"Регистрация"}
                                  << QByteArrayList{};
    // The served script must name the static version and contain each listed call.
    QTest::newRow("script") << script << QByteArray("application/javascript; charset=UTF-8")
                            << QByteArrayList{"static version 2024.06.1", "fetch(url", "fetch('/webapi/login.php'",
                                              "DecompressionStream('gzip')", "document.cookie"}
                            << QByteArrayList{};
    QTest::newRow("style sheet") << QByteArray("/tallyra_common/dktapp/off/static/app.css")
                                 << QByteArray("text/css; charset=UTF-8")
                                 << QByteArrayList{"static version 2024.06.1", "body {"} << QByteArrayList{};
}

void TestBackendSimulator::frontEndPages()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArrayList, contains);
    QFETCH(QByteArrayList, lacks);

    BackendSimulator backend;
    QVERIFY(backend.listen());

    const Exchange reply = request(backend.port(), {getRequest(path)});
    QCOMPARE(reply.status(), 200);
    QVERIFY(reply.head().contains("\r\nContent-Type: " + contentType + "\r\n"));
    for (const QByteArray& text : contains)
        QVERIFY2(reply.body().contains(text), text.constData());
    for (const QByteArray& text : lacks)
        QVERIFY2(!reply.body().contains(text), text.constData());
    // Pages set a cookie the way the real backend does; static files set none.
    const bool page = contentType.startsWith("text/html");
    // Exact attribute text, including the trailing semicolon after secure.
    QCOMPARE(reply.head().contains("\r\nSet-Cookie: tallyra_lang=ru; domain=127.0.0.1; path=/; secure;\r\n"), page);
}

// The simulator's own routes redirect to absolute URLs, the backend pages to relative paths;
// enter.php without pos_id falls back to the POS set with setPosId.
void TestBackendSimulator::redirects_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("location"); // "BASE" stands for the simulator's base URL

    QTest::newRow("to the root") << QByteArray("/sim/redirect/root") << QStringLiteral("BASE/");
    QTest::newRow("to a backend page") << QByteArray("/sim/redirect/page")
                                       << QStringLiteral("BASE/id7/addons/retail_tablet/5/home.php?from=redirect");
    QTest::newRow("enter with a POS") << QByteArray("/id7/addons/retail_tablet/enter.php?pos_id=4")
                                      << QStringLiteral("/id7/addons/retail_tablet/4/home.php");
    QTest::newRow("enter without a POS") << QByteArray("/id7/addons/retail_tablet/enter.php")
                                         << QStringLiteral("/id7/addons/retail_tablet/5/home.php");
    QTest::newRow("logout") << QByteArray("/id7/addons/retail_tablet/logout.php")
                            << QStringLiteral("/addons/retail_tablet/login.php");
}

void TestBackendSimulator::redirects()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, location);

    BackendSimulator backend;
    backend.setPosId(QStringLiteral("5"));
    QVERIFY(backend.listen());

    const Exchange reply = request(backend.port(), {getRequest(path)});
    QCOMPARE(reply.status(), 302);
    // The base URL is known only after listen, once the port is picked.
    location.replace(QStringLiteral("BASE"), backend.baseUrl().toString());
    QVERIFY2(reply.head().contains("\r\nLocation: " + location.toUtf8() + "\r\n"), reply.head().constData());
}

// Rows cover a plain and a compressed environment, an empty token that must still be served as "",
// and a path without the POS segment, which gets POS 1.
void TestBackendSimulator::environment_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("compressed");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("posId");

    QTest::newRow("plain") << QByteArray("/id7/addons/retail_tablet/3/env") << false << "tok-1"
                           << "3";
    QTest::newRow("compressed") << QByteArray("/id7/addons/retail_tablet/3/env") << true << "tok-2"
                                << "3";
    QTest::newRow("empty token") << QByteArray("/id7/addons/retail_tablet/3/env") << false << ""
                                 << "3";
    QTest::newRow("without a POS segment") << QByteArray("/id7/addons/retail_tablet/env") << true << "tok-3"
                                           << "1";
}

void TestBackendSimulator::environment()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, compressed);
    QFETCH(QString, token);
    QFETCH(QString, posId);

    BackendSimulator backend;
    backend.setEnvCompressed(compressed);
    backend.setCrptToken(token);
    QVERIFY(backend.listen());

    const Exchange reply = request(backend.port(), {getRequest(path)});
    QCOMPARE(reply.status(), 200);
    QByteArray json = reply.body();
    if (compressed) {
        // The compressed body must start with the bytes checked here and come with
        // "Content-Encoding: none"; Sim::gunzip then unpacks it.
        QVERIFY(json.startsWith("\x1f\x8b\x08"));
        QVERIFY(reply.head().contains("\r\nContent-Encoding: none\r\n"));
        json = Sim::gunzip(json);
    }
    const QJsonObject document = QJsonDocument::fromJson(json).object();
    // Compared as a QJsonValue, so an empty token must be present as an empty string, not missing
    // or null.
    QCOMPARE(document.value("crpt_token"), QJsonValue(token));
    QCOMPARE(document.value("pos_id").toString(), posId);
    QCOMPARE(document.value("client_id").toString(), QStringLiteral("id7"));
}

void TestBackendSimulator::staticFiles_data()
{
    QTest::addColumn<QJsonArray>("list"); // empty: the default document's list
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");

    // "%7B%2A%7D" is "{*}" percent-encoded; the custom-list row expects it to match the single
    // segment "v2".
    const QJsonArray custom{"/s/%7B%2A%7D/lib.js", "/s/plain.txt"};
    QTest::newRow("listed script") << QJsonArray() << QByteArray("/tallyra_common/dktapp/off/static/app.js") << 200;
    QTest::newRow("listed with wildcards")
        << QJsonArray() << QByteArray("/id7/addons/retail_tablet/3/manifest.json") << 200;
    QTest::newRow("a wildcard is one segment")
        << QJsonArray() << QByteArray("/id7/x/addons/retail_tablet/3/manifest.json") << 404;
    QTest::newRow("not listed") << QJsonArray() << QByteArray("/tallyra_common/dktapp/off/static/other.js") << 404;
    QTest::newRow("custom list") << custom << QByteArray("/s/v2/lib.js") << 200;
    QTest::newRow("custom list, plain file") << custom << QByteArray("/s/plain.txt") << 200;
    QTest::newRow("custom list, not listed") << custom << QByteArray("/s/other.txt") << 404;
}

void TestBackendSimulator::staticFiles()
{
    QFETCH(QJsonArray, list);
    QFETCH(QByteArray, path);
    QFETCH(int, status);

    BackendSimulator backend;
    QVERIFY(backend.listen());
    // Only rows with a list replace the default one.
    if (!list.isEmpty())
        backend.setConfigValue(QStringLiteral("static"), list);
    // Set after listen, yet the served file must show "v9" on the next request.
    backend.setStaticVersion(QStringLiteral("v9"));

    const Exchange reply = request(backend.port(), {getRequest(path)});
    QCOMPARE(reply.status(), status);
    if (status == 200)
        QVERIFY2(reply.body().contains("v9"), reply.body().constData());
}

void TestBackendSimulator::versions()
{
    BackendSimulator backend;
    QVERIFY(backend.listen());
    // Versions set after listen show in the next config document.
    backend.setStaticVersion(QStringLiteral("2025.02.3"));
    backend.setInstallerVersions(QStringLiteral("5.0.0"), QStringLiteral("5.1.0-rc2"));

    const QJsonObject document = request(backend.port(), {getRequest(BackendSimulator::ConfigPath)}).json();
    QCOMPARE(document.value("static_version").toString(), QStringLiteral("2025.02.3"));
    QCOMPARE(backend.staticVersion(), QStringLiteral("2025.02.3"));
    const QJsonObject installer = document.value("installer").toObject();
    const QJsonObject unstable = installer.value("unstable").toObject();
    QCOMPARE(installer.value("version").toString(), QStringLiteral("5.0.0"));
    QCOMPARE(unstable.value("version").toString(), QStringLiteral("5.1.0-rc2"));
    // The rest of the default document stays.
    QVERIFY(document.contains("static"));
    QVERIFY(document.contains("preload"));

    // Each installer URL must point at this simulator's port and serve a file that starts with the
    // bytes checked and names its version.
    for (const QJsonObject& entry : {installer, unstable}) {
        const QUrl url(entry.value("url").toString());
        QCOMPARE(url.port(), int(backend.port()));
        const Exchange download = request(backend.port(), {getRequest(url.path().toUtf8())});
        QCOMPARE(download.status(), 200);
        QVERIFY(download.body().startsWith("MZ"));
        QVERIFY(download.body().contains(entry.value("version").toString().toUtf8()));
    }
}

void TestBackendSimulator::sessionCookieAttributes_data()
{
    QTest::addColumn<bool>("secure");
    QTest::addColumn<QByteArray>("attributes");

    QTest::newRow("plain") << false << QByteArray("; path=/");
    // Secure cookies add the domain, secure and HttpOnly attributes around path=/.
    QTest::newRow("domain and secure") << true << QByteArray("; domain=127.0.0.1; path=/; secure; HttpOnly");
}

void TestBackendSimulator::sessionCookieAttributes()
{
    QFETCH(bool, secure);
    QFETCH(QByteArray, attributes);

    BackendSimulator backend;
    backend.setSecureCookies(secure);
    QVERIFY(backend.listen());

    const Exchange reply =
        request(backend.port(), {postRequest(BackendSimulator::LoginPath, loginBody("demo", "demo"))});
    QCOMPARE(reply.status(), 200);
    QVERIFY2(reply.head().contains("\r\nSet-Cookie: session=" + backend.lastSession().toLatin1() + attributes + "\r\n"),
             reply.head().constData());
}

void TestBackendSimulator::echo()
{
    BackendSimulator backend;
    QVERIFY(backend.listen());

    // A DELETE with a percent-encoded query, a header given twice and a 4-byte body.
    const QByteArray raw = "DELETE /sim/echo?a=1&b=%D0%B9 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Test: one\r\n"
                           "X-Test: two\r\nContent-Length: 4\r\n\r\nbody";
    const QJsonObject echoed = request(backend.port(), {raw}).json();
    QCOMPARE(echoed.value("method").toString(), QStringLiteral("DELETE"));
    QCOMPARE(echoed.value("path").toString(), QStringLiteral("/sim/echo"));
    // The query comes back undecoded.
    QCOMPARE(echoed.value("query").toString(), QStringLiteral("a=1&b=%D0%B9"));
    QCOMPARE(echoed.value("body").toString(), QStringLiteral("body"));
    // Repeated headers are joined with ", ".
    QCOMPARE(echoed.value("headers").toObject().value("X-Test").toString(), QStringLiteral("one, two"));
}

void TestBackendSimulator::pathDelay()
{
    BackendSimulator backend;
    QVERIFY(backend.listen());
    // The delay applies to the config path only.
    backend.setPathDelay(QString::fromLatin1(BackendSimulator::ConfigPath), 60000);

    RawClient slow(backend.port());
    QVERIFY(slow.waitConnected());
    slow.send(getRequest(BackendSimulator::ConfigPath));
    // Once logged, the config request waits out its 60 s.
    QTRY_COMPARE(backend.requestsTo(BackendSimulator::ConfigPath).size(), 1);

    // Other paths are answered meanwhile; the delayed one is still waiting.
    QCOMPARE(request(backend.port(), {postRequest(BackendSimulator::LoginPath, loginBody("demo", "demo"))}).status(),
             200);
    QVERIFY(slow.exchange().received.isEmpty());

    // A delay of 0 removes it, so the next config request is answered at once.
    backend.setPathDelay(QString::fromLatin1(BackendSimulator::ConfigPath), 0);
    QCOMPARE(request(backend.port(), {getRequest(BackendSimulator::ConfigPath)}).status(), 200);
}

void TestBackendSimulator::fallbackOnlyForUnknownPaths()
{
    Sim::HttpServer server;
    server.addRoute("GET", QStringLiteral("/known"), [](const Sim::Request&) { return Sim::Reply::text("known"); });
    // The fallback answers only paths that no route matches.
    server.setFallback([](const Sim::Request& request) { return Sim::Reply::text("fallback " + request.method); });
    QVERIFY(server.listen());

    QCOMPARE(request(server.port(), {getRequest("/known")}).body(), QByteArray("known"));
    // A path with a route, asked with another method, gets 405 rather than the fallback.
    QCOMPARE(request(server.port(), {postRequest("/known", "{}")}).status(), 405);
    QCOMPARE(request(server.port(), {postRequest("/other", "{}")}).body(), QByteArray("fallback POST"));
}

void TestBackendSimulator::commandLineOptions()
{
    QProcess process;
    process.setProgram(TestSupport::binDir() + QStringLiteral("/tallyra-backend-sim"));
    process.setArguments({"--port", "0", "--quiet", "--pos", "4", "--static-version", "v-cli", "--app-version", "9.9.9",
                          "--crpt-token", "cli-token", "--env-gzip", "--secure-cookies"});
    process.start();
    QVERIFY2(process.waitForStarted(WaitMs), qPrintable(process.errorString()));
    QVERIFY(QTest::qWaitFor([&] { return process.canReadLine(); }, WaitMs));
    const QString line = QString::fromUtf8(process.readLine()).trimmed();
    // The port is the text after the last colon of the first line.
    const quint16 port = quint16(line.section(QLatin1Char(':'), -1).toUInt());
    QVERIFY2(port > 0, qPrintable(line));

    const QJsonObject config = request(port, {getRequest(BackendSimulator::ConfigPath)}).json();
    QCOMPARE(config.value("static_version").toString(), QStringLiteral("v-cli"));
    const QJsonObject installer = config.value("installer").toObject();
    QCOMPARE(installer.value("version").toString(), QStringLiteral("9.9.9"));
    // The unstable version is --app-version with "-rc1" added.
    QCOMPARE(installer.value("unstable").toObject().value("version").toString(), QStringLiteral("9.9.9-rc1"));

    const Exchange env = request(port, {getRequest("/id7/addons/retail_tablet/4/env")});
    // With --env-gzip the environment body must be unpacked before crpt_token can be read.
    QCOMPARE(QJsonDocument::fromJson(Sim::gunzip(env.body())).object().value("crpt_token").toString(),
             QStringLiteral("cli-token"));
    const Exchange enter = request(port, {getRequest("/id7/addons/retail_tablet/enter.php")});
    // --pos 4 decides where enter.php without pos_id redirects.
    QVERIFY(enter.head().contains("\r\nLocation: /id7/addons/retail_tablet/4/home.php\r\n"));
    const Exchange login = request(port, {postRequest(BackendSimulator::LoginPath, loginBody("demo", "demo"))});
    // --secure-cookies adds secure and HttpOnly to the session cookie.
    QVERIFY(login.head().contains("; secure; HttpOnly\r\n"));

    // terminate() sends SIGTERM on Unix; the exit code must still be 0.
    process.terminate();
    QVERIFY(process.waitForFinished(WaitMs));
    QCOMPARE(process.exitCode(), 0);
}

void TestBackendSimulator::keepAlive_data()
{
    QTest::addColumn<bool>("keepAlive");
    QTest::addColumn<QByteArrayList>("writes");   // each one written at once, after the replies before it
    QTest::addColumn<QList<int>>("repliesAfter"); // replies expected once each write is answered
    QTest::addColumn<QByteArrayList>("bodies");   // every reply the connection carries, in order
    QTest::addColumn<QByteArrayList>("options");  // their "Connection" headers
    QTest::addColumn<bool>("closedByServer");

    const QByteArray one = getRequest("/item/1");
    const QByteArray two = getRequest("/item/2");
    const QByteArray three = getRequest("/item/3");
    const QByteArray closing = getRequest("/item/2", "Connection: close\r\n");

    QTest::newRow("three in turn") << true << QByteArrayList{one, two, three} << QList<int>{1, 2, 3}
                                   << QByteArrayList{"item 1", "item 2", "item 3"}
                                   << QByteArrayList{"keep-alive", "keep-alive", "keep-alive"} << false;
    QTest::newRow("two pipelined in one write")
        << true << QByteArrayList{one + two} << QList<int>{2} << QByteArrayList{"item 1", "item 2"}
        << QByteArrayList{"keep-alive", "keep-alive"} << false;
    // A body holding an empty line and an empty body must not shift where the next pipelined
    // request starts.
    QTest::newRow("pipelined with bodies")
        << true << QByteArrayList{postRequest("/item/1", "a\r\n\r\nb") + postRequest("/item/2", "") + one}
        << QList<int>{3} << QByteArrayList{"item 1", "item 2", "item 1"}
        << QByteArrayList{"keep-alive", "keep-alive", "keep-alive"} << false;
    // A request asking to close gets Connection: close, and the server closes after it.
    QTest::newRow("client asks to close")
        << true << QByteArrayList{one, closing} << QList<int>{1, 2} << QByteArrayList{"item 1", "item 2"}
        << QByteArrayList{"keep-alive", "close"} << true;
    // The Connection header is a comma-separated list compared without regard to case, so CLOSE
    // among other options still closes.
    QTest::newRow("close among other options")
        << true << QByteArrayList{getRequest("/item/1", "Connection: TE, CLOSE\r\nTE: trailers\r\n")} << QList<int>{1}
        << QByteArrayList{"item 1"} << QByteArrayList{"close"} << true;
    // The third request, after the pipelined close, is neither answered nor logged.
    QTest::newRow("nothing after a pipelined close")
        << true << QByteArrayList{one + closing + three} << QList<int>{2} << QByteArrayList{"item 1", "item 2"}
        << QByteArrayList{"keep-alive", "close"} << true;
    // An HTTP/1.0 request without keep-alive is closed after its reply.
    QTest::newRow("HTTP/1.0 client") << true << QByteArrayList{"GET /item/1 HTTP/1.0\r\n\r\n"} << QList<int>{1}
                                     << QByteArrayList{"item 1"} << QByteArrayList{"close"} << true;
    // With keep-alive switched off every reply closes, even when the client asks to keep the
    // connection.
    QTest::newRow("switched off") << false << QByteArrayList{one} << QList<int>{1} << QByteArrayList{"item 1"}
                                  << QByteArrayList{"close"} << true;
    QTest::newRow("switched off, client asks to keep")
        << false << QByteArrayList{getRequest("/item/1", "Connection: keep-alive\r\n")} << QList<int>{1}
        << QByteArrayList{"item 1"} << QByteArrayList{"close"} << true;
    // Switched off, the second pipelined request goes away with the closed connection.
    QTest::newRow("switched off, pipelined") << false << QByteArrayList{one + two} << QList<int>{1}
                                             << QByteArrayList{"item 1"} << QByteArrayList{"close"} << true;
}

void TestBackendSimulator::keepAlive()
{
    QFETCH(bool, keepAlive);
    QFETCH(QByteArrayList, writes);
    QFETCH(QList<int>, repliesAfter);
    QFETCH(QByteArrayList, bodies);
    QFETCH(QByteArrayList, options);
    QFETCH(bool, closedByServer);

    Sim::HttpServer server;
    // "*" accepts any method; the body repeats the item number, section('/', 2) of "/item/2" being
    // "2".
    server.addRoute("*", QStringLiteral("/item/\\d+"), [](const Sim::Request& request) {
        return Sim::Reply::text("item " + request.path.section('/', 2).toUtf8());
    });
    server.setKeepAlive(keepAlive);
    QVERIFY(server.listen());

    RawClient client(server.port());
    QVERIFY(client.waitConnected());
    for (int i = 0; i < writes.size(); ++i) {
        // No write may go to a connection the server has already closed.
        QVERIFY2(!client.exchange().closed, qPrintable(QString::number(i)));
        client.send(writes.at(i));
        // replies() counts only complete replies, so this waits until every answer due after this
        // write has arrived.
        QTRY_COMPARE(replies(client.exchange().received).size(), repliesAfter.at(i));
    }
    if (closedByServer)
        QVERIFY(client.waitClosed());

    const QList<Exchange> answered = replies(client.exchange().received);
    QByteArrayList answeredBodies;
    QByteArrayList answeredOptions;
    QByteArray stream;
    for (const Exchange& reply : answered) {
        QCOMPARE(reply.status(), 200);
        answeredBodies.append(reply.body());
        answeredOptions.append(connectionOption(reply));
        stream += reply.received;
    }
    QCOMPARE(answeredBodies, bodies);
    QCOMPARE(answeredOptions, options);
    // Nothing but whole replies on the connection.
    QCOMPARE(stream, client.exchange().received);
    // One logged request per reply, so requests dropped after a close are not logged either.
    QCOMPARE(server.requestLog().size(), bodies.size());
    if (!closedByServer) {
        QVERIFY(client.connected());
        QVERIFY(!client.exchange().closed);
        // A kept connection stays open and is the only one the server holds.
        QCOMPARE(server.openConnections(), 1);
    }
}

TALLYRA_TEST_MAIN(TestBackendSimulator)
#include "tst_backendsimulator.moc"
