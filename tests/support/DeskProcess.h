#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

// A built tallyra-desk --headless in a home of its own (settings, data, logs),
// for tests that cross process boundaries.
//
// Usage:
//     DeskProcess desk;
//     desk.setSetting("tallyra/client_id", "id1");
//     QVERIFY(desk.start());
//     QVERIFY(desk.waitForListening(port));
//     QCOMPARE(desk.stop(), 0);
class DeskProcess
{
public:
    DeskProcess();
    ~DeskProcess();

    QString home() const { return m_home.path(); }
    QString settingsFile() const;
    QString logDirectory() const;
    // The data folder of POS "1" of this version, as the default binding uses.
    QString cacheDirectory(const QString& posId = QStringLiteral("1")) const;

    // Written to the store before start().
    void setSetting(const QString& key, const QVariant& value);
    // A binding to `backendPort` on 127.0.0.1 over plain HTTP and a listen port.
    void setDefaultBinding(int listenPort, int backendPort = 1);
    // "login" and "password" of the backend; the password is stored enciphered, as the settings dialog stores it.
    void setBackendLogin(const QString& login, const QString& password);

    bool start(const QStringList& arguments = {QStringLiteral("--headless")});
    bool waitForListening(int port, int timeoutMs = 15000);
    // Waits for the process to end by itself; returns its exit code or -1.
    int waitForExit(int timeoutMs = 15000);
    // SIGTERM, then waits; returns the exit code or -1.
    int stop(int timeoutMs = 15000);
    QProcess& process() { return m_process; }

    // Every line of every log file, without the date prefix.
    QStringList logLines() const;
    bool waitForLogLine(const QString& text, int timeoutMs = 15000) const;

    static int freePort();

private:
    QTemporaryDir m_home;
    QProcess m_process;
};
