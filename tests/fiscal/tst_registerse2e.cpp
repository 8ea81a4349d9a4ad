#include "DeskProcess.h"
#include "FiscalTestSupport.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QJsonDocument>

#include <memory>

namespace {

const QString Api = QStringLiteral("/api/printer/");
constexpr int ReplyTimeoutMs = 20000;

std::unique_ptr<FiscalTest::WireClient> request(int port, const QByteArray& method, const QString& route,
                                                const QByteArray& body = "{}")
{
    return FiscalTest::exchange(port, method, Api + route, body, ReplyTimeoutMs);
}

QStringList journalCalls(const DeskProcess& desk, const QString& key)
{
    QStringList calls;
    QFile journal(desk.cacheDirectory() + "/simulators/" + key + ".jsonl");
    if (!journal.open(QIODevice::ReadOnly))
        return calls;
    while (!journal.atEnd())
        calls << QJsonDocument::fromJson(journal.readLine()).object().value("call").toString();
    return calls;
}

} // namespace

// The built program with the Shtrih-M (driver 6) and the Pirit (driver 5)
// register on their simulators: status, shift, sale, refund and reports over
// the wire, and the register's state across a restart.
class TestRegistersE2e final : public QObject
{
    Q_OBJECT

private slots:
    void workingDay_data();
    void workingDay();
};

void TestRegistersE2e::workingDay_data()
{
    QTest::addColumn<int>("driver");
    QTest::addColumn<QString>("connected");
    QTest::addColumn<QString>("driverName");
    QTest::addColumn<int>("lineLength");
    QTest::addColumn<QString>("simulator");
    QTest::addColumn<QString>("receiptCall");
    // The register's document numbers of the sale and the refund; empty when the driver reports none.
    QTest::addColumn<QStringList>("registerNumbers");
    QTest::newRow("Shtrih-M") << 6 << "Подключён к ККМ через драйвер Штрих-М Classic."
                              << "ShtrihMClassic" << 256 << "classic_fr_drv"
                              << "FNCloseCheckEx" << QStringList{"", ""};
    QTest::newRow("Pirit") << 5 << "Подключён к ККМ через драйвер Pirit."
                           << "Pirit-lib" << 32 << "piritlib"
                           << "libCloseDocument" << QStringList{"2", "3"};
}

void TestRegistersE2e::workingDay()
{
    QFETCH(int, driver);
    QFETCH(QString, connected);
    QFETCH(QString, driverName);
    QFETCH(int, lineLength);
    QFETCH(QString, simulator);
    QFETCH(QString, receiptCall);
    QFETCH(QStringList, registerNumbers);
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    desk.setDefaultBinding(port);
    desk.setSetting("cash_register_machine/crm_enabled", true);
    desk.setSetting("cash_register_machine/driver", driver);
    QVERIFY(desk.start());
    QVERIFY(desk.waitForListening(port, 30000));
    QVERIFY(desk.waitForLogLine(connected));

    QJsonObject status = request(port, "GET", "status")->json();
    QCOMPARE(status.value("driver").toString(), driverName);
    QCOMPARE(status.value("54fz"), QJsonValue(true));
    QCOMPARE(status.value("day_opened"), QJsonValue(false));
    QCOMPARE(status.value("line_length").toInt(), lineLength);
    QCOMPARE(status.value("not_push_ofd_doc").toObject().value("count").toInt(), 0);

    auto reply = request(port, "POST", "open-shift");
    QCOMPARE(reply->status(), 200);
    QCOMPARE(reply->json().value("message").toString(), QStringLiteral("Открытие смены успешно"));
    QCOMPARE(request(port, "GET", "status")->json().value("day_opened"), QJsonValue(true));

    reply = request(port, "POST", "sale", FiscalTest::toBody(FiscalTest::saleRequest()));
    QCOMPARE(reply->status(), 200);
    QJsonObject result = reply->json();
    QCOMPARE(result.value("error").toInt(), 0);
    QCOMPARE(result.value("message").toString(), QStringLiteral("Продажа проведена успешно"));
    QCOMPARE(result.value("doc_num").toString(), QStringLiteral("1"));
    QCOMPARE(result.value("doc_num_ccm").toString(), registerNumbers.at(0));
    QCOMPARE(journalCalls(desk, simulator).count(receiptCall), 1);

    reply = request(port, "POST", "refund", FiscalTest::toBody(FiscalTest::saleRequest()));
    QCOMPARE(reply->status(), 200);
    QCOMPARE(reply->json().value("error").toInt(), 0);
    QCOMPARE(reply->json().value("doc_num_ccm").toString(), registerNumbers.at(1));

    reply = request(port, "GET", "x-report");
    QCOMPARE(reply->status(), 200);
    QCOMPARE(reply->json().value("error").toInt(), 0);

    // After a restart the shift is still open and the next sale takes the next number.
    QCOMPARE(desk.stop(), 0);
    QVERIFY(desk.start());
    QVERIFY(desk.waitForListening(port, 30000));
    QCOMPARE(request(port, "GET", "status")->json().value("day_opened"), QJsonValue(true));
    reply = request(port, "POST", "sale", FiscalTest::toBody(FiscalTest::saleRequest()));
    QCOMPARE(reply->json().value("error").toInt(), 0);
    QCOMPARE(reply->json().value("doc_num").toString(), QStringLiteral("2"));
    QCOMPARE(journalCalls(desk, simulator).count(receiptCall), 3);

    reply = request(port, "POST", "z-report");
    QCOMPARE(reply->status(), 200);
    QCOMPARE(reply->json().value("error").toInt(), 0);
    QCOMPARE(request(port, "GET", "status")->json().value("day_opened"), QJsonValue(false));
    QCOMPARE(desk.stop(), 0);
}

TALLYRA_TEST_MAIN(TestRegistersE2e)
#include "tst_registerse2e.moc"
