/*
 * Runs the built desk binary as a child process in a temporary home with its own settings, data,
 * cache and log folders. Settings are written as INI into that home before start() so the child
 * reads them when it starts. The wait methods spin this process's event loop through
 * QTest::qWaitFor until the child listens on a port, exits, or writes a given log line. logLines
 * reads the child's log files back with the timestamp removed.
 */
#include "DeskProcess.h"

#include "Settings.h"
#include "TestEnvironment.h"
#include "TextCipher.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextStream>

#include <csignal>

DeskProcess::DeskProcess()
{
    // The child's stderr goes straight to ours; stdout stays readable through process().
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setEnvironment(TestSupport::isolatedEnvironment(m_home.path()));
}

DeskProcess::~DeskProcess()
{
    // A child still running when the object goes is killed and given five seconds to end.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString DeskProcess::settingsFile() const
{
    // The config, data and cache paths below all sit under the temporary home.
    return m_home.path() + QStringLiteral("/config/Велтис/Велтис.маркет.conf");
}

QString DeskProcess::logDirectory() const
{
    return m_home.path() + QStringLiteral("/data/Велтис/Велтис.маркет/Logs");
}

QString DeskProcess::cacheDirectory(const QString& posId) const
{
    return m_home.path() + QStringLiteral("/cache/Велтис/Велтис.маркет/") + posId + QLatin1Char('/') +
           QStringLiteral(TALLYRA_VERSION);
}

void DeskProcess::setSetting(const QString& key, const QVariant& value)
{
    // Opens, writes and syncs the file on each call, so the value is on disk before the child
    // reads it.
    QSettings settings(settingsFile(), QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync();
}

void DeskProcess::setDefaultBinding(int listenPort, int backendPort)
{
    setSetting(QStringLiteral("app_server/host"), QStringLiteral("127.0.0.1:%1").arg(backendPort));
    setSetting(QStringLiteral("app_server/scheme"), QStringLiteral("http"));
    setSetting(QStringLiteral("http_server/port"), listenPort);
    setSetting(QStringLiteral("tallyra/client_id"), QStringLiteral("id1"));
    setSetting(QStringLiteral("tallyra/pos_id"), QStringLiteral("1"));
}

void DeskProcess::setBackendLogin(const QString& login, const QString& password)
{
    setSetting(QStringLiteral("tallyra/login"), login);
    // The password is enciphered with the key held by this process's Settings.
    TextCipher cipher(Settings::instance().tallyra()->passwordCipherKey());
    setSetting(QStringLiteral("tallyra/password"), cipher.encryptToByteArray(password));
}

bool DeskProcess::start(const QStringList& arguments)
{
    m_process.start(TestSupport::binDir() + QStringLiteral("/tallyra-desk"), arguments);
    return m_process.waitForStarted(10000);
}

bool DeskProcess::waitForListening(int port, int timeoutMs)
{
    // Each poll tries a 200 ms connect. A child that has exited stops the wait early, and the
    // state check after it then turns the result into false.
    return QTest::qWaitFor(
               [&] {
                   if (m_process.state() == QProcess::NotRunning)
                       return true;
                   QTcpSocket socket;
                   socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
                   return socket.waitForConnected(200);
               },
               timeoutMs) &&
           m_process.state() != QProcess::NotRunning;
}

int DeskProcess::waitForExit(int timeoutMs)
{
    // Keeps this process's event loop running: tests often serve the child meanwhile.
    if (!QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs))
        return -1;
    // A crash counts as -1, like a timeout.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

int DeskProcess::stop(int timeoutMs)
{
    if (m_process.state() != QProcess::NotRunning)
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
    return waitForExit(timeoutMs);
}

QStringList DeskProcess::logLines() const
{
    QStringList lines;
    const QDir dir(logDirectory());
    // Sorted oldest first, so lines keep the order they were written across rotated files.
    const QStringList files = dir.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Time | QDir::Reversed);
    for (const QString& name : files) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> raw = file.readAll().split('\n');
        for (QByteArray line : raw) {
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.isEmpty())
                continue;
            // "d.M.yy HH:mm:ss " prefix: two blanks before the text.
            const QString text = QString::fromUtf8(line);
            // Drops everything up to and including the second space; a line with fewer than two
            // spaces is kept whole.
            const int first = text.indexOf(QLatin1Char(' '));
            const int second = first < 0 ? -1 : text.indexOf(QLatin1Char(' '), first + 1);
            lines << (second < 0 ? text : text.mid(second + 1));
        }
    }
    return lines;
}

bool DeskProcess::waitForLogLine(const QString& text, int timeoutMs) const
{
    // Rereads every log file on each poll.
    return QTest::qWaitFor([&] { return logLines().contains(text); }, timeoutMs);
}

int DeskProcess::freePort()
{
    // Port 0 lets the system pick a free port; the server closes on return, so the port is
    // released for the caller to use.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}
