#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Two connected pseudo-terminals made by socat, named by links in a folder of
// their own: the driver under test opens one end, a device simulator the other.
// Stopping socat takes both ends away (a device unplugged); starting it again
// brings them back under the same names.
//
// Usage:
//     PtyPair pty;
//     QVERIFY(pty.start());
//     CasScaleSimulator scale(pty.peerEnd());
//     driver.connectScale(pty.deviceEnd(), 9600);
class PtyPair final
{
    Q_DISABLE_COPY_MOVE(PtyPair)

public:
    PtyPair();
    ~PtyPair();

    // Starts socat and waits for both ends to appear.
    bool start();
    // Ends socat and waits for both ends to disappear.
    void stop();
    bool isRunning() const { return m_socat.state() != QProcess::NotRunning; }

    QString deviceEnd() const;
    QString peerEnd() const;

private:
    QTemporaryDir m_dir;
    QProcess m_socat;
};
