/*
 * Tests the update download against local HTTPS servers. Each case builds an AppUpdater through
 * makeUpdater, whose starter only records the program and arguments, starts a download and waits
 * for the finished, error or canceled signal. Outcomes are read from the recorded starts, the
 * captured log lines, the texts of message boxes closed by MessageBoxCloser and the files left in
 * the temporary folder. Before each case, init resets the settings and points the default TLS
 * configuration and the default reply at the TlsTestServer, and cleanup restores the TLS default.
 * The signature and end-to-end cases use BackendSimulator's InstallerHost instead, trusting only
 * the CA file named in the settings.
 */
#include "AppUpdater.h"
#include "BackendSimulator.h"
#include "InetChecker.h"
#include "InstallerHost.h"
#include "LogCapture.h"
#include "Settings.h"
#include "ShellTestSupport.h"
#include "TlsTestServer.h"
#include "UpdateSignature.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>

namespace {

// Default body served by the test server; saved files are compared with it byte for byte.
const QByteArray Installer = "MZ new installer of Tallyra Desk\n";
// Shared limit for openssl runs and for waiting on updater signals, in milliseconds.
constexpr int WaitMs = 20000;

// One call the updater made to its starter, recorded instead of launching a process.
struct Started
{
    QString program;
    QStringList arguments;
};

// A new key pair made with the openssl command: the private key's PEM file and the public key's PEM text.
bool makeKey(const QString& folder, const QString& name, const QStringList& algorithm, QString* privatePath,
             QString* publicPem)
{
    *privatePath = folder + QLatin1Char('/') + name + QStringLiteral(".pem");
    // genpkey writes the private key; the algorithm list is passed through, so Ed25519 and P-256
    // ECDSA both go through the same call.
    QProcess generate;
    generate.start(QStringLiteral("openssl"), QStringList{"genpkey"} + algorithm + QStringList{"-out", *privatePath});
    // Both a timeout and a non-zero exit count as failure; the caller then skips the test instead
    // of failing it.
    if (!generate.waitForFinished(WaitMs) || generate.exitCode() != 0)
        return false;
    QProcess extract;
    // The public half is written to standard output because pkey gets no -out here.
    extract.start(QStringLiteral("openssl"), {"pkey", "-in", *privatePath, "-pubout"});
    if (!extract.waitForFinished(WaitMs) || extract.exitCode() != 0)
        return false;
    *publicPem = QString::fromLatin1(extract.readAllStandardOutput());
    // The PEM header check rejects output that is empty or not a public key, even when openssl
    // exited with 0.
    return publicPem->startsWith(QLatin1String("-----BEGIN PUBLIC KEY-----"));
}

} // namespace

// The updater against an HTTPS server of the test. The installer is never
// run: a starter of the test records what would have been started.
class TestAppUpdater : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void savesAndStartsTheInstaller();
    void cancelBeforeTheEnd();
    void cancelAfterTheEnd();
    void refusals_data();
    void refusals();
    void incompleteDownloads_data();
    void incompleteDownloads();
    void signedInstallers_data();
    void signedInstallers();
    void targetNameStaysInTheFolder_data();
    void updateFromTheSimulator_data();
    void updateFromTheSimulator();
    void targetNameStaysInTheFolder();

private:
    std::unique_ptr<AppUpdater> makeUpdater(QList<Started>* started);

    std::unique_ptr<TlsTestServer> m_server;
    // Default TLS configuration from before the test server's trust was installed; the untrusted
    // and simulator cases switch back to it.
    QSslConfiguration m_original;
    // The updater saves installers in the system's temporary folder: here one of the test's own.
    QTemporaryDir m_temp;
    // TMPDIR as found at start; a null value means it was unset.
    QByteArray m_originalTmpDir;
};

void TestAppUpdater::initTestCase()
{
    QVERIFY(m_temp.isValid());
    m_originalTmpDir = qgetenv("TMPDIR");
    // QStandardPaths on Unix takes TempLocation from TMPDIR, so installers land in m_temp; the
    // comparison on the next line proves that took effect.
    qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::TempLocation), m_temp.path());
    m_original = QSslConfiguration::defaultConfiguration();
    m_server = std::make_unique<TlsTestServer>();
    // Without a certificate no HTTPS case can run, so the whole class is skipped rather than
    // failed.
    if (!m_server->isReady())
        QSKIP("No test certificate: openssl or TLS support is missing");
}

void TestAppUpdater::cleanupTestCase()
{
    // Unsetting instead of writing back an empty value keeps "unset" and "set but empty" apart.
    if (m_originalTmpDir.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", m_originalTmpDir);
}

void TestAppUpdater::init()
{
    TestSupport::resetSettings();
    // The backend's own setting says "do not verify": the installer download verifies anyway.
    Settings::instance().appServer()->setVerifyPeer(false);
    // Trusts the test server's certificate for every request that uses the default configuration;
    // refusals and the simulator cases replace this.
    QSslConfiguration::setDefaultConfiguration(m_server->trustingConfiguration());
    m_server->setReply(TlsTestServer::okReply(Installer));
    // Runs before every case, so the hold set by cancelBeforeTheEnd does not reach the following
    // cases.
    m_server->holdAfter(-1);
}

void TestAppUpdater::cleanup()
{
    QSslConfiguration::setDefaultConfiguration(m_original);
}

std::unique_ptr<AppUpdater> TestAppUpdater::makeUpdater(QList<Started>* started)
{
    auto updater = std::make_unique<AppUpdater>();
    // The starter returns true so that the updater treats the launch as done; started must outlive
    // the updater, which holds for every caller, since each declares its list first.
    updater->setStarter([started](const QString& program, const QStringList& arguments) {
        started->append({program, arguments});
        return true;
    });
    return updater;
}

void TestAppUpdater::savesAndStartsTheInstaller()
{
    const QString target = QStandardPaths::writableLocation(QStandardPaths::TempLocation) + "/setup.exe";
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // The old file is longer than Installer, so the byte comparison below fails if the save only
    // overwrites the start of the file without truncating it.
    old.write("an older installer, longer than the new one so that leftovers would show");
    old.close();

    // Both rounds write to the same target, so the second one also checks a second overwrite.
    for (const bool withChecksum : {false, true}) {
        QList<Started> started;
        auto updater = makeUpdater(&started);
        QSignalSpy finished(updater.get(), &AppUpdater::finished);
        QSignalSpy failed(updater.get(), &AppUpdater::error);
        LogCapture log;
        // The checksum is passed as upper-case hex; refusals passes lower-case hex, so the updater
        // is exercised with both cases.
        const QString sha256 =
            withChecksum
                ? QString::fromLatin1(QCryptographicHash::hash(Installer, QCryptographicHash::Sha256).toHex().toUpper())
                : QString();
        updater->startDownload(m_server->url("/files/setup.exe"), sha256);
        QVERIFY(updater->progressDialog()->isVisible());
        QVERIFY(finished.wait(WaitMs));
        QCOMPARE(failed.count(), 0);

        QCOMPARE(updater->targetPath(), target);
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), Installer);
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.first().program, target);
        // The installer gets a single argument, silent= followed by the directory of the running
        // program.
        QCOMPARE(started.first().arguments, QStringList{"silent=" + QCoreApplication::applicationDirPath()});
        QVERIFY(log.contains(QtInfoMsg, "Загрузка обновления успешно завершена setup.exe"));
        // No key configured: run as before, with one warning for the process.
        QCOMPARE(log.contains(QtWarningMsg, "Ключ проверки обновлений (app_server/update_public_key) не задан"),
                 !withChecksum);
        QVERIFY(!updater->progressDialog()->isEnabled());
        // Integer division comes first: a maximum of 4150 gives 41 * 90 = 3690, so the bar must
        // stop at exactly that value.
        QCOMPARE(updater->progressDialog()->value(), updater->progressDialog()->maximum() / 100 * 90);
        // Finished: the installer starts, the dialog stays greyed out until the program quits.
        if (withChecksum)
            QVERIFY(!ShellTest::saveScreenshot(updater->progressDialog(), "app_updater_installing").isEmpty());
    }
}

void TestAppUpdater::cancelBeforeTheEnd()
{
    // Headers and half the body, then nothing: the download is still running.
    m_server->setReply(TlsTestServer::okReply(QByteArray(4096, 'x')));
    // The server holds the reply after 2000 bytes, which keeps the transfer open until the cancel
    // below.
    m_server->holdAfter(2000);
    QList<Started> started;
    auto updater = makeUpdater(&started);
    QSignalSpy canceled(updater.get(), &AppUpdater::canceled);
    QSignalSpy failed(updater.get(), &AppUpdater::error);
    QSignalSpy finished(updater.get(), &AppUpdater::finished);
    LogCapture log;
    updater->startDownload(m_server->url("/setup.exe"));
    // Waiting for a first progress value makes sure the cancel lands in the middle of the transfer
    // and not before it starts.
    QTRY_VERIFY_WITH_TIMEOUT(updater->progressDialog()->value() > 0, WaitMs);
    QVERIFY(updater->progressDialog()->maximum() > 4096);
    // While the download runs the dialog and its "Отменить" can be used: the picture shows it so.
    QVERIFY(updater->progressDialog()->isEnabled());
    QPushButton* cancelButton = nullptr;
    // The button is found by its visible text, so a change of the dialog's cancel label breaks
    // this lookup.
    for (QPushButton* button : updater->progressDialog()->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Отменить"))
            cancelButton = button;
    }
    QVERIFY(cancelButton && cancelButton->isEnabled());
    // grab() on a window that has not been exposed yet could capture an empty picture.
    QVERIFY(QTest::qWaitForWindowExposed(updater->progressDialog()));
    QVERIFY(!ShellTest::saveScreenshot(updater->progressDialog(), "app_updater_progress").isEmpty());

    // Created before the cancel, so any box the cancel opened would be closed and recorded; the
    // empty list at the end proves that a cancel shows none.
    ShellTest::MessageBoxCloser closer;
    emit updater->progressDialog()->canceled();
    QTRY_COMPARE_WITH_TIMEOUT(canceled.count(), 1, WaitMs);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(finished.count(), 0);
    QVERIFY(started.isEmpty());
    QVERIFY(log.contains(QtInfoMsg, "Загрузка обновления отменена"));
    QVERIFY(closer.texts().isEmpty());
}

void TestAppUpdater::cancelAfterTheEnd()
{
    QList<Started> started;
    auto updater = makeUpdater(&started);
    QSignalSpy canceled(updater.get(), &AppUpdater::canceled);
    QSignalSpy finished(updater.get(), &AppUpdater::finished);
    updater->startDownload(m_server->url("/setup.exe"));
    QVERIFY(finished.wait(WaitMs));
    // The dialog's signal is emitted directly; after finished, the updater must answer it
    // synchronously with canceled.
    emit updater->progressDialog()->canceled();
    // At once, without waiting for anything.
    QCOMPARE(canceled.count(), 1);
}

void TestAppUpdater::refusals_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QString>("boxText");
    // The kind column selects the setup in refusals; logLine must appear as a critical message and
    // boxText is the box text after the title.
    QTest::newRow("plain HTTP") << "http"
                                << "Обновление отклонено: установщик загружается только по HTTPS"
                                << "Обновление отклонено: адрес установщика не защищён (нужен HTTPS).";
    QTest::newRow("untrusted certificate") << "untrusted"
                                           << "Не могу скачать файл обновления SslHandshakeFailedError"
                                           << "Ошибка загрузки обновления";
    QTest::newRow("checksum mismatch") << "mismatch"
                                       << "Контрольная сумма файла обновления не совпадает"
                                       << "Обновление отклонено: загруженный файл не совпадает с опубликованным.";
}

void TestAppUpdater::refusals()
{
    QFETCH(QString, kind);
    QFETCH(QString, logLine);
    QFETCH(QString, boxText);

    // A real listening port for the http row, so a request would reach it and could be detected at
    // the end.
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost));
    QUrl url = m_server->url("/refused-setup.exe");
    QString sha256;
    if (kind == "http")
        url = QUrl(QStringLiteral("http://127.0.0.1:%1/refused-setup.exe").arg(plain.serverPort()));
    else if (kind == "untrusted")
        QSslConfiguration::setDefaultConfiguration(m_original);
    else
        sha256 = QString::fromLatin1(QCryptographicHash::hash("another file", QCryptographicHash::Sha256).toHex());

    QList<Started> started;
    auto updater = makeUpdater(&started);
    QSignalSpy failed(updater.get(), &AppUpdater::error);
    QSignalSpy finished(updater.get(), &AppUpdater::finished);
    LogCapture log;
    ShellTest::MessageBoxCloser closer;
    // Taken before the download; in the untrusted row the count must not change, because the
    // handshake fails before an HTTP request is sent.
    const int requestsBefore = m_server->requests();
    updater->startDownload(url, sha256);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, WaitMs);

    QCOMPARE(finished.count(), 0);
    QVERIFY(started.isEmpty());
    QVERIFY2(log.contains(QtCriticalMsg, logLine), qPrintable(log.lines().join('\n')));
    QCOMPARE(closer.texts(), QStringList{"Ошибка обновления: " + boxText});
    // For the http and mismatch rows no refused file may stay in the temporary folder; the
    // untrusted row is exempt from this check.
    QVERIFY(!QFile::exists(QStandardPaths::writableLocation(QStandardPaths::TempLocation) + "/refused-setup.exe") ||
            kind == "untrusted");
    if (kind == "http") {
        // Nothing was asked of the plain server.
        QVERIFY(!plain.waitForNewConnection(100));
    }
    if (kind == "untrusted")
        QCOMPARE(m_server->requests(), requestsBefore);
}

// Without a SHA-256 in the announcement, only a whole installer may run: not a
// redirect's page, an empty answer or an HTML page.
void TestAppUpdater::incompleteDownloads_data()
{
    QTest::addColumn<QByteArray>("reply");
    // A 302 with a body that looks like an installer: the redirect's own body must not be saved as
    // the installer.
    QTest::newRow("redirect") << QByteArray("HTTP/1.1 302 Found\r\nLocation: /elsewhere.exe\r\n"
                                            "Content-Type: application/octet-stream\r\nContent-Length: 9\r\n\r\n"
                                            "MZ moved!");
    QTest::newRow("empty 200") << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                             "Content-Length: 0\r\n\r\n");
    QTest::newRow("204") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n");
    // Content-Type alone marks the HTML and text rows as wrong; their status is 200 and their
    // length matches the body.
    QTest::newRow("HTML page") << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\n"
                                             "Content-Length: 31\r\n\r\n<html><body>Login</body></html>");
    QTest::newRow("plain text") << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                              "Content-Length: 9\r\n\r\nnot found");
}

void TestAppUpdater::incompleteDownloads()
{
    QFETCH(QByteArray, reply);
    m_server->setReply(reply);
    QList<Started> started;
    auto updater = makeUpdater(&started);
    QSignalSpy failed(updater.get(), &AppUpdater::error);
    QSignalSpy finished(updater.get(), &AppUpdater::finished);
    LogCapture log;
    ShellTest::MessageBoxCloser closer;
    updater->startDownload(m_server->url("/incomplete-setup.exe"));
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, WaitMs);
    QCOMPARE(finished.count(), 0);
    QVERIFY(started.isEmpty());
    QVERIFY2(log.contains(QtCriticalMsg, "Обновление отклонено: загрузка установщика не завершена"),
             qPrintable(log.lines().join('\n')));
    QVERIFY(!log.contains(QtInfoMsg, "Загрузка обновления успешно завершена"));
    // Every row ends in the same single box text, whatever made the download incomplete.
    QCOMPARE(closer.texts(), QStringList{"Ошибка обновления: Обновление отклонено: установщик загружен не полностью."});
    QVERIFY(!QFile::exists(QStandardPaths::writableLocation(QStandardPaths::TempLocation) + "/incomplete-setup.exe"));
}

void TestAppUpdater::signedInstallers_data()
{
    QTest::addColumn<QStringList>("algorithm");
    QTest::addColumn<QString>("signer"); // "desk": the configured key; "other"; "none": no signature published
    QTest::addColumn<bool>("keyConfigured");
    QTest::addColumn<bool>("runs");
    QTest::addColumn<QString>("logLine");
    const QStringList ed25519{"-algorithm", "ed25519"};
    // P-256 ECDSA checks that a signature made with a non-Ed25519 key is verified too.
    const QStringList ecdsa{"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"};
    QTest::newRow("Ed25519, signed") << ed25519 << "desk" << true << true << "Подпись установщика подтверждена";
    QTest::newRow("ECDSA, signed") << ecdsa << "desk" << true << true << "Подпись установщика подтверждена";
    QTest::newRow("signed by another key")
        << ed25519 << "other" << true << false << "Обновление отклонено: подпись установщика не подтверждена";
    QTest::newRow("no signature published")
        << ed25519 << "none" << true << false << "Обновление отклонено: подпись установщика не получена";
    // With no key configured and no signature, the installer still runs; the row expects the plain
    // success log line.
    QTest::newRow("no key configured") << ed25519 << "none" << false << true
                                       << "Загрузка обновления успешно завершена TallyraDesk-77.1.exe";
}

// The file host of the simulator signs its installers; the desk runs only what the configured key signed.
void TestAppUpdater::signedInstallers()
{
    QFETCH(QStringList, algorithm);
    QFETCH(QString, signer);
    QFETCH(bool, keyConfigured);
    QFETCH(bool, runs);
    QFETCH(QString, logLine);

    QTemporaryDir folder;
    QString deskKey;
    QString deskPublic;
    QString otherKey;
    QString otherPublic;
    // Both key pairs are made in every row, so the other key is always at hand for the
    // wrong-signer row.
    if (!makeKey(folder.path(), "desk", algorithm, &deskKey, &deskPublic) ||
        !makeKey(folder.path(), "other", algorithm, &otherKey, &otherPublic))
        QSKIP("the openssl command cannot make keys here");

    // Back to the original default: only the CA file named in the setting below makes the
    // simulator's HTTPS host trusted.
    QSslConfiguration::setDefaultConfiguration(m_original);
    BackendSimulator backend;
    QVERIFY(backend.listen());
    InstallerHost* installers = InstallerHost::of(&backend);
    QString why;
    QVERIFY2(installers->serveOverHttps(&why), qPrintable(why));
    const QString certificate = folder.filePath(QStringLiteral("sim-ca.pem"));
    QVERIFY(installers->writeCertificate(certificate));
    // Set before any download, so the updater's connection trusts the simulator's certificate.
    Settings::instance().appServer()->setCaCertificates(certificate);
    if (signer != "none") {
        QFile key(signer == "desk" ? deskKey : otherKey);
        QVERIFY(key.open(QIODevice::ReadOnly));
        // With signer "none" no signing key is set, so the host publishes no signature.
        QVERIFY(installers->setSigningKey(key.readAll()));
    }
    // An empty string leaves the desk without a configured key.
    UpdateSignature::setConfiguredKey(keyConfigured ? deskPublic : QString());
    // The entry for version 77.1 carries the installer's URL and SHA-256, just as an announcement
    // would.
    const QJsonObject entry = installers->entry(QStringLiteral("77.1"));

    QList<Started> started;
    auto updater = makeUpdater(&started);
    QSignalSpy finished(updater.get(), &AppUpdater::finished);
    QSignalSpy failed(updater.get(), &AppUpdater::error);
    LogCapture log;
    ShellTest::MessageBoxCloser closer;
    updater->startDownload(QUrl(entry.value("url").toString()), entry.value("sha256").toString());
    // Either signal ends the wait; the following checks decide which one was expected.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count() + failed.count(), 1, WaitMs);
    QVERIFY2(log.lines().join('\n').contains(logLine), qPrintable(log.lines().join('\n')));
    QCOMPARE(finished.count(), runs ? 1 : 0);
    QCOMPARE(started.size(), runs ? 1 : 0);
    if (!runs) {
        // The other-key and no-signature rows differ in their log lines but show the same box
        // text.
        QCOMPARE(closer.texts(),
                 QStringList{"Ошибка обновления: Обновление отклонено: подпись установщика не подтверждена."});
        // A refused download must leave no file at the target path.
        QVERIFY(!QFile::exists(updater->targetPath()));
    }
}

void TestAppUpdater::targetNameStaysInTheFolder_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "https://h/a/setup.exe"
                           << "setup.exe";
    // The decoded path is cut at its last slash, so only evil.exe remains and the target stays in
    // the temporary folder.
    QTest::newRow("encoded slash") << "https://h/a/..%2F..%2Fevil.exe"
                                   << "evil.exe";
    // A name of ".." is prefixed, giving installer.., which cannot point to a parent folder.
    QTest::newRow("parent") << "https://h/a/.."
                            << "installer..";
    // An empty last segment falls back to installer.
    QTest::newRow("no name") << "https://h/a/"
                             << "installer";
    QTest::newRow("Cyrillic kept") << "https://h/Установка.exe"
                                   << "Установка.exe";
}

void TestAppUpdater::targetNameStaysInTheFolder()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    QCOMPARE(AppUpdater::targetName(QUrl(url)), name);
}

// main gives TMPDIR a folder in a temporary home; initTestCase then points it at m_temp for these
// cases.
TALLYRA_WIDGET_TEST_MAIN(TestAppUpdater)
#include "tst_appupdater.moc"

void TestAppUpdater::updateFromTheSimulator_data()
{
    QTest::addColumn<bool>("trusted");
    // Only the trusted row names the simulator's CA file in the setting.
    QTest::newRow("the simulator's certificate trusted by the setting") << true;
    QTest::newRow("not trusted: refused") << false;
}

// The whole way of an update: the backend publishes a newer version on its
// HTTPS file host, the connectivity monitor stores the installer's URL and
// SHA-256, the updater takes the file over a verified connection.
void TestAppUpdater::updateFromTheSimulator()
{
    QFETCH(bool, trusted);
    LogCapture log;
    // Nothing trusted by the test itself: only what the setting names.
    QSslConfiguration::setDefaultConfiguration(m_original);
    // The backend setting now asks for peer verification, unlike init, where it is off.
    Settings::instance().appServer()->setVerifyPeer(true);
    Settings::instance().tallyra()->setAutoupdateOn(true);

    BackendSimulator backend;
    QVERIFY(backend.listen());
    InstallerHost* installers = InstallerHost::of(&backend);
    QString why;
    QVERIFY2(installers->serveOverHttps(&why), qPrintable(why));
    const QString newer = QStringLiteral("999.3");
    // Publishes 999.3, newer than the running version, which makes the check announce an update.
    backend.setInstallerVersions(newer, newer + QStringLiteral("-rc1"));
    QTemporaryDir folder;
    const QString certificate = folder.filePath(QStringLiteral("sim-ca.pem"));
    QVERIFY(installers->writeCertificate(certificate));
    if (trusted)
        Settings::instance().appServer()->setCaCertificates(certificate);

    InetChecker checker;
    QUrl configUrl = backend.baseUrl();
    // The checker reads the simulator's configuration document at this path on the backend's base
    // URL.
    configUrl.setPath(QString::fromLatin1(BackendSimulator::ConfigPath));
    checker.setUrl(configUrl);
    QSignalSpy announced(&checker, &InetChecker::appNewVersion);
    // The check answers when the backend has: wait for its end.
    QSignalSpy checkEnded(&checker, &InetChecker::onFinish);
    checker.check();
    // The check can finish before control returns, so the spy is checked before waiting on it.
    if (checkEnded.isEmpty())
        QVERIFY(checkEnded.wait(10000));
    QVERIFY(checker.isConnected());
    QCOMPARE(announced.count(), 1);
    const TallyraSettings* tallyra = Settings::instance().tallyra();
    const QUrl url(tallyra->lastAppInstallerUrl());
    // The stored URL must point at the simulator's HTTPS file host, not at the plain backend port.
    QCOMPARE(url.scheme(), QStringLiteral("https"));
    QCOMPARE(url.port(), int(installers->port()));
    QCOMPARE(
        tallyra->lastAppInstallerSha256(),
        QString::fromLatin1(QCryptographicHash::hash(InstallerHost::body(newer), QCryptographicHash::Sha256).toHex()));

    QList<Started> started;
    auto updater = makeUpdater(&started);
    QSignalSpy finished(updater.get(), &AppUpdater::finished);
    QSignalSpy failed(updater.get(), &AppUpdater::error);
    ShellTest::MessageBoxCloser closer;
    updater->startDownload(url, tallyra->lastAppInstallerSha256());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count() + failed.count(), 1, WaitMs);
    // Without the CA in the setting the handshake fails, no installer is started, and the rest of
    // the test is skipped.
    if (!trusted) {
        QCOMPARE(failed.count(), 1);
        QVERIFY(started.isEmpty());
        QVERIFY(log.contains(QtCriticalMsg, "Не могу скачать файл обновления SslHandshakeFailedError"));
        return;
    }
    QCOMPARE(finished.count(), 1);
    QCOMPARE(started.size(), 1);
    QFile saved(started.first().program);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), InstallerHost::body(newer));
    // The log names the trusted file and how many certificates it held, here one.
    QVERIFY(log.contains(QtInfoMsg, "Доверенные сертификаты сервера: " + certificate + " (1)"));
}
