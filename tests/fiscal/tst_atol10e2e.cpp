/*
 * Runs the built program as a separate process on driver 7 against the simulated fiscal library,
 * sends requests to its printer API and reads the simulator's call journal. Qt Test runs the slots
 * in declaration order, and they all share one process. The open shift, the first sale's fiscal
 * sign and the document counters carry from one slot to the next, so reordering slots or running
 * one alone changes the expected numbers. registerSurvivesRestart stops and restarts that same
 * process partway through. missingRealLibraryStopsStart uses its own process, which must exit
 * during start-up.
 */
#include "DeskProcess.h"
#include "FiscalTestSupport.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QJsonDocument>

#include <memory>

using FiscalTest::WireClient;

namespace {

const QString Api = QStringLiteral("/api/printer/");
constexpr int ReplyTimeoutMs = 20000;
const QString AtolSettings = QStringLiteral(R"({"Model": 500, "Port": 2, "ComFile": "COM5", "BaudRate": 115200})");

// Sets the listening port, enables the register on driver 7 and gives the device settings. Both
// the shared process and the one in missingRealLibraryStopsStart go through here, so both start
// from the same configuration.
void bindToAtol(DeskProcess& desk, int port)
{
    desk.setDefaultBinding(port);
    desk.setSetting("cash_register_machine/crm_enabled", true);
    desk.setSetting("cash_register_machine/driver", 7);
    desk.setSetting("crm_atol_10/device_settings", AtolSettings);
}

} // namespace

// The built program with driver 7 on the ATOL simulator: the fiscal API over
// the wire, the register's state across a restart, and a missing real library.
class TestAtol10E2e final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void atolStarts();
    void statusBeforeTheShift();
    void openShift();
    void sale();
    void refund();
    void xReport();
    void registerSurvivesRestart();
    void zReport();
    void missingRealLibraryStopsStart();

private:
    // Sends one request to the shared process under the printer API prefix and waits up to
    // ReplyTimeoutMs for the reply; the body defaults to an empty JSON object.
    std::unique_ptr<WireClient> request(const QByteArray& method, const QString& route, const QByteArray& body = "{}");
    QStringList journalCalls() const;

    DeskProcess m_desk;
    int m_port = 0;
    // Fiscal sign returned by the first sale. registerSurvivesRestart compares the post-restart
    // sale against it, and it stays empty until sale has run.
    QString m_saleFpd;
};

void TestAtol10E2e::initTestCase()
{
    // The port is picked before start so that the binding setting and the listening check use the
    // same number; the restart test reuses it.
    m_port = DeskProcess::freePort();
    bindToAtol(m_desk, m_port);
    QVERIFY(m_desk.start());
    QVERIFY(m_desk.waitForListening(m_port, 30000));
}

void TestAtol10E2e::cleanupTestCase()
{
    // stop must return exit code 0, so an error exit at shutdown fails the run even if every slot
    // passed.
    QCOMPARE(m_desk.stop(), 0);
}

std::unique_ptr<WireClient> TestAtol10E2e::request(const QByteArray& method, const QString& route,
                                                   const QByteArray& body)
{
    return FiscalTest::exchange(m_port, method, Api + route, body, ReplyTimeoutMs);
}

QStringList TestAtol10E2e::journalCalls() const
{
    QStringList calls;
    // The simulator appends one JSON object per line to this file in the process's cache
    // directory.
    QFile journal(m_desk.cacheDirectory() + "/simulators/fptr10.jsonl");
    // A missing journal yields an empty list, so the checks that use it fail instead of crashing.
    if (!journal.open(QIODevice::ReadOnly))
        return calls;
    while (!journal.atEnd())
        calls << QJsonDocument::fromJson(journal.readLine()).object().value("call").toString();
    return calls;
}

void TestAtol10E2e::atolStarts()
{
    QVERIFY(m_desk.waitForLogLine("Подключён к ККМ через драйвер Атол 10 версии."));
    QVERIFY(m_desk.waitForLogLine("Создан обработчик запросов к ККМ"));
    // Only the first three calls are checked, and in this exact order; any calls after them are
    // ignored here.
    QCOMPARE(journalCalls().mid(0, 3), (QStringList{"libfptr_create", "libfptr_set_settings", "libfptr_open"}));
}

void TestAtol10E2e::statusBeforeTheShift()
{
    const auto reply = request("GET", "status");
    QCOMPARE(reply->status(), 200);
    const QJsonObject status = reply->json();
    QCOMPARE(status.value("driver").toString(), QStringLiteral("Atol10"));
    QCOMPARE(status.value("54fz"), QJsonValue(true));
    QCOMPARE(status.value("day_opened"), QJsonValue(false));
    QCOMPARE(status.value("line_length").toInt(), 127);
    // Starts at 0; registerSurvivesRestart expects 2 after the sale and the refund.
    QCOMPARE(status.value("not_push_ofd_doc").toObject().value("count").toInt(), 0);
    QCOMPARE(status.value("ccm_info").toObject().value("fdf_version").toString(), QStringLiteral("1.2"));
}

void TestAtol10E2e::openShift()
{
    const auto reply = request("POST", "open-shift");
    QCOMPARE(reply->status(), 200);
    QCOMPARE(reply->json().value("message").toString(), QStringLiteral("Открытие смены успешно"));
    // Checked through a fresh status request, so the open shift has to show up in the server's
    // state and not only in the reply text.
    QCOMPARE(request("GET", "status")->json().value("day_opened"), QJsonValue(true));
}

void TestAtol10E2e::sale()
{
    const auto reply = request("POST", "sale", FiscalTest::toBody(FiscalTest::saleRequest()));
    QCOMPARE(reply->status(), 200);
    const QJsonObject result = reply->json();
    QCOMPARE(result.value("error").toInt(), 0);
    QCOMPARE(result.value("message").toString(), QStringLiteral("Продажа проведена успешно"));
    // doc_num is the program's own sale number, starting at 1. doc_num_ccm follows the register's
    // sequence, which these slots expect to run 2, 3, 4, 5 across the sale, the refund, the
    // post-restart sale and the Z report; the X report takes no number.
    QCOMPARE(result.value("doc_num").toString(), QStringLiteral("1"));
    QCOMPARE(result.value("doc_num_ccm").toString(), QStringLiteral("2"));
    m_saleFpd = result.value("doc_fpd").toString();
    QVERIFY(!m_saleFpd.isEmpty());
    QVERIFY(journalCalls().contains("libfptr_close_receipt"));
}

void TestAtol10E2e::refund()
{
    const auto reply = request("POST", "refund", FiscalTest::toBody(FiscalTest::saleRequest()));
    QCOMPARE(reply->status(), 200);
    QCOMPARE(reply->json().value("error").toInt(), 0);
    QCOMPARE(reply->json().value("doc_num_ccm").toString(), QStringLiteral("3"));
}

void TestAtol10E2e::xReport()
{
    const auto reply = request("GET", "x-report");
    QCOMPARE(reply->status(), 200);
    QCOMPARE(reply->json().value("error").toInt(), 0);
    // Exactly one report call so far, made by this X report.
    QCOMPARE(journalCalls().count("libfptr_report"), 1);
}

void TestAtol10E2e::registerSurvivesRestart()
{
    // The restart reuses the same port and cache directory, so the simulator journal keeps the
    // calls made before it.
    QCOMPARE(m_desk.stop(), 0);
    QVERIFY(m_desk.start());
    QVERIFY(m_desk.waitForListening(m_port, 30000));
    // The shift opened before the restart is still open, the drawer still holds the sale.
    const QJsonObject status = request("GET", "status")->json();
    QCOMPARE(status.value("day_opened"), QJsonValue(true));
    // Counts the sale and the refund made before the restart.
    QCOMPARE(status.value("not_push_ofd_doc").toObject().value("count").toInt(), 2);
    const auto reply = request("POST", "sale", FiscalTest::toBody(FiscalTest::saleRequest()));
    QCOMPARE(reply->json().value("error").toInt(), 0);
    // The sale counter continues at 2 after the restart rather than starting again at 1.
    QCOMPARE(reply->json().value("doc_num").toString(), QStringLiteral("2"));
    QCOMPARE(reply->json().value("doc_num_ccm").toString(), QStringLiteral("4"));
    QVERIFY(reply->json().value("doc_fpd").toString() != m_saleFpd);
    // Two create calls mean the driver was created again while the journal kept its earlier lines.
    QCOMPARE(journalCalls().count("libfptr_create"), 2);
}

void TestAtol10E2e::zReport()
{
    const auto reply = request("POST", "z-report");
    QCOMPARE(reply->status(), 200);
    QCOMPARE(reply->json().value("error").toInt(), 0);
    QCOMPARE(reply->json().value("doc_num_ccm").toString(), QStringLiteral("5"));
    QCOMPARE(request("GET", "status")->json().value("day_opened"), QJsonValue(false));
}

void TestAtol10E2e::missingRealLibraryStopsStart()
{
    DeskProcess desk;
    bindToAtol(desk, DeskProcess::freePort());
    // The library path points inside the process's home directory, where no such file is placed.
    const QString library = desk.home() + "/vendor/libfptr10.so";
    desk.setSetting("platform/fptr10", library);
    QVERIFY(desk.start());
    // Start-up must end by itself within 30 s with exit code 2.
    QCOMPARE(desk.waitForExit(30000), 2);
    const QStringList lines = desk.logLines();
    const QString expected = "Ошибка инициализации ККМ: Не удаётся подключиться к ККМ Атол(v10): Не удаётся загрузить "
                             "библиотеку \"" +
                             library + "\"";
    bool found = false;
    // Every log line is searched; on failure the whole log is printed as the message.
    for (const QString& line : lines)
        found = found || line.contains(expected);
    QVERIFY2(found, qPrintable(lines.join('\n')));
    // No journal file means no call reached the simulator once the library setting was given.
    QVERIFY(!QFile::exists(desk.cacheDirectory() + "/simulators/fptr10.jsonl"));
}

TALLYRA_TEST_MAIN(TestAtol10E2e)
#include "tst_atol10e2e.moc"
