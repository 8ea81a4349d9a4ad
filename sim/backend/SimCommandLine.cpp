/*
 * Turns the options every simulator shares into checked values and runs the event loop. The
 * constructor declares --port, --delay, --down, --quiet and help. process() must run before port()
 * and delay() are read, because it is what fills them. fail() and run() print with the application
 * name in front.
 */
#include "SimCommandLine.h"

#include "SimStop.h"

#include <QCoreApplication>

#include <cstdio>

namespace Sim {

CommandLine::CommandLine(QCoreApplication& app, const QString& description, quint16 defaultPort)
    : m_app(app), m_portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free port)."),
                               QStringLiteral("N"), QString::number(defaultPort)),
      m_delayOption(QStringLiteral("delay"), QStringLiteral("Wait before every answer."), QStringLiteral("MS"),
                    QStringLiteral("0")),
      m_downOption(QStringLiteral("down"), QStringLiteral("Close every connection without an answer.")),
      m_quietOption(QStringLiteral("quiet"), QStringLiteral("Do not print one line per request."))
{
    m_parser.setApplicationDescription(description);
    m_parser.addHelpOption();
    m_parser.addOptions({m_portOption, m_delayOption, m_downOption, m_quietOption});
}

bool CommandLine::process()
{
    // QCommandLineParser::process() itself ends the program on --help or an unknown option, so
    // only the number checks are left to this method.
    m_parser.process(m_app);
    bool portOk = false;
    const uint port = m_parser.value(m_portOption).toUInt(&portOk);
    bool delayOk = false;
    const int delay = m_parser.value(m_delayOption).toInt(&delayOk);
    // For example, --port 70000 parses as an unsigned number but is above 65535 and is refused,
    // and --delay -5 parses but is negative.
    if (!portOk || port > 65535 || !delayOk || delay < 0) {
        fail(QStringLiteral("invalid --port or --delay"));
        return false;
    }
    m_port = quint16(port);
    m_delay = delay;
    return true;
}

int CommandLine::fail(const QString& message) const
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(message));
    return 1;
}

int CommandLine::run(const QUrl& address) const
{
    if (!installStopHandler(m_app))
        fail(QStringLiteral("cannot install the signal handler"));
    std::printf("%s listening on %s\n", qPrintable(QCoreApplication::applicationName()),
                qPrintable(address.toString()));
    // Flushed so a parent process that reads this through a pipe sees the listening line before
    // exec() blocks.
    std::fflush(stdout);
    return m_app.exec();
}

} // namespace Sim
