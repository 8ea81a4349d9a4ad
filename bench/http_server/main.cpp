// A local HTTP server for load generators such as wrk: the desk's status route
// ("/tallyra_common/dktapp/off/status", without a queue: nothing waits) behind the
// desk's request middleware, and one tiny JSON handler for every other path. It
// logs through the application's log handler into --log-dir, as the system does.
// With --minimal it is instead the least a Qt server can do: a QTcpServer that
// answers every request with a fixed small reply and closes, the yardstick the
// desk's server is compared with.

#include "AbstractHttpHandler.h"
#include "DeviceApiReply.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "HttpServer.h"
#include "LogHandler.h"
#include "Middleware.h"
#include "Platform.h"
#include "Settings.h"
#include "StatusHandler.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>

namespace {

class JsonHandler final : public AbstractHttpHandler
{
    Q_OBJECT

public:
    bool canHandle(HttpRequest*) override { return true; }
    void handle(HttpRequest* request, HttpResponse* response) override
    {
        if (!DeviceApiReply::begin(request, response))
            return;
        DeviceApiReply::setJson(
            response, 200,
            QJsonObject{{QStringLiteral("is_offline"), false}, {QStringLiteral("path"), request->path()}});
    }
};

// Reads until the end of the header block, writes the fixed reply and closes;
// asynchronous like the desk's server, without its parsing, routing and log.
class MinimalServer final : public QTcpServer
{
    Q_OBJECT

public:
    explicit MinimalServer(QObject* parent = nullptr) : QTcpServer(parent)
    {
        connect(this, &QTcpServer::newConnection, this, &MinimalServer::accept);
    }

private:
    void accept()
    {
        while (QTcpSocket* socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, [socket] {
                m_seen.remove(socket);
                socket->deleteLater();
            });
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                QByteArray& seen = m_seen[socket];
                seen += socket->readAll();
                if (!seen.contains("\r\n\r\n"))
                    return;
                m_seen.remove(socket);
                static const QByteArray body = "{\"is_offline\":false,\"path\":\"/api/bench\"}";
                static const QByteArray reply =
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
                socket->write(reply);
                socket->disconnectFromHost();
            });
        }
    }

    static QHash<QTcpSocket*, QByteArray> m_seen;
};

QHash<QTcpSocket*, QByteArray> MinimalServer::m_seen;

} // namespace

int main(int argc, char** argv)
{
    // The process is set up as the desk sets up its own (both servers alike): the
    // allocator's trim threshold, the time zone read once, Qt's own event dispatcher.
    Platform::tuneMemoryAllocator();
    Platform::cacheLocalTimeZone();
    Platform::useLeanEventDispatcher();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Велтис"));
    QCoreApplication::setApplicationName(QStringLiteral("Велтис.маркет"));

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1."), QStringLiteral("port"),
                      QStringLiteral("18051")});
    parser.addOption(
        {QStringLiteral("log-dir"), QStringLiteral("Folder of the daily log file."), QStringLiteral("dir")});
    parser.addOption({QStringLiteral("timeout"), QStringLiteral("Read/write time-out, ms."), QStringLiteral("ms"),
                      QStringLiteral("500")});
    parser.addOption({QStringLiteral("max-connections"), QStringLiteral("Connection limit."), QStringLiteral("n"),
                      QStringLiteral("100")});
    parser.addOption({QStringLiteral("minimal"), QStringLiteral("Serve as the minimal QTcpServer instead.")});
    parser.process(app);
    const auto port = static_cast<quint16>(parser.value(QStringLiteral("port")).toUInt());
    QTextStream out(stdout);

    if (parser.isSet(QStringLiteral("minimal"))) {
        MinimalServer minimal;
        if (!minimal.listen(QHostAddress::LocalHost, port)) {
            out << "listen failed: " << minimal.errorString() << Qt::endl;
            return 1;
        }
        out << "listening on 127.0.0.1:" << minimal.serverPort() << " (minimal)" << Qt::endl;
        return app.exec();
    }

    Settings::instance().createMembers();
    if (parser.isSet(QStringLiteral("log-dir")))
        LogHandler::install(parser.value(QStringLiteral("log-dir")));

    HttpServer server;
    server.setReadWriteTimeout(parser.value(QStringLiteral("timeout")).toInt());
    server.setMaxConnections(parser.value(QStringLiteral("max-connections")).toInt());
    server.addMiddleware(new LocalWebMiddleware);
    server.addMiddleware(new CookieDomainMiddleware);
    server.addMiddleware(new ClientPosIdUpdateMiddleware);
    server.addHandler(new StatusHandler(nullptr, nullptr));
    server.addHandler(new JsonHandler);
    if (!server.listen(QHostAddress::LocalHost, port)) {
        out << "listen failed: " << server.errorString() << Qt::endl;
        return 1;
    }
    out << "listening on 127.0.0.1:" << server.serverPort() << Qt::endl;
    // Runs until killed; the log handler flushes every line.
    return app.exec();
}

#include "main.moc"
