/*
 * Runs HttpServer against real loopback sockets. Most tests use the server made in init(), which
 * lives in the test's own thread, and drive RawClient sockets through QtTest waits that keep
 * processing events, so the server accepts and reads while a test waits; tests whose handler
 * blocks use ServerThread to keep the server's thread apart. TestHandler records what each call
 * saw and can have its behaviour swapped through action, okReply and shortReply build the exact
 * bytes of a normal reply and of the server's own refusals, and Tricklers keep many connections
 * half-sent. cleanup() requires every connection closed before the next test.
 */
#include "AbstractHttpHandler.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "HttpServer.h"
#include "LogCapture.h"
#include "TestEnvironment.h"
#include "TimedWait.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Short enough to keep the suite quick, long enough for loopback.
constexpr int ReadWriteTimeout = 250;
// For tests where a pending client must stay pending while another is served.
constexpr int LongTimeout = 10000;
// Upper bound for each wait on a client, and, as WaitLimit / 10 rounds of 10 ms, for handlers
// waiting to be released.
constexpr int WaitLimit = 5000;

// Answers every request: 200 with "ok <path>" and, for a body, " <body>".
// Tests replace `action` for other behaviour.
class TestHandler final : public AbstractHttpHandler
{
    Q_OBJECT

public:
    using Action = std::function<void(HttpRequest*, HttpResponse*)>;

    bool canHandle(HttpRequest*) override { return true; }
    void handle(HttpRequest* request, HttpResponse* response) override
    {
        // Counted before action runs, so a replaced action still shows up in calls.
        ++calls;
        lastMethod = request->method();
        lastPath = request->path();
        lastBody = request->body();
        lastHeaders = request->headers();
        if (action) {
            action(request, response);
            return;
        }
        response->setStatusCode(200);
        response->setBody(okBody(request->path(), request->body()));
    }

    static QByteArray okBody(const QString& path, const QByteArray& body = QByteArray())
    {
        // For path /p and body hi this gives ok /p hi; an empty body adds nothing, not even the
        // space.
        return "ok " + path.toUtf8() + (body.isEmpty() ? QByteArray() : " " + body);
    }

    Action action;
    int calls = 0;
    // -2 marks a handler never called; tests whose request is refused expect it unchanged.
    int lastMethod = -2;
    QString lastPath;
    QByteArray lastBody;
    QMap<QString, QString> lastHeaders;
};

QByteArray okReply(const QByteArray& body)
{
    // The exact bytes of a normal 200: the three default headers in sorted order, with
    // Content-Length the byte count of body.
    return "HTTP/1.1 200 OK\nConnection: close\nContent-Length: " + QByteArray::number(body.size()) +
           "\nServer: Велтис.маркет\n\n" + body;
}

QByteArray shortReply(int code, const QByteArray& text)
{
    // The server's own refusals carry no headers: status line, blank line, then the reason again
    // as body, e.g. HTTP/1.1 400 Bad Request, a blank line, Bad Request.
    return "HTTP/1.1 " + QByteArray::number(code) + ' ' + text + "\n\n" + text;
}

// A plain TCP client that records every byte the server sends.
class RawClient final : public QObject
{
    Q_OBJECT

public:
    // A client that does not read leaves the reply in the network buffers.
    explicit RawClient(quint16 port, bool reading = true)
    {
        if (reading)
            connect(&m_socket, &QTcpSocket::readyRead, this, [this] { m_received += m_socket.readAll(); });
        else
            m_socket.setReadBufferSize(1);
        connect(&m_socket, &QTcpSocket::connected, this, [this] { m_connected = true; });
        connect(&m_socket, &QTcpSocket::disconnected, this, [this] { m_closed = true; });
        // A peer's close can arrive as an error rather than as disconnected; reading first keeps
        // the bytes sent before it, and the state check marks only a real close.
        connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] {
            m_received += m_socket.readAll();
            if (m_socket.state() == QAbstractSocket::UnconnectedState)
                m_closed = true;
        });
        // Connecting starts here; waitConnected blocks for it, while wasConnected only reports
        // what the event loop has already seen.
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

    bool waitConnected() { return m_socket.waitForConnected(WaitLimit); }
    // Whether the connection was made, whatever happened to it since.
    bool wasConnected() const { return m_connected; }
    void send(const QByteArray& bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }
    void abort() { m_socket.abort(); }
    bool waitClosed(int ms = WaitLimit)
    {
        // qWaitFor keeps processing events, which lets the lambdas above, and a server in this
        // thread, run during the wait.
        return QTest::qWaitFor([this] { return m_closed; }, ms);
    }
    bool waitReceived(int size, int ms = WaitLimit)
    {
        return QTest::qWaitFor([this, size] { return m_received.size() >= size; }, ms);
    }
    bool isClosed() const { return m_closed; }
    QByteArray received() const { return m_received; }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
    bool m_connected = false;
    bool m_closed = false;
};

// A server with a TestHandler in a thread of its own. A handler that waits in a
// local event loop holds its thread's stack; with the server here, the test in
// the main thread keeps driving clients meanwhile, as the front-end would.
class ServerThread final
{
public:
    explicit ServerThread(TestHandler::Action action, int maxConnections = 100)
    {
        // m_context now belongs to the new thread, so every lambda queued to it runs there.
        m_context.moveToThread(&m_thread);
        m_thread.start();
        // A blocking queued call runs the lambda in the server thread and returns only once it is
        // done, so m_port is set before the constructor ends and the server and its sockets belong
        // to that thread.
        QMetaObject::invokeMethod(
            &m_context,
            [this, action, maxConnections] {
                m_server = new HttpServer;
                m_server->setReadWriteTimeout(ReadWriteTimeout);
                m_server->setMaxConnections(maxConnections);
                auto* handler = new TestHandler;
                handler->action = action;
                m_server->addHandler(handler);
                m_server->listen(QHostAddress::LocalHost, 0);
                m_port = m_server->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }
    ~ServerThread()
    {
        // Deleted in its own thread, where its sockets live, before the thread is stopped.
        QMetaObject::invokeMethod(
            &m_context, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    Q_DISABLE_COPY_MOVE(ServerThread)

    quint16 port() const { return m_port; }
    int openConnections()
    {
        int count = -1;
        // Asked in the server thread; a blocking queued call made from that same thread would
        // deadlock, so only the test thread may call this.
        QMetaObject::invokeMethod(
            &m_context, [this, &count] { count = m_server->openConnections(); }, Qt::BlockingQueuedConnection);
        return count;
    }

private:
    QThread m_thread;
    QObject m_context;
    HttpServer* m_server = nullptr;
    quint16 m_port = 0;
};

// Clients that send a request's header block one byte at a time, each byte well
// within the read time-out, and never end it: a stuck peer or a hostile one.
// A trickler that is closed comes back on a new connection after a pause.
class Tricklers final : public QObject
{
    Q_OBJECT

public:
    Tricklers(quint16 port, int count, int byteInterval, int reconnectPause = 50)
        : m_port(port), m_reconnectPause(reconnectPause)
    {
        for (int i = 0; i < count; ++i)
            add();
        connect(&m_timer, &QTimer::timeout, this, &Tricklers::tick);
        m_timer.start(byteInterval);
    }
    ~Tricklers() override
    {
        m_stopping = true;
        // keys() is a copy: each abort fires disconnected, whose handler removes the socket from
        // m_sockets during this loop, and m_stopping, set above, keeps it from reconnecting.
        for (QTcpSocket* socket : m_sockets.keys())
            socket->abort();
    }
    Q_DISABLE_COPY_MOVE(Tricklers)

    int closedCount() const { return m_closed; }
    // Everything the server sent to the tricklers before closing them.
    QByteArray received() const { return m_received; }

private:
    void add()
    {
        auto* socket = new QTcpSocket(this);
        // The value counts the bytes already sent on this socket and indexes into the request
        // start in tick().
        m_sockets.insert(socket, 0);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { m_received += socket->readAll(); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            ++m_closed;
            m_sockets.remove(socket);
            // deleteLater, not delete, because this runs inside the socket's own signal.
            socket->deleteLater();
            if (!m_stopping)
                QTimer::singleShot(m_reconnectPause, this, [this] { add(); });
        });
        socket->connectToHost(QHostAddress::LocalHost, m_port);
    }
    void tick()
    {
        static const QByteArray start("GET /trickle HTTP/1.1\nX-Pad: ");
        for (auto it = m_sockets.begin(); it != m_sockets.end(); ++it) {
            // Sockets still connecting or already closed are skipped for this tick.
            if (it.key()->state() != QAbstractSocket::ConnectedState)
                continue;
            // First the request start, one byte per tick, then x forever as the X-Pad value; no
            // line end ever follows, so the header block never completes.
            it.key()->write(it.value() < start.size() ? start.mid(it.value(), 1) : QByteArray("x"));
            ++it.value();
        }
    }

    quint16 m_port = 0;
    int m_reconnectPause = 0;
    QHash<QTcpSocket*, int> m_sockets;
    QTimer m_timer;
    int m_closed = 0;
    bool m_stopping = false;
    QByteArray m_received;
};

} // namespace

// The server over real sockets on 127.0.0.1: request reading, the replies of
// its own (400, 413, 429, 100 Continue), closing, and serving several clients
// at once while handlers wait.
class TestHttpServer final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void replyFormat_data();
    void replyFormat();
    void faultyRequests_data();
    void faultyRequests();
    void silentCloseWithoutData();
    void clientClosesMidBody();
    void tooManyConnections();
    void connectionLimitMakesRoom_data();
    void connectionLimitMakesRoom();
    void requestDeadline_data();
    void requestDeadline();
    void trickleAndIdleClientsLockNobodyOut();
    void methodThatIsNoToken_data();
    void methodThatIsNoToken();
    void expectContinue_data();
    void expectContinue();
    void interimReplyBeforeBodyAndHandler();
    void requestTooLarge_data();
    void requestTooLarge();
    void slowClientDoesNotDelayOthers_data();
    void slowClientDoesNotDelayOthers();
    void handlerWaitingWhileAnotherIsServed();
    void clientGoneWhileHandlerWaits();
    void deferredRepliesLeaveWhenReady();
    void deferredReplyPassesResponseMiddleware();
    void deferredReplyPastItsLimit();
    void clientGoneWhileReplyDeferred();
    void logsEachRequest();
    void acceptsAgainAfterAcceptError();
    void clientThatDoesNotReadIsDropped();

private:
    // Sends a whole request and returns everything the server answered before it closed.
    QByteArray exchange(const QByteArray& request);
    void verifyStillServing();

    std::unique_ptr<HttpServer> m_server;
    QPointer<TestHandler> m_handler;
    quint16 m_port = 0;
};

void TestHttpServer::init()
{
    // A fresh server per test on a port the system picks, with the short read time-out; the port
    // is read back for the clients.
    m_server = std::make_unique<HttpServer>();
    m_server->setReadWriteTimeout(ReadWriteTimeout);
    m_handler = new TestHandler;
    m_server->addHandler(m_handler);
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    m_port = m_server->serverPort();
}

void TestHttpServer::cleanup()
{
    // Nothing may be left open once a test's clients are gone.
    if (m_server)
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnections(), 0, WaitLimit);
    m_server.reset();
}

QByteArray TestHttpServer::exchange(const QByteArray& request)
{
    RawClient client(m_port);
    // The sentinel strings make a failed compare show the stage that failed instead of an empty
    // reply.
    if (!client.waitConnected())
        return "not connected";
    client.send(request);
    if (!client.waitClosed())
        return "not closed";
    return client.received();
}

void TestHttpServer::verifyStillServing()
{
    const int before = m_handler->calls;
    // Run after each odd case: a plain request must still get the exact normal reply and reach the
    // handler exactly once more.
    QCOMPARE(exchange("GET /next HTTP/1.1\nHost: 127.0.0.1\n\n"), okReply("ok /next"));
    QCOMPARE(m_handler->calls, before + 1);
}

void TestHttpServer::replyFormat_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("default headers") << "plain"
                                     << QByteArray("HTTP/1.1 200 OK\nConnection: close\nContent-Length: 5\n"
                                                   "Server: Велтис.маркет\n\nhello");
    QTest::newRow("handler's own Content-Length kept")
        << "own length"
        << QByteArray("HTTP/1.1 200 OK\nConnection: close\nContent-Length: 99\nServer: Велтис.маркет\n\nhello");
    QTest::newRow("no handler accepts") << "none"
                                        << QByteArray("HTTP/1.1 500 Internal Server Error\nConnection: close\n"
                                                      "Content-Length: 0\nServer: Велтис.маркет\n\n");
}

void TestHttpServer::replyFormat()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, reply);

    m_handler->action = [kind](HttpRequest*, HttpResponse* response) {
        response->setStatusCode(200);
        response->setBody("hello");
        if (kind == QLatin1String("own length"))
            response->setHeader(QStringLiteral("Content-Length"), QStringLiteral("99"));
    };
    // This row swaps in a server with no handler, so the untouched default response, 500 with the
    // default headers, is what goes out.
    if (kind == QLatin1String("none")) {
        m_server.reset(new HttpServer);
        m_server->setReadWriteTimeout(ReadWriteTimeout);
        QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
        m_port = m_server->serverPort();
    }
    QCOMPARE(exchange("GET /r HTTP/1.1\nHost: 127.0.0.1\n\n"), reply);
}

void TestHttpServer::faultyRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("handlerCalls");
    QTest::addColumn<QString>("criticalLog");
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("header");

    const QByteArray badRequest = shortReply(400, "Bad Request");
    const QString lengthMismatch = QStringLiteral("Длина тела запроса и заголовок content length не совпадают");

    // The two numbers in the log are the bytes received, then the declared length: 5 then 10 here,
    // 5 then 3 in the next row.
    QTest::newRow("short body") << QByteArray("POST /p HTTP/1.1\nContent-Length: 10\n\nhello") << badRequest << 0
                                << lengthMismatch + " 5 10 " << -2 << QString();
    QTest::newRow("long body") << QByteArray("POST /p HTTP/1.1\nContent-Length: 3\n\nhello") << badRequest << 0
                               << lengthMismatch + " 5 3 " << -2 << QString();
    QTest::newRow("body after content length 0") << QByteArray("POST /p HTTP/1.1\nContent-Length: 0\n\nx") << badRequest
                                                 << 0 << lengthMismatch << -2 << QString();
    QTest::newRow("content length that is no number")
        << QByteArray("POST /p HTTP/1.1\nContent-Length: ten\n\n0123456789") << badRequest << 0
        << "Некорректный заголовок content length " << -2 << QString();
    // With no blank line the header block never ends and the client keeps waiting, so the 400 can
    // come only once the server stops waiting.
    QTest::newRow("half a request") << QByteArray("GET /p HTTP/1.1\nHost: 127.0.0.1\n") << badRequest << 0
                                    << "Не получен полный заголовок HTTP запроса " << -2 << QString();
    QTest::newRow("garbage without line ends") << QByteArray("\x01\x02\xff garbage", 11) << badRequest << 0
                                               << "Не получен полный заголовок HTTP запроса " << -2 << QString();
    // An unparsable request line is logged yet still handled, with the request's defaults: GET and
    // path /.
    QTest::newRow("malformed request line keeps the defaults")
        << QByteArray("GARBAGE\n\n") << okReply("ok /") << 1 << "Некорректный HTTP заголовок"
        << int(HttpRequest::HTTP_GET) << QString();
    // A line without a colon becomes a header whose name and value are both the whole line, as the
    // check on lastHeaders shows.
    QTest::newRow("header without colon") << QByteArray("GET /h HTTP/1.1\nNoColonHere\n\n") << okReply("ok /h") << 1
                                          << QString() << int(HttpRequest::HTTP_GET) << "NoColonHere";
    // All 256 byte values, then a blank line in both line-end styles, then the values again: 516
    // bytes the server must pass through untouched, seeing no header end inside them.
    QByteArray garbage;
    for (int i = 0; i < 256; ++i)
        garbage += char(i);
    garbage += "\n\n\r\n" + garbage;
    QTest::newRow("garbage body") << "POST /g HTTP/1.1\nContent-Length: " + QByteArray::number(garbage.size()) +
                                         "\n\n" + garbage
                                  << okReply("ok /g " + garbage) << 1 << QString() << int(HttpRequest::HTTP_POST)
                                  << QString();
}

void TestHttpServer::faultyRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(int, handlerCalls);
    QFETCH(QString, criticalLog);
    QFETCH(int, method);
    QFETCH(QString, header);

    LogCapture log;
    QCOMPARE(exchange(request), reply);
    QCOMPARE(m_handler->calls, handlerCalls);
    if (!criticalLog.isEmpty())
        QVERIFY2(log.contains(QtCriticalMsg, criticalLog), qPrintable(criticalLog));
    // Every 400 also logs the close of the connection together with that code.
    if (reply.startsWith("HTTP/1.1 400"))
        QVERIFY(log.contains(QtDebugMsg, QStringLiteral("Закрыто TCP соединение (400) QTcpSocket(")));
    // Still -2 where the handler was never reached.
    QCOMPARE(m_handler->lastMethod, method);
    if (!header.isEmpty())
        QCOMPARE(m_handler->lastHeaders.value(header), header);
    QTRY_COMPARE(m_server->openConnections(), 0);
    verifyStillServing();
}

void TestHttpServer::silentCloseWithoutData()
{
    RawClient client(m_port);
    QVERIFY(client.waitConnected());
    // A connection that sends nothing is closed after the read time-out with no bytes sent back.
    QVERIFY(client.waitClosed());
    QCOMPARE(client.received(), QByteArray());
    QCOMPARE(m_server->openConnections(), 0);
    QCOMPARE(m_handler->calls, 0);
}

void TestHttpServer::clientClosesMidBody()
{
    // With a 10 s read time-out, only noticing the abort can close the connection within the 5 s
    // allowed below.
    m_server->setReadWriteTimeout(LongTimeout);
    LogCapture log;
    {
        RawClient client(m_port);
        QVERIFY(client.waitConnected());
        client.send("POST /p HTTP/1.1\nContent-Length: 100\n\n0123456789");
        // Waiting until the server holds the connection makes the abort land in the middle of the
        // body.
        QTRY_COMPARE(m_server->openConnections(), 1);
        client.abort();
    }
    // Cleaned up at once, not after the time-out, and without a word.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnections(), 0, LongTimeout / 2);
    QCOMPARE(m_handler->calls, 0);
    QCOMPARE(log.count(QtCriticalMsg), 0);
    verifyStillServing();
}

void TestHttpServer::tooManyConnections()
{
    // Both held connections have a whole request and wait in their handlers:
    // no room can be made, the newcomer gets 429.
    std::atomic<bool> released{false};
    std::atomic<int> waiting{0};
    ServerThread server(
        [&](HttpRequest* request, HttpResponse* response) {
            // The counter reaches 2 only when both held connections are inside their handlers,
            // which is when the test opens the third.
            ++waiting;
            // At most 500 rounds of 10 ms, about the 5 s wait limit, unless the test releases it
            // earlier.
            for (int i = 0; i < WaitLimit / 10 && !released; ++i)
                TimedWait::pause(10);
            --waiting;
            response->setStatusCode(200);
            response->setBody(TestHandler::okBody(request->path()));
        },
        2);
    LogCapture log;

    RawClient first(server.port());
    RawClient second(server.port());
    QVERIFY(first.waitConnected());
    QVERIFY(second.waitConnected());
    first.send("GET /first HTTP/1.1\n\n");
    second.send("GET /second HTTP/1.1\n\n");
    QTRY_COMPARE(waiting.load(), 2);

    RawClient third(server.port());
    QVERIFY(third.waitConnected());
    QVERIFY(third.waitClosed());
    // The newcomer is refused outright with the short 429 reply and closed, and the count stays at
    // the limit of 2.
    QCOMPARE(third.received(), shortReply(429, "Too Many Requests"));
    QCOMPARE(log.count(QtCriticalMsg, QStringLiteral("Превышено максимальное количество соединений QTcpSocket(")), 1);
    QCOMPARE(log.count(QtDebugMsg, QStringLiteral("Закрыто TCP соединение (429) QTcpSocket(")), 1);
    QCOMPARE(server.openConnections(), 2);

    // The connections within the limit are served as usual.
    released = true;
    QVERIFY(first.waitClosed());
    QCOMPARE(first.received(), okReply("ok /first"));
    QVERIFY(second.waitClosed());
    QCOMPARE(second.received(), okReply("ok /second"));
    QTRY_COMPARE(server.openConnections(), 0);
}

void TestHttpServer::connectionLimitMakesRoom_data()
{
    QTest::addColumn<QByteArray>("heldStart");

    // All three rows hold connections that are unfinished, not busy in a handler, so room can be
    // made for a newcomer.
    QTest::newRow("idle connections") << QByteArray();
    QTest::newRow("half a header block") << QByteArray("GET /held HTTP/1.1\nHost: 127.0.0.1\n");
    QTest::newRow("half a body") << QByteArray("POST /held HTTP/1.1\nContent-Length: 10\n\n01234");
}

void TestHttpServer::connectionLimitMakesRoom()
{
    QFETCH(QByteArray, heldStart);

    m_server->setMaxConnections(2);
    m_server->setReadWriteTimeout(LongTimeout);
    LogCapture log;

    RawClient oldest(m_port);
    QVERIFY(oldest.waitConnected());
    if (!heldStart.isEmpty())
        oldest.send(heldStart);
    // Waiting for the count between the two connects fixes which connection is the oldest.
    QTRY_COMPARE(m_server->openConnections(), 1);
    RawClient older(m_port);
    QVERIFY(older.waitConnected());
    if (!heldStart.isEmpty())
        older.send(heldStart);
    QTRY_COMPARE(m_server->openConnections(), 2);

    // The newcomer takes the place of the oldest unfinished connection, which
    // is closed without a reply; the other one still waits, untouched.
    RawClient newcomer(m_port);
    QVERIFY(newcomer.waitConnected());
    newcomer.send("GET /new HTTP/1.1\n\n");
    QVERIFY(newcomer.waitClosed());
    QCOMPARE(newcomer.received(), okReply("ok /new"));
    QVERIFY(oldest.waitClosed());
    // The evicted connection gets no bytes at all, and eviction logs a warning rather than the
    // critical line of the 429 case.
    QCOMPARE(oldest.received(), QByteArray());
    QVERIFY(!older.isClosed());
    QCOMPARE(log.count(QtCriticalMsg), 0);
    QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Превышено максимальное количество соединений, закрыто")), 1);
    QCOMPARE(m_handler->calls, 1);
    // Only older remains: oldest was evicted and newcomer has finished.
    QCOMPARE(m_server->openConnections(), 1);
    // Aborted by hand, since its 10 s time-out would outlast the 5 s wait in cleanup().
    older.abort();
}

void TestHttpServer::requestDeadline_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QString>("criticalLog");

    QTest::newRow("header block") << QByteArray("GET /slow HTTP/1.1\nX-Pad: ")
                                  << "Не получен полный заголовок HTTP запроса ";
    QTest::newRow("body") << QByteArray("POST /slow HTTP/1.1\nContent-Length: 100000\n\n")
                          << "Длина тела запроса и заголовок content length не совпадают ";
}

void TestHttpServer::requestDeadline()
{
    QFETCH(QByteArray, start);
    QFETCH(QString, criticalLog);

    // Each byte comes well within the read time-out; only the deadline ends it.
    constexpr int Deadline = 1000;
    m_server->setReadWriteTimeout(LongTimeout);
    // Both deadlines set to 1000 ms, so the header row and the body row are cut at the same point.
    m_server->setHeaderDeadline(Deadline);
    m_server->setBodyDeadlineFloor(Deadline);
    LogCapture log;
    RawClient slow(m_port);
    QVERIFY(slow.waitConnected());
    slow.send(start);
    QTimer trickle;
    connect(&trickle, &QTimer::timeout, this, [&slow] { slow.send("x"); });
    // A byte every 50 ms keeps the 10 s read wait from ever expiring.
    trickle.start(50);

    QVERIFY(slow.waitClosed(LongTimeout / 2));
    // The body row ends with the length-mismatch log, since far fewer than 100000 bytes arrived
    // before the deadline.
    QCOMPARE(slow.received(), shortReply(400, "Bad Request"));
    QVERIFY2(log.contains(QtCriticalMsg, criticalLog), qPrintable(criticalLog));
    QCOMPARE(m_handler->calls, 0);
    trickle.stop();
    verifyStillServing();
}

void TestHttpServer::trickleAndIdleClientsLockNobodyOut()
{
    // The defaults of the system: 100 connections, 500 ms per read wait.
    constexpr int Limit = 100;
    constexpr int Timeout = 500;
    m_server->setMaxConnections(Limit);
    m_server->setReadWriteTimeout(Timeout);

    // 100 tricklers sending a byte every 100 ms fill every slot while staying well inside the 500
    // ms read wait.
    Tricklers tricklers(m_port, Limit, Timeout / 5);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnections(), Limit, WaitLimit);
    std::vector<std::unique_ptr<RawClient>> idle;
    // 100 idle clients on top, twice the limit in all; they send nothing, so room for later
    // clients must come from evicting or timing out.
    for (int i = 0; i < Limit; ++i)
        idle.push_back(std::make_unique<RawClient>(m_port));
    // Connected through the event loop: the server in this thread must accept meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(idle.cbegin(), idle.cend(), [](const auto& client) { return client->wasConnected(); }), WaitLimit);

    // Each ordinary request is answered within two read waits, never with 429.
    for (int i = 0; i < 20; ++i) {
        // The server never holds more connections than the limit, whatever the pressure.
        QVERIFY(m_server->openConnections() <= Limit);
        const QByteArray path = "/ordinary" + QByteArray::number(i);
        RawClient client(m_port);
        QVERIFY(client.waitConnected());
        client.send("GET " + path + " HTTP/1.1\n\n");
        // Two read waits, 1000 ms, bound each reply here.
        QVERIFY2(client.waitClosed(2 * Timeout), path.constData());
        QCOMPARE(client.received(), okReply(TestHandler::okBody(QString::fromLatin1(path))));
    }
    QCOMPARE(m_handler->calls, 20);
    // Some tricklers were closed to make room, and not one was answered with 429.
    QVERIFY(tricklers.closedCount() > 0);
    QVERIFY(!tricklers.received().contains("429"));
}

void TestHttpServer::methodThatIsNoToken_data()
{
    QTest::addColumn<QByteArray>("requestLine");
    QTest::addColumn<bool>("refused");

    QTest::newRow("control bytes") << QByteArray("\x01\x02\x7f /p HTTP/1.1") << true;
    QTest::newRow("bytes above ASCII") << QByteArray("G\xc3\xa9T /p HTTP/1.1") << true;
    QTest::newRow("separator in the method") << QByteArray("GE(T /p HTTP/1.1") << true;
    QTest::newRow("tab before the method") << QByteArray("\tGET /p HTTP/1.1") << true;
    QTest::newRow("unknown method that is a token") << QByteArray("BREW /p HTTP/1.1") << false;
    QTest::newRow("method with token punctuation") << QByteArray("M-SEARCH /p HTTP/1.1") << false;
    // Leading spaces are skipped, unlike a leading tab, which makes the method fail the token
    // check.
    QTest::newRow("spaces before the method") << QByteArray("  GET /p HTTP/1.1") << false;
}

void TestHttpServer::methodThatIsNoToken()
{
    QFETCH(QByteArray, requestLine);
    QFETCH(bool, refused);

    LogCapture log;
    const QByteArray reply = exchange(requestLine + "\nHost: 127.0.0.1\n\n");
    if (refused) {
        QCOMPARE(reply, shortReply(400, "Bad Request"));
        QCOMPARE(m_handler->calls, 0);
        QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Некорректный метод HTTP запроса ")));
    } else {
        QCOMPARE(reply, okReply("ok /p"));
        QCOMPARE(m_handler->calls, 1);
    }
}

void TestHttpServer::expectContinue_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<bool>("interim");

    // The interim reply goes out only when Content-Length is already known as Expect is read; with
    // the order reversed the request is served without it.
    QTest::newRow("content length before expect")
        << QByteArray("POST /c HTTP/1.1\nContent-Length: 5\nExpect: 100-continue\n\n") << true;
    QTest::newRow("expect before content length")
        << QByteArray("POST /c HTTP/1.1\nExpect: 100-continue\nContent-Length: 5\n\n") << false;
    QTest::newRow("names and value in other case")
        << QByteArray("POST /c HTTP/1.1\ncontent-length: 5\nEXPECT: 100-Continue\n\n") << true;
    QTest::newRow("no expect") << QByteArray("POST /c HTTP/1.1\nContent-Length: 5\n\n") << false;
}

void TestHttpServer::expectContinue()
{
    QFETCH(QByteArray, headers);
    QFETCH(bool, interim);

    LogCapture log;
    // exchange sends body and headers together, so the interim reply still comes first among the
    // bytes received.
    const QByteArray expected =
        (interim ? QByteArray("HTTP/1.1 100 Continue\n\n") : QByteArray()) + okReply("ok /c hello");
    QCOMPARE(exchange(headers + "hello"), expected);
    QCOMPARE(log.count(QtDebugMsg, QStringLiteral("HTTP expect 100-continue")), interim ? 1 : 0);
}

void TestHttpServer::interimReplyBeforeBodyAndHandler()
{
    // The body follows only once the test saw the interim reply.
    m_server->setReadWriteTimeout(LongTimeout);
    RawClient client(m_port);
    QVERIFY(client.waitConnected());
    client.send("POST /c HTTP/1.1\nContent-Length: 5\nExpect: 100-continue\n\n");
    const QByteArray interim("HTTP/1.1 100 Continue\n\n");
    // Nothing more is sent until the interim reply arrives, and by then the handler must not have
    // run.
    QVERIFY(client.waitReceived(interim.size()));
    QCOMPARE(client.received(), interim);
    QCOMPARE(m_handler->calls, 0);

    client.send("hello");
    QVERIFY(client.waitClosed());
    QCOMPARE(client.received(), interim + okReply("ok /c hello"));
    QCOMPARE(m_handler->lastBody, QByteArray("hello"));
}

void TestHttpServer::requestTooLarge_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QByteArray>("request");

    const QByteArray above = QByteArray::number(HttpServer::MaxRequestSize + 1);
    // A declared length above the limit is refused from the header alone; this row sends no body
    // at all.
    QTest::newRow("content length above 64 MiB")
        << qint64(HttpServer::MaxRequestSize) << "POST /big HTTP/1.1\nContent-Length: " + above + "\n\n";
    // With Expect, the 413 takes the place of the interim 100 reply, so the client is never
    // invited to send.
    QTest::newRow("content length above 64 MiB, client waits for 100")
        << qint64(HttpServer::MaxRequestSize)
        << "POST /big HTTP/1.1\nContent-Length: " + above + "\nExpect: 100-continue\n\n";
    // The declared length equals the limit, but the header bytes push the request past it: the
    // limit counts headers and body together.
    QTest::newRow("content length exactly 64 MiB plus headers")
        << qint64(HttpServer::MaxRequestSize)
        << "POST /big HTTP/1.1\nContent-Length: " + QByteArray::number(HttpServer::MaxRequestSize) + "\n\n";
    // No line end at all: the header block keeps growing until it passes 1024 bytes.
    QTest::newRow("header block growing past the limit")
        << qint64(1024) << "GET /big HTTP/1.1\n" + QByteArray(2048, 'h');
    // The declared 900 fits under 1024 but the 2048 bytes sent do not, and the size check wins
    // over the length mismatch: 413, not 400.
    QTest::newRow("body growing past the limit")
        << qint64(1024) << "POST /big HTTP/1.1\nContent-Length: 900\n\n" + QByteArray(2048, 'b');
}

void TestHttpServer::requestTooLarge()
{
    QFETCH(qint64, limit);
    QFETCH(QByteArray, request);

    m_server->setMaxRequestSize(limit);
    LogCapture log;
    QCOMPARE(exchange(request), shortReply(413, "Request Entity Too Large"));
    QCOMPARE(m_handler->calls, 0);
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Превышен допустимый размер HTTP запроса ")));
    verifyStillServing();
}

void TestHttpServer::slowClientDoesNotDelayOthers_data()
{
    QTest::addColumn<QByteArray>("slowStart");

    QTest::newRow("connects and sends nothing") << QByteArray();
    QTest::newRow("half a header block") << QByteArray("GET /slow HTTP/1.1\nHost: 127.0.0.1\n");
    QTest::newRow("half a body") << QByteArray("POST /slow HTTP/1.1\nContent-Length: 10\n\n01234");
}

void TestHttpServer::slowClientDoesNotDelayOthers()
{
    QFETCH(QByteArray, slowStart);

    // The slow client would hold the server for 10 s if reading blocked.
    m_server->setReadWriteTimeout(LongTimeout);
    RawClient slow(m_port);
    QVERIFY(slow.waitConnected());
    if (!slowStart.isEmpty())
        slow.send(slowStart);
    // Counting the slow connection first makes sure the quick client is served while the slow one
    // stays open.
    QTRY_COMPARE(m_server->openConnections(), 1);

    RawClient quick(m_port);
    QVERIFY(quick.waitConnected());
    quick.send("GET /quick HTTP/1.1\n\n");
    QVERIFY(quick.waitClosed(LongTimeout / 2));
    QCOMPARE(quick.received(), okReply("ok /quick"));

    // Answered while the slow one is still waiting, untouched.
    QVERIFY(!slow.isClosed());
    QCOMPARE(slow.received(), QByteArray());
    QCOMPARE(m_server->openConnections(), 1);
    QCOMPARE(m_handler->calls, 1);
    // Aborted so cleanup() need not wait out the 10 s time-out.
    slow.abort();
}

void TestHttpServer::handlerWaitingWhileAnotherIsServed()
{
    std::atomic<bool> released{false};
    std::atomic<bool> waiting{false};
    // The handler runs in the server thread; the atomics carry its state to the test thread.
    ServerThread server([&](HttpRequest* request, HttpResponse* response) {
        if (request->path() == QLatin1String("/slow")) {
            waiting = true;
            // While the handler pauses here, the server thread goes on serving other connections,
            // which is what lets the quick client through below.
            for (int i = 0; i < WaitLimit / 10 && !released; ++i)
                TimedWait::pause(10);
            waiting = false;
        }
        response->setStatusCode(200);
        response->setBody(TestHandler::okBody(request->path()));
    });

    RawClient slow(server.port());
    QVERIFY(slow.waitConnected());
    slow.send("GET /slow HTTP/1.1\n\n");
    QTRY_VERIFY(waiting);

    RawClient quick(server.port());
    QVERIFY(quick.waitConnected());
    quick.send("GET /quick HTTP/1.1\n\n");
    QVERIFY(quick.waitClosed());
    QCOMPARE(quick.received(), okReply("ok /quick"));
    // Served while the first handler still waits.
    QVERIFY(waiting);
    QCOMPARE(slow.received(), QByteArray());

    released = true;
    QVERIFY(slow.waitClosed());
    QCOMPARE(slow.received(), okReply("ok /slow"));
    QTRY_COMPARE(server.openConnections(), 0);
}

void TestHttpServer::clientGoneWhileHandlerWaits()
{
    std::atomic<bool> waiting{false};
    std::atomic<bool> ownedBySocket{false};
    std::atomic<bool> sawDisconnect{false};
    std::atomic<bool> survived{false};
    ServerThread server([&](HttpRequest* request, HttpResponse* response) {
        if (request->path() != QLatin1String("/gone")) {
            response->setStatusCode(200);
            response->setBody(TestHandler::okBody(request->path()));
            return;
        }
        // The request and response are children of the connection's socket.
        auto* socket = qobject_cast<QTcpSocket*>(request->parent());
        ownedBySocket = socket && response->parent() == socket;
        if (!socket)
            return;
        // The QPointers turn null if the request or response is deleted while this handler is
        // still on the stack.
        const QPointer<HttpRequest> guardRequest(request);
        const QPointer<HttpResponse> guardResponse(response);
        waiting = true;
        TimedWait::until([socket] { return socket->state() == QAbstractSocket::UnconnectedState; }, WaitLimit);
        sawDisconnect = socket->state() == QAbstractSocket::UnconnectedState;
        // Both must still exist after the client left, so writing the late answer below touches
        // live objects.
        survived = guardRequest && guardResponse;
        response->setStatusCode(200);
        // This answer has no connection left to go to, and no critical log may come of it.
        response->setBody("too late");
    });

    LogCapture log;
    {
        RawClient client(server.port());
        QVERIFY(client.waitConnected());
        client.send("GET /gone HTTP/1.1\n\n");
        QTRY_VERIFY(waiting);
        client.abort();
    }
    QTRY_COMPARE(server.openConnections(), 0);
    QVERIFY(ownedBySocket);
    QVERIFY(sawDisconnect);
    QVERIFY(survived);
    QCOMPARE(log.count(QtCriticalMsg), 0);

    RawClient next(server.port());
    QVERIFY(next.waitConnected());
    next.send("GET /next HTTP/1.1\n\n");
    QVERIFY(next.waitClosed());
    QCOMPARE(next.received(), okReply("ok /next"));
}

namespace {

// Adds a header to every response, as the cookie middleware rewrites one.
class StampMiddleware final : public AbstractHttpMiddleware
{
public:
    // processRequest returns false for every request; only processResponse matters to these tests.
    bool processRequest(HttpRequest*, HttpResponse*) override { return false; }
    void processResponse(HttpResponse* response) override { response->setHeader("X-Stamp", "stamped"); }
};

} // namespace

void TestHttpServer::deferredRepliesLeaveWhenReady()
{
    // Requests to "/later..." are answered when the test completes them.
    QHash<QString, HttpResponder> held;
    m_handler->action = [&held](HttpRequest* request, HttpResponse* response) {
        if (!request->path().startsWith(QLatin1String("/later"))) {
            response->setStatusCode(200);
            response->setBody(TestHandler::okBody(request->path()));
            return;
        }
        // defer() leaves the connection open; the HttpResponder it returns is what later sends the
        // reply.
        held.insert(request->path(), response->defer());
    };
    const auto answer = [&held](const QString& path) {
        HttpResponder responder = held.take(path);
        QVERIFY(responder.isOpen());
        responder.response()->setStatusCode(200);
        responder.response()->setBody(TestHandler::okBody(path));
        responder.complete();
        QVERIFY(!responder.isOpen());
        responder.complete(); // a second completion changes nothing
    };

    RawClient first(m_port);
    RawClient second(m_port);
    QVERIFY(first.waitConnected() && second.waitConnected());
    first.send("GET /later1 HTTP/1.1\n\n");
    // Waiting for the first to be held before sending the second keeps both deferred at the same
    // time.
    QTRY_VERIFY(held.contains("/later1"));
    second.send("GET /later2 HTTP/1.1\n\n");
    QTRY_VERIFY(held.contains("/later2"));

    // Both held, yet a plain request goes through at once.
    verifyStillServing();
    QVERIFY(!first.isClosed() && !second.isClosed());

    // Replies leave in the order they are ready, not the order they came in.
    answer("/later2");
    QVERIFY(second.waitClosed());
    QCOMPARE(second.received(), okReply("ok /later2"));
    QVERIFY(!first.isClosed());
    answer("/later1");
    QVERIFY(first.waitClosed());
    QCOMPARE(first.received(), okReply("ok /later1"));
}

void TestHttpServer::deferredReplyPassesResponseMiddleware()
{
    m_server->addMiddleware(new StampMiddleware);
    HttpResponder held;
    m_handler->action = [&held](HttpRequest*, HttpResponse* response) { held = response->defer(); };
    RawClient client(m_port);
    QVERIFY(client.waitConnected());
    client.send("GET /later HTTP/1.1\n\n");
    QTRY_VERIFY(held.isOpen());
    // The middleware runs once the answer is in, not on the empty response.
    QCOMPARE(held.response()->header("X-Stamp"), QString());
    held.response()->setStatusCode(200);
    held.complete();
    QVERIFY(client.waitClosed());
    QVERIFY(client.received().startsWith("HTTP/1.1 200 OK\n"));
    QVERIFY(client.received().contains("\nX-Stamp: stamped\n"));
}

void TestHttpServer::deferredReplyPastItsLimit()
{
    // A deferred reply not completed within 200 ms is answered by the server itself with 504.
    m_server->setDeferredReplyLimit(200);
    HttpResponder held;
    m_handler->action = [&held](HttpRequest*, HttpResponse* response) { held = response->defer(); };
    LogCapture log;
    RawClient client(m_port);
    QVERIFY(client.waitConnected());
    client.send("GET /never HTTP/1.1\n\n");
    QVERIFY(client.waitClosed());
    QCOMPARE(client.received(), shortReply(504, "Gateway Timeout"));
    QCOMPARE(log.count(QtCriticalMsg, QStringLiteral("Превышено время ожидания ответа обработчика QTcpSocket(")), 1);
    // The late answer goes nowhere and breaks nothing.
    QTRY_VERIFY(!held.response());
    held.complete();
    // Resetting action gives verifyStillServing the default reply instead of another deferred one
    // that nobody completes.
    m_handler->action = nullptr;
    verifyStillServing();
}

void TestHttpServer::clientGoneWhileReplyDeferred()
{
    HttpResponder held;
    m_handler->action = [&held](HttpRequest*, HttpResponse* response) { held = response->defer(); };
    {
        RawClient client(m_port);
        QVERIFY(client.waitConnected());
        client.send("GET /gone HTTP/1.1\n\n");
        QTRY_VERIFY(held.isOpen());
        client.abort();
    }
    // The connection closes without waiting for the answer, and drops it.
    QTRY_COMPARE(m_server->openConnections(), 0);
    // The responder is cut off from its response once the connection is gone, just as after the
    // time-out above.
    QTRY_VERIFY(!held.response());
    held.complete();
    m_handler->action = nullptr;
    verifyStillServing();
}

void TestHttpServer::logsEachRequest()
{
    LogCapture log;
    QCOMPARE(exchange("GET /a/b?c=1 HTTP/1.1\nHost: 127.0.0.1:" + QByteArray::number(m_port) + "\n\n"),
             okReply("ok /a/b"));
    // The log names the full URL, built from the Host header, the path and the query, while the
    // handler sees the path without the query.
    QCOMPARE(log.count(QtInfoMsg, QStringLiteral("Processing HttpRequest: http://127.0.0.1:%1/a/b?c=1").arg(m_port)),
             1);
}

void TestHttpServer::acceptsAgainAfterAcceptError()
{
    // What QTcpServer does on a failed accept (a client reset before it was
    // accepted, no descriptors left): it stops accepting and reports the error.
    auto* listener = m_server->findChild<QTcpServer*>();
    QVERIFY(listener);
    LogCapture log;
    // Pausing first puts the listener in the state QTcpServer is left in after a failed accept.
    listener->pauseAccepting();
    emit listener->acceptError(QAbstractSocket::SocketResourceError);
    // The error is logged with its enum number; verifyStillServing then fails unless the server
    // has resumed accepting.
    QCOMPARE(log.count(QtDebugMsg, QStringLiteral("Socket error: %1").arg(int(QAbstractSocket::SocketResourceError))),
             1);
    verifyStillServing();
}

void TestHttpServer::clientThatDoesNotReadIsDropped()
{
    // Far more than the socket buffers of both ends hold.
    const QByteArray big(32 * 1024 * 1024, 'x');
    m_handler->action = [&big](HttpRequest*, HttpResponse* response) {
        response->setStatusCode(200);
        response->setBody(big);
    };
    LogCapture log;
    // Not reading, so the 32 MiB reply fills the buffers at both ends and the server's writes
    // stall.
    RawClient stalled(m_port, false);
    QVERIFY(stalled.waitConnected());
    stalled.send("GET /big HTTP/1.1\n\n");
    QTRY_COMPARE(m_handler->calls, 1);
    // The server gives up on the stalled write and closes within the wait limit, logging it once.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnections(), 0, WaitLimit);
    QCOMPARE(log.count(QtCriticalMsg, QStringLiteral("Превышено ожидание отправки данных TCP QTcpSocket(")), 1);
    m_handler->action = nullptr;
    verifyStillServing();
}

TALLYRA_TEST_MAIN(TestHttpServer)
#include "tst_httpserver.moc"
