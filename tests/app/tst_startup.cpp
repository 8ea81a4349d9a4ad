/*
 * Starts the desk as a separate process under chosen settings and checks its exit code, its log
 * lines and the settings file it leaves. A missing binding or an unreadable database ends the
 * start with code 2 before the HTTP server runs. A clean start logs its limits and records its
 * version. When an in-process server already holds the port, its answer decides the outcome. One
 * test calls the restart-argument filter directly, with no process.
 */
#include "DeskProcess.h"
#include "Tallyra.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// Holds a port and answers every request with one fixed reply (or never).
class PortHolder final : public QTcpServer
{
public:
    explicit PortHolder(const QByteArray& reply) : m_reply(reply)
    {
        // Port 0 lets the system pick a free port, which serverPort() then hands to the desk.
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // Takes every pending connection, since one newConnection signal can stand for
            // several.
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // The request bytes are drained unread; what the desk asks does not change the
                    // reply.
                    socket->readAll();
                    if (m_reply.isEmpty())
                        return;
                    socket->write(m_reply);
                    // Closing after the write ends the reply, in line with its "Connection: close"
                    // header.
                    socket->disconnectFromHost();
                });
            }
        });
    }

private:
    QByteArray m_reply;
};

QByteArray httpReply(const QByteArray& status, const QByteArray& body)
{
    // Content-Length is the body's byte count: {"app_version":4} gives 17.
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void missingBindingStopsWithStartError_data();
    void missingBindingStopsWithStartError();
    void listensAndStopsCleanly();
    void corruptDatabaseGivesStartError();
    void portInUse_data();
    void portInUse();
    void newVersionIsRecorded();
    void restartDropsShowHelp_data();
    void restartDropsShowHelp();
};

void TestStartup::missingBindingStopsWithStartError_data()
{
    QTest::addColumn<QString>("clientId");
    QTest::addColumn<QString>("posId");
    // Each row leaves one of the two binding settings empty.
    QTest::newRow("no client") << QString() << QStringLiteral("1");
    QTest::newRow("no pos") << QStringLiteral("id1") << QString();
}

void TestStartup::missingBindingStopsWithStartError()
{
    QFETCH(QString, clientId);
    QFETCH(QString, posId);
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    desk.setDefaultBinding(port);
    desk.setSetting(QStringLiteral("tallyra/client_id"), clientId);
    desk.setSetting(QStringLiteral("tallyra/pos_id"), posId);
    QVERIFY(desk.start());
    // Exit code 2 marks a start error.
    QCOMPARE(desk.waitForExit(), 2);
    const QStringList lines = desk.logLines();
    QVERIFY(lines.contains(QStringLiteral("Нет привязки магазина и точки продаж!")));
    QVERIFY(lines.contains(QStringLiteral("Ошибка: Необходимо привязать приложение к точке продаж.")));
    QVERIFY(!lines.join('\n').contains(QStringLiteral("Запущен HTTP сервер")));
    // The cache directory, where goods.db lives, must not exist, so the binding check comes before
    // any database is created.
    QVERIFY2(!QFile::exists(desk.cacheDirectory()), "no database is created without a binding");
}

void TestStartup::listensAndStopsCleanly()
{
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    desk.setDefaultBinding(port);
    QVERIFY(desk.start());
    QVERIFY(desk.waitForListening(port));
    const QStringList lines = desk.logLines();
    QVERIFY(lines.contains(QStringLiteral("Запуск приложения.")));
    QVERIFY(lines.contains(QStringLiteral("Версия: 4.28.1")));
    QVERIFY(lines.contains(QStringLiteral("Запущен HTTP сервер по адресу: 127.0.0.1:%1").arg(port)));
    // These lines carry the values the desk runs with under the default binding: 500 ms per TCP
    // exchange, 100 connections and 80000 ms per handler.
    QVERIFY(lines.contains(QStringLiteral("Максимальное время обмена данными по TCP: 500 msec")));
    QVERIFY(lines.contains(QStringLiteral("Максимальное количество одновременных соединений: 100")));
    QVERIFY(lines.contains(QStringLiteral("Максимальное время работы обработчика: 80000 msec")));

    QCOMPARE(desk.stop(), 0);
    QVERIFY(desk.logLines().contains(QStringLiteral("Выход из приложения")));
    // After a clean stop, the settings file holds the running version as last_app_version.
    QSettings settings(desk.settingsFile(), QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("tallyra/last_app_version")).toString(), QStringLiteral("4.28.1"));
}

void TestStartup::corruptDatabaseGivesStartError()
{
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    desk.setDefaultBinding(port);
    // The cache directory does not exist before a first start, so it is made before goods.db is
    // placed in it.
    QDir().mkpath(desk.cacheDirectory());
    QFile goods(desk.cacheDirectory() + QStringLiteral("/goods.db"));
    QVERIFY(goods.open(QIODevice::WriteOnly));
    // 4096 'x' bytes make a file the desk cannot open as a database. The start then ends with code
    // 2 and a log line that names the file.
    goods.write(QByteArray(4096, 'x'));
    goods.close();

    QVERIFY(desk.start());
    QCOMPARE(desk.waitForExit(), 2);
    const QStringList lines = desk.logLines();
    QVERIFY2(lines.contains(QStringLiteral("Ошибка БД: Не удаётся подключиться к БД \"%1\"").arg(goods.fileName())),
             qPrintable(lines.join('\n')));
    QVERIFY(!lines.join('\n').contains(QStringLiteral("Запущен HTTP сервер")));
}

void TestStartup::portInUse_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("line");
    // Only a JSON string app_version, here "4.28.1", is taken as this system already running and
    // exits 0. A numeric version, an HTML page or a 404 each exit 2 with their own line.
    QTest::newRow("this system") << httpReply("200 OK", R"({"app_version":"4.28.1"})") << 0
                                 << QStringLiteral("Приложение уже запущено");
    QTest::newRow("version not a string")
        << httpReply("200 OK", R"({"app_version":4})") << 2 << QStringLiteral("Порт занят другим HTTP сервером");
    QTest::newRow("another server") << httpReply("200 OK", "<html></html>") << 2
                                    << QStringLiteral("Порт занят другим HTTP сервером");
    QTest::newRow("not found") << httpReply("404 Not Found", "") << 2 << QStringLiteral("Порт занят");
}

void TestStartup::portInUse()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, exitCode);
    QFETCH(QString, line);
    PortHolder holder(reply);
    // The holder keeps the port, so the desk cannot listen on it, and the holder's reply decides
    // what the desk does next.
    const int port = holder.serverPort();
    DeskProcess desk;
    desk.setDefaultBinding(port);
    QVERIFY(desk.start());
    QCOMPARE(desk.waitForExit(), exitCode);
    const QStringList lines = desk.logLines();
    QVERIFY(lines.contains(QStringLiteral("Не удаётся запустить HTTP сервер по адресу: 127.0.0.1:%1").arg(port)));
    QVERIFY2(lines.contains(line), qPrintable(lines.join('\n')));
    // The start-error line is checked only for exits with code 2.
    if (exitCode == 2) {
        QVERIFY(lines.contains(QStringLiteral("Ошибка запуска HTTP сервера: Не удаётся запустить HTTP сервер по "
                                              "адресу: 127.0.0.1:%1")
                                   .arg(port)));
    }
}

void TestStartup::newVersionIsRecorded()
{
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    desk.setDefaultBinding(port);
    // A stored current version that differs from the running one makes the desk log the update
    // notice. Once it has stopped, that setting holds the running version.
    desk.setSetting(QStringLiteral("tallyra/current_app_version"), QStringLiteral("4.9.3"));
    QVERIFY(desk.start());
    QVERIFY(desk.waitForListening(port));
    QVERIFY(
        desk.logLines().contains(QStringLiteral("Уведомление: Приложение обновлено. Приложение успешно обновлено.")));
    QCOMPARE(desk.stop(), 0);
    QSettings settings(desk.settingsFile(), QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("tallyra/current_app_version")).toString(), QStringLiteral("4.28.1"));
}

void TestStartup::restartDropsShowHelp_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected");
    // restartArguments drops the program name and at most one "--show-help". A second copy stays,
    // and other flags keep their order.
    QTest::newRow("plain") << QStringList{"desk"} << QStringList{};
    QTest::newRow("help dropped") << QStringList{"desk", "--show-help", "--headless"} << QStringList{"--headless"};
    QTest::newRow("only one dropped") << QStringList{"desk", "--show-help", "--show-help"}
                                      << QStringList{"--show-help"};
}

void TestStartup::restartDropsShowHelp()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);
    QCOMPARE(Tallyra::restartArguments(arguments), expected);
}

TALLYRA_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
