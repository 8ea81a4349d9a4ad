// How many TCP connections 100 consecutive backend calls open, per kind of
// call: a login, a connectivity check, a page of a reference list, and a push
// made as the event pushers make it (a client created for the call). The
// backend is an in-process server on 127.0.0.1 that keeps HTTP/1.1
// connections open and counts the connections it accepts.

#include "AppAPI.h"
#include "BackendClient.h"
#include "InetChecker.h"
#include "ReferenceUpdater.h"
#include "Settings.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <functional>

namespace {

// Each of the four kinds of call is made this many times, one after another, and its connection
// count is read as the change in `accepted` across those calls.
constexpr int Calls = 100;
// Timeout in ms handed to every call, so a call with no answer ends and is counted as failed.
constexpr int LimitMs = 10000;

// Answers every request with 200 and a small JSON body on the connection it came on.
class CountingBackend final : public QTcpServer
{
public:
    // Counts each accepted connection and never closes one itself, so a client that reuses its
    // HTTP/1.1 connection adds nothing to `accepted` after its first call.
    CountingBackend()
    {
        // One newConnection signal can stand for several queued connections, so the loop drains
        // nextPendingConnection until it returns null.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                ++accepted;
                // The socket is the context object of both connections, so they end when it is
                // deleted after the peer disconnects.
                connect(socket, &QTcpSocket::readyRead, socket, [socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system pick a free port, read later through serverPort(); main gives up
        // with 1 when listening fails.
        listen(QHostAddress::LocalHost, 0);
    }

    int accepted = 0;

private:
    // Bytes of an unfinished request are kept in the socket's "buffer" property between readyRead
    // signals, and every complete request in the buffer is answered in this one call.
    static void serve(QTcpSocket* socket)
    {
        QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
        for (;;) {
            const int end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                break;
            const QByteArray head = buffer.left(end);
            int length = 0;
            for (const QByteArray& line : head.split('\n')) {
                // "content-length:" is 15 characters, so mid(15) leaves the value;
                // "Content-Length: 2\r" gives " 2\r", trimmed to "2"; a request without the header
                // counts as bodyless.
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toInt();
            }
            // The request is answered only once its whole body is in: with the blank line at
            // offset 100 and a length of 2, at least 106 bytes are needed, else the bytes wait for
            // the next read.
            if (buffer.size() < end + 4 + length)
                break;
            // Only the login path gets a Set-Cookie header and the "urls" body; any other request
            // gets the empty goods list.
            const bool login = head.startsWith("POST /webapi/login.php");
            buffer.remove(0, end + 4 + length);
            const QByteArray body = login ? QByteArrayLiteral("{\"urls\":{}}")
                                          : QByteArrayLiteral("{\"goods\":[],\"length\":0,\"server_time\":1}");
            QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               QByteArray::number(body.size()) + "\r\n";
            if (login)
                reply += "Set-Cookie: session=bench0123; path=/\r\n";
            socket->write(reply + "\r\n" + body);
        }
        // Whatever follows the last complete request is stored for the next readyRead.
        socket->setProperty("buffer", buffer);
    }
};

// The page request of the reference updaters, reachable from outside.
class PageReader final : public ReferenceUpdater
{
public:
    // Made only to reach the page request; its run() does nothing.
    PageReader() : ReferenceUpdater(QStringLiteral("start"), QStringLiteral("busy"), nullptr) {}
    // Returns true only when the page is answered with status 200.
    bool readPage(int page)
    {
        const QUrl url =
            listUrl(QStringLiteral("77"), "/store/goods.php", QStringLiteral("page=%1&size=500").arg(page));
        return fetch(url, QStringLiteral("bench-session"), LimitMs).reply.ok(200);
    }

protected:
    void run() override {}
};

// The connection count is the difference in `accepted` before and after the loop; the time printed
// is the mean over all calls, failed ones included.
void measure(const char* what, CountingBackend& backend, const std::function<bool(int)>& call)
{
    const int before = backend.accepted;
    int failed = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < Calls; ++i) {
        if (!call(i))
            ++failed;
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    std::printf("%-28s %3d calls: %3d TCP connections opened, %3d failed, %7.3f ms per call\n", what, Calls,
                backend.accepted - before, failed, ms / Calls);
    std::fflush(stdout);
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

int main(int argc, char** argv)
{
    TestSupport::TempHome home;
    QCoreApplication app(argc, argv);
    TestSupport::initApplication();
    // Silences Qt's own messages so the output holds only the printed figures.
    qInstallMessageHandler(quiet);

    CountingBackend backend;
    if (!backend.isListening())
        return 1;
    // Points the application's server settings at the in-process backend; `base` is read from the
    // same settings after they are changed.
    Settings::instance().appServer()->setScheme(QStringLiteral("http"));
    Settings::instance().appServer()->setHost(QStringLiteral("127.0.0.1:") + QString::number(backend.serverPort()));
    Settings::instance().tallyra()->setClientId(QStringLiteral("id77"));
    const QUrl base = Settings::instance().appServer()->baseUrl();

    // An API object is built for each login, so its connections last only as long as that one
    // call.
    measure("login (AppAPI)", backend, [&](int i) {
        AppAPI api(base, Settings::instance().appServer()->sslConfiguration());
        api.setTimeout(LimitMs);
        return api.login(QStringLiteral("cashier%1").arg(i), QStringLiteral("pw"));
    });

    // A single checker serves all 100 checks, so any connection it keeps can be reused from one
    // check to the next.
    InetChecker checker;
    checker.setUrl(base.resolved(QUrl(QString::fromLatin1(InetChecker::ConfigPath))));
    checker.setSslConfiguration(Settings::instance().appServer()->sslConfiguration());
    checker.setTimeout(LimitMs);
    measure("connectivity check", backend, [&](int) { return checker.check(); });

    PageReader reader;
    // Pages 1 to 100 through one reader.
    measure("reference list page", backend, [&](int i) { return reader.readPage(i + 1); });

    // A new client for every push, as the event pushers make one; the route and session cookie
    // only have to get a 200 from the counting backend.
    measure("push (client per call)", backend, [&](int) {
        BackendClient client;
        QNetworkRequest request = client.request(client.url(QStringLiteral("/id77/retail/shift_status.php?id=77")));
        request.setRawHeader(QByteArrayLiteral("Cookie"), BackendClient::sessionCookie(QStringLiteral("s")));
        return client.send(request, QByteArrayLiteral("POST"), QByteArrayLiteral("{}"), LimitMs).ok(200);
    });

    // The total since the server started, over all four kinds of call.
    std::printf("%-28s %3d TCP connections in all\n", "", backend.accepted);
    return 0;
}
