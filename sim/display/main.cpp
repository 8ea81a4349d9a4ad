/*
 * Runs the CD7X display simulator as a console program. It requires both --port and --simulators,
 * installs the stop handler, then hands the line and the folder to DisplaySimulator. Finally it
 * enters the Qt event loop, where serial reads and the reopen timer do all further work.
 */
#include "DisplaySimulator.h"
#include "SimStop.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tallyra-display-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated Pinnacle CD7X customer display: reads its serial line, keeps what it shows in "
                       "<simulators>/cd7x.json and every step in cd7x.jsonl."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("The display's end of the serial line."),
                                        QStringLiteral("PATH"));
    const QCommandLineOption simulatorsOption(QStringLiteral("simulators"),
                                              QStringLiteral("Folder of the simulator files."), QStringLiteral("DIR"));
    parser.addOptions({portOption, simulatorsOption});
    parser.process(app);
    // An option that is absent and one given as an empty string both read as empty here, so either
    // ends the program with status 1 before anything is opened.
    if (parser.value(portOption).isEmpty() || parser.value(simulatorsOption).isEmpty()) {
        std::fprintf(stderr, "tallyra-display-sim: --port and --simulators are needed\n");
        return 1;
    }
    // Stopped by Ctrl+C or SIGTERM with status 0, like the other simulators.
    if (!Sim::installStopHandler(app))
        std::fprintf(stderr, "tallyra-display-sim: cannot install the signal handler\n");

    DisplaySimulator display(parser.value(portOption), parser.value(simulatorsOption));
    // A failed start is not fatal: DisplaySimulator keeps retrying every ReopenMs, so the program
    // reports why and still enters the event loop.
    if (!display.start())
        std::fprintf(stderr, "tallyra-display-sim: cannot open %s yet (%s); trying again\n",
                     qPrintable(parser.value(portOption)), qPrintable(display.errorString()));
    else
        std::printf("tallyra-display-sim reading %s\n", qPrintable(parser.value(portOption)));
    // When stdout is a pipe it is fully buffered, so without this flush the "reading" line might
    // not appear until the program exits.
    std::fflush(stdout);
    return app.exec();
}
