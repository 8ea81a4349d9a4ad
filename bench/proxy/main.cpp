// The local server with the proxy handler, forwarding to a backend simulator that
// runs in a thread of this process (or to a backend given on the command line), for
// load generators such as wrk. Requests straight to the simulator's port give the
// latency without the proxy; the difference is what the proxy adds.
//
//   bench_proxy --port 18061 --log-dir DIR              (prints both ports, then serves until killed)
//   bench_proxy --port 18061 --backend 127.0.0.1:18080

#include "BackendSimulator.h"
#include "HttpServer.h"
#include "LogHandler.h"
#include "Platform.h"
#include "ProxyHandler.h"
#include "Settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>
#include <QThread>

#if defined(__GLIBC__)
#endif

namespace {

// A page of the size of a small front-end answer.
QByteArray benchPage()
{
    QByteArray page = "<!DOCTYPE html>\n<html><body>\n";
    while (page.size() < 2048)
        page += "<p>Касса Велтис.маркет: проверка задержки прокси</p>\n";
    return page + "</body></html>\n";
}

} // namespace

int main(int argc, char** argv)
{
    // As tallyra-desk does at start.
    Platform::tuneMemoryAllocator();
    Platform::cacheLocalTimeZone();
    Platform::useLeanEventDispatcher();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Велтис"));
    QCoreApplication::setApplicationName(QStringLiteral("Велтис.маркет"));

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("port"), QStringLiteral("Proxy port on 127.0.0.1."), QStringLiteral("port"),
                      QStringLiteral("18061")});
    parser.addOption({QStringLiteral("sim-port"), QStringLiteral("Port of the in-process simulator."),
                      QStringLiteral("port"), QStringLiteral("18062")});
    parser.addOption({QStringLiteral("backend"),
                      QStringLiteral("host:port of an outside backend instead of the in-process simulator."),
                      QStringLiteral("host:port")});
    parser.addOption({QStringLiteral("sim-close"),
                      QStringLiteral("The simulator closes every connection after its answer (default: it keeps "
                                     "HTTP/1.1 connections open, as the backend's web server does).")});
    parser.addOption(
        {QStringLiteral("log-dir"), QStringLiteral("Folder of the daily log file."), QStringLiteral("dir")});
    parser.process(app);

    Settings::instance().createMembers();
    if (parser.isSet(QStringLiteral("log-dir")))
        LogHandler::install(parser.value(QStringLiteral("log-dir")));
    QTextStream out(stdout);

    // The simulator answers in a thread of its own, as a backend on another machine
    // would; it is created there, so its sockets live in that thread too.
    QThread simThread;
    QString backend = parser.value(QStringLiteral("backend"));
    if (backend.isEmpty()) {
        auto* context = new QObject;
        context->moveToThread(&simThread);
        QObject::connect(&simThread, &QThread::finished, context, &QObject::deleteLater);
        simThread.start();
        const auto simPort = static_cast<quint16>(parser.value(QStringLiteral("sim-port")).toUInt());
        bool listening = false;
        QMetaObject::invokeMethod(
            context,
            [&] {
                auto* simulator = new BackendSimulator(context);
                simulator->setKeepAlive(!parser.isSet(QStringLiteral("sim-close")));
                const QByteArray page = benchPage();
                simulator->addRoute("GET", QStringLiteral("/bench/page"), [page](const Sim::Request&) {
                    return Sim::Reply::text(page, 200, "text/html; charset=UTF-8");
                });
                listening = simulator->listen(simPort);
            },
            Qt::BlockingQueuedConnection);
        if (!listening) {
            out << "simulator listen failed" << Qt::endl;
            simThread.quit();
            simThread.wait();
            return 1;
        }
        backend = QStringLiteral("127.0.0.1:") + QString::number(simPort);
    }
    Settings::instance().appServer()->setScheme(QStringLiteral("http"));
    Settings::instance().appServer()->setHost(backend);

    HttpServer server;
    auto* proxy = new ProxyHandler(nullptr);
    proxy->setProxyTimeout(Settings::instance().proxyServer()->proxyTimeout());
    server.addHandler(proxy);
    const auto port = static_cast<quint16>(parser.value(QStringLiteral("port")).toUInt());
    if (!server.listen(QHostAddress::LocalHost, port)) {
        out << "listen failed: " << server.errorString() << Qt::endl;
        simThread.quit();
        simThread.wait();
        return 1;
    }
    out << "backend " << backend << Qt::endl;
    out << "listening on 127.0.0.1:" << server.serverPort() << Qt::endl;
    // Runs until killed; the log handler flushes every line.
    const int status = app.exec();
    simThread.quit();
    simThread.wait();
    return status;
}
