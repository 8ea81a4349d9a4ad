/*
 * Launches a simulator binary from the built-programs folder with a --port argument, and treats it
 * as up once a TCP connect to that port succeeds. It is stopped with SIGTERM, falling back to a
 * hard kill.
 */
#include "SimProcess.h"

#include "DeskProcess.h"
#include "TestEnvironment.h"

#include <QTcpSocket>
#include <QTest>

#include <csignal>

SimProcess::SimProcess(QStringList extraArguments, QString program)
    : m_arguments(std::move(extraArguments)), m_program(std::move(program))
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

SimProcess::~SimProcess()
{
    stop();
}

bool SimProcess::start()
{
    // The port is chosen once and kept, so a restart after stop() reuses it and URLs already
    // handed out stay valid.
    if (m_port == 0)
        m_port = DeskProcess::freePort();
    m_process.start(TestSupport::binDir() + QLatin1Char('/') + m_program,
                    QStringList{QStringLiteral("--port"), QString::number(m_port)} + m_arguments);
    if (!m_process.waitForStarted(10000))
        return false;
    return QTest::qWaitFor(
        [&] {
            QTcpSocket socket;
            socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(m_port));
            // Each attempt waits up to 200 ms and is retried until 10 s pass.
            return socket.waitForConnected(200);
        },
        10000);
}

void SimProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
    if (!QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, 10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}
