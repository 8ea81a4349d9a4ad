/*
 * Starts the built program as a separate process against a backend simulator, a local module
 * simulator and a TS PIoT simulator, then talks to it over HTTP. initTestCase starts it once
 * without the marking operator's token, and the slots rely on running in their declared order.
 * First, initialisation is seen refused for want of the token. Next, checks go through whichever
 * service the group and TS PIoT's state select. Only then is the token fetched through the program
 * so that the module gets initialised. The last test starts a second process against a module that
 * never answers, to show that start-up and other requests are not held.
 */
#include "BackendSimulator.h"
#include "DeskProcess.h"
#include "FiscalTestSupport.h"
#include "MarkingSimulators.h"
#include "TestEnvironment.h"

#include <QJsonArray>

namespace {

const QString CheckPath = QStringLiteral("/api/printer/checkMarkedGoods");
const QByteArray Code = QByteArrayLiteral("0104600439931256215Bg3Kn\x1d"
                                          "91EE06");
const QString Cis = QStringLiteral("0104600439931256215Bg3Kn");
// Handed out by the backend simulator; the module's token list must equal it once the program has
// fetched it.
const QString Token = QStringLiteral("crpt-late-token-0123456789");
// Upper bound for each exchange with the program and for each wait on the simulators.
constexpr int ReplyTimeoutMs = 20000;

// The register emulator and the local marking module at `modulePort`, bound to the backend at `backendPort`.
void configure(DeskProcess& desk, int port, int backendPort, int modulePort)
{
    desk.setDefaultBinding(port, backendPort);
    desk.setSetting("cash_register_machine/crm_enabled", true);
    desk.setSetting("cash_register_machine/driver", 1);
    // The module is enabled here with neither a user, a password nor a token; callers add those
    // they need.
    desk.setSetting("lm_chz/lm_enabled", true);
    desk.setSetting("lm_chz/lm_host", QStringLiteral("127.0.0.1"));
    desk.setSetting("lm_chz/lm_port", modulePort);
}

} // namespace

// The built program with the register emulator, the local marking module and
// TS PIoT simulated in this process: a check through each path, and the
// marking operator's token arriving after start.
class TestMarkingE2e final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void waitsForTheToken();
    void checkThroughTsPiot();
    void checkThroughTheModuleWhenTsPiotIsDown();
    void checkThroughTheRegister();
    void lateTokenInitialisesTheModule();
    void silentModuleDoesNotHoldTheStart();

private:
    QJsonObject check(const QString& group);

    BackendSimulator m_backend;
    LocalModuleSimulator m_module;
    TsPiotSimulator m_tspiot;
    DeskProcess m_desk;
    int m_port = 0;
};

void TestMarkingE2e::initTestCase()
{
    QVERIFY(m_backend.listen());
    m_backend.setCrptToken(Token);
    QVERIFY(m_module.listen());
    m_module.setCredentials(QStringLiteral("admin"), QStringLiteral("lm-pass"));
    m_module.setVerdict(Cis, {0, QStringLiteral("ЛМ ЧЗ")});
    QString error;
    QVERIFY2(m_tspiot.start(0, &error), qPrintable(error));
    m_tspiot.setVerdict(QString::fromLatin1(Code), {0, QStringLiteral("ТС ПИоТ")});

    // A free port for the program's own server, chosen before the settings are written.
    m_port = DeskProcess::freePort();
    configure(m_desk, m_port, m_backend.port(), m_module.port());
    m_desk.setSetting("lm_chz/lm_user_name", QStringLiteral("admin"));
    // The form an older version stored: Base64 of the password.
    m_desk.setSetting("lm_chz/lm_password", QString::fromLatin1(QByteArray("lm-pass").toBase64()));
    m_desk.setSetting("lm_chz/tspiot_enabled", true);
    m_desk.setSetting("lm_chz/tspiot_host", QStringLiteral("127.0.0.1"));
    m_desk.setSetting("lm_chz/tspiot_port", m_tspiot.port());
    // The program gets up to 30 s to start listening.
    QVERIFY(m_desk.start());
    QVERIFY(m_desk.waitForListening(m_port, 30000));
}

void TestMarkingE2e::cleanupTestCase()
{
    // The process must exit with code 0.
    QCOMPARE(m_desk.stop(), 0);
}

QJsonObject TestMarkingE2e::check(const QString& group)
{
    // The full code is sent as both the code and the identifier.
    const auto reply =
        FiscalTest::exchange(m_port, "POST", CheckPath, FiscalTest::markedGoodBody(group, Code, Code), ReplyTimeoutMs);
    return reply->json();
}

void TestMarkingE2e::waitsForTheToken()
{
    // Before any token arrives, the program logs that the module cannot be initialised and sends
    // the module no token.
    QVERIFY(m_desk.waitForLogLine("Инициализация модуля ЛМ ЧЗ невозможна - отсутствует токен ЦРПТ!"));
    QVERIFY(m_module.tokens().isEmpty());
}

void TestMarkingE2e::checkThroughTsPiot()
{
    const QJsonObject reply = check("shoes");
    QCOMPARE(reply.value("error").toInt(), 0);
    QCOMPARE(reply.value("description").toString(), QStringLiteral("ТС ПИоТ"));
    QCOMPARE(m_tspiot.serviceRequests().size(), 1);
}

void TestMarkingE2e::checkThroughTheModuleWhenTsPiotIsDown()
{
    // TS PIoT is brought back before the comparisons, so a failing comparison does not leave it
    // down for the later tests.
    m_tspiot.setDown(true);
    const QJsonObject reply = check("shoes");
    m_tspiot.setDown(false);
    QCOMPARE(reply.value("error").toInt(), 0);
    QCOMPARE(reply.value("description").toString(), QStringLiteral("ЛМ ЧЗ"));
    QCOMPARE(reply.value("message").toString(), QStringLiteral("Проверка КИ через ЛМ ЧЗ"));
    QVERIFY(!m_module.requestsTo("/api/v2/cis/outCheck").isEmpty());
}

void TestMarkingE2e::checkThroughTheRegister()
{
    const int before = m_tspiot.serviceRequests().size();
    // The perfumery group goes to the register emulator, whose reply carries error 2000, and TS
    // PIoT gets no new request.
    QCOMPARE(check("perfumery").value("error").toInt(), 2000);
    QCOMPARE(m_tspiot.serviceRequests().size(), before);
}

void TestMarkingE2e::lateTokenInitialisesTheModule()
{
    // The front-end reads its environment document through the proxy, which keeps the token.
    const auto env = FiscalTest::exchange(m_port, "GET", m_backend.envPath(), QByteArray(), ReplyTimeoutMs);
    QCOMPARE(env->status(), 200);
    // The module receives the token exactly once and then a status request; after that, no log
    // line of the program may hold the token or the module password.
    QTRY_COMPARE_WITH_TIMEOUT(m_module.tokens(), QStringList{Token}, ReplyTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!m_module.requestsTo("/api/v2/status").isEmpty(), ReplyTimeoutMs);
    for (const QString& line : m_desk.logLines())
        QVERIFY2(!line.contains(Token) && !line.contains(QStringLiteral("lm-pass")), qPrintable(line));
}

void TestMarkingE2e::silentModuleDoesNotHoldTheStart()
{
    LocalModuleSimulator silent;
    QVERIFY(silent.listen());
    // A delay of 120 s, longer than any wait in this test, so every answer the program gives comes
    // without the module.
    silent.setDelay(120000);
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    configure(desk, port, m_backend.port(), silent.port());
    // Here the token is present from the start, so initialisation begins as soon as the program
    // runs.
    desk.setSetting("lm_chz/x_api_key", Token);
    QVERIFY(desk.start());
    QVERIFY(desk.waitForListening(port, 30000));
    QVERIFY(desk.waitForLogLine("Инициализация модуля ЛМ ЧЗ."));
    // The first status request goes out once the server listens, and the server keeps answering meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(!silent.requestsTo("/api/v2/status").isEmpty(), ReplyTimeoutMs);
    const auto status =
        FiscalTest::exchange(port, "GET", QStringLiteral("/api/printer/status"), QByteArray(), ReplyTimeoutMs);
    QCOMPARE(status->status(), 200);
    QCOMPARE(desk.stop(), 0);
}

TALLYRA_TEST_MAIN(TestMarkingE2e)
#include "tst_markinge2e.moc"
