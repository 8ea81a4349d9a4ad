#include "MarkingSimulators.h"
#include "SimStop.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {
constexpr quint16 DefaultPort = 18086;
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tallyra-tspiot-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated TS PIoT service over HTTPS (a self-signed certificate made at start); driven over /sim/tspiot."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free port)."),
                                        QStringLiteral("N"), QString::number(DefaultPort));
    const QCommandLineOption delayOption(QStringLiteral("delay"), QStringLiteral("Wait before every answer."),
                                         QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption modeOption(QStringLiteral("mode"),
                                        QStringLiteral("Answer to a check: ok, garbage or empty."),
                                        QStringLiteral("MODE"), QStringLiteral("ok"));
    const QCommandLineOption downOption(QStringLiteral("down"),
                                        QStringLiteral("Close every connection without an answer."));
    const QCommandLineOption quietOption(QStringLiteral("quiet"), QStringLiteral("Do not print one line per request."));
    parser.addOptions({portOption, delayOption, modeOption, downOption, quietOption});
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    bool delayOk = false;
    const int delay = parser.value(delayOption).toInt(&delayOk);
    const QStringList modes{QStringLiteral("ok"), QStringLiteral("garbage"), QStringLiteral("empty")};
    if (!portOk || port > 65535 || !delayOk || delay < 0 || !modes.contains(parser.value(modeOption))) {
        std::fprintf(stderr, "tallyra-tspiot-sim: invalid --port, --delay or --mode\n");
        return 1;
    }

    TsPiotSimulator service;
    service.setDelay(delay);
    service.setMode(static_cast<TsPiotSimulator::Mode>(modes.indexOf(parser.value(modeOption))));
    service.setDown(parser.isSet(downOption));
    service.setVerbose(!parser.isSet(quietOption));
    if (!Sim::installStopHandler(app))
        std::fprintf(stderr, "tallyra-tspiot-sim: cannot install the signal handler\n");
    QString error;
    if (!service.start(quint16(port), &error)) {
        std::fprintf(stderr, "tallyra-tspiot-sim: cannot serve on port %u: %s\n", port, qPrintable(error));
        return 1;
    }
    std::printf("tallyra-tspiot-sim listening on %s\n", qPrintable(service.baseUrl().toString()));
    std::fflush(stdout);

    const int status = app.exec();
    service.close();
    return status;
}
