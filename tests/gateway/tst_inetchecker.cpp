/*
 * Runs InetChecker against a local BackendSimulator that serves the configuration path, and checks
 * connection results, retry counts, signal order, and what the returned JSON document writes into
 * Settings and AppStatus. init() resets settings and the static version, then starts a fresh
 * simulator whose configuration route can answer 500 a set number of times; cleanup() destroys it,
 * so every test function and data row starts alike. setBackend() switches the simulator into one
 * BackendState and makeChecker() builds a checker aimed at it with a short timeout. checked()
 * turns the asynchronous check into a call returning the connection state after onFinish. Most
 * tests are data-driven, with their rows in the matching _data slot.
 */
#include "AppStatus.h"
#include "BackendSimulator.h"
#include "InetChecker.h"
#include "LogCapture.h"
#include "Settings.h"
#include "TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTimer>

#include <memory>

namespace {
// Taken from the checker's own constant, so the route registered in init() and the URL built in
// makeChecker() name the same path.
const QString ConfigPath = QString::fromLatin1(InetChecker::ConfigPath);
// Prefix of the debug line the checker logs at the start of each attempt; retriesBeforeDisconnect
// shows it is followed by the attempt number, a space and the URL.
const QString CheckLine = QStringLiteral("Запускаю проверку соединения с сервером №");
// One check's limit: short, so failing checks and their retries end quickly.
constexpr int CheckTimeoutMs = 1000;
// Far longer than CheckTimeoutMs.
constexpr int SlowAnswerMs = 30000;

// What the tests switch the backend to before a check. FailsOnce answers the
// next configuration request with 500 and the later ones normally.
enum class BackendState { Up, Down, Error500, Slow, FailsOnce };

// One letter per state: u up, d down, e 500, s slow, f fails once.
BackendState stateOf(QChar letter)
{
    // Any other letter, 'u' included, falls to Up; toLatin1() turns a non-Latin character into 0,
    // which also lands there.
    switch (letter.toLatin1()) {
    case 'd':
        return BackendState::Down;
    case 'e':
        return BackendState::Error500;
    case 's':
        return BackendState::Slow;
    case 'f':
        return BackendState::FailsOnce;
    default:
        return BackendState::Up;
    }
}

// What a slot connected directly to inetConnected() saw in the settings.
struct SeenAtConnect
{
    // Filled by copying inside the slot, so later writes by the checker cannot change what the
    // test compares.
    QString staticVersion;
    QStringList staticFiles;
    QStringList preloadFiles;
    QString helpUrl;
    QString dataUrl;
};

// A check runs without waiting; this starts one, waits for its end and gives the state after it.
bool checked(InetChecker* checker)
{
    // The spy exists before check() so a finish emitted synchronously inside check() is still
    // recorded, and the isEmpty() test then skips the wait.
    QSignalSpy finished(checker, &InetChecker::onFinish);
    checker->check();
    if (finished.isEmpty())
        finished.wait(60000);
    // Returns the state after the check rather than check()'s own return value, which
    // checkDuringCheckStartsNoSecond shows is false when a check is already running.
    return checker->isConnected();
}
} // namespace

// Lets BackendState be used as a QTest column type and read back with QFETCH.
Q_DECLARE_METATYPE(BackendState)

class TestInetChecker final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls these around every test function and around each data row of a data-driven
    // one.
    void init();
    void cleanup();

    void retriesBeforeDisconnect_data();
    void retriesBeforeDisconnect();
    void firstCheck_data();
    void firstCheck();
    void signalsOnlyOnChange_data();
    void signalsOnlyOnChange();
    void documentStoredBeforeConnected();
    void documentMembers_data();
    void documentMembers();
    void invalidJsonStillConnected();
    void installer_data();
    void installer();
    void installerChecksumKeptWithUrl_data();
    void installerChecksumKeptWithUrl();
    void timerRunsChecks();
    void checkDuringCheckStartsNoSecond();

private:
    void setBackend(BackendState state);
    std::unique_ptr<InetChecker> makeChecker(int retryCount) const;

    // Owned here and reset in cleanup(), so each test gets a new simulator with its own requests
    // and settings.
    std::unique_ptr<BackendSimulator> m_backend;
    // Number of 500 replies the configuration route still gives before answering normally;
    // setBackend() sets it to 1 only for FailsOnce.
    int m_failuresLeft = 0;
};

void TestInetChecker::init()
{
    // Settings and the static version are cleared before any checker exists, so stored values and
    // staticNewVersion in a test come only from its own check.
    TestSupport::resetSettings();
    AppStatus::instance().setStaticVersion(QString());
    m_backend = std::make_unique<BackendSimulator>();
    m_failuresLeft = 0;
    // The document is read at request time, so setConfigDocument() or setConfigValue() calls made
    // later in a test are what the checker receives.
    m_backend->addRoute("GET", ConfigPath, [this](const Sim::Request&) {
        if (m_failuresLeft > 0) {
            --m_failuresLeft;
            return Sim::Reply::error(500);
        }
        return Sim::Reply::json(m_backend->configDocument());
    });
    // Fails the current test at once if the simulator cannot listen, instead of letting every
    // check fail for an unrelated reason.
    QVERIFY(m_backend->listen());
}

void TestInetChecker::cleanup()
{
    m_backend.reset();
}

void TestInetChecker::setBackend(BackendState state)
{
    // Every call sets all four knobs, so nothing from an earlier state leaks: switching from
    // Error500 to Up passes status 0 and delay 0 and zeroes the failure count.
    m_backend->setDown(state == BackendState::Down);
    m_backend->setErrorStatus(ConfigPath, state == BackendState::Error500 ? 500 : 0);
    m_backend->setDelay(state == BackendState::Slow ? SlowAnswerMs : 0);
    // With retryCount 3, FailsOnce makes the first attempt get 500 and the second succeed, so one
    // check sends two requests.
    m_failuresLeft = state == BackendState::FailsOnce ? 1 : 0;
}

// retryCount is the total number of attempts: with 3 the log shows attempts 0, 1 and 2. The
// checker is not started, so only explicit check() or start() calls run checks.
std::unique_ptr<InetChecker> TestInetChecker::makeChecker(int retryCount) const
{
    auto checker = std::make_unique<InetChecker>();
    QUrl url = m_backend->baseUrl();
    url.setPath(ConfigPath);
    checker->setUrl(url);
    checker->setTimeout(CheckTimeoutMs);
    checker->setRetryCount(retryCount);
    return checker;
}

void TestInetChecker::retriesBeforeDisconnect_data()
{
    // reachesBackend is false for Down because nothing listens, so no request is recorded; Slow
    // logs the time-out line and the other failures the absence line.
    QTest::addColumn<BackendState>("state");
    QTest::addColumn<int>("retryCount");
    QTest::addColumn<QString>("failureLine");
    QTest::addColumn<bool>("reachesBackend");

    const QString absent = QStringLiteral("Соединение с сервером отсутствует");
    const QString timeout = QStringLiteral("Таймаут соединения с сервером.");
    QTest::newRow("down, 3 tries") << BackendState::Down << 3 << absent << false;
    QTest::newRow("500, 3 tries") << BackendState::Error500 << 3 << absent << true;
    QTest::newRow("time-out, 3 tries") << BackendState::Slow << 3 << timeout << true;
    QTest::newRow("down, 1 try") << BackendState::Down << 1 << absent << false;
    QTest::newRow("500, 1 try") << BackendState::Error500 << 1 << absent << true;
}

void TestInetChecker::retriesBeforeDisconnect()
{
    QFETCH(BackendState, state);
    QFETCH(int, retryCount);
    QFETCH(QString, failureLine);
    QFETCH(bool, reachesBackend);

    setBackend(state);
    const auto checker = makeChecker(retryCount);
    LogCapture log;
    QStringList checksBeforeSignal;
    // Log lines are sampled at the moment inetDisconnected fires, proving every attempt ran before
    // the signal rather than the signal coming after the first failure.
    connect(checker.get(), &InetChecker::inetDisconnected, this,
            [&] { checksBeforeSignal = log.lines(QtDebugMsg, CheckLine); });
    QSignalSpy connected(checker.get(), &InetChecker::inetConnected);
    QSignalSpy disconnected(checker.get(), &InetChecker::inetDisconnected);
    QSignalSpy finished(checker.get(), &InetChecker::onFinish);

    QVERIFY(!checked(checker.get()));

    QStringList expected;
    // For retryCount 3 this gives CheckLine followed by "0 ", "1 " and "2 " plus the URL, one line
    // per attempt in order.
    for (int attempt = 0; attempt < retryCount; ++attempt)
        expected.append(CheckLine + QString::number(attempt) + QLatin1Char(' ') + checker->url().toString());
    QCOMPARE(checksBeforeSignal, expected);
    QCOMPARE(log.lines(QtDebugMsg, CheckLine), expected);
    // One warning per failed attempt, so the count equals the number of attempts.
    QCOMPARE(log.count(QtWarningMsg, failureLine), retryCount);
    QCOMPARE(disconnected.size(), 1);
    QCOMPARE(connected.size(), 0);
    QCOMPARE(finished.size(), 1);
    // A Down backend records no requests; otherwise each attempt reaches the configuration path
    // once.
    QCOMPARE(m_backend->requestsTo(ConfigPath).size(), reachesBackend ? retryCount : 0);

    // The next check starts again at attempt 0.
    setBackend(BackendState::Up);
    QVERIFY(checked(checker.get()));
    // The trailing space keeps an attempt number such as 10 from matching the prefix for attempt 1
    // or 0.
    QVERIFY(log.lines(QtDebugMsg, CheckLine).last().startsWith(CheckLine + QStringLiteral("0 ")));
}

void TestInetChecker::firstCheck_data()
{
    QTest::addColumn<BackendState>("state");
    QTest::addColumn<bool>("result");

    QTest::newRow("up") << BackendState::Up << true;
    QTest::newRow("down") << BackendState::Down << false;
    QTest::newRow("500") << BackendState::Error500 << false;
    QTest::newRow("time-out") << BackendState::Slow << false;
}

// With a fresh checker the first check emits exactly one of the two signals for each row here,
// whichever matches the result.
void TestInetChecker::firstCheck()
{
    QFETCH(BackendState, state);
    QFETCH(bool, result);

    setBackend(state);
    const auto checker = makeChecker(1);
    QSignalSpy connected(checker.get(), &InetChecker::inetConnected);
    QSignalSpy disconnected(checker.get(), &InetChecker::inetDisconnected);

    QCOMPARE(checked(checker.get()), result);
    QCOMPARE(checker->isConnected(), result);
    QCOMPARE(connected.size(), result ? 1 : 0);
    QCOMPARE(disconnected.size(), result ? 0 : 1);
}

void TestInetChecker::signalsOnlyOnChange_data()
{
    // Backend states, one letter per check (see stateOf()).
    QTest::addColumn<QString>("states");
    QTest::addColumn<int>("retryCount");
    // Signals in order: C inetConnected, D inetDisconnected.
    QTest::addColumn<QString>("signalsEmitted");
    QTest::addColumn<int>("backendRequests");

    // Worked rows: "uddu" gives C, D, nothing for the repeated down, then C, and only the two up
    // checks reach the backend. "ueee" with 3 attempts sends 1, then 3 before D, then 1 each once
    // already down, 6 in all. "uf" with 3 attempts sends 1, then 2 where the retry succeeds, 3 in
    // all, and no signal.
    QTest::newRow("steady up") << "uuu" << 1 << "C" << 3;
    QTest::newRow("steady down after the first check") << "ddd" << 1 << "D" << 0;
    QTest::newRow("up, down, up") << "uddu" << 1 << "CDC" << 2;
    QTest::newRow("each change once") << "ueeusu" << 1 << "CDCDC" << 6;
    QTest::newRow("no retries while already down") << "ueee" << 3 << "CD" << 6;
    QTest::newRow("success on a retry changes nothing") << "uf" << 3 << "C" << 3;
    QTest::newRow("without retries one failure is a loss") << "uf" << 1 << "CD" << 2;
    QTest::newRow("first check succeeding on its retry") << "f" << 3 << "C" << 2;
}

void TestInetChecker::signalsOnlyOnChange()
{
    QFETCH(QString, states);
    QFETCH(int, retryCount);
    QFETCH(QString, signalsEmitted);
    QFETCH(int, backendRequests);

    const auto checker = makeChecker(retryCount);
    QString emitted;
    connect(checker.get(), &InetChecker::inetConnected, this, [&] { emitted += QLatin1Char('C'); });
    connect(checker.get(), &InetChecker::inetDisconnected, this, [&] { emitted += QLatin1Char('D'); });

    for (const QChar letter : states) {
        setBackend(stateOf(letter));
        const bool result = checked(checker.get());
        // The result is the state after the check, also where a retry decided it.
        QCOMPARE(result, checker->isConnected());
        // 'f' is skipped because its outcome depends on retryCount: connected with 3 attempts,
        // disconnected with 1.
        if (letter != QLatin1Char('f'))
            QCOMPARE(result, letter == QLatin1Char('u'));
    }
    QCOMPARE(emitted, signalsEmitted);
    QCOMPARE(m_backend->requestsTo(ConfigPath).size(), backendRequests);
}

void TestInetChecker::documentStoredBeforeConnected()
{
    // Percent-encoded paths and braces are expected back byte for byte, so the checker stores
    // these strings without decoding or substituting them.
    m_backend->setConfigDocument(QJsonObject{
        {"static_version", "2025.01.7"},
        {"static", QJsonArray{"/s/a.js", "/%7B%2A%7D/addons/retail_tablet/%7B%2A%7D/manifest.json"}},
        {"preload", QJsonArray{"/%7B%2A%7D/addons/retail_tablet/%7B%2A%7D/home.php"}},
        {"help", QJsonObject{{"index", "https://help.example/desk"}}},
        {"shtrihm", QJsonObject{{"urls", QJsonObject{{"data", "/{client}/x/{pos}/data"}}}}},
    });
    const auto checker = makeChecker(1);
    QList<SeenAtConnect> seen;
    QString seenAtStaticSignal;
    QStringList order;
    connect(checker.get(), &InetChecker::inetConnected, this, [&] {
        order.append(QStringLiteral("connected"));
        // Reading settings inside the inetConnected slot proves every member was stored before the
        // signal, not after it.
        seen.append({AppStatus::instance().staticVersion(), Settings::instance().cache()->staticFiles(),
                     Settings::instance().cache()->preloadFiles(), Settings::instance().appServer()->helpUrl(),
                     Settings::instance().shtrihm()->dataUrl()});
    });
    connect(checker.get(), &InetChecker::staticNewVersion, this, [&] {
        order.append(QStringLiteral("static"));
        seenAtStaticSignal = AppStatus::instance().staticVersion();
    });
    connect(checker.get(), &InetChecker::onFinish, this, [&] { order.append(QStringLiteral("finish")); });

    QVERIFY(checked(checker.get()));

    // staticNewVersion follows inetConnected, and onFinish comes last, after both.
    QCOMPARE(order, QStringList({"connected", "static", "finish"}));
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.first().staticVersion, QStringLiteral("2025.01.7"));
    QCOMPARE(seen.first().staticFiles,
             QStringList({"/s/a.js", "/%7B%2A%7D/addons/retail_tablet/%7B%2A%7D/manifest.json"}));
    QCOMPARE(seen.first().preloadFiles, QStringList({"/%7B%2A%7D/addons/retail_tablet/%7B%2A%7D/home.php"}));
    QCOMPARE(seen.first().helpUrl, QStringLiteral("https://help.example/desk"));
    QCOMPARE(seen.first().dataUrl, QStringLiteral("/{client}/x/{pos}/data"));
    QCOMPARE(seenAtStaticSignal, QStringLiteral("2025.01.7"));
}

void TestInetChecker::documentMembers_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("staticVersion"); // in AppStatus; empty: not announced
    QTest::addColumn<QStringList>("staticFiles");
    QTest::addColumn<QStringList>("preloadFiles");
    QTest::addColumn<QString>("helpUrl");
    QTest::addColumn<QString>("dataUrl");

    // Stored before each row: what a document without a member leaves alone.
    const QStringList oldStatic = {"/old.js"};
    const QStringList oldPreload = {"/old.php"};
    const QString oldHelp = QStringLiteral("https://old.example/help");
    const QString oldData = QStringLiteral("/old/data");

    // Rows show the rules: a missing member keeps the old value, an empty list replaces it,
    // non-string list entries are skipped, a numeric static_version is stored as its text, members
    // of the wrong JSON type and nested objects lacking the expected key change nothing.
    QTest::newRow("empty document") << QByteArray("{}") << QString() << oldStatic << oldPreload << oldHelp << oldData;
    QTest::newRow("empty lists are stored") << QByteArray(R"({"static":[],"preload":[]})") << QString() << QStringList()
                                            << QStringList() << oldHelp << oldData;
    QTest::newRow("non-string entries are skipped")
        << QByteArray(R"({"static":["/a.js",1,null,"/b.css"],"preload":[{"x":1},"/p.php"]})") << QString()
        << QStringList{"/a.js", "/b.css"} << QStringList{"/p.php"} << oldHelp << oldData;
    QTest::newRow("numeric static version") << QByteArray(R"({"static_version":42})") << QStringLiteral("42")
                                            << oldStatic << oldPreload << oldHelp << oldData;
    QTest::newRow("members of the wrong kind change nothing")
        << QByteArray(R"({"static_version":{"v":1},"static":"/a.js","preload":{"p":1},"help":"https://h",)"
                      R"("shtrihm":{"urls":{"data":7}}})")
        << QString() << oldStatic << oldPreload << oldHelp << oldData;
    QTest::newRow("help without index, shtrihm without urls")
        << QByteArray(R"({"help":{"other":"x"},"shtrihm":{"data":"/x"}})") << QString() << oldStatic << oldPreload
        << oldHelp << oldData;
    QTest::newRow("help and data url") << QByteArray(
                                              R"({"help":{"index":"https://h/i"},"shtrihm":{"urls":{"data":"/d"}}})")
                                       << QString() << oldStatic << oldPreload << QStringLiteral("https://h/i")
                                       << QStringLiteral("/d");
}

void TestInetChecker::documentMembers()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, staticVersion);
    QFETCH(QStringList, staticFiles);
    QFETCH(QStringList, preloadFiles);
    QFETCH(QString, helpUrl);
    QFETCH(QString, dataUrl);

    Settings& settings = Settings::instance();
    // Preset values equal to oldStatic, oldPreload, oldHelp and oldData from the data slot, so
    // rows can tell a kept value from a written one.
    settings.cache()->setStaticFiles({"/old.js"});
    settings.cache()->setPreloadFiles({"/old.php"});
    settings.appServer()->setHelpUrl(QStringLiteral("https://old.example/help"));
    settings.shtrihm()->setDataUrl(QStringLiteral("/old/data"));
    // Raw bytes are sent as given, so documents that a QJsonObject could not express, such as
    // mixed-type arrays, reach the checker unchanged.
    m_backend->addRoute("GET", ConfigPath, [document](const Sim::Request&) {
        return Sim::Reply::text(document, 200, "application/json; charset=UTF-8");
    });
    const auto checker = makeChecker(1);
    QSignalSpy staticSignal(checker.get(), &InetChecker::staticNewVersion);

    QVERIFY(checked(checker.get()));

    QCOMPARE(AppStatus::instance().staticVersion(), staticVersion);
    // Because init() clears the static version, an empty expectation also means staticNewVersion
    // must not fire.
    QCOMPARE(staticSignal.size(), staticVersion.isEmpty() ? 0 : 1);
    QCOMPARE(settings.cache()->staticFiles(), staticFiles);
    QCOMPARE(settings.cache()->preloadFiles(), preloadFiles);
    QCOMPARE(settings.appServer()->helpUrl(), helpUrl);
    QCOMPARE(settings.shtrihm()->dataUrl(), dataUrl);
}

void TestInetChecker::invalidJsonStillConnected()
{
    Settings::instance().cache()->setStaticFiles({"/kept.js"});
    // A 200 reply that is not JSON still counts as connected; the warning carries the reply body,
    // and stored settings stay as they were.
    m_backend->addRoute("GET", ConfigPath, [](const Sim::Request&) { return Sim::Reply::text("<html>oops</html>"); });
    const auto checker = makeChecker(1);
    QSignalSpy connected(checker.get(), &InetChecker::inetConnected);
    LogCapture log;

    QVERIFY(checked(checker.get()));

    QCOMPARE(connected.size(), 1);
    QCOMPARE(log.lines(QtWarningMsg, QStringLiteral("Некорректный Json в ответе: ")),
             QStringList{QStringLiteral("Некорректный Json в ответе: <html>oops</html>")});
    QCOMPARE(Settings::instance().cache()->staticFiles(), QStringList{"/kept.js"});
}

void TestInetChecker::installer_data()
{
    QTest::addColumn<bool>("autoupdateOn");
    QTest::addColumn<bool>("preRelease");
    QTest::addColumn<QString>("stable");
    QTest::addColumn<QString>("unstable");
    // Empty lastBefore means last_app_version is not set before the check, and no old installer
    // URL is stored.
    QTest::addColumn<QString>("lastBefore");  // "last_app_version" before the check; empty: the running version
    QTest::addColumn<QString>("announced");   // appNewVersion's argument; empty: not emitted
    QTest::addColumn<QString>("lastAfter");   // empty: the running version
    QTest::addColumn<QString>("installerOf"); // the version whose installer URL is stored; empty: none
    QTest::addColumn<QString>("infoLine");

    const QString running = QStringLiteral(TALLYRA_VERSION);
    const QString newer = QStringLiteral("999.1");
    const QString newerRc = QStringLiteral("999.2-rc1");
    const QString stableLine = QStringLiteral("Обнаружена новая версия приложения ");
    const QString preLine = QStringLiteral("Обнаружена новая предварительная версия приложения ");

    // Rows: with pre-release on, the unstable entry is chosen; with it off, the stable one is
    // chosen even if the pre-release is newer. Appending "0" to the running version gives one the
    // row expects to be announced as newer, while equal or older versions announce nothing. A
    // version already stored as last gets no signal but its URL is rewritten. With pre-release on
    // and no unstable entry, the newer stable one is not used either.
    QTest::newRow("newer pre-release") << true << true << newer << newerRc << "" << newerRc << newerRc << newerRc
                                       << preLine + newerRc;
    QTest::newRow("stable chosen although the pre-release is newer")
        << true << false << newer << newerRc << "" << newer << newer << newer << stableLine + newer;
    QTest::newRow("numbers compare by value")
        << true << false << running + QStringLiteral("0") << ""
        << "" << running + QStringLiteral("0") << running + QStringLiteral("0") << running + QStringLiteral("0")
        << stableLine + running + QStringLiteral("0");
    QTest::newRow("autoupdate off: nothing stored") << false << false << newer << newerRc << ""
                                                    << ""
                                                    << ""
                                                    << ""
                                                    << "";
    QTest::newRow("same as running") << true << false << running << ""
                                     << ""
                                     << ""
                                     << ""
                                     << ""
                                     << "";
    QTest::newRow("older than running") << true << false << "1.0"
                                        << ""
                                        << ""
                                        << ""
                                        << ""
                                        << ""
                                        << "";
    QTest::newRow("already known: no signal, URL refreshed")
        << true << false << newer << newerRc << newer << "" << newer << newer << "";
    QTest::newRow("no pre-release entry") << true << true << newer << ""
                                          << ""
                                          << ""
                                          << ""
                                          << ""
                                          << "";
}

void TestInetChecker::installer()
{
    QFETCH(bool, autoupdateOn);
    QFETCH(bool, preRelease);
    QFETCH(QString, stable);
    QFETCH(QString, unstable);
    QFETCH(QString, lastBefore);
    QFETCH(QString, announced);
    QFETCH(QString, lastAfter);
    QFETCH(QString, installerOf);
    QFETCH(QString, infoLine);

    TallyraSettings* tallyra = Settings::instance().tallyra();
    tallyra->setAutoupdateOn(autoupdateOn);
    tallyra->setAutoupdatePrerelease(preRelease);
    // The old URL is stored only together with lastBefore, so rows can tell whether the check
    // replaced it.
    if (!lastBefore.isEmpty()) {
        tallyra->setLastAppVersion(lastBefore);
        tallyra->setLastAppInstallerUrl(QStringLiteral("https://old.example/installer.exe"));
    }
    m_backend->setInstallerVersions(stable, unstable);
    // The unstable key is removed entirely so the row sees a missing member rather than an empty
    // string.
    if (unstable.isEmpty()) {
        QJsonObject installer = m_backend->configDocument().value("installer").toObject();
        installer.remove(QStringLiteral("unstable"));
        m_backend->setConfigValue(QStringLiteral("installer"), installer);
    }
    const auto checker = makeChecker(1);
    QStringList order;
    QString urlAtSignal;
    connect(checker.get(), &InetChecker::inetConnected, this, [&] { order.append(QStringLiteral("connected")); });
    // Recording the URL inside the slot proves it is stored before appNewVersion fires.
    connect(checker.get(), &InetChecker::appNewVersion, this, [&](const QString& version) {
        order.append(version);
        urlAtSignal = Settings::instance().tallyra()->lastAppInstallerUrl();
    });
    LogCapture log;

    QVERIFY(checked(checker.get()));

    const QString running = QStringLiteral(TALLYRA_VERSION);
    QStringList expectedOrder{QStringLiteral("connected")};
    if (!announced.isEmpty())
        expectedOrder.append(announced);
    QCOMPARE(order, expectedOrder);
    QCOMPARE(tallyra->lastAppVersion(), lastAfter.isEmpty() ? running : lastAfter);
    // When a version is chosen, the expected URL is the simulator's base URL, the fixed installer
    // path, the version and ".exe"; otherwise it is the old URL if one was preset, else empty.
    const QString installerUrl =
        installerOf.isEmpty()
            ? (lastBefore.isEmpty() ? QString() : QStringLiteral("https://old.example/installer.exe"))
            : m_backend->baseUrl().toString() + QStringLiteral("/tallyra_common/dktapp/installer/TallyraDesk-") +
                  installerOf + QStringLiteral(".exe");
    QCOMPARE(tallyra->lastAppInstallerUrl(), installerUrl);
    if (!announced.isEmpty())
        QCOMPARE(urlAtSignal, installerUrl);
    const QStringList infoLines = log.lines(QtInfoMsg, QStringLiteral("Обнаружена новая"));
    QCOMPARE(infoLines, infoLine.isEmpty() ? QStringList() : QStringList{infoLine});
}

void TestInetChecker::installerChecksumKeptWithUrl_data()
{
    QTest::addColumn<QJsonValue>("sha256"); // undefined: the entry has none
    QTest::addColumn<QString>("stored");
    // Lower-case hex; the upper-case row expects the same lower-case value stored.
    const QString digest = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    QTest::newRow("given") << QJsonValue(digest) << digest;
    QTest::newRow("upper case") << QJsonValue(digest.toUpper()) << digest;
    QTest::newRow("none: an older digest is dropped") << QJsonValue(QJsonValue::Undefined) << QString();
}

void TestInetChecker::installerChecksumKeptWithUrl()
{
    QFETCH(QJsonValue, sha256);
    QFETCH(QString, stored);
    TallyraSettings* tallyra = Settings::instance().tallyra();
    tallyra->setAutoupdateOn(true);
    tallyra->setAutoupdatePrerelease(false);
    // A non-empty preset digest makes the "none" row show that a check without sha256 clears it
    // instead of keeping it.
    tallyra->setLastAppInstallerSha256(QStringLiteral("0000"));
    m_backend->setInstallerVersions(QStringLiteral("999.1"), QStringLiteral("999.2-rc1"));
    QJsonObject installer = m_backend->configDocument().value("installer").toObject();
    if (sha256.isUndefined())
        installer.remove(QStringLiteral("sha256"));
    else
        installer.insert(QStringLiteral("sha256"), sha256);
    m_backend->setConfigValue(QStringLiteral("installer"), installer);

    // The checker is a temporary that lives until the end of this full expression, after checked()
    // has returned.
    QVERIFY(checked(makeChecker(1).get()));
    // Pre-release is off, so the stable 999.1 entry is chosen and its digest stored with its URL.
    QVERIFY(tallyra->lastAppInstallerUrl().endsWith(QStringLiteral("TallyraDesk-999.1.exe")));
    QCOMPARE(tallyra->lastAppInstallerSha256(), stored);
}

void TestInetChecker::timerRunsChecks()
{
    const auto checker = makeChecker(1);
    // The interval is set before start() so the repeated checks come 50 ms apart.
    checker->setInterval(50);
    QSignalSpy finished(checker.get(), &InetChecker::onFinish);
    QSignalSpy connected(checker.get(), &InetChecker::inetConnected);

    checker->start();
    // QTRY_VERIFY keeps the event loop running while polling, which is what lets the timer fire
    // further checks.
    QTRY_VERIFY(finished.size() >= 3);
    // The state never changes across the repeated checks, so inetConnected fires only once.
    QCOMPARE(connected.size(), 1);
    QVERIFY(m_backend->requestsTo(ConfigPath).size() >= 3);
}

void TestInetChecker::checkDuringCheckStartsNoSecond()
{
    // The answer comes late but within the limit; meanwhile a second check is asked for.
    m_backend->setDelay(500);
    const auto checker = makeChecker(1);
    // Overrides makeChecker()'s 1000 ms limit so the 500 ms answer leaves a wide margin rather
    // than ending as a time-out.
    checker->setTimeout(SlowAnswerMs);
    QSignalSpy connected(checker.get(), &InetChecker::inetConnected);
    QList<bool> nestedResults;
    // The timer fires while checked() waits in the event loop for the delayed answer; using the
    // checker as context drops the call if the checker is gone first.
    QTimer::singleShot(50, checker.get(), [&] { nestedResults.append(checker->check()); });
    LogCapture log;

    QVERIFY(checked(checker.get()));

    // The nested call returns false and logs a debug line, and only the outer check's single
    // request reaches the backend.
    QCOMPARE(nestedResults, QList<bool>{false});
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("Проверка соединения уже выполняется")));
    QCOMPARE(m_backend->requestsTo(ConfigPath).size(), 1);
    QCOMPARE(connected.size(), 1);
}

TALLYRA_TEST_MAIN(TestInetChecker)
#include "tst_inetchecker.moc"
