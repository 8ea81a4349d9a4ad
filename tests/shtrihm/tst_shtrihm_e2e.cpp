#include "DeskProcess.h"
#include "Settings.h"
#include "SimProcess.h"
#include "TestEnvironment.h"
#include "TextCipher.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

namespace {

constexpr int ReplyTimeoutMs = 20000;
constexpr int ExchangeTimeoutMs = 30000;
// Pushes and pulls come this often in these runs instead of every ten minutes and every hour.
constexpr int ShortIntervalMs = 300;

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
    QJsonObject getJson(const QString& url);
    void postJson(const QString& url, const QJsonObject& body);

    QNetworkAccessManager m_network;
    SimProcess m_backend{{QStringLiteral("--quiet"), QStringLiteral("--client"), QStringLiteral("1")}};
    DeskProcess m_desk;
    QTemporaryDir m_folder;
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
    m_desk.setSetting("tallyra/login", QStringLiteral("demo"));
    // The password is kept enciphered, as the settings dialog stores it.
    TextCipher cipher(Settings::instance().tallyra()->passwordCipherKey());
    m_desk.setSetting("tallyra/password", cipher.encryptToByteArray(QStringLiteral("demo")));
    QVERIFY(m_desk.start());
    QVERIFY(m_desk.waitForListening(m_port, 30000));
}

void TestShtrihmE2e::cleanupTestCase()
{
    QCOMPARE(m_desk.stop(), 0);
    m_backend.stop();
}

QJsonObject TestShtrihmE2e::getJson(const QString& url)
{
    QNetworkReply* reply = m_network.get(QNetworkRequest(QUrl(url)));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, ReplyTimeoutMs))
        qWarning("no answer from %s", qPrintable(url));
    const QJsonObject object = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return object;
}

void TestShtrihmE2e::postJson(const QString& url, const QJsonObject& body)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = m_network.post(request, QJsonDocument(body).toJson());
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, ReplyTimeoutMs))
        qWarning("no answer from %s", qPrintable(url));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    reply->deleteLater();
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
            list = getJson(uploads).value("uploads").toArray();
            return !list.isEmpty();
        },
        ExchangeTimeoutMs));
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.at(0).toObject().value("data").toString().toUtf8(), report);
    QCOMPARE(list.at(0).toObject().value("pos_id").toInt(), 1);
    QVERIFY(!file.exists());
    QVERIFY(QFileInfo(m_folder.filePath(QStringLiteral("transactionsflag.flz"))).isFile());
    QVERIFY(QDir(m_desk.cacheDirectory() + QStringLiteral("/shtrihm")).isEmpty());
    QVERIFY(m_desk.logLines().contains(QStringLiteral("Файл успешно выгружен ") +
                                       list.at(0).toObject().value("file_name").toString()));
}

void TestShtrihmE2e::settingsLandInFolder()
{
    const QString settings = QStringLiteral("[Настройки]\nКасса=1\n");
    postJson(m_backend.baseUrl() + QStringLiteral("/sim/shtrihm/settings"), {{"content", settings}});
    const QString target = m_folder.filePath(QStringLiteral("settings.spr"));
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
    QCOMPARE(desk.waitForExit(), 2);
    const QStringList lines = desk.logLines();
    QVERIFY2(lines.contains(QStringLiteral("Ошибка инициализации Штрих-М: Расположение файлов Штрих-М не найдено")),
             qPrintable(lines.join('\n')));
    QVERIFY(!lines.join('\n').contains(QStringLiteral("Запущен HTTP сервер")));
}

TALLYRA_TEST_MAIN(TestShtrihmE2e)
#include "tst_shtrihm_e2e.moc"
