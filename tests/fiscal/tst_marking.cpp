/*
 * Exercises the printer endpoint that checks a marking code, sending requests through the real
 * request handler with a fake register, a TS PIoT simulator and a local module simulator. Each
 * test's settings decide which services are enabled. init rebuilds the module client, the marking
 * checker given that client, and the handler given that checker, in that order. The tests cover
 * which service answers for a product group, how replies are shaped, what is sent and logged, how
 * module failures become errors, how answers are parsed, and how the simulators refuse input that
 * is not a marking code.
 */
#include "CRMHandler.h"
#include "FakeCRM.h"
#include "FiscalTestSupport.h"
#include "HttpServer.h"
#include "LMChZ.h"
#include "LogCapture.h"
#include "MarkingCheck.h"
#include "MarkingReply.h"
#include "MarkingSimulators.h"
#include "RegisterDrivers.h"
#include "Settings.h"
#include "TestCRM.h"
#include "TestEnvironment.h"
#include "Atol10CRM.h"
#include "Fptr10Simulator.h"
#include "PlatformSettings.h"
#include "SimulatorFiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <memory>

using FiscalTest::call;
using FiscalTest::Reply;
using FiscalTest::toBody;

namespace {

const QString CheckPath = QStringLiteral("/api/printer/checkMarkedGoods");
// The identifier sent to the local module is the part before the first 0x1D group separator; the
// later groups follow, each after its own separator.
const QByteArray Code = QByteArrayLiteral("0104600439931256215Bg3Kn\x1d"
                                          "91EE06\x1d"
                                          "92abc");
const QString Cis = QStringLiteral("0104600439931256215Bg3Kn");
// Each simulator gives a different description with its verdict, so a test can tell which service
// produced a reply.
const QString TsPiotDescription = QStringLiteral("ТС ПИоТ: код в обороте");
const QString ModuleDescription = QStringLiteral("ЛМ ЧЗ: код в обороте");
// The client's timeout in these tests. Silent-module rows delay four times this (6000 ms) and
// require the check to end before three times this (4500 ms).
constexpr int ModuleLimitMs = 1500;

// The same full code is sent as both the code and the identifier unless a test passes another.
QByteArray checkBody(const QString& group, const QByteArray& code = Code, const QByteArray& cis = Code)
{
    return FiscalTest::markedGoodBody(group, code, cis);
}

} // namespace

// Marking code checks through TS PIoT, the local marking module and the
// register, with both services simulated on free ports of this process.
class TestMarking final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void routes_data();
    void routes();
    void replyFields();
    void tsPiotRequest();
    void cisIsCutAtTheGroupSeparator_data();
    void cisIsCutAtTheGroupSeparator();
    void failedModuleNeverSaysMayBeSold_data();
    void failedModuleNeverSaysMayBeSold();
    void serverKeepsServingWhileTheModuleIsSilent();
    void registerStatuses_data();
    void registerStatuses();
    void emulatorCannotCheck();
    void parseAnswers_data();
    void parseAnswers();
    void simulatorsRefuseWhatIsNotAMarkingCode_data();
    void simulatorsRefuseWhatIsNotAMarkingCode();

private:
    // Posts a check for the group to the handler and returns the reply's status and JSON.
    Reply check(const QString& group, const QByteArray& code = Code, const QByteArray& cis = Code);

    LocalModuleSimulator m_module;
    TsPiotSimulator m_tspiot;
    FakeCRM m_crm;
    // Rebuilt by init for every test; routes drops it for rows that run without a module client.
    std::unique_ptr<LMChZ> m_client;
    std::unique_ptr<MarkingCheck> m_marking;
    std::unique_ptr<CRMHandler> m_handler;
};

void TestMarking::initTestCase()
{
    QVERIFY(m_module.listen());
    QString error;
    QVERIFY2(m_tspiot.start(0, &error), qPrintable(error));
}

// Each simulator is reset to answer immediately with verdict 0 for the known code, and the fake
// register returns success with message ok, so each test changes only what it exercises.
void TestMarking::init()
{
    TestSupport::resetSettings();
    m_module.clear();
    m_module.setDown(false);
    m_module.setDelay(0);
    m_module.setCredentials(QStringLiteral("cashier"), QStringLiteral("s3cret-pass"));
    m_module.setVerdict(Cis, {0, ModuleDescription});
    m_tspiot.clear();
    m_tspiot.setDown(false);
    m_tspiot.setDelay(0);
    m_tspiot.setVerdict(QString::fromLatin1(Code), {0, TsPiotDescription});
    m_crm.calls.clear();
    m_crm.checkResult = CrmResult();
    m_crm.checkResult.rawReply = QJsonDocument(QJsonObject{{"success", true}, {"message", "ok"}});

    // User cashier with this password matches the credentials the module simulator was given
    // above.
    ChZSettings* chz = Settings::instance().chz();
    chz->setLmHost(QStringLiteral("127.0.0.1"));
    chz->setLmPort(m_module.port());
    chz->setLmUserName(QStringLiteral("cashier"));
    chz->setLmPassword(QStringLiteral("s3cret-pass"));
    chz->setTspiotHost(QStringLiteral("127.0.0.1"));
    chz->setTspiotPort(m_tspiot.port());
    // Created in dependency order: the client first, then the checker given the client, then the
    // handler given the checker.
    m_client = std::make_unique<LMChZ>();
    m_client->setTimeout(ModuleLimitMs);
    m_marking = std::make_unique<MarkingCheck>(m_client.get());
    m_handler = std::make_unique<CRMHandler>(&m_crm, nullptr);
    m_handler->setMarkingChecker(m_marking.get());
}

// Every check in this class goes through the handler's POST route with the body built by
// checkBody.
Reply TestMarking::check(const QString& group, const QByteArray& code, const QByteArray& cis)
{
    return call(*m_handler, "POST", CheckPath, checkBody(group, code, cis));
}

void TestMarking::routes_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<bool>("tspiot");
    QTest::addColumn<bool>("module");
    // The local module's client exists (it is made at start when the module is enabled).
    QTest::addColumn<bool>("client");
    QTest::addColumn<QString>("tspiotState");
    // "tspiot", "module", "register" or "none": who gave the answer.
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("error");

    // A permissive group such as shoes goes to TS PIoT while it answers, and falls back to the
    // local module when TS PIoT is down, silent, without a verdict or answering garbage. A group
    // outside that list, such as perfumery, goes to the register. With no usable service, the
    // error is 1601 or 1603.
    QTest::newRow("permissive group, both enabled: TS PIoT") << "shoes" << true << true << true << "ok"
                                                             << "tspiot" << 0;
    QTest::newRow("only the local module enabled") << "milk" << false << true << true << "ok"
                                                   << "module" << 0;
    QTest::newRow("other group, both enabled: register") << "perfumery" << true << true << true << "ok"
                                                         << "register" << 0;
    QTest::newRow("neither configured: 1601") << "tobacco" << false << false << false << "ok"
                                              << "none" << 1601;
    QTest::newRow("TS PIoT down, module disabled: 1603") << "shoes" << true << false << false << "down"
                                                         << "none" << 1603;
    QTest::newRow("TS PIoT down: local module") << "shoes" << true << true << true << "down"
                                                << "module" << 0;
    QTest::newRow("TS PIoT silent: local module") << "shoes" << true << true << true << "silent"
                                                  << "module" << 0;
    QTest::newRow("TS PIoT without a verdict: local module") << "shoes" << true << true << true << "empty"
                                                             << "module" << 0;
    QTest::newRow("TS PIoT answers garbage: local module") << "shoes" << true << true << true << "garbage"
                                                           << "module" << 0;
}

void TestMarking::routes()
{
    QFETCH(QString, group);
    QFETCH(bool, tspiot);
    QFETCH(bool, module);
    QFETCH(bool, client);
    QFETCH(QString, tspiotState);
    QFETCH(QString, path);
    QFETCH(int, error);
    Settings::instance().chz()->setTspiotEnabled(tspiot);
    Settings::instance().chz()->setLmEnabled(module);
    // Rows that run without a module client drop it before the check.
    if (!client)
        m_client.reset();
    m_tspiot.setDown(tspiotState == QLatin1String("down"));
    if (tspiotState == QLatin1String("silent"))
        m_tspiot.setDelay(3 * MarkingCheck::TsPiotTimeoutMs);
    // Down and silent rows keep the Ok mode; only the empty and garbage rows change what TS PIoT
    // answers.
    m_tspiot.setMode(tspiotState == QLatin1String("empty")     ? TsPiotSimulator::Mode::Empty
                     : tspiotState == QLatin1String("garbage") ? TsPiotSimulator::Mode::Garbage
                                                               : TsPiotSimulator::Mode::Ok);

    QElapsedTimer elapsed;
    elapsed.start();
    const Reply reply = check(group);
    const qint64 ms = elapsed.elapsed();

    // The error is 0 whenever a service answered with its zero verdict, and the configuration
    // error otherwise.
    QCOMPARE(reply.json.value("error").toInt(), error);
    // The register is called only on the register path and the module only on the module path, so
    // a route that also asked the other service fails here.
    QCOMPARE(m_crm.calls.contains("checkMarkingCode"), path == QLatin1String("register"));
    QCOMPARE(!m_module.moduleRequests().isEmpty(), path == QLatin1String("module"));
    if (path == QLatin1String("tspiot")) {
        QCOMPARE(reply.json.value("description").toString(), TsPiotDescription);
        QCOMPARE(reply.json.value("message").toString(), QStringLiteral("Проверка КМ в ТС ПИоТ."));
    } else if (path == QLatin1String("module")) {
        QCOMPARE(reply.json.value("description").toString(), ModuleDescription);
        QCOMPARE(reply.json.value("message").toString(), QStringLiteral("Проверка КИ через ЛМ ЧЗ"));
    } else if (path == QLatin1String("register")) {
        QCOMPARE(reply.status, 200);
        // The fake register's raw reply comes back with status 200 and is_offline true added.
        QCOMPARE(reply.json, (QJsonObject{{"success", true}, {"message", "ok"}, {"is_offline", true}}));
    }
    if (tspiotState == QLatin1String("silent")) {
        // TS PIoT gets its five seconds, and not the module's thirty.
        QVERIFY2(ms >= MarkingCheck::TsPiotTimeoutMs - 100, qPrintable(QString::number(ms)));
        QVERIFY2(ms < 3 * MarkingCheck::TsPiotTimeoutMs, qPrintable(QString::number(ms)));
    }
}

void TestMarking::replyFields()
{
    Settings::instance().chz()->setTspiotEnabled(true);
    // A non-zero verdict from TS PIoT gives HTTP 500 carrying the service's code 5 and its
    // description.
    m_tspiot.setVerdict(QString::fromLatin1(Code), {5, QStringLiteral("Код выбыл из оборота")});
    const Reply fromTsPiot = check("shoes");
    QCOMPARE(fromTsPiot.status, 500);
    QCOMPARE(fromTsPiot.json.value("error").toInt(), 5);
    QCOMPARE(fromTsPiot.json.value("description").toString(), QStringLiteral("Код выбыл из оборота"));
    // doc_num carries the whole answer; the check's identifiers go to doc_fpd and doc_num_ccm.
    const QJsonObject whole = QJsonDocument::fromJson(fromTsPiot.json.value("doc_num").toString().toUtf8()).object();
    const QJsonObject first = whole.value("codesResponse").toArray().first().toObject();
    QCOMPARE(first.value("code").toInt(), 5);
    QCOMPARE(fromTsPiot.json.value("doc_fpd").toString(), first.value("reqId").toString());
    QVERIFY(!first.value("reqId").toString().isEmpty());
    QCOMPARE(fromTsPiot.json.value("doc_num_ccm").toString(),
             QString::number(qint64(first.value("reqTimestamp").toDouble())));

    // The same code with only the module enabled: verdict 0 gives HTTP 200, and the module's
    // answer lists the identifier cut at the separator.
    Settings::instance().chz()->setTspiotEnabled(false);
    Settings::instance().chz()->setLmEnabled(true);
    const Reply fromModule = check("shoes");
    QCOMPARE(fromModule.status, 200);
    const QJsonObject answer = QJsonDocument::fromJson(fromModule.json.value("doc_num").toString().toUtf8()).object();
    QCOMPARE(answer.value("codes").toArray().first().toObject().value("cis").toString(), Cis);
    QCOMPARE(fromModule.json.value("doc_fpd").toString(), answer.value("reqId").toString());
    QCOMPARE(fromModule.json.value("doc_num_ccm").toString(),
             QString::number(qint64(answer.value("reqTimestamp").toDouble())));
}

void TestMarking::tsPiotRequest()
{
    Settings::instance().chz()->setTspiotEnabled(true);
    // The client id set here must appear in client_info next to the token the settings hold.
    Settings::instance().chz()->setTspiotClientId(QStringLiteral("client-of-this-shop"));
    LogCapture log;
    QCOMPARE(check("shoes").json.value("error").toInt(), 0);
    const QList<Sim::Request> requests = m_tspiot.serviceRequests();
    // One check sends exactly one request to TS PIoT.
    QCOMPARE(requests.size(), 1);
    const Sim::Request& request = requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QStringLiteral("/api/v3/codes/check"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(request.header("Accept"), QByteArray("application/json"));
    const QJsonObject body = request.jsonObject();
    // The code goes whole, group separators included.
    QCOMPARE(body.value("codes").toArray(), (QJsonArray{QJsonObject{{"cis", QString::fromLatin1(Code.toBase64())}}}));
    const QString token = Settings::instance().chz()->tspiotClientToken();
    QCOMPARE(body.value("client_info").toObject(), (QJsonObject{{"name", QStringLiteral("Велтис.маркет")},
                                                                {"version", "4.28.0"},
                                                                {"id", "client-of-this-shop"},
                                                                {"token", token}}));
    // The URL is logged at debug level with the https scheme, while the client_info token never
    // reaches the log.
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("Url: https://127.0.0.1:")));
    QVERIFY(log.contains(QStringLiteral("Ответ от ТС ПИоТ получен. Error code: NoError, http status: 200")));
    QCOMPARE(log.count(token), 0);
}

void TestMarking::cisIsCutAtTheGroupSeparator_data()
{
    QTest::addColumn<QByteArray>("cis");
    QTest::addColumn<QString>("sent");
    QTest::newRow("with separators") << Code << Cis;
    // Both rows send the same identifier: the code with separators is cut at the first one, and
    // the code without a separator is sent as it is.
    QTest::newRow("without a separator") << QByteArray("0104600439931256215Bg3Kn") << Cis;
}

void TestMarking::cisIsCutAtTheGroupSeparator()
{
    QFETCH(QByteArray, cis);
    QFETCH(QString, sent);
    Settings::instance().chz()->setLmEnabled(true);
    LogCapture log;
    QCOMPARE(check("milk", Code, cis).json.value("error").toInt(), 0);
    const QList<Sim::Request> requests = m_module.moduleRequests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().path, QStringLiteral("/api/v2/cis/outCheck"));
    // The module receives a cis_list with a single entry that holds only the identifier.
    QCOMPARE(requests.first().jsonObject(), (QJsonObject{{"cis_list", QJsonArray{QJsonObject{{"cis", sent}}}}}));
    // The log names the identifier that was sent.
    QVERIFY(log.contains(QStringLiteral("Проверка КИ через ЛМ ЧЗ. КИ: ") + sent));
    // Basic authentication reached the module, and neither the password nor the header value reached the log.
    QCOMPARE(requests.first().header("Authorization"),
             QByteArray("Basic ") + QByteArray("cashier:s3cret-pass").toBase64());
    QCOMPARE(log.count(QStringLiteral("s3cret-pass")), 0);
    QCOMPARE(log.count(QString::fromLatin1(QByteArray("cashier:s3cret-pass").toBase64())), 0);
    // Authorisation is still logged at debug level, but only without its value.
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("Auth data: ")));
}

void TestMarking::failedModuleNeverSaysMayBeSold_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("error");
    // A module that is down or silent is reported as unreachable. One that answers without a
    // usable verdict is a bad answer, including JSON with no code and code 0 under HTTP 500.
    QTest::newRow("down") << "down" << int(MarkingCheck::ModuleUnreachable);
    QTest::newRow("silent") << "silent" << int(MarkingCheck::ModuleUnreachable);
    QTest::newRow("not JSON") << "garbage" << int(MarkingCheck::ModuleBadAnswer);
    QTest::newRow("JSON without a code") << "nocode" << int(MarkingCheck::ModuleBadAnswer);
    QTest::newRow("code 0 with an error status") << "status500" << int(MarkingCheck::ModuleBadAnswer);
}

void TestMarking::failedModuleNeverSaysMayBeSold()
{
    QFETCH(QString, failure);
    QFETCH(int, error);
    // A module of its own: the answers changed here must not outlive the row.
    LocalModuleSimulator module;
    QVERIFY(module.listen());
    module.setCredentials(QStringLiteral("cashier"), QStringLiteral("s3cret-pass"));
    // The port setting moves to this row's simulator, so the shared one keeps its state.
    Settings::instance().chz()->setLmPort(module.port());
    Settings::instance().chz()->setLmEnabled(true);
    module.setDown(failure == QLatin1String("down"));
    if (failure == QLatin1String("silent"))
        module.setDelay(4 * ModuleLimitMs);
    module.setGarbage(failure == QLatin1String("garbage"));
    if (failure == QLatin1String("nocode")) {
        // Replaces the check route of this row's simulator with a JSON answer that lacks a code.
        module.addRoute("POST", "/api/v2/cis/outCheck", [](const Sim::Request&) {
            return Sim::Reply::json(QJsonObject{{"status", "ok"}});
        });
    }
    if (failure == QLatin1String("status500")) {
        // Answers a valid-looking verdict with HTTP status 500, which must still count as a bad
        // answer.
        module.addRoute("POST", "/api/v2/cis/outCheck", [](const Sim::Request&) {
            return Sim::Reply::json(QJsonObject{{"code", 0}}, 500);
        });
    }
    LogCapture log;
    QElapsedTimer elapsed;
    elapsed.start();
    const Reply reply = check("milk");
    // Under 4500 ms, so a silent module is cut off by the client's 1500 ms limit and not by its
    // 6000 ms delay.
    QVERIFY(elapsed.elapsed() < 3 * ModuleLimitMs);
    QCOMPARE(reply.json.value("error").toInt(), error);
    // Every failure answers HTTP 500 with a non-empty description and logs at least one warning,
    // so none can pass as verdict 0.
    QCOMPARE(reply.status, 500);
    QVERIFY(!reply.json.value("description").toString().isEmpty());
    QVERIFY(log.count(QtWarningMsg) > 0);
}

void TestMarking::serverKeepsServingWhileTheModuleIsSilent()
{
    Settings::instance().chz()->setLmEnabled(true);
    // The module answers only after 6000 ms, four times the client's limit, so the check ends as
    // unreachable.
    m_module.setDelay(4 * ModuleLimitMs);
    HttpServer server;
    // A separate handler over the same fake register and checker, served by a real HTTP server on
    // a free port.
    auto* handler = new CRMHandler(&m_crm, nullptr);
    handler->setMarkingChecker(m_marking.get());
    server.addHandler(handler);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // Records which reply finished first: "status" or "check".
    QStringList order;
    std::unique_ptr<FiscalTest::WireClient> quick;
    // Sent once the module has the check's request, so from inside the check's wait.
    connect(&m_module, &Sim::HttpServer::requestReceived, this, [&] {
        // Only the first request the module receives starts the quick status request.
        if (quick)
            return;
        quick = std::make_unique<FiscalTest::WireClient>(server.serverPort(),
                                                         FiscalTest::rawRequest("GET", "/api/printer/status"));
        connect(quick.get(), &FiscalTest::WireClient::finished, this, [&] { order << "status"; });
    });
    FiscalTest::WireClient slow(server.serverPort(), FiscalTest::rawRequest("POST", CheckPath, checkBody("milk")));
    connect(&slow, &FiscalTest::WireClient::finished, this, [&] { order << "check"; });
    // Both replies must arrive within 6000 ms. Status finishing first shows the server answered it
    // while the check was still waiting for the module.
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 4 * ModuleLimitMs);
    // Disconnected before the captured locals go out of scope, so a later module request cannot
    // reach the lambda.
    disconnect(&m_module, &Sim::HttpServer::requestReceived, this, nullptr);
    QCOMPARE(order, (QStringList{"status", "check"}));
    QCOMPARE(quick->status(), 200);
    // The slow check itself ends as unreachable once the client's limit passes.
    QCOMPARE(slow.json().value("error").toInt(), int(MarkingCheck::ModuleUnreachable));
}

void TestMarking::registerStatuses_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("success");
    // Register marking status 15 gives success true and 7 gives false; either way the reply is
    // HTTP 200.
    QTest::newRow("15: correct") << 15 << true;
    QTest::newRow("7: status incorrect") << 7 << false;
}

void TestMarking::registerStatuses()
{
    QFETCH(int, status);
    QFETCH(bool, success);
    // Both services on: a group outside the permissive list still goes to the register.
    Settings::instance().chz()->setTspiotEnabled(true);
    Settings::instance().chz()->setLmEnabled(true);
    RegisterDrivers::clearAtolSimulator();
    const SimulatorFiles files(PlatformSettings::Fptr10);
    // The simulator state is written before the driver is built from these files: marking ready
    // and the server available, with the row's status.
    files.saveState(QJsonObject{{"marking", QJsonObject{{"ready", true}, {"status", status}, {"server", true}}}});
    Atol10CRM atol(std::make_unique<Fptr10Simulator>(files));
    atol.setSettings(RegisterDrivers::atolSettings());
    QVERIFY(atol.init());
    CRMHandler handler(&atol, nullptr);
    handler.setMarkingChecker(m_marking.get());
    const Reply reply = call(handler, "POST", CheckPath, checkBody("perfumery"));
    QCOMPARE(reply.status, 200);
    const QStringList keys = reply.json.keys();
    // The reply holds exactly success, message and is_offline, with none of the fields the marking
    // services fill.
    QCOMPARE(QSet<QString>(keys.cbegin(), keys.cend()), (QSet<QString>{"success", "message", "is_offline"}));
    QCOMPARE(reply.json.value("success").toBool(), success);
    // Neither service is asked, even though both are enabled.
    QVERIFY(m_module.moduleRequests().isEmpty());
    QVERIFY(m_tspiot.serviceRequests().isEmpty());
}

void TestMarking::emulatorCannotCheck()
{
    TestCRM emulator;
    QVERIFY(emulator.init());
    CRMHandler handler(&emulator, nullptr);
    handler.setMarkingChecker(m_marking.get());
    const Reply reply = call(handler, "POST", CheckPath, checkBody("perfumery"));
    // The test register emulator cannot check codes, and the handler reports
    // MarkingCheckUnsupported.
    QCOMPARE(reply.json.value("error").toInt(), int(CrmResult::MarkingCheckUnsupported));
}

void TestMarking::parseAnswers_data()
{
    QTest::addColumn<bool>("tspiot");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("timestamp");
    QTest::addColumn<QString>("reqId");

    // Module answers: code, reqId and timestamp are copied. A timestamp given as numeric text is
    // read, while non-numeric text or a value past the integer range becomes "0". A code given as
    // text, a fraction, or a top-level array makes the answer invalid with error 0.
    QTest::newRow("module verdict") << false
                                    << QByteArray(
                                           R"({"code":3,"description":"d","reqId":"r1","reqTimestamp":1700000000123})")
                                    << true << 3 << "1700000000123"
                                    << "r1";
    QTest::newRow("timestamp as text") << false << QByteArray(R"({"code":0,"reqTimestamp":"42"})") << true << 0 << "42"
                                       << "";
    QTest::newRow("timestamp not a number")
        << false << QByteArray(R"({"code":0,"reqTimestamp":"soon"})") << true << 0 << "0"
        << "";
    QTest::newRow("timestamp too large") << false << QByteArray(R"({"code":0,"reqTimestamp":1e300})") << true << 0
                                         << "0"
                                         << "";
    QTest::newRow("code not a number") << false << QByteArray(R"({"code":"0"})") << false << 0 << "0"
                                       << "";
    QTest::newRow("code with a fraction") << false << QByteArray(R"({"code":0.5})") << false << 0 << "0"
                                          << "";
    QTest::newRow("module array") << false << QByteArray("[0]") << false << 0 << "0"
                                  << "";
    // For TS PIoT only the first codesResponse element counts, e.g. code 7, reqId a and timestamp
    // 5, with the second element's code 0 ignored. An empty list, a non-object element or non-JSON
    // is invalid.
    QTest::newRow("TS PIoT first element only")
        << true << QByteArray(R"({"codesResponse":[{"code":7,"reqId":"a","reqTimestamp":5},{"code":0,"reqId":"b"}]})")
        << true << 7 << "5"
        << "a";
    QTest::newRow("TS PIoT empty list") << true << QByteArray(R"({"codesResponse":[]})") << false << 0 << "0"
                                        << "";
    QTest::newRow("TS PIoT element not an object")
        << true << QByteArray(R"({"codesResponse":[1]})") << false << 0 << "0"
        << "";
    QTest::newRow("TS PIoT not JSON") << true << QByteArray("<html>") << false << 0 << "0"
                                      << "";
}

void TestMarking::parseAnswers()
{
    QFETCH(bool, tspiot);
    QFETCH(QByteArray, body);
    QFETCH(bool, valid);
    QFETCH(int, error);
    QFETCH(QString, timestamp);
    QFETCH(QString, reqId);
    const MarkingReply::Parsed parsed =
        tspiot ? MarkingReply::fromTsPiot(body, "m") : MarkingReply::fromLocalModule(body, "m");
    QCOMPARE(parsed.valid, valid);
    QCOMPARE(parsed.result.error, error);
    // For invalid answers only the error is checked, and it stays 0.
    if (!valid)
        return;
    QCOMPARE(parsed.result.docNumCcm, timestamp);
    QCOMPARE(parsed.result.docFpd, reqId);
    // docNum keeps the whole body; comparing parsed documents ignores formatting.
    QCOMPARE(QJsonDocument::fromJson(parsed.result.docNum.toUtf8()), QJsonDocument::fromJson(body));
}

TALLYRA_TEST_MAIN(TestMarking)
void TestMarking::simulatorsRefuseWhatIsNotAMarkingCode_data()
{
    QTest::addColumn<bool>("tspiot");
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<bool>("refuseNext");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    // A well-formed code other than the one with a registered verdict; both simulators answer it
    // with 0 unless the switch refuses it.
    const QByteArray other = QByteArrayLiteral("0104600439931256215Xy7Ab\x1d"
                                               "91EE06");
    // Every row is added once for TS PIoT and once for the local module.
    for (const bool tspiot : {true, false}) {
        const char* service = tspiot ? "TS PIoT" : "local module";
        QTest::addRow("%s: a marking code passes", service) << tspiot << other << false << 0 << 0;
        // Plain text, a 13-digit barcode and a code without its serial part are refused by the
        // simulators themselves with NotAMarkingCode, on both checks.
        QTest::addRow("%s: plain text is refused", service)
            << tspiot << QByteArray("abc") << false << MarkingCodes::NotAMarkingCode << MarkingCodes::NotAMarkingCode;
        QTest::addRow("%s: a barcode is refused", service)
            << tspiot << QByteArray("4600439931256") << false << MarkingCodes::NotAMarkingCode
            << MarkingCodes::NotAMarkingCode;
        QTest::addRow("%s: no serial number", service)
            << tspiot << QByteArray("010460043993125621") << false << MarkingCodes::NotAMarkingCode
            << MarkingCodes::NotAMarkingCode;
        // The panel's switch refuses the next code only.
        QTest::addRow("%s: the next code refused", service) << tspiot << other << true << MarkingCodes::Refused << 0;
    }
}

void TestMarking::simulatorsRefuseWhatIsNotAMarkingCode()
{
    QFETCH(bool, tspiot);
    QFETCH(QByteArray, code);
    QFETCH(bool, refuseNext);
    QTemporaryDir simulators;
    QVERIFY(simulators.isValid());
    // The switch file goes into a fresh temporary directory that both simulators read;
    // refuse_next_code true makes the first check Refused and lets the second pass.
    QFile switchFile(simulators.filePath(QLatin1String(MarkingCodes::SwitchFile)));
    QVERIFY(switchFile.open(QIODevice::WriteOnly));
    switchFile.write(refuseNext ? R"({"refuse_next_code": true})" : R"({"refuse_next_code": false})");
    switchFile.close();
    m_tspiot.setSwitchDirectory(simulators.path());
    m_module.setSwitchDirectory(simulators.path());
    // Exactly one service is enabled, and the chosen group sends the check to it.
    Settings::instance().chz()->setTspiotEnabled(tspiot);
    Settings::instance().chz()->setLmEnabled(!tspiot);
    const QString group = tspiot ? QStringLiteral("shoes") : QStringLiteral("milk");
    // The identifier is the code up to its first 0x1D, or the whole code when there is none: the
    // well-formed code gives its first 24 characters, and "abc" stays "abc".
    const QByteArray cis = code.left(code.indexOf('\x1d') < 0 ? code.size() : code.indexOf('\x1d'));
    // Two checks of the same code in a row, compared with the first and second columns.
    QTEST(check(group, code, cis).json.value("error").toInt(), "first");
    QTEST(check(group, code, cis).json.value("error").toInt(), "second");
    // Cleared so that later tests do not read a switch directory removed along with the temporary
    // directory.
    m_tspiot.setSwitchDirectory(QString());
    m_module.setSwitchDirectory(QString());
}

#include "tst_marking.moc"
