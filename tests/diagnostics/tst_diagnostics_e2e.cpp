#include "DeskProcess.h"
#include "OfflineTestSupport.h"
#include "SimProcess.h"
#include "DiagnosticsJson.h"
#include "TestEnvironment.h"
#include "ZipProbe.h"

#include <QJsonArray>

using OfflineTest::call;
using OfflineTest::HttpReply;

namespace {

// The desk's default binding: client "id1", POS "1".
const QString NewSale = QStringLiteral("/id1/store/outcomeeditnull.php");
const QString Password = QStringLiteral("Desk-Pass-8814");
const QString ApiKey = QStringLiteral("crpt-token-55f0a1c9");

} // namespace

// The diagnostics of a running desk against the backend simulator: the
// document follows the link and the queue, and the support bundle it builds
// opens with the standard tools and holds none of the secrets used.
class TestDiagnosticsEndToEnd final : public QObject
{
    Q_OBJECT

private slots:
    void documentFollowsTheBackendAndTheQueue();

private:
    QJsonObject document() const { return call("GET", m_local + QStringLiteral("/api/diagnostics")).json(); }
    QJsonObject backendLink() const
    {
        return DiagnosticsJson::named(document(), QStringLiteral("components"), QStringLiteral("backend"));
    }
    QJsonObject queue() const
    {
        return DiagnosticsJson::named(document(), QStringLiteral("components"), QStringLiteral("queue"));
    }
    QString link() const
    {
        return backendLink().value(QStringLiteral("details")).toObject().value(QStringLiteral("link")).toString();
    }
    int waiting() const
    {
        return queue().value(QStringLiteral("details")).toObject().value(QStringLiteral("waiting")).toInt(-1);
    }

    QString m_local;
};

void TestDiagnosticsEndToEnd::documentFollowsTheBackendAndTheQueue()
{
    SimProcess backend;
    QVERIFY(backend.start());
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    desk.setDefaultBinding(port, backend.port());
    desk.setBackendLogin(QStringLiteral("demo"), Password);
    desk.setSetting(QStringLiteral("lm_chz/x_api_key"), ApiKey);
    desk.setSetting(QStringLiteral("cache/inet_check_time"), 500);
    desk.setSetting(QStringLiteral("cache/inet_check_timeout"), 1000);
    desk.setSetting(QStringLiteral("cache/cache_enabled"), false);
    desk.setSetting(QStringLiteral("proxy_server/proxy_timeout"), 3000);
    desk.setSetting(QStringLiteral("cash_register_machine/crm_enabled"), true);
    desk.setSetting(QStringLiteral("cash_register_machine/driver"), 1);
    QVERIFY(desk.start());
    QVERIFY(desk.waitForListening(port));
    m_local = QStringLiteral("http://127.0.0.1:%1").arg(port);

    QTRY_COMPARE_WITH_TIMEOUT(link(), QStringLiteral("online"), 15000);
    // The integrity check runs beside start-up; its four answers come by themselves.
    const auto checkedDatabases = [this] {
        int intact = 0;
        for (const QJsonValue& database :
             document().value(QStringLiteral("program")).toObject().value(QStringLiteral("databases")).toArray())
            intact += database.toObject().value(QStringLiteral("quick_check")).toString() == QLatin1String("ok");
        return intact;
    };
    QTRY_COMPARE_WITH_TIMEOUT(checkedDatabases(), 4, 15000);
    // The register is asked in its own thread; the page shows its last answer once it came.
    const auto registerConnected = [this] {
        return DiagnosticsJson::named(this->document(), QStringLiteral("devices"), QStringLiteral("register"))
            .value(QStringLiteral("details"))
            .toObject()
            .value(QStringLiteral("connected"))
            .toBool();
    };
    QTRY_VERIFY_WITH_TIMEOUT(registerConnected(), 15000);
    QJsonObject document = this->document();
    QCOMPARE(DiagnosticsJson::named(document, QStringLiteral("components"), QStringLiteral("backend"))
                 .value(QStringLiteral("state")),
             QJsonValue(QStringLiteral("ok")));
    QCOMPARE(waiting(), 0);
    const QJsonObject program = document.value(QStringLiteral("program")).toObject();
    QCOMPARE(program.value(QStringLiteral("databases")).toArray().size(), 4);
    for (const QJsonValue& database : program.value(QStringLiteral("databases")).toArray())
        QCOMPARE(database.toObject().value(QStringLiteral("quick_check")).toString(), QStringLiteral("ok"));
    const QJsonObject register_ =
        DiagnosticsJson::named(document, QStringLiteral("devices"), QStringLiteral("register"));
    QCOMPARE(register_.value(QStringLiteral("enabled")).toBool(), true);
    QCOMPARE(register_.value(QStringLiteral("details")).toObject().value(QStringLiteral("connected")).toBool(), true);
    QCOMPARE(DiagnosticsJson::named(document, QStringLiteral("devices"), QStringLiteral("scale"))
                 .value(QStringLiteral("state")),
             QJsonValue(QStringLiteral("off")));

    // The session of an online login: it must stay out of the bundle too.
    const HttpReply login = call("POST", m_local + QStringLiteral("/webapi/login.php"),
                                 QJsonDocument(QJsonObject{{QStringLiteral("login"), QStringLiteral("demo")},
                                                           {QStringLiteral("password"), QStringLiteral("demo")}})
                                     .toJson(QJsonDocument::Compact));
    QCOMPARE(login.status, 200);
    const QByteArray setCookie = login.header("Set-Cookie");
    const QByteArray session = setCookie.mid(8, setCookie.indexOf(';') - 8);
    QVERIFY(!session.isEmpty());
    const QList<QPair<QByteArray, QByteArray>> cookie{{"Cookie", "session=" + session}};

    // The backend goes: offline within a check, sales wait, the failed uploads are shown.
    backend.stop();
    QTRY_COMPARE_WITH_TIMEOUT(link(), QStringLiteral("offline"), 5000);
    QVERIFY(!backendLink().value(QStringLiteral("last_error")).toString().isEmpty());
    for (int n = 1; n <= 3; ++n) {
        const QJsonObject outcome{{QStringLiteral("uid"), QStringLiteral("1.diag%1").arg(n)}};
        QCOMPARE(call("POST", m_local + NewSale, OfflineTest::saleBody(outcome), cookie).status, 200);
        QCOMPARE(waiting(), n);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!queue().value(QStringLiteral("last_error")).toString().isEmpty(), 15000);
    const QJsonObject waitingQueue = queue();
    QCOMPARE(waitingQueue.value(QStringLiteral("state")).toString(), QStringLiteral("warning"));
    QCOMPARE(waitingQueue.value(QStringLiteral("details")).toObject().value(QStringLiteral("oldest_type_name")),
             QJsonValue(QStringLiteral("OUTCOME")));

    // Support's archive from the running desk: the files, and no secret anywhere.
    const HttpReply bundle = call("GET", m_local + QStringLiteral("/api/diagnostics/bundle"));
    QCOMPARE(bundle.status, 200);
    const ZipProbe::Result read = ZipProbe::open(bundle.body);
    QVERIFY2(read.unzipOk, qPrintable(read.unzipOutput));
    QVERIFY2(read.pythonOk, qPrintable(read.pythonError));
    QVERIFY(read.files.contains(QStringLiteral("diagnostics.json")));
    QVERIFY(read.files.contains(QStringLiteral("settings/settings.conf")));
    // The same settings as a person reads them, and what the devices last said.
    QVERIFY(read.files.value(QStringLiteral("settings/settings.txt")).contains("[tallyra]"));
    QVERIFY(read.files.contains(QStringLiteral("devices/last_results.txt")));
    QVERIFY(read.files.value(QStringLiteral("queue/waiting_events.json")).contains("1.diag3"));
    QVERIFY(read.files.keys().filter(QStringLiteral("logs/")).size() >= 1);
    for (auto it = read.files.cbegin(); it != read.files.cend(); ++it) {
        for (const QByteArray& secret : {Password.toUtf8(), ApiKey.toUtf8(), session})
            QVERIFY2(!it.value().contains(secret), qPrintable(it.key() + QStringLiteral(": ") + secret));
    }

    // Back: online again and the queue drained.
    QVERIFY(backend.start());
    QTRY_COMPARE_WITH_TIMEOUT(link(), QStringLiteral("online"), 15000);
    // The queue uploads when the link comes back; should that pass fail on a loaded machine,
    // its once-a-minute pass does it.
    QTRY_COMPARE_WITH_TIMEOUT(waiting(), 0, 90000);
    QCOMPARE(queue().value(QStringLiteral("state")).toString(), QStringLiteral("ok"));
    QCOMPARE(desk.stop(), 0);
}

TALLYRA_TEST_MAIN(TestDiagnosticsEndToEnd)
#include "tst_diagnostics_e2e.moc"
