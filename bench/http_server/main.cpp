// A local HTTP server with one tiny JSON handler, for load generators such as wrk.
// It logs through the application's log handler into --log-dir, as the system does.

#include "AbstractHttpHandler.h"
#include "DeviceApiReply.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "HttpServer.h"
#include "LogHandler.h"
#include "Settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonObject>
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

} // namespace

int main(int argc, char** argv)
{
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
    parser.process(app);

    Settings::instance().createMembers();
    if (parser.isSet(QStringLiteral("log-dir")))
        LogHandler::install(parser.value(QStringLiteral("log-dir")));

    HttpServer server;
    server.setReadWriteTimeout(parser.value(QStringLiteral("timeout")).toInt());
    server.setMaxConnections(parser.value(QStringLiteral("max-connections")).toInt());
    server.addHandler(new JsonHandler);
    const auto port = static_cast<quint16>(parser.value(QStringLiteral("port")).toUInt());
    QTextStream out(stdout);
    if (!server.listen(QHostAddress::LocalHost, port)) {
        out << "listen failed: " << server.errorString() << Qt::endl;
        return 1;
    }
    out << "listening on 127.0.0.1:" << server.serverPort() << Qt::endl;
    // Runs until killed; the log handler flushes every line.
    return app.exec();
}

#include "main.moc"
