/*
 * Runs the built desk program as a process against the backend and UTM simulators, which also run
 * as processes, and talks to all three over HTTP. initTestCase starts both simulators, points the
 * desk at the backend on a free port with the test cash register driver, EGAIS enabled and the UTM
 * address, then waits until the desk listens. cleanupTestCase stops the desk, expecting exit code
 * 0, and then the simulators. The slots depend on their order: the upload relayed in the command
 * test is the first of the two uploads the sale test counts.
 */
#include "DeskProcess.h"
#include "FiscalTestSupport.h"
#include "SimControl.h"
#include "SimProcess.h"
#include "TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

namespace {

// The wait for a log line or an HTTP reply from the desk.
constexpr int ReplyTimeoutMs = 20000;
// Two commands are relayed five seconds apart.
constexpr int RelayTimeoutMs = 30000;

} // namespace

// The built program with the backend simulator and the UTM simulator: commands
// from the backend reach the UTM and their answers the backend, in order; an
// alcohol sale is registered with the UTM, its slip printed, then the receipt.
class TestEgaisE2e final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void relayLogsIn();
    void commandsReachTheUtmAndAnswersTheBackend();
    void alcoholSaleUploadsPrintsSlipThenReceipt();

private:
    // The backend runs with client 1, which fills the events URL checked in relayLogsIn, and with
    // --egais-poll-ms 300.
    SimProcess m_backend{{QStringLiteral("--quiet"), QStringLiteral("--client"), QStringLiteral("1"),
                          QStringLiteral("--egais-poll-ms"), QStringLiteral("300")}};
    SimProcess m_utm{{QStringLiteral("--quiet")}, QStringLiteral("tallyra-utm-sim")};
    DeskProcess m_desk;
    int m_port = 0;
};

void TestEgaisE2e::initTestCase()
{
    QVERIFY(m_backend.start());
    QVERIFY(m_utm.start());
    // The desk listens on a free port of its own and reaches the backend on the simulator's port.
    m_port = DeskProcess::freePort();
    m_desk.setDefaultBinding(m_port, m_backend.port());
    m_desk.setSetting("cash_register_machine/crm_enabled", true);
    m_desk.setSetting("cash_register_machine/driver", 1);
    m_desk.setSetting("egais/enabled", true);
    m_desk.setSetting("egais/utm_address", m_utm.baseUrl());
    m_desk.setSetting("egais/fsrar_id", QStringLiteral("030000000001"));
    m_desk.setBackendLogin(QStringLiteral("demo"), QStringLiteral("demo"));
    QVERIFY(m_desk.start());
    QVERIFY(m_desk.waitForListening(m_port, 30000));
}

void TestEgaisE2e::cleanupTestCase()
{
    QCOMPARE(m_desk.stop(), 0);
    m_utm.stop();
    m_backend.stop();
}

void TestEgaisE2e::relayLogsIn()
{
    QVERIFY(m_desk.waitForLogLine(QStringLiteral("Создан обработчик запросов к ККМ через ЕГАИС")));
    QVERIFY(m_desk.waitForLogLine(QStringLiteral("Запущен модуль ЕГАИС")));
    QVERIFY(m_desk.waitForLogLine(QStringLiteral("Авторизация пройдена успешно"), ReplyTimeoutMs));
    // The logged events URL has client 1 and pos 1 filled into the template.
    QVERIFY(m_desk.waitForLogLine(QStringLiteral("Egais events URL: ") + m_backend.baseUrl() + "/egais/1/1/events"));
}

void TestEgaisE2e::commandsReachTheUtmAndAnswersTheBackend()
{
    const QString control = m_backend.baseUrl() + QStringLiteral("/sim/egais");
    // Commands are queued through the simulator's control endpoint; each reply carries the id the
    // command comes back with in its answer.
    const QJsonObject first = SimControl::postJson(
        control + "/commands", {{"url", m_utm.baseUrl() + "/opt/out?refresh=true"}, {"method", "GET"}, {"pos_id", 1}});
    // The second command carries an XML document, so the UTM receives it as an upload.
    const QJsonObject second =
        SimControl::postJson(control + "/commands", {{"url", m_utm.baseUrl() + "/opt/in/WayBillAct_v4"},
                                                     {"method", "POST"},
                                                     {"pos_id", 1},
                                                     {"xml", "<?xml version=\"1.0\"?>\n<Act>акт</Act>"}});
    QVERIFY(first.contains("id") && second.contains("id"));

    QJsonArray answers;
    // The answers are fetched again until at least two have arrived or the relay timeout passes.
    QVERIFY(QTest::qWaitFor(
        [&] {
            answers = SimControl::getJson(control + "/answers").value("answers").toArray();
            return answers.size() >= 2;
        },
        RelayTimeoutMs));
    // Exactly two answers, in queue order, matched to their commands by id.
    QCOMPARE(answers.size(), 2);
    QCOMPARE(answers.at(0).toObject().value("command").toObject().value("id"), first.value("id"));
    QCOMPARE(answers.at(1).toObject().value("command").toObject().value("id"), second.value("id"));

    const QJsonObject utm = SimControl::getJson(m_utm.baseUrl() + "/sim/utm/requests");
    const QJsonArray requests = utm.value("requests").toArray();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).toObject().value("method").toString(), QStringLiteral("GET"));
    // The recorded path omits the query string that the first command's URL carried.
    QCOMPARE(requests.at(0).toObject().value("path").toString(), QStringLiteral("/opt/out"));
    QCOMPARE(requests.at(1).toObject().value("method").toString(), QStringLiteral("POST"));
    QCOMPARE(requests.at(1).toObject().value("path").toString(), QStringLiteral("/opt/in/WayBillAct_v4"));
    for (const QJsonValue& request : requests)
        QVERIFY(!request.toObject().value("headers").toObject().contains("Cookie"));
    const QJsonArray uploads = utm.value("uploads").toArray();
    QCOMPARE(uploads.size(), 1);
    // The uploaded document arrives unchanged, Cyrillic included.
    QCOMPARE(uploads.at(0).toObject().value("xml").toString(),
             QStringLiteral("<?xml version=\"1.0\"?>\n<Act>акт</Act>"));
    // Each answer is what the UTM said to that very request.
    QVERIFY(answers.at(0).toObject().value("data").toString().contains("<url>"));
}

void TestEgaisE2e::alcoholSaleUploadsPrintsSlipThenReceipt()
{
    // A standard sale becomes an alcohol sale with two marks, a register number, a shift, and the
    // document's legal and EGAIS data.
    QJsonObject sale = FiscalTest::saleRequest();
    QJsonObject item = sale.value("items").toArray().at(0).toObject();
    item.insert("is_alcohol", 1);
    item.insert("ean", "4600000000017");
    item.insert("qrcodes", QJsonArray{"22N00001", "22N00002"});
    sale.insert("items", QJsonArray{item});
    sale.insert("ccm_num", "1");
    sale.insert("shift", "3");
    sale.insert("check", QJsonObject{{"egais", QJsonObject{{"cr_date", "0512191430"}}},
                                     {"legal", QJsonObject{{"inn", "7700000000"}, {"kpp", "770001001"}}},
                                     {"doc_num", "1"},
                                     {"doc_date", "05.12.2019"}});
    FiscalTest::WireClient client(quint16(m_port),
                                  FiscalTest::rawRequest("POST", "/api/printer/sale", FiscalTest::toBody(sale)));
    QVERIFY(QTest::qWaitFor([&] { return client.isFinished(); }, ReplyTimeoutMs));
    QCOMPARE(client.status(), 200);
    const QJsonObject reply = client.json();
    QCOMPARE(reply.value("error").toInt(), 0);
    // Exactly one EGAIS response comes back, and it holds a <sign> element.
    QCOMPARE(reply.value("egais_responses").toArray().size(), 1);
    QVERIFY(reply.value("egais_responses").toArray().at(0).toString().contains("<sign>"));

    // The relayed document of the test before, then the cheque.
    const QJsonArray uploads = SimControl::getJson(m_utm.baseUrl() + "/sim/utm/requests").value("uploads").toArray();
    QCOMPARE(uploads.size(), 2);
    const QString cheque = uploads.at(1).toObject().value("xml").toString();
    QVERIFY(cheque.contains("<ck:Barcode>22N00001</ck:Barcode>"));
    QVERIFY(cheque.contains("<ck:Barcode>22N00002</ck:Barcode>"));
    // The cheque is uploaded with type=ChequeV3 as its query.
    QCOMPARE(uploads.at(1).toObject().value("query").toString(), QStringLiteral("type=ChequeV3"));

    const QStringList lines = m_desk.logLines();
    // The test driver logs each call it receives, so the positions of these lines give the order
    // of slip and receipt.
    const int slip = lines.indexOf("TestCRM: egaisSlip()");
    const int receipt = lines.indexOf("TestCRM: sale()");
    QVERIFY(slip >= 0);
    QVERIFY(receipt > slip);
    // The slip's line combines the legal data, register, shift, document number and date from the
    // request.
    QVERIFY(lines.contains("Lines: (ИНН:7700000000 КПП: 770001001, КАССА: 1 СМЕНА: 3, ЧЕК: 1 ДАТА: 05.12.2019)"));
}

TALLYRA_TEST_MAIN(TestEgaisE2e)
#include "tst_egais_e2e.moc"
