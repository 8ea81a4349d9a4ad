#include "AbstractHttpHandler.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "HttpServer.h"
#include "TestEnvironment.h"
#include "TimedWait.h"

#include <QTcpSocket>
#include <QTimer>

#include <functional>

// The test handlers are outside the anonymous namespace: exceptions were once
// listed by class name, and the scale's handler here carries the plain name.

// Waits in a local event loop inside handle(), as handlers did before replies could be deferred.
class WaitingHandler : public AbstractHttpHandler
{
    Q_OBJECT

public:
    bool canHandle(HttpRequest*) override { return true; }
    void handle(HttpRequest*, HttpResponse* response) override
    {
        TimedWait::pause(1);
        response->setStatusCode(200);
        response->setBody(QByteArrayLiteral("waited"));
    }
};

// Named as the scale's handler is, once a listed exception: a device handler is refused like any other now.
class ScaleHandler final : public WaitingHandler
{
    Q_OBJECT
};

// Defers its response and completes it from a timer: the way a handler takes time now.
class DeferringHandler final : public AbstractHttpHandler
{
    Q_OBJECT

public:
    bool canHandle(HttpRequest*) override { return true; }
    void handle(HttpRequest*, HttpResponse* response) override
    {
        HttpResponder responder = response->defer();
        QTimer::singleShot(20, this, [responder]() mutable {
            if (HttpResponse* out = responder.response()) {
                out->setStatusCode(200);
                out->setBody(QByteArrayLiteral("deferred"));
            }
            responder.complete();
        });
    }
};

namespace {

constexpr int WaitLimit = 5000;

QByteArray fetch(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(WaitLimit))
        return QByteArray();
    socket.write("GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray reply;
    // The reply read so far is the answer either way; the caller checks it.
    (void)QTest::qWaitFor(
        [&] {
            reply += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        WaitLimit);
    return reply + socket.readAll();
}

} // namespace

// The check against nested waits on the serving thread: a wait inside a handler
// served on the main thread is refused (in the test runs it would end the
// process; here a fault handler records it instead), device handlers included;
// waits outside any handler pass.
class TestNestedWaits final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_faults.clear();
        m_previous =
            TimedWait::setFaultHandler([this](const char* what) { m_faults.append(QString::fromLatin1(what)); });
    }
    void cleanup() { TimedWait::setFaultHandler(m_previous); }

    void waitInsideAHandler_data();
    void waitInsideAHandler();
    void waitOutsideAHandlerPasses();
    void strictInTestRuns();

private:
    QStringList m_faults;
    TimedWait::FaultHandler m_previous;
};

void TestNestedWaits::waitInsideAHandler_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("faults");

    QTest::newRow("waiting handler refused") << "waiting" << QByteArray("waited") << QStringList{"pause"};
    QTest::newRow("device handler refused as well") << "device" << QByteArray("waited") << QStringList{"pause"};
    QTest::newRow("deferring handler waits for nothing") << "deferring" << QByteArray("deferred") << QStringList();
}

void TestNestedWaits::waitInsideAHandler()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, faults);

    HttpServer server;
    if (kind == QLatin1String("waiting"))
        server.addHandler(new WaitingHandler);
    else if (kind == QLatin1String("device"))
        server.addHandler(new ScaleHandler);
    else
        server.addHandler(new DeferringHandler);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));

    const QByteArray reply = fetch(server.serverPort());
    QVERIFY2(reply.startsWith("HTTP/1.1 200") && reply.endsWith(body), reply.constData());
    QCOMPARE(m_faults, faults);
}

void TestNestedWaits::waitOutsideAHandlerPasses()
{
    // A component driven directly, outside any request (as at start-up).
    TimedWait::pause(1);
    {
        const TimedWait::ServingScope allowed(true);
        TimedWait::pause(1);
    }
    QCOMPARE(m_faults, QStringList());
    // The innermost scope decides, and the check ends with the handler.
    {
        const TimedWait::ServingScope serving;
        TimedWait::until([] { return true; }, 10);
        const TimedWait::ServingScope allowed(true);
        QVERIFY(!TimedWait::ServingScope::waitWouldNest());
    }
    QVERIFY(!TimedWait::ServingScope::waitWouldNest());
    QCOMPARE(m_faults, QStringList{"until"});
}

void TestNestedWaits::strictInTestRuns()
{
    // The test registration makes every test run strict: such a wait ends the test at once.
    QVERIFY(TimedWait::strict());
}

TALLYRA_TEST_MAIN(TestNestedWaits)
#include "tst_nestedwaits.moc"
