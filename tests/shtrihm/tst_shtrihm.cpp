/*
 * Exercises the Shtrihm exchange against an in-process backend simulator, with temporary exchange
 * and holding folders that init recreates before every case and cleanup removes after it. A push
 * moves report files from the exchange folder into the holding folder and uploads each held file
 * as a multipart POST, removing it once the upload succeeds. A pull downloads the settings file
 * and raises a flag file beside it. newExchange wires each object to the simulator with a short
 * locked-file retry, startInThread covers the threaded run with its timer and quitting, and the
 * cases compare the simulator's recorded requests, its upload routes and the captured log lines.
 */
#include "BackendSimulator.h"
#include "LogCapture.h"
#include "Shtrihm.h"
#include "ShtrihmRoutes.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

// How long the application waits for a worker thread when it quits.
constexpr int JoinLimitMs = 5000;
// Longest time the threaded cases wait for an upload, a login count or a log line to appear; each
// wait ends as soon as its condition holds.
constexpr int AnsweredMs = 10000;
// The locked-file pause in tests that do not wait the full minute.
constexpr int ShortRetryMs = 300;

// Sent with status 500, this body carries the backend's stop order: error_code 301 as a JSON
// number. The same code as a string, or under another status, is an ordinary failure, as the
// upload table shows.
const QByteArray StopBody = R"({"error_code": 301, "error_message": "Выгрузка запрещена"})";

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    // Success needs the whole buffer to be written; a short write counts as failure.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty, so where an empty file is expected its
    // existence is checked separately.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The Shtrih-M exchange against the backend simulator, on temporary folders:
// which files a push takes, the flag files, the upload body, the backend's
// stop order, the pull with a locked settings file, the guards and quitting.
class TestShtrihm final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dataUrl_data();
    void dataUrl();
    void uploadBodyLayout();

    void pushTakesOnlyReports();
    void pushWithoutReportsUploadsLeftovers();
    void hiddenReportMovedSymlinkSkipped();
    void uploadFailure_data();
    void uploadFailure();
    void stopOrderHoldsForLaterPushes();
    void pullWritesSettingsAndFlag_data();
    void pullWritesSettingsAndFlag();
    void settingsWriteFailureRaisesNoFlag();
    void unreadableReportWaitsForTheNextPush();
    void pullFailure_data();
    void pullFailure();
    void lockedSettingsFile_data();
    void lockedSettingsFile();
    void loginRefused_data();
    void loginRefused();
    void secondRunDuringOne_data();
    void secondRunDuringOne();
    void quitDuringLockedFileWait_data();
    void quitDuringLockedFileWait();
    void timerPushes();

private:
    std::unique_ptr<Shtrihm> newExchange() const;
    // Moves the exchange into `thread`, deleted when the thread finishes, and starts the thread.
    static QPointer<Shtrihm> startInThread(std::unique_ptr<Shtrihm> exchange, QThread* thread);
    QString exchangePath(const QString& name) const { return m_exchange + QLatin1Char('/') + name; }
    QString temporaryPath(const QString& name) const { return m_temporary + QLatin1Char('/') + name; }
    // Pull requests also go to this data path, so only the POSTs are kept as uploads.
    QList<Sim::Request> uploadRequests() const
    {
        QList<Sim::Request> posts;
        for (const Sim::Request& request : m_backend->requestsTo(m_routes->dataPath(1)))
            if (request.method == "POST")
                posts << request;
        return posts;
    }
    // Counts every request to the login path, whatever its answer, and so shows how many sessions
    // were asked for.
    int logins() const { return m_backend->requestsTo(QString::fromLatin1(BackendSimulator::LoginPath)).size(); }

    std::unique_ptr<BackendSimulator> m_backend;
    ShtrihmRoutes* m_routes = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_exchange;
    QString m_temporary;
};

void TestShtrihm::init()
{
    // Settings are reset first so that nothing stored by an earlier case reaches this one.
    TestSupport::resetSettings();
    m_backend = std::make_unique<BackendSimulator>();
    QVERIFY(m_backend->listen());
    // The routes object is reached through the simulator and never deleted here; it is used only
    // while m_backend is alive.
    m_routes = ShtrihmRoutes::of(m_backend.get());
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_exchange = m_dir->filePath(QStringLiteral("exchange"));
    // The holding folder sits two levels below the temporary directory, which is why mkpath is
    // used to create its parent as well.
    m_temporary = m_dir->filePath(QStringLiteral("cache/shtrihm"));
    QVERIFY(QDir().mkpath(m_exchange));
    QVERIFY(QDir().mkpath(m_temporary));
}

void TestShtrihm::cleanup()
{
    // The simulator is destroyed before the folders; m_routes is not used again until init sets it
    // for the next case.
    m_backend.reset();
    m_dir.reset();
}

std::unique_ptr<Shtrihm> TestShtrihm::newExchange() const
{
    auto exchange = std::make_unique<Shtrihm>();
    exchange->setBaseUrl(m_backend->baseUrl());
    exchange->setLogin(QString::fromLatin1(BackendSimulator::DemoLogin));
    exchange->setPassword(QString::fromLatin1(BackendSimulator::DemoPassword));
    exchange->setClientId(QStringLiteral("id7"));
    exchange->setPosId(1);
    exchange->setFolder(QFileInfo(m_exchange));
    exchange->setTemporaryFolder(QFileInfo(m_temporary));
    // The short retry keeps the locked-file cases quick; quitDuringLockedFileWait puts back the
    // full value to test quitting during a long wait.
    exchange->setLockedFileRetry(ShortRetryMs);
    return exchange;
}

QPointer<Shtrihm> TestShtrihm::startInThread(std::unique_ptr<Shtrihm> exchange, QThread* thread)
{
    // Ownership leaves the unique_ptr here and passes to deleteLater on the thread's finished
    // signal; the returned QPointer turns null once that deletion has run, which callers wait for.
    const QPointer<Shtrihm> started = exchange.release();
    started->moveToThread(thread);
    connect(thread, &QThread::finished, started, &QObject::deleteLater);
    // start is called in the worker thread when it begins, since the object now lives there.
    connect(thread, &QThread::started, started, &Shtrihm::start);
    thread->start();
    return started;
}

void TestShtrihm::dataUrl_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("pathTemplate");
    QTest::addColumn<QString>("client");
    QTest::addColumn<int>("pos");
    QTest::addColumn<QString>("expected");

    // Each {client} and {pos} is replaced wherever it appears, the base's port is kept and a
    // template without placeholders is appended as it stands. For example, client id7 and pos 12
    // fill /{client}/{pos}/{client}/{pos} as /id7/12/id7/12 after the base.
    QTest::newRow("default template") << "https://backend.example"
                                      << "/{client}/dktapp/shtrihm/{pos}/data"
                                      << "abc" << 7 << "https://backend.example/abc/dktapp/shtrihm/7/data";
    QTest::newRow("port kept, every placeholder") << "http://127.0.0.1:18080"
                                                  << "/{client}/{pos}/{client}/{pos}"
                                                  << "id7" << 12 << "http://127.0.0.1:18080/id7/12/id7/12";
    QTest::newRow("no placeholder") << "https://b"
                                    << "/fixed/data"
                                    << "abc" << 7 << "https://b/fixed/data";
}

void TestShtrihm::dataUrl()
{
    QFETCH(QString, base);
    QFETCH(QString, pathTemplate);
    QFETCH(QString, client);
    QFETCH(int, pos);
    QFETCH(QString, expected);
    QCOMPARE(Shtrihm::dataUrlFrom(QUrl(base), pathTemplate, client, pos).toString(), expected);
}

void TestShtrihm::uploadBodyLayout()
{
    // The sample holds a CRLF, a bare LF, non-ASCII text and an embedded NUL, so the body must
    // carry the bytes untouched; sizeof minus one drops only the terminator the literal adds and
    // keeps the NUL inside.
    static const char raw[] = "line 1\r\nстрока 2\n\0end";
    const QByteArray data(raw, sizeof(raw) - 1);
    // The expected body uses a fixed boundary and bare LF line ends, and a newline follows the
    // file content before the closing boundary.
    const QByteArray expected = QByteArray("--------------------------9b4cade204ba50fa\n"
                                           "Content-Disposition: form-data; name=\"data\"; filename=\"17.rep\"\n"
                                           "Content-Type: application/octet-stream\n"
                                           "\n") +
                                data + "\n--------------------------9b4cade204ba50fa--";
    QCOMPARE(Shtrihm::uploadBody(QStringLiteral("17.rep"), data), expected);

    // The same body on the wire, with its headers.
    QVERIFY(writeFile(temporaryPath(QStringLiteral("17.rep")), data));
    std::unique_ptr<Shtrihm> exchange = newExchange();
    exchange->push();
    const QList<Sim::Request> posts = uploadRequests();
    QCOMPARE(posts.size(), 1);
    QCOMPARE(posts.at(0).body, expected);
    // The header names the boundary without the two leading dashes that multipart framing puts
    // before each delimiter in the body.
    QCOMPARE(posts.at(0).header("Content-Type"),
             QByteArray("multipart/form-data; boundary=------------------------9b4cade204ba50fa"));
    // Content-Length must equal the exact size of the expected body, NUL included.
    QCOMPARE(posts.at(0).header("Content-Length"), QByteArray::number(expected.size()));
    // The upload carries the session cookie from the login the push made before it.
    QCOMPARE(posts.at(0).cookie(QStringLiteral("session")), m_backend->lastSession());
    // The route's parsed upload must give back the original bytes, NUL included.
    QCOMPARE(m_routes->uploads().at(0).data, data);
}

void TestShtrihm::pushTakesOnlyReports()
{
    // Only .rep files count as reports, in any letter case, so a.REP is taken while the text,
    // settings and flag files stay; the flag already present keeps its contents and is logged as
    // existing.
    QVERIFY(writeFile(exchangePath(QStringLiteral("a.REP")), "report a"));
    QVERIFY(writeFile(exchangePath(QStringLiteral("notes.txt")), "notes"));
    QVERIFY(writeFile(exchangePath(QStringLiteral("settings.spr")), "settings"));
    QVERIFY(writeFile(exchangePath(QStringLiteral("transactionsflag.flz")), "left by the cash software"));
    std::unique_ptr<Shtrihm> exchange = newExchange();
    QSignalSpy errors(exchange.get(), &Shtrihm::pushError);
    LogCapture log;
    exchange->push();

    QCOMPARE(m_routes->uploads().size(), 1);
    QCOMPARE(m_routes->uploads().at(0).data, QByteArray("report a"));
    // The uploaded name ends in a lowercase .rep although the file in the exchange folder was
    // a.REP.
    QVERIFY(m_routes->uploads().at(0).fileName.endsWith(QLatin1String(".rep")));
    // QDir::Hidden is included so that a hidden leftover would also show up in the listing.
    QCOMPARE(QDir(m_exchange).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{"notes.txt", "settings.spr", "transactionsflag.flz"}));
    QCOMPARE(readFile(exchangePath(QStringLiteral("transactionsflag.flz"))), QByteArray("left by the cash software"));
    QVERIFY(QDir(m_temporary).isEmpty());
    QVERIFY(log.contains(QStringLiteral("Файл-флаг транзакций уже существует")));
    QVERIFY(log.contains(QStringLiteral("Закончил выгрузку Штрих-М")));
    QCOMPARE(errors.count(), 0);
    // A finished push clears its running state, so the next push is not refused as busy.
    QVERIFY(!exchange->isPushRunning());
}

void TestShtrihm::pushWithoutReportsUploadsLeftovers()
{
    // With no reports in the exchange folder, push still uploads whatever waits in the holding
    // folder, whatever the extension (here 1.rep before 2.bin), and it creates an empty
    // transactions flag.
    QVERIFY(writeFile(temporaryPath(QStringLiteral("1.rep")), "first"));
    QVERIFY(writeFile(temporaryPath(QStringLiteral("2.bin")), "second"));
    std::unique_ptr<Shtrihm> exchange = newExchange();
    LogCapture log;
    exchange->push();

    QVERIFY(QFileInfo(exchangePath(QStringLiteral("transactionsflag.flz"))).isFile());
    QCOMPARE(readFile(exchangePath(QStringLiteral("transactionsflag.flz"))), QByteArray());
    QVERIFY(log.contains(QStringLiteral("Создаю файл-флаг транзакций")));
    QCOMPARE(m_routes->uploads().size(), 2);
    QCOMPARE(m_routes->uploads().at(0).fileName, QStringLiteral("1.rep"));
    QCOMPARE(m_routes->uploads().at(1).fileName, QStringLiteral("2.bin"));
    QVERIFY(QDir(m_temporary).isEmpty());
}

void TestShtrihm::hiddenReportMovedSymlinkSkipped()
{
    // A hidden report is still taken and moved out, but a symbolic link to a file outside the
    // folder is neither uploaded nor moved, and its target is left unchanged.
    QVERIFY(writeFile(exchangePath(QStringLiteral(".hidden.rep")), "hidden"));
    const QString outside = m_dir->filePath(QStringLiteral("outside.rep"));
    QVERIFY(writeFile(outside, "outside"));
    QVERIFY(QFile::link(outside, exchangePath(QStringLiteral("link.rep"))));
    std::unique_ptr<Shtrihm> exchange = newExchange();
    exchange->push();

    QCOMPARE(m_routes->uploads().size(), 1);
    QCOMPARE(m_routes->uploads().at(0).data, QByteArray("hidden"));
    QVERIFY(!QFileInfo::exists(exchangePath(QStringLiteral(".hidden.rep"))));
    QVERIFY(QFileInfo(exchangePath(QStringLiteral("link.rep"))).isSymLink());
    QCOMPARE(readFile(outside), QByteArray("outside"));
}

void TestShtrihm::uploadFailure_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("stops");
    QTest::addColumn<QString>("message");

    // Only status 500 with error_code 301 as a number sets the stop. Its error_message becomes the
    // pushError text, or an empty string when the body has none, and every other failure gives an
    // empty text.
    QTest::newRow("500 with 301 stops") << 500 << StopBody << true << "Выгрузка запрещена";
    QTest::newRow("301 without a message stops") << 500 << QByteArray(R"({"error_code": 301})") << true << "";
    QTest::newRow("301 as a string is ordinary")
        << 500 << QByteArray(R"({"error_code": "301", "error_message": "нет"})") << false << "";
    QTest::newRow("500 with another code")
        << 500 << QByteArray(R"({"error_code": 302, "error_message": "нет"})") << false << "";
    QTest::newRow("301 with another status") << 400 << StopBody << false << "";
    QTest::newRow("500 not JSON") << 500 << QByteArray("<html>oops</html>") << false << "";
}

void TestShtrihm::uploadFailure()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, stops);
    QFETCH(QString, message);
    QVERIFY(writeFile(temporaryPath(QStringLiteral("1.rep")), "first"));
    QVERIFY(writeFile(temporaryPath(QStringLiteral("2.rep")), "second"));
    // In each row the first upload is refused and, unless the stop is set, the second one
    // succeeds, as the checks below show.
    m_routes->setFailure(ShtrihmRoutes::Kind::Upload, status, body, 1);
    std::unique_ptr<Shtrihm> exchange = newExchange();
    QSignalSpy errors(exchange.get(), &Shtrihm::pushError);
    LogCapture log;
    exchange->push();

    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), message);
    QCOMPARE(exchange->isStopped(), stops);
    // A stop ends the push after the refused file, so there is one POST; otherwise both files are
    // tried, so there are two. Exactly one pushError is emitted either way.
    QCOMPARE(uploadRequests().size(), stops ? 1 : 2);
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Ошибка выгрузки файла")));
    QCOMPARE(log.contains(QStringLiteral("Останавливаем выгрузку файлов до лучших времен")), stops);
    // The refused file waits for the next push; the other went up unless the backend said stop.
    QVERIFY(QFileInfo::exists(temporaryPath(QStringLiteral("1.rep"))));
    QCOMPARE(QFileInfo::exists(temporaryPath(QStringLiteral("2.rep"))), stops);
}

void TestShtrihm::stopOrderHoldsForLaterPushes()
{
    QVERIFY(writeFile(temporaryPath(QStringLiteral("1.rep")), "first"));
    m_routes->setFailure(ShtrihmRoutes::Kind::Upload, 500, StopBody, 1);
    std::unique_ptr<Shtrihm> exchange = newExchange();
    exchange->push();
    // The stop is kept in the object across pushes: a later push emits the stored message again,
    // neither logs in nor uploads, and leaves new reports in the exchange folder.
    QVERIFY(exchange->isStopped());
    const int loginsBefore = logins();
    QVERIFY(writeFile(exchangePath(QStringLiteral("b.rep")), "b"));

    QSignalSpy errors(exchange.get(), &Shtrihm::pushError);
    LogCapture log;
    exchange->push();
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Выгрузка запрещена"));
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Остановил выгрузку Штрих-М - когда-то уже была 301 ошибка")));
    QCOMPARE(logins(), loginsBefore);
    QCOMPARE(uploadRequests().size(), 1);
    QVERIFY(QFileInfo::exists(exchangePath(QStringLiteral("b.rep"))));
    // The push refused by the stop still clears its running state.
    QVERIFY(!exchange->isPushRunning());
}

void TestShtrihm::pullWritesSettingsAndFlag_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::newRow("UTF-8, LF") << QByteArray("[Настройки]\nМагазин=Ромашка\n");
    // Text-mode writing would make CR CR LF of each line end on Windows.
    QTest::newRow("CRLF") << QByteArray("[Settings]\r\nShop=1\r\n");
    // The cash software's own code page: no round trip through UTF-8 may touch it.
    QTest::newRow("windows-1251 bytes") << QByteArray("[\xcd\xe0\xf1\xf2\xf0\xee\xe9\xea\xe8]\r\n\x00\xff");
}

void TestShtrihm::pullWritesSettingsAndFlag()
{
    QFETCH(QByteArray, settings);
    m_routes->setSettingsFile(settings);
    // The old content is longer than every new one, so a write that did not truncate the file
    // would leave its tail behind.
    QVERIFY(writeFile(exchangePath(QStringLiteral("settings.spr")), "old settings, longer than the new ones......"));
    std::unique_ptr<Shtrihm> exchange = newExchange();
    LogCapture log;
    // A pull logs in, downloads, replaces settings.spr and then creates settingsflag.flz; the
    // download carries the login's session cookie.
    exchange->pull();
    // The bytes as the backend sent them.
    QCOMPARE(readFile(exchangePath(QStringLiteral("settings.spr"))), settings);
    QVERIFY(QFileInfo(exchangePath(QStringLiteral("settingsflag.flz"))).isFile());
    QVERIFY(log.contains(QStringLiteral("Создаю файл-флаг настроек")));
    QCOMPARE(m_backend->requestsTo(m_routes->dataPath(1)).at(0).cookie(QStringLiteral("session")),
             m_backend->lastSession());
    // Nothing of the write is left beside the file.
    QCOMPARE(QDir(m_exchange).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{"settings.spr", "settingsflag.flz"}));

    // A second pull downloads again but keeps the flag that is still present and logs that it
    // exists, which makes two downloads in all.
    log.clear();
    exchange->pull();
    QVERIFY(log.contains(QStringLiteral("Файл-флаг настроек уже существует")));
    QVERIFY(log.contains(QStringLiteral("Закончил загрузку Штрих-М")));
    QCOMPARE(m_routes->downloads(), 2);
}

void TestShtrihm::settingsWriteFailureRaisesNoFlag()
{
    // The settings file's folder does not exist: the file cannot be written, while the flag could be.
    std::unique_ptr<Shtrihm> exchange = newExchange();
    // The pull file name is resolved against the exchange folder, as the path in the logged
    // warning shows.
    exchange->setPullFilename(QStringLiteral("missing/settings.spr"));
    LogCapture log;
    exchange->pull();
    QCOMPARE(m_routes->downloads(), 1);
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Ошибка записи в файл ") + exchangePath("missing/settings.spr")));
    // The cash software must not be told of settings that are not there.
    QVERIFY(!QFileInfo::exists(exchangePath(QStringLiteral("settingsflag.flz"))));
    // The running state is cleared on this failure path too, so a later pull is not refused as
    // busy.
    QVERIFY(!exchange->isPullRunning());
}

void TestShtrihm::unreadableReportWaitsForTheNextPush()
{
    QVERIFY(writeFile(temporaryPath(QStringLiteral("1.rep")), "first"));
    QVERIFY(writeFile(temporaryPath(QStringLiteral("2.rep")), "second"));
    // Listed as a file, then held so that it cannot be opened when its turn comes
    // (a folder of that name stands for it: root may open any file).
    const QString held = temporaryPath(QStringLiteral("2.rep"));
    // The hook runs on the first upload, with 2.rep already listed, and swaps 2.rep for a folder;
    // on later uploads the path is no longer a file, so the hook does nothing.
    const QMetaObject::Connection holding = connect(m_routes, &ShtrihmRoutes::uploadReceived, this, [held] {
        if (QFileInfo(held).isFile() && QFile::remove(held))
            QDir().mkpath(held);
    });
    std::unique_ptr<Shtrihm> exchange = newExchange();
    QSignalSpy errors(exchange.get(), &Shtrihm::pushError);
    LogCapture log;
    exchange->push();
    // The hook is disconnected before the file is restored, so it cannot swap the file again
    // during the second push.
    disconnect(holding);

    // Only the readable report went up; the other was neither sent empty nor removed.
    QCOMPARE(m_routes->uploads().size(), 1);
    QCOMPARE(m_routes->uploads().at(0).data, QByteArray("first"));
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Ошибка чтения файла ") + held));
    QVERIFY(QFileInfo::exists(held));
    QVERIFY(!log.contains(QStringLiteral("Файл успешно выгружен 2.rep")));

    // Readable again, it goes up with the next push.
    QVERIFY(QDir().rmdir(held));
    QVERIFY(writeFile(held, "second"));
    exchange->push();
    QCOMPARE(m_routes->uploads().size(), 2);
    QCOMPARE(m_routes->uploads().at(1).data, QByteArray("second"));
    QVERIFY(QDir(m_temporary).isEmpty());
    // A file that cannot be read raises no pushError and stays where it is, so the count is still
    // 0 after both pushes.
    QCOMPARE(errors.count(), 0);
}

void TestShtrihm::pullFailure_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    // A download failure is reported through pushError with the same message rule as an upload
    // failure, but it never sets the stop; the old settings stay and no flag appears.
    QTest::newRow("500 with 301 names the reason") << 500 << StopBody << "Выгрузка запрещена";
    QTest::newRow("301 as a string") << 500 << QByteArray(R"({"error_code": "301", "error_message": "x"})") << "";
    QTest::newRow("404") << 404 << QByteArray(R"({"error": 404})") << "";
}

void TestShtrihm::pullFailure()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    QVERIFY(writeFile(exchangePath(QStringLiteral("settings.spr")), "kept"));
    m_routes->setFailure(ShtrihmRoutes::Kind::Download, status, body, 1);
    std::unique_ptr<Shtrihm> exchange = newExchange();
    QSignalSpy errors(exchange.get(), &Shtrihm::pushError);
    LogCapture log;
    exchange->pull();
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), message);
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Ошибка загрузки файла")));
    QCOMPARE(readFile(exchangePath(QStringLiteral("settings.spr"))), QByteArray("kept"));
    QVERIFY(!QFileInfo::exists(exchangePath(QStringLiteral("settingsflag.flz"))));
    // A pull does not set the upload stop.
    QVERIFY(!exchange->isStopped());
}

void TestShtrihm::lockedSettingsFile_data()
{
    QTest::addColumn<bool>("releasedDuringWait");
    QTest::newRow("released during the wait") << true;
    QTest::newRow("still locked") << false;
}

void TestShtrihm::lockedSettingsFile()
{
    QFETCH(bool, releasedDuringWait);
    // A folder of that name cannot be removed like a file: it stands for a file the cash software holds open.
    const QString target = exchangePath(QStringLiteral("settings.spr"));
    // A pull facing a path it cannot remove waits one retry, here 300 ms, before it tries again,
    // and the time of that wait is measured.
    QVERIFY(QDir().mkpath(target));
    if (releasedDuringWait)
        QTimer::singleShot(ShortRetryMs / 3, [target] { QDir().rmdir(target); });
    std::unique_ptr<Shtrihm> exchange = newExchange();
    LogCapture log;
    QElapsedTimer elapsed;
    elapsed.start();
    exchange->pull();
    // The check accepts a wait that comes up to 20 ms short of 300 ms, that is at least 280 ms.
    QVERIFY(elapsed.elapsed() >= ShortRetryMs - 20);
    QVERIFY(log.contains(QStringLiteral("Похоже, что файл заблокирован")));
    // When released, the file is written and the flag is raised; when still locked, the removal
    // error is logged, no flag appears and the pull still ends with its running state cleared.
    QCOMPARE(QFileInfo(target).isFile(), releasedDuringWait);
    QCOMPARE(log.contains(QtWarningMsg, QStringLiteral("Ошибка удаления файла")), !releasedDuringWait);
    QCOMPARE(QFileInfo::exists(exchangePath(QStringLiteral("settingsflag.flz"))), releasedDuringWait);
    QVERIFY(!exchange->isPullRunning());

    // The next pull starts afresh.
    QDir().rmdir(target);
    log.clear();
    exchange->pull();
    // The earlier failure leaves no busy state behind, so this pull goes ahead and writes the
    // file.
    QVERIFY(!log.contains(QStringLiteral("Загрузка Штрих-М уже выполняется")));
    QVERIFY(QFileInfo(target).isFile());
}

void TestShtrihm::loginRefused_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("authErrors");
    // Only 401 counts as a wrong login: it emits authError and logs the critical wrong-credentials
    // line. 403 and 500 give only the general authorization error, and since push and pull each
    // log in, the counts double after the pull.
    QTest::newRow("401 tells the user once per run") << 401 << 1;
    QTest::newRow("403 only fails") << 403 << 0;
    QTest::newRow("500 only fails") << 500 << 0;
}

void TestShtrihm::loginRefused()
{
    QFETCH(int, status);
    QFETCH(int, authErrors);
    m_backend->setErrorStatus(QRegularExpression::escape(BackendSimulator::LoginPath), status);
    QVERIFY(writeFile(exchangePath(QStringLiteral("a.rep")), "a"));
    std::unique_ptr<Shtrihm> exchange = newExchange();
    QSignalSpy authError(exchange.get(), &Shtrihm::authError);
    QSignalSpy errors(exchange.get(), &Shtrihm::pushError);
    LogCapture log;

    exchange->push();
    QCOMPARE(authError.count(), authErrors);
    // Without a session the run stops before touching the folder: no data request is made, the
    // report stays and no pushError is raised.
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Остановил выгрузку Штрих-М - нет сессии")));
    exchange->pull();
    QCOMPARE(authError.count(), 2 * authErrors);
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Остановил загрузку Штрих-М - нет сессии")));
    QCOMPARE(log.count(QtCriticalMsg, QStringLiteral("Ошибка авторизации")), 2);
    QCOMPARE(log.count(QtCriticalMsg, QStringLiteral("Неверный логин или пароль")), 2 * authErrors);
    QCOMPARE(errors.count(), 0);
    // Nothing was taken from the folder without a session.
    QVERIFY(QFileInfo::exists(exchangePath(QStringLiteral("a.rep"))));
    QCOMPARE(m_backend->requestsTo(m_routes->dataPath(1)).size(), 0);
    QVERIFY(!exchange->isPushRunning() && !exchange->isPullRunning());
}

void TestShtrihm::secondRunDuringOne_data()
{
    QTest::addColumn<bool>("push");
    QTest::newRow("push") << true;
    QTest::newRow("pull") << false;
}

void TestShtrihm::secondRunDuringOne()
{
    QFETCH(bool, push);
    QVERIFY(writeFile(temporaryPath(QStringLiteral("1.rep")), "first"));
    // The data calls are slow, so the second call arrives while the first run waits.
    m_backend->setPathDelay(QRegularExpression::escape(m_routes->dataPath(1)), 400);
    std::unique_ptr<Shtrihm> exchange = newExchange();
    Shtrihm* object = exchange.get();
    LogCapture log;
    QTimer::singleShot(200, object, [object, push] { push ? object->push() : object->pull(); });
    if (push)
        exchange->push();
    else
        exchange->pull();
    const QString busy =
        push ? QStringLiteral("Выгрузку Штрих-М уже выполняется") : QStringLiteral("Загрузка Штрих-М уже выполняется");
    // The nested call is refused with one busy line, and only one login and one data request are
    // made.
    QCOMPARE(log.count(busy), 1);
    QCOMPARE(logins(), 1);
    QCOMPARE(m_backend->requestsTo(m_routes->dataPath(1)).size(), 1);

    // Push and pull have guards of their own: one may run during the other.
    log.clear();
    QVERIFY(writeFile(temporaryPath(QStringLiteral("2.rep")), "second"));
    // The opposite operation, started during this wait, is not refused and logs its completion
    // line.
    QTimer::singleShot(200, object, [object, push] { push ? object->pull() : object->push(); });
    push ? exchange->push() : exchange->pull();
    QCOMPARE(log.count(busy), 0);
    QVERIFY(
        log.contains(push ? QStringLiteral("Закончил загрузку Штрих-М") : QStringLiteral("Закончил выгрузку Штрих-М")));
}

void TestShtrihm::quitDuringLockedFileWait_data()
{
    QTest::addColumn<bool>("push");
    QTest::newRow("pull: settings file held") << false;
    QTest::newRow("push: report cannot be moved") << true;
}

void TestShtrihm::quitDuringLockedFileWait()
{
    QFETCH(bool, push);
    if (push) {
        // The temporary folder is gone, so the report cannot be moved there.
        QVERIFY(writeFile(exchangePath(QStringLiteral("a.rep")), "a"));
        // Both setups reach the locked-file wait: the push cannot move its report because the
        // holding folder is gone, and the pull meets a folder named settings.spr where the held
        // file should be.
        QVERIFY(QDir(m_temporary).removeRecursively());
    } else {
        QVERIFY(QDir().mkpath(exchangePath(QStringLiteral("settings.spr"))));
    }
    std::unique_ptr<Shtrihm> exchange = newExchange();
    // The full retry is restored so that the wait is still running when the quit arrives.
    exchange->setLockedFileRetry(Shtrihm::LockedFileRetryMs);
    QThread thread;
    const QPointer<Shtrihm> started = startInThread(std::move(exchange), &thread);
    LogCapture log;
    // The call is queued so that push or pull runs in the worker thread, after start.
    QMetaObject::invokeMethod(started, push ? &Shtrihm::push : &Shtrihm::pull, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Похоже, что файл заблокирован")), AnsweredMs);

    // The application joins a worker for at most this long when it quits.
    thread.requestInterruption();
    thread.quit();
    QVERIFY(thread.wait(JoinLimitMs));
    QTRY_VERIFY(!started);
    QVERIFY(
        log.contains(push ? QStringLiteral("Закончил выгрузку Штрих-М") : QStringLiteral("Закончил загрузку Штрих-М")));
    // The push stopped before any upload, while the pull had already downloaded once before it
    // failed to replace the file.
    QCOMPARE(m_backend->requestsTo(m_routes->dataPath(1)).size(), push ? 0 : 1);
}

void TestShtrihm::timerPushes()
{
    QVERIFY(writeFile(exchangePath(QStringLiteral("a.rep")), "a"));
    std::unique_ptr<Shtrihm> exchange = newExchange();
    // With a 100 ms interval the timer pushes again and again: the single report goes up once, and
    // at least two logins show that the timer fired again without uploading anything further.
    exchange->setPushInterval(100);
    QThread thread;
    startInThread(std::move(exchange), &thread);
    QTRY_COMPARE_WITH_TIMEOUT(m_routes->uploads().size(), 1, AnsweredMs);
    QTRY_VERIFY_WITH_TIMEOUT(logins() >= 2, AnsweredMs);
    thread.requestInterruption();
    thread.quit();
    QVERIFY(thread.wait(JoinLimitMs));
    QCOMPARE(m_routes->uploads().size(), 1);
}

TALLYRA_TEST_MAIN(TestShtrihm)
#include "tst_shtrihm.moc"
