#include "MarkingSimulators.h"
#include "SimStop.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {
constexpr quint16 DefaultPort = 18085;
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tallyra-lm-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated local marking module: Basic authentication, init, status and outCheck; driven over /sim/lm."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free port)."),
                                        QStringLiteral("N"), QString::number(DefaultPort));
    const QCommandLineOption userOption(QStringLiteral("user"), QStringLiteral("User name the module accepts."),
                                        QStringLiteral("NAME"), QStringLiteral("admin"));
    const QCommandLineOption passwordOption(QStringLiteral("password"), QStringLiteral("Password the module accepts."),
                                            QStringLiteral("TEXT"), QStringLiteral("admin"));
    const QCommandLineOption statusOption(QStringLiteral("status"), QStringLiteral("Status at start."),
                                          QStringLiteral("TEXT"), QStringLiteral("not_configured"));
    const QCommandLineOption delayOption(QStringLiteral("delay"), QStringLiteral("Wait before every answer."),
                                         QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption garbageOption(QStringLiteral("garbage"), QStringLiteral("Answer outCheck with non-JSON."));
    const QCommandLineOption downOption(QStringLiteral("down"),
                                        QStringLiteral("Close every connection without an answer."));
    const QCommandLineOption quietOption(QStringLiteral("quiet"), QStringLiteral("Do not print one line per request."));
    parser.addOptions(
        {portOption, userOption, passwordOption, statusOption, delayOption, garbageOption, downOption, quietOption});
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    bool delayOk = false;
    const int delay = parser.value(delayOption).toInt(&delayOk);
    if (!portOk || port > 65535 || !delayOk || delay < 0) {
        std::fprintf(stderr, "tallyra-lm-sim: invalid --port or --delay\n");
        return 1;
    }

    LocalModuleSimulator module;
    module.setCredentials(parser.value(userOption), parser.value(passwordOption));
    module.setStatus(parser.value(statusOption));
    module.setDelay(delay);
    module.setGarbage(parser.isSet(garbageOption));
    module.setDown(parser.isSet(downOption));
    module.setVerbose(!parser.isSet(quietOption));
    if (!Sim::installStopHandler(app))
        std::fprintf(stderr, "tallyra-lm-sim: cannot install the signal handler\n");
    if (!module.listen(quint16(port))) {
        std::fprintf(stderr, "tallyra-lm-sim: cannot listen on port %u: %s\n", port, qPrintable(module.errorString()));
        return 1;
    }
    std::printf("tallyra-lm-sim listening on %s\n", qPrintable(module.baseUrl().toString()));
    std::fflush(stdout);

    const int status = app.exec();
    module.close();
    return status;
}
