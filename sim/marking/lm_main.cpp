/*
 * Command-line local module simulator. It adds options for the accepted user and password, the
 * starting status, garbage mode and the switch folder to the common Sim::CommandLine options, with
 * 18085 as the default port. It configures a LocalModuleSimulator from them, listens, and runs
 * until line.run returns; the simulator is then closed and that status is returned.
 */
#include "MarkingSimulators.h"
#include "SimCommandLine.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tallyra-lm-sim"));

    Sim::CommandLine line(
        app,
        QStringLiteral(
            "Simulated local marking module: Basic authentication, init, status and outCheck; driven over /sim/lm."),
        18085);
    const QCommandLineOption userOption(QStringLiteral("user"), QStringLiteral("User name the module accepts."),
                                        QStringLiteral("NAME"), QStringLiteral("admin"));
    const QCommandLineOption passwordOption(QStringLiteral("password"), QStringLiteral("Password the module accepts."),
                                            QStringLiteral("TEXT"), QStringLiteral("admin"));
    const QCommandLineOption statusOption(QStringLiteral("status"), QStringLiteral("Status at start."),
                                          QStringLiteral("TEXT"), QStringLiteral("not_configured"));
    const QCommandLineOption garbageOption(QStringLiteral("garbage"), QStringLiteral("Answer outCheck with non-JSON."));
    const QCommandLineOption simulatorsOption(
        QStringLiteral("simulators"),
        QStringLiteral("Simulators folder whose marking.json can refuse the next code (the shop's panel)."),
        QStringLiteral("DIR"));
    line.parser().addOptions({userOption, passwordOption, statusOption, garbageOption, simulatorsOption});
    // A failed parse ends the program with status 1 before any server is made.
    if (!line.process())
        return 1;

    LocalModuleSimulator module;
    module.setCredentials(line.parser().value(userOption), line.parser().value(passwordOption));
    module.setStatus(line.parser().value(statusOption));
    module.setDelay(line.delay());
    module.setGarbage(line.parser().isSet(garbageOption));
    module.setDown(line.down());
    module.setVerbose(line.verbose());
    // When --simulators is not given the value is empty, and takeRefusal then never refuses.
    module.setSwitchDirectory(line.parser().value(simulatorsOption));
    // A port already in use, or one that cannot be bound, ends the program through line.fail with
    // the port and the server's error text.
    if (!module.listen(line.port()))
        return line.fail(QStringLiteral("cannot listen on port %1: %2").arg(line.port()).arg(module.errorString()));
    const int status = line.run(module.baseUrl());
    // Closed only after line.run returns; its status becomes the exit status.
    module.close();
    return status;
}
