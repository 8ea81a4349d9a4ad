/*
 * Runs the UTM simulator as a standalone program. It reads the shared simulator options plus
 * --cheque, checks the mode, applies the delay, down, cheque-mode and verbose settings, listens on
 * the chosen port and hands control to Sim::CommandLine::run until it returns the exit status.
 */
#include "SimCommandLine.h"
#include "UtmSimulator.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tallyra-utm-sim"));

    Sim::CommandLine line(app,
                          QStringLiteral("Simulated EGAIS UTM: document uploads (ChequeV3 answered with url and sign) "
                                         "and the requests the backend relays; driven over /sim/utm."),
                          18082);
    const QCommandLineOption chequeOption(QStringLiteral("cheque"),
                                          QStringLiteral("Answer to ChequeV3: ok, nosign, garbage or refuse."),
                                          QStringLiteral("MODE"), QStringLiteral("ok"));
    line.parser().addOption(chequeOption);
    // A false result from the parser ends the program with status 1 before any server is made.
    if (!line.process())
        return 1;
    // The order must match ChequeMode (Ok, NoSign, Garbage, Refuse), because the index is cast to
    // the enum below; for example, "garbage" has index 2, which gives Garbage.
    const QStringList modes{QStringLiteral("ok"), QStringLiteral("nosign"), QStringLiteral("garbage"),
                            QStringLiteral("refuse")};
    const QString cheque = line.parser().value(chequeOption);
    // An unknown mode stops the program before the port is opened.
    if (!modes.contains(cheque))
        return line.fail(QStringLiteral("invalid --cheque"));

    UtmSimulator utm;
    utm.setDelay(line.delay());
    utm.setDown(line.down());
    utm.setChequeMode(static_cast<UtmSimulator::ChequeMode>(modes.indexOf(cheque)));
    utm.setVerbose(line.verbose());
    // If the port cannot be opened, the failure message carries both the port and the server's
    // error text.
    if (!utm.listen(line.port()))
        return line.fail(QStringLiteral("cannot listen on port %1: %2").arg(line.port()).arg(utm.errorString()));
    const int status = line.run(utm.baseUrl());
    utm.close();
    return status;
}
