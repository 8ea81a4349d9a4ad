#include "SimStop.h"
#include "UtmSimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {
constexpr quint16 DefaultPort = 18082;
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tallyra-utm-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated EGAIS UTM: document uploads (ChequeV3 answered with url and sign) and the "
                       "requests the backend relays; driven over /sim/utm."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free port)."),
                                        QStringLiteral("N"), QString::number(DefaultPort));
    const QCommandLineOption delayOption(QStringLiteral("delay"), QStringLiteral("Wait before every answer."),
                                         QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption chequeOption(QStringLiteral("cheque"),
                                          QStringLiteral("Answer to ChequeV3: ok, nosign, garbage or refuse."),
                                          QStringLiteral("MODE"), QStringLiteral("ok"));
    const QCommandLineOption downOption(QStringLiteral("down"),
                                        QStringLiteral("Close every connection without an answer."));
    const QCommandLineOption quietOption(QStringLiteral("quiet"), QStringLiteral("Do not print one line per request."));
    parser.addOptions({portOption, delayOption, chequeOption, downOption, quietOption});
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    bool delayOk = false;
    const int delay = parser.value(delayOption).toInt(&delayOk);
    const QString cheque = parser.value(chequeOption);
    const QStringList modes{QStringLiteral("ok"), QStringLiteral("nosign"), QStringLiteral("garbage"),
                            QStringLiteral("refuse")};
    if (!portOk || port > 65535 || !delayOk || delay < 0 || !modes.contains(cheque)) {
        std::fprintf(stderr, "tallyra-utm-sim: invalid --port, --delay or --cheque\n");
        return 1;
    }

    UtmSimulator utm;
    utm.setDelay(delay);
    utm.setDown(parser.isSet(downOption));
    utm.setChequeMode(static_cast<UtmSimulator::ChequeMode>(modes.indexOf(cheque)));
    utm.setVerbose(!parser.isSet(quietOption));
    if (!Sim::installStopHandler(app))
        std::fprintf(stderr, "tallyra-utm-sim: cannot install the signal handler\n");
    if (!utm.listen(quint16(port))) {
        std::fprintf(stderr, "tallyra-utm-sim: cannot listen on port %u: %s\n", port, qPrintable(utm.errorString()));
        return 1;
    }
    std::printf("tallyra-utm-sim listening on %s\n", qPrintable(utm.baseUrl().toString()));
    std::fflush(stdout);

    const int status = app.exec();
    utm.close();
    return status;
}
