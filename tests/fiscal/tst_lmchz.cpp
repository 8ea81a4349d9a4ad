/*
 * Drives the local marking module's client against a simulator listening in this process, with the
 * settings pointed at that simulator before each test. Status updates are asynchronous: the client
 * reports that it is checking, initialises a module that is not configured using the configured
 * token, looks again after an interval, and signals only real changes. One test bounds a request
 * to a module that never answers. Another captures the log to show that the token, the password
 * and the authorisation header never appear in it.
 */
#include "LMChZ.h"
#include "LogCapture.h"
#include "MarkingSimulators.h"
#include "Settings.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <optional>

namespace {
// Given to the client as its API key; after an initialisation, the simulator's token list must
// hold exactly this value.
const QString Token = QStringLiteral("crpt-token-0123456789abcdef");
// Set on both the simulator and the settings, so the Basic authorisation the client builds matches
// what the module accepts.
const QString Password = QStringLiteral("module-password-42");
} // namespace

// The local marking module's client: its requests, the status it keeps and
// the initialisation of a module that is not ready.
class TestLMChZ final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void updateStatus_data();
    void updateStatus();
    void silentModuleEndsWithinTheLimit();
    void secretsStayOutOfTheLog();

private:
    LocalModuleSimulator m_module;
};

void TestLMChZ::initTestCase()
{
    QVERIFY(m_module.listen());
}

// Runs before each test: settings are reset and the shared simulator is cleared, so tokens,
// requests and delays from one test never reach the next.
void TestLMChZ::init()
{
    TestSupport::resetSettings();
    m_module.clear();
    m_module.setDelay(0);
    m_module.setCredentials(QStringLiteral("admin"), Password);
    ChZSettings* chz = Settings::instance().chz();
    chz->setLmHost(QStringLiteral("127.0.0.1"));
    chz->setLmPort(m_module.port());
    chz->setLmUserName(QStringLiteral("admin"));
    chz->setLmPassword(Password);
    chz->setXApiKey(Token);
}

void TestLMChZ::updateStatus_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QStringList>("signalled");
    QTest::addColumn<int>("inits");
    // With the module already ready, no initialisation is sent and the only signal carries the
    // first status.
    QTest::newRow("ready: nothing more") << "ready" << QStringList{"ready"} << 0;
    QTest::newRow("not configured: initialised, then ready")
        << "not_configured" << QStringList{"not_configured", "ready"} << 1;
}

void TestLMChZ::updateStatus()
{
    QFETCH(QString, initial);
    QFETCH(QStringList, signalled);
    QFETCH(int, inits);
    m_module.setStatus(initial);
    LMChZ client;
    // A new client starts with the class's default re-check interval.
    QCOMPARE(client.recheckInterval(), LMChZ::RecheckIntervalMs);
    // Long enough to see the re-check waiting between the initialisation and its first look.
    client.setRecheckInterval(1000);
    QSignalSpy changed(&client, &LMChZ::statusChanged);
    client.updateStatus();
    // The answers come later: nothing waited for the module.
    QVERIFY(client.isChecking());
    QTRY_VERIFY(!client.isChecking());
    // One token is sent per initialisation: zero for a ready module, one for a module that is not
    // configured.
    QCOMPARE(m_module.tokens().size(), inits);
    if (inits > 0) {
        QCOMPARE(m_module.tokens().first(), Token);
        // Right after the initialisation, the client is still waiting to look again.
        QVERIFY(client.isRechecking());
    }
    QTRY_COMPARE(client.lastStatus(), QStringLiteral("ready"));
    QTRY_VERIFY(!client.isRechecking());
    QTRY_VERIFY(!client.isChecking());
    QStringList statuses;
    // Collects the first argument of each statusChanged emission, in the order they were emitted.
    for (const QList<QVariant>& arguments : changed)
        statuses << arguments.first().toString();
    QCOMPARE(statuses, signalled);
    // The same status again is no change.
    client.updateStatus();
    QTRY_VERIFY(!client.isChecking());
    QCOMPARE(changed.size(), signalled.size());
    // Every request the module saw, status checks and initialisation alike, carried Basic
    // authorisation built from the user and the password.
    for (const Sim::Request& request : m_module.moduleRequests())
        QCOMPARE(request.header("Authorization"), "Basic " + ("admin:" + Password).toUtf8().toBase64());
}

void TestLMChZ::silentModuleEndsWithinTheLimit()
{
    // The default timeout is 30000 ms. It is cut to 300 here, so a module that delays 5000 ms
    // yields a timed-out reply well inside the 4000 ms wait.
    QCOMPARE(LMChZ().timeout(), 30000);
    m_module.setDelay(5000);
    LMChZ client;
    client.setTimeout(300);
    QElapsedTimer elapsed;
    elapsed.start();
    std::optional<BackendReply> reply;
    client.outCheck(QStringLiteral("010460043993125621"), this, [&](const BackendReply& answer) { reply = answer; });
    QTRY_VERIFY_WITH_TIMEOUT(reply.has_value(), 4000);
    QVERIFY(reply->timedOut);
    QVERIFY(elapsed.elapsed() < 4000);
    std::optional<QString> status;
    // A status query to the same silent module also ends, with an empty status, instead of waiting
    // for the delayed answer.
    client.status(this, [&](const QString& told) { status = told; });
    QTRY_VERIFY_WITH_TIMEOUT(status.has_value(), 4000);
    QCOMPARE(*status, QString());
}

void TestLMChZ::secretsStayOutOfTheLog()
{
    m_module.setStatus(QStringLiteral("not_configured"));
    LogCapture log;
    LMChZ client;
    client.updateStatus();
    QTRY_VERIFY(!client.isChecking());
    bool checked = false;
    client.outCheck(QStringLiteral("010460043993125621"), this, [&](const BackendReply&) { checked = true; });
    QTRY_VERIFY(checked);
    // Debug lines about authorisation and the request body are logged, yet none of the three
    // secrets checked below appears in the log.
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("Auth data: ")));
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("Request body: ")));
    QVERIFY(log.contains(QStringLiteral("Текущий статус ЛМ ЧЗ: not_configured")));
    const QByteArray header = ("admin:" + Password).toUtf8().toBase64();
    for (const QString& secret : {Token, Password, QString::fromLatin1(header)})
        QVERIFY2(log.count(secret) == 0, qPrintable(secret));
}

TALLYRA_TEST_MAIN(TestLMChZ)
#include "tst_lmchz.moc"
