/*
 * Runs the built desk program with its stub register driver and drives the fiscal HTTP API through
 * the test slots, which QtTest runs in the order they are declared, so state carries from one slot
 * to the next. The shift opened in openShift is what the later sales, refund and reports work in,
 * and numbersAreStored checks the numbers those sales and the refund left behind. whileBusy starts
 * a slow POST, waits for the desk's log to show the driver call has begun, then sends a status GET
 * from a second client and requires that GET to finish first. The named test macro expands to the
 * program's main.
 */
#include "DeskProcess.h"
#include "FiscalTestSupport.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <memory>

using FiscalTest::WireClient;

namespace {

// Every route is joined to this prefix, so "status" becomes /api/printer/status.
const QString Api = QStringLiteral("/api/printer/");
// The limit for each wait on a reply or a log line. It leaves room for the report pause of about
// five seconds checked below.
constexpr int ReplyTimeoutMs = 20000;

} // namespace

// The built program with the register emulator: the fiscal API over the wire,
// its pauses, numbering in the store and other clients served meanwhile.
class TestFiscalE2e final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void emulatorStarts();
    void statusBeforeTheShift();
    void openShift();
    void salesAreNumberedWhileOthersAreServed();
    void refund();
    void cashIn();
    void reportsWhileOthersAreServed();
    void numbersAreStored();

private:
    // Sends one request and waits for the whole answer.
    std::unique_ptr<WireClient> request(const QByteArray& method, const QString& route, const QByteArray& body = "{}");
    // Sends `slow`; once the desk has logged `startedLine` for it, sends `quick` from another client.
    // Returns both, `quick` answered first.
    void whileBusy(const QByteArray& slowRoute, const QByteArray& slowBody, const QString& startedLine,
                   std::unique_ptr<WireClient>* slow, std::unique_ptr<WireClient>* quick, qint64* slowMs);

    DeskProcess m_desk;
    int m_port = 0;
};

void TestFiscalE2e::initTestCase()
{
    // The port is picked before start and kept in m_port, which every later request uses.
    m_port = DeskProcess::freePort();
    m_desk.setDefaultBinding(m_port);
    // Driver 1 is the one statusBeforeTheShift expects to report itself as TestCRM.
    m_desk.setSetting("cash_register_machine/crm_enabled", true);
    m_desk.setSetting("cash_register_machine/driver", 1);
    // Maps the e-mail that the sale and cash-in requests send to an operator name.
    m_desk.setSetting("cash_register_machine/operators/anna@shop.ru", QStringLiteral("Анна"));
    QVERIFY(m_desk.start());
    // Later slots assume the desk accepts connections, so waiting up to 30 s for the port is part
    // of setup.
    QVERIFY(m_desk.waitForListening(m_port, 30000));
}

void TestFiscalE2e::cleanupTestCase()
{
    // The desk must exit with code 0.
    QCOMPARE(m_desk.stop(), 0);
}

std::unique_ptr<WireClient> TestFiscalE2e::request(const QByteArray& method, const QString& route,
                                                   const QByteArray& body)
{
    // Blocks until the whole answer has arrived or ReplyTimeoutMs has passed.
    return FiscalTest::exchange(m_port, method, Api + route, body, ReplyTimeoutMs);
}

void TestFiscalE2e::whileBusy(const QByteArray& slowRoute, const QByteArray& slowBody, const QString& startedLine,
                              std::unique_ptr<WireClient>* slow, std::unique_ptr<WireClient>* quick, qint64* slowMs)
{
    QStringList order;
    // Lines logged before this call are counted first, so a "TestCRM: sale()" line left by an
    // earlier sale cannot satisfy the wait below.
    const int startedBefore = m_desk.logLines().count(startedLine);
    QElapsedTimer elapsed;
    // The timer starts before the slow request is sent, so slowMs covers its whole round trip.
    elapsed.start();
    *slow = std::make_unique<WireClient>(m_port, FiscalTest::rawRequest("POST", Api + slowRoute, slowBody));
    // Records the finishing order and the slow request's time in ms.
    connect(slow->get(), &WireClient::finished, this, [&] {
        order << "slow";
        *slowMs = elapsed.elapsed();
    });
    // The quick request goes out only once the driver call has begun, so it is sure to arrive
    // while the register is working.
    QVERIFY(QTest::qWaitFor([&] { return m_desk.logLines().count(startedLine) > startedBefore; }, ReplyTimeoutMs));
    *quick = std::make_unique<WireClient>(m_port, FiscalTest::rawRequest("GET", Api + "status"));
    connect(quick->get(), &WireClient::finished, this, [&] { order << "quick"; });
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, ReplyTimeoutMs);
    // Both replies must arrive, and "quick" must come first, which shows the status request was
    // served during the slow one.
    QCOMPARE(order, (QStringList{"quick", "slow"}));
}

void TestFiscalE2e::emulatorStarts()
{
    // These three log lines mark the stub driver connecting and its request handler being created.
    QVERIFY(m_desk.waitForLogLine("Подключён к ККМ через драйвер-заглушку."));
    QVERIFY(m_desk.waitForLogLine("Используется драйвер-заглушка ККМ"));
    QVERIFY(m_desk.waitForLogLine("Создан обработчик запросов к ККМ"));
}

void TestFiscalE2e::statusBeforeTheShift()
{
    const auto reply = request("GET", "status");
    QCOMPARE(reply->status(), 200);
    const QJsonObject status = reply->json();
    QCOMPARE(status.value("driver").toString(), QStringLiteral("TestCRM"));
    QCOMPARE(status.value("54fz"), QJsonValue(false));
    QCOMPARE(status.value("day_opened"), QJsonValue(false));
    QCOMPARE(status.value("line_length").toInt(), 32);
    // The header and trailer line counts are checked together as one object.
    QCOMPARE(status.value("document_lines").toObject(), (QJsonObject{{"header", 3}, {"trailer", 3}}));
    QCOMPARE(status.value("force_slip_print"), QJsonValue(true));
    // The backend of this run never answers: the register reports offline.
    QCOMPARE(status.value("is_offline"), QJsonValue(true));
    QCOMPARE(reply->header("Content-Type"), QStringLiteral("application/json; charset=UTF-8"));
}

void TestFiscalE2e::openShift()
{
    const auto reply = request("POST", "open-shift");
    QCOMPARE(reply->status(), 200);
    QCOMPARE(reply->json().value("message").toString(), QStringLiteral("Открытие смены успешно"));
    // A fresh status request confirms that the flag flipped. The sales below need this open shift.
    QCOMPARE(request("GET", "status")->json().value("day_opened"), QJsonValue(true));
}

void TestFiscalE2e::salesAreNumberedWhileOthersAreServed()
{
    // A fresh run numbers its sales from 1, so the first pass expects "1" and the second "2".
    for (const QString& expected : {QStringLiteral("1"), QStringLiteral("2")}) {
        QJsonObject sale = FiscalTest::saleRequest();
        sale.insert("operator_email", "anna@shop.ru");
        std::unique_ptr<WireClient> saleClient;
        std::unique_ptr<WireClient> status;
        qint64 saleMs = 0;
        // "TestCRM: sale()" is the log line that marks the driver's sale call starting.
        whileBusy("sale", FiscalTest::toBody(sale), "TestCRM: sale()", &saleClient, &status, &saleMs);
        QCOMPARE(status->status(), 200);
        QCOMPARE(saleClient->status(), 200);
        QCOMPARE(saleClient->json().value("doc_num").toString(), expected);
        QCOMPARE(saleClient->json().value("message").toString(), QStringLiteral("Продажа проведена успешно"));
        // The emulator prints for about three seconds.
        QVERIFY2(saleMs >= 2900, qPrintable(QString::number(saleMs)));
        QVERIFY(m_desk.waitForLogLine("Чек " + expected));
    }
}

void TestFiscalE2e::refund()
{
    const auto reply = request("POST", "refund", FiscalTest::toBody(FiscalTest::saleRequest()));
    QCOMPARE(reply->status(), 200);
    QCOMPARE(reply->json().value("error").toInt(), 0);
    QVERIFY(m_desk.waitForLogLine("TestCRM: refund()"));
}

void TestFiscalE2e::cashIn()
{
    // An integer amount is accepted, while the same amount sent as a string is rejected with 400.
    const auto reply = request("POST", "cash-in", R"({"amount": 150000, "operator_email": "anna@shop.ru"})");
    QCOMPARE(reply->status(), 200);
    QVERIFY(m_desk.waitForLogLine("Amount: 150000"));
    QCOMPARE(request("POST", "cash-in", R"({"amount": "150000"})")->status(), 400);
}

void TestFiscalE2e::reportsWhileOthersAreServed()
{
    std::unique_ptr<WireClient> report;
    std::unique_ptr<WireClient> status;
    qint64 reportMs = 0;
    whileBusy("x-report", "{}", "TestCRM: xReport()", &report, &status, &reportMs);
    QCOMPARE(report->status(), 200);
    QCOMPARE(status->status(), 200);
    // The x-report pause is about five seconds, so 4900 ms is the lower bound.
    QVERIFY2(reportMs >= 4900, qPrintable(QString::number(reportMs)));

    const auto z = request("GET", "z-report");
    QCOMPARE(z->status(), 200);
    QCOMPARE(z->json().value("description").toString(), QStringLiteral("OK"));
    QVERIFY(m_desk.waitForLogLine("TestCRM: zReport()"));
}

void TestFiscalE2e::numbersAreStored()
{
    // The desk is stopped before its store is opened, so the read sees the state the desk left
    // when it exited.
    QCOMPARE(m_desk.stop(), 0);
    {
        // A named connection lets removeDatabase drop it once the inner block has destroyed db and
        // query.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "sys");
        db.setDatabaseName(m_desk.cacheDirectory() + "/sys.db");
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec("SELECT id, id_return FROM id_seq;") && query.next());
        // id 2 comes from the two sales, and id_return 1 from the single refund.
        QCOMPARE(query.value(0).toInt(), 2);
        QCOMPARE(query.value(1).toInt(), 1);
    }
    QSqlDatabase::removeDatabase("sys");
}

TALLYRA_TEST_MAIN(TestFiscalE2e)
#include "tst_fiscale2e.moc"
