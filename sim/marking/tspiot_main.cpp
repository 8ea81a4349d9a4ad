/*
 * Command-line TS PIoT simulator. It adds a mode option and the switch folder to the common
 * Sim::CommandLine options, with 18086 as the default port. It validates the mode, configures a
 * TsPiotSimulator, then makes its certificate and listens over HTTPS. It serves until line.run
 * returns, then closes and returns that status.
 */
#include "MarkingSimulators.h"
#include "SimCommandLine.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tallyra-tspiot-sim"));

    Sim::CommandLine line(app,
                          QStringLiteral("Simulated TS PIoT service over HTTPS (a self-signed certificate made at "
                                         "start); driven over /sim/tspiot."),
                          18086);
    const QCommandLineOption modeOption(QStringLiteral("mode"),
                                        QStringLiteral("Answer to a check: ok, garbage or empty."),
                                        QStringLiteral("MODE"), QStringLiteral("ok"));
    const QCommandLineOption simulatorsOption(
        QStringLiteral("simulators"),
        QStringLiteral("Simulators folder whose marking.json can refuse the next code (the shop's panel)."),
        QStringLiteral("DIR"));
    line.parser().addOptions({modeOption, simulatorsOption});
    if (!line.process())
        return 1;
    // The list order matches the Mode enum (Ok, Garbage, Empty), so a word's index is its enum
    // value, e.g. "empty" is 2, Mode::Empty.
    const QStringList modes{QStringLiteral("ok"), QStringLiteral("garbage"), QStringLiteral("empty")};
    // Rejecting unknown words here ensures that indexOf never yields -1 for the cast below.
    if (!modes.contains(line.parser().value(modeOption)))
        return line.fail(QStringLiteral("invalid --mode"));

    TsPiotSimulator service;
    service.setDelay(line.delay());
    service.setMode(static_cast<TsPiotSimulator::Mode>(modes.indexOf(line.parser().value(modeOption))));
    service.setDown(line.down());
    service.setVerbose(line.verbose());
    service.setSwitchDirectory(line.parser().value(simulatorsOption));
    QString error;
    // start both makes the certificate and listens, so either failure ends here, with the reason
    // it wrote into error.
    if (!service.start(line.port(), &error))
        return line.fail(QStringLiteral("cannot serve on port %1: %2").arg(line.port()).arg(error));
    const int status = line.run(service.baseUrl());
    service.close();
    return status;
}
