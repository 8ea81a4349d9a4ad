#pragma once

#include <QProcess>
#include <QStringList>

// A built simulator (tallyra-backend-sim unless named) on a free port of
// 127.0.0.1, for end-to-end tests. It can be stopped and started again on the same port.
//
// Usage:
//     SimProcess backend;
//     QVERIFY(backend.start());
//     desk.setDefaultBinding(deskPort, backend.port());
class SimProcess
{
public:
    explicit SimProcess(QStringList extraArguments = {QStringLiteral("--quiet")},
                        QString program = QStringLiteral("tallyra-backend-sim"));
    ~SimProcess();

    // Starts on the port of the first start (a free port at first).
    bool start();
    void stop();
    int port() const { return m_port; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    QStringList m_arguments;
    QString m_program;
    QProcess m_process;
    int m_port = 0;
};
