/*
 * Runs the built desk program against the backend simulator process and checks the Shtrih-M file
 * exchange from end to end. initTestCase starts the simulator first, because the desk's binding
 * needs the simulator's port. It then gives the desk the temporary folder and short push and pull
 * intervals, and waits until the desk is listening. The two exchange tests share that one desk and
 * folder, and cleanupTestCase stops the desk before the simulator. missingFolderIsStartError
 * starts a second desk of its own against the same simulator.
 */
#include "DeskProcess.h"
#include "SimControl.h"
#include "SimProcess.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

// Upper bound for each polling wait on the exchange; with pushes and pulls every 300 ms, this
// allows many rounds before a wait fails.
constexpr int ExchangeTimeoutMs = 30000;
// Pushes and pulls come this often in these runs instead of every ten minutes and every hour.
constexpr int ShortIntervalMs = 300;

// Returns an empty array when the file cannot be opened, so a poll on a file that is not yet
// written compares unequal and keeps waiting.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The built program with the backend simulator: a report file dropped into the
// exchange folder reaches the backend, the settings file of the backend lands
// in the folder, and a missing folder stops the start.
class TestShtrihmE2e final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void reportReachesBackend();
    void settingsLandInFolder();
    void missingFolderIsStartError();

private:
    SimProcess m_backend{{QStringLiteral("--quiet"), QStringLiteral("--client"), QStringLiteral("1")}};
    DeskProcess m_desk;
    QTemporaryDir m_folder;
    // The desk's listening port, picked free at start; it stays zero until initTestCase runs.
    int m_port = 0;
};

void TestShtrihmE2e::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QVERIFY(m_backend.start());
    m_port = DeskProcess::freePort();
    m_desk.setDefaultBinding(m_port, m_backend.port());
    m_desk.setSetting("shtrihm/shtrihm_enabled", true);
    m_desk.setSetting("shtrihm/path", m_folder.path());
    m_desk.setSetting("shtrihm/push_delay", ShortIntervalMs);
    m_desk.setSetting("shtrihm/pull_auto", true);
    m_desk.setSetting("shtrihm/pull_delay", ShortIntervalMs);
    m_desk.setBackendLogin(QStringLiteral("demo"), QStringLiteral("demo"));
    QVERIFY(m_desk.start());
    // The tests talk to the desk only once it accepts connections on this port, waiting up to 30
    // s.
    QVERIFY(m_desk.waitForListening(m_port, 30000));
}

void TestShtrihmE2e::cleanupTestCase()
{
    // A non-zero exit status from the desk fails the run here, after every test has finished.
    QCOMPARE(m_desk.stop(), 0);
    m_backend.stop();
}

void TestShtrihmE2e::reportReachesBackend()
{
    const QByteArray report = "1;2026-12-13;Продажа;100.00\n";
    QFile file(m_folder.filePath(QStringLiteral("shift 1.REP")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(report);
    file.close();

    const QString uploads = m_backend.baseUrl() + QStringLiteral("/sim/shtrihm/uploads");
    QJsonArray list;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Each poll re-reads the whole upload list and ends at the first non-empty answer; the
            // exact count is checked after the loop.
            list = SimControl::getJson(uploads).value("uploads").toArray();
            return !list.isEmpty();
        },
        ExchangeTimeoutMs));
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.at(0).toObject().value("data").toString().toUtf8(), report);
    QCOMPARE(list.at(0).toObject().value("pos_id").toInt(), 1);
    // After the upload, the report is gone from the exchange folder, a flag file exists there, and
    // the desk's cache folder for the exchange is empty.
    QVERIFY(!file.exists());
    QVERIFY(QFileInfo(m_folder.filePath(QStringLiteral("transactionsflag.flz"))).isFile());
    QVERIFY(QDir(m_desk.cacheDirectory() + QStringLiteral("/shtrihm")).isEmpty());
    // The success line in the desk's log must carry the file name that the backend stored with the
    // upload.
    QVERIFY(m_desk.logLines().contains(QStringLiteral("Файл успешно выгружен ") +
                                       list.at(0).toObject().value("file_name").toString()));
}

void TestShtrihmE2e::settingsLandInFolder()
{
    const QString settings = QStringLiteral("[Настройки]\nКасса=1\n");
    const QJsonObject stored =
        SimControl::postJson(m_backend.baseUrl() + QStringLiteral("/sim/shtrihm/settings"), {{"content", settings}});
    QCOMPARE(stored.value("result").toString(), QStringLiteral("ok"));
    const QString target = m_folder.filePath(QStringLiteral("settings.spr"));
    // The file is compared in the local 8-bit encoding; polling covers at least one pull interval.
    QVERIFY(QTest::qWaitFor([&] { return readFile(target) == settings.toLocal8Bit(); }, ExchangeTimeoutMs));
    QVERIFY(QFileInfo(m_folder.filePath(QStringLiteral("settingsflag.flz"))).isFile());
}

void TestShtrihmE2e::missingFolderIsStartError()
{
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    desk.setDefaultBinding(port, m_backend.port());
    desk.setSetting("shtrihm/shtrihm_enabled", true);
    desk.setSetting("shtrihm/path", m_folder.filePath(QStringLiteral("missing")));
    QVERIFY(desk.start());
    // Instead of serving, the desk process must exit on its own; the test expects exit status 2.
    QCOMPARE(desk.waitForExit(), 2);
    const QStringList lines = desk.logLines();
    // On failure the whole log is printed, so the reason shows in the test output.
    QVERIFY2(lines.contains(QStringLiteral("Ошибка инициализации Штрих-М: Расположение файлов Штрих-М не найдено")),
             qPrintable(lines.join('\n')));
    // The HTTP server line must be absent: the failed folder check ends the start before that line
    // is logged.
    QVERIFY(!lines.join('\n').contains(QStringLiteral("Запущен HTTP сервер")));
}

TALLYRA_TEST_MAIN(TestShtrihmE2e)
#include "tst_shtrihm_e2e.moc"
