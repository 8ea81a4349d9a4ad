/*
 * Runs socat as a child process to create two linked pseudo-terminals whose symlinks live in a
 * private temporary folder, and stops it so that both ends vanish together. stop() returns at once
 * when socat is not running, so the destructor can call it after an explicit stop.
 */
#include "PtyPair.h"

#include <QFileInfo>
#include <QTest>

#include <csignal>

namespace {
constexpr int LinkTimeoutMs = 10000;
}

PtyPair::PtyPair()
{
    m_socat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

PtyPair::~PtyPair()
{
    stop();
}

QString PtyPair::deviceEnd() const
{
    return m_dir.path() + QStringLiteral("/ttyDevice");
}

QString PtyPair::peerEnd() const
{
    return m_dir.path() + QStringLiteral("/ttyPeer");
}

bool PtyPair::start()
{
    const QString end = QStringLiteral("pty,raw,echo=0,link=%1");
    m_socat.start(QStringLiteral("socat"), {end.arg(deviceEnd()), end.arg(peerEnd())});
    if (!m_socat.waitForStarted(LinkTimeoutMs))
        return false;
    // A started process is not enough, because the links appear a moment later. The test waits
    // until both paths exist before it goes on.
    return QTest::qWaitFor([this] { return QFileInfo::exists(deviceEnd()) && QFileInfo::exists(peerEnd()); },
                           LinkTimeoutMs);
}

void PtyPair::stop()
{
    if (m_socat.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(m_socat.processId()), SIGTERM);
    if (!m_socat.waitForFinished(LinkTimeoutMs)) {
        m_socat.kill();
        m_socat.waitForFinished(LinkTimeoutMs);
    }
    // socat removes its links on the way out; a killed one may leave them behind.
    QFile::remove(deviceEnd());
    QFile::remove(peerEnd());
}
