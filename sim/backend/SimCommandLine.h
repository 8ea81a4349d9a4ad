#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QUrl>

class QCoreApplication;

namespace Sim {

// What the small simulator executables share on their command line: the name
// in their messages, "--port" on 127.0.0.1 (0: any free port) with a default of
// their own, "--delay" before every answer, "--down" and "--quiet"; and the
// way they run: stopped by Ctrl+C or SIGTERM with status 0, one line saying
// where they listen.
//
// Usage:
//     Sim::CommandLine line(app, QStringLiteral("Simulated ..."), 18082);
//     const QCommandLineOption mode(...);
//     line.parser().addOption(mode);
//     if (!line.process()) return 1;
//     if (!modes.contains(line.parser().value(mode))) return line.fail("invalid --mode");
//     ... simulator.setDelay(line.delay()); simulator.setDown(line.down()); ...
//     if (!simulator.listen(line.port())) return line.fail("cannot listen ...");
//     return line.run(simulator.baseUrl());
class CommandLine final
{
public:
    CommandLine(QCoreApplication& app, const QString& description, quint16 defaultPort);

    QCommandLineParser& parser() { return m_parser; }
    // Parses the arguments; false, with a message, when --port or --delay is not a valid number.
    bool process();

    quint16 port() const { return m_port; }
    int delay() const { return m_delay; }
    bool down() const { return m_parser.isSet(m_downOption); }
    bool verbose() const { return !m_parser.isSet(m_quietOption); }

    // "<name>: <message>" on standard error; returns 1, the exit status of a failed start.
    int fail(const QString& message) const;
    // Says where the simulator listens and runs the event loop until it is stopped.
    int run(const QUrl& address) const;

private:
    QCoreApplication& m_app;
    QCommandLineParser m_parser;
    const QCommandLineOption m_portOption;
    const QCommandLineOption m_delayOption;
    const QCommandLineOption m_downOption;
    const QCommandLineOption m_quietOption;
    quint16 m_port = 0;
    int m_delay = 0;
};

} // namespace Sim
