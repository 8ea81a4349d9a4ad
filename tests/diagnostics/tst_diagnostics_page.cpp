/*
 * Runs a desk process, plus a backend simulator in the first test, then loads the desk's
 * /diagnostics page in a QWebEngineView and reads what the page's script rendered by evaluating
 * JavaScript in it. The first test stops the backend and posts two sales before loading, so the
 * page must show the link as down and two waiting events. The second writes simulator files so a
 * card payment comes back late and its cancel fails, leaving a problem that stays on the terminal
 * card until its acknowledge button is clicked. Both tests skip rather than fail when the engine
 * loads nothing within 30 seconds, and both save screenshots under TALLYRA_SCREENSHOT_DIR.
 */
#include "DeskProcess.h"
#include "OfflineTestSupport.h"
#include "SimProcess.h"
#include "TestEnvironment.h"
#include "WebEngineTest.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>

using OfflineTest::call;

// The diagnostics page of a running desk in the embedded web engine: it loads
// with nothing from outside, its script fills it from the JSON, and it shows
// the backend's state and the queue, and a card payment the terminal could not
// cancel until someone acknowledges it. Screenshots go to the build tree.
class TestDiagnosticsPage final : public QObject
{
    Q_OBJECT

private slots:
    void pageShowsTheLinkAndTheQueue();
    void terminalProblemStaysUntilAcknowledged();
};

void TestDiagnosticsPage::pageShowsTheLinkAndTheQueue()
{
    SimProcess backend;
    QVERIFY(backend.start());
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    desk.setDefaultBinding(port, backend.port());
    desk.setSetting(QStringLiteral("cache/inet_check_time"), 500);
    desk.setSetting(QStringLiteral("cache/inet_check_timeout"), 1000);
    desk.setSetting(QStringLiteral("cache/cache_enabled"), false);
    desk.setSetting(QStringLiteral("cash_register_machine/crm_enabled"), true);
    desk.setSetting(QStringLiteral("cash_register_machine/driver"), 1);
    QVERIFY(desk.start());
    QVERIFY(desk.waitForListening(port));
    const QString local = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const QByteArray credentials("{\"login\": \"demo\", \"password\": \"demo\"}");
    const OfflineTest::HttpReply login = call("POST", local + QStringLiteral("/webapi/login.php"), credentials);
    QCOMPARE(login.status, 200);
    const QByteArray setCookie = login.header("Set-Cookie");
    // The Cookie header is Set-Cookie cut at its first ';', so "session=abc; Path=/" is sent back
    // as "session=abc" whatever name the desk gives its session.
    const QList<QPair<QByteArray, QByteArray>> cookie{{"Cookie", setCookie.left(setCookie.indexOf(';'))}};

    // Offline with two sales waiting: what the page is for.
    backend.stop();
    // Matches the raw body text rather than parsed JSON, so it relies on the compact form with no
    // space after the colon; the 500 ms check interval set above lets the link turn offline well
    // inside 10 seconds.
    QVERIFY(QTest::qWaitFor(
        [&] { return call("GET", local + QStringLiteral("/api/diagnostics")).body.contains("\"link\":\"offline\""); },
        10000));
    // n runs 1 and 2, giving uids 1.page1 and 1.page2 and the count of 2 expected later on the
    // queue card.
    for (int n = 1; n <= 2; ++n) {
        const QJsonObject outcome{{QStringLiteral("uid"), QStringLiteral("1.page%1").arg(n)}};
        QCOMPARE(call("POST", local + QStringLiteral("/id1/store/outcomeeditnull.php"), OfflineTest::saleBody(outcome),
                      cookie)
                     .status,
                 200);
    }

    QWebEngineView view;
    view.resize(1280, 1000);
    // The spy is connected before load() so a quick loadFinished is not missed; its first argument
    // is the success flag checked below.
    QSignalSpy loaded(&view, &QWebEngineView::loadFinished);
    view.load(QUrl(local + QStringLiteral("/diagnostics")));
    view.show();
    if (!loaded.wait(30000))
        QSKIP("The embedded web engine did not load any page here; no browser can start.");
    QVERIFY(loaded.first().first().toBool());

    // The first refresh has drawn the cards.
    QVERIFY(QTest::qWaitFor(
        [&] {
            // The '|| 0' turns a missing data-refreshed attribute into 0, so the wait keeps
            // polling until the script has refreshed at least once.
            return WebEngineTest::evaluate(view.page(), QStringLiteral("document.body.dataset.refreshed || '0'"))
                       .toInt() >= 1;
        },
        20000));
    const QString queue =
        WebEngineTest::evaluate(view.page(), QStringLiteral("document.getElementById('queue').innerText")).toString();
    // The expected text has a tab between label and value, as innerText gives it for these cards.
    QVERIFY2(queue.contains(QStringLiteral("В очереди\t2")), qPrintable(queue));
    const QString link =
        WebEngineTest::evaluate(view.page(), QStringLiteral("document.getElementById('backend').innerText")).toString();
    QVERIFY2(link.contains(QStringLiteral("Сервер\tнет связи")), qPrintable(link));
    const QString text = WebEngineTest::evaluate(view.page(), QStringLiteral("document.body.innerText")).toString();
    QVERIFY2(text.contains(QStringLiteral("ККТ")) && text.contains(QStringLiteral("Программа")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("Не удалось получить данные")), qPrintable(text));

    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QString shots = QStringLiteral(TALLYRA_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    QImage picture;
    // An early grab can come back unpainted, so it is retried until WebEngineTest::isPainted
    // accepts it, and that last grab is the one saved.
    QVERIFY(QTest::qWaitFor(
        [&] {
            picture = view.grab().toImage();
            return WebEngineTest::isPainted(picture);
        },
        10000));
    QVERIFY(picture.save(shots + QStringLiteral("/diagnostics_page.png")));
    QCOMPARE(desk.stop(), 0);
}

void TestDiagnosticsPage::terminalProblemStaysUntilAcknowledged()
{
    // The Ingenico terminal approves a payment after the desk's limit and then refuses to cancel it.
    QTemporaryDir library;
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    // Bound without a backend port: this test only needs the card terminal path.
    desk.setDefaultBinding(port);
    desk.setSetting(QStringLiteral("cash_register_machine/crm_enabled"), true);
    desk.setSetting(QStringLiteral("cash_register_machine/driver"), 1);
    desk.setSetting(QStringLiteral("paycard/paycard_enabled"), true);
    desk.setSetting(QStringLiteral("paycard/acquiring"), QStringLiteral("Ingenico (Arcus2)"));
    // The library path is an empty temporary directory; the files written below into the cache's
    // simulators directory set how the simulated terminal answers.
    desk.setSetting(QStringLiteral("paycard/ingenico_arcuslib_path"), library.path());
    desk.setSetting(QStringLiteral("paycard/operation_timeout"), 3000);
    const QString simulators = desk.cacheDirectory() + QStringLiteral("/simulators");
    QVERIFY(QDir().mkpath(simulators));
    QFile state(simulators + QStringLiteral("/arccom.json"));
    QVERIFY(state.open(QIODevice::WriteOnly));
    // late_ms of 5000 is above the 3000 ms operation_timeout, so the approval arrives after the
    // desk has stopped waiting.
    state.write(R"({"answer": "late", "late_ms": 5000})");
    state.close();
    QFile faults(simulators + QStringLiteral("/arccom.faults.json"));
    QVERIFY(faults.open(QIODevice::WriteOnly));
    faults.write(R"json({"ProcessOw(2)": {"code": 2, "description": "Отмена невозможна"}})json");
    faults.close();
    // Both simulator files are written and closed before start(), so they are on disk when the
    // desk starts.
    QVERIFY(desk.start());
    QVERIFY(desk.waitForListening(port));
    const QString local = QStringLiteral("http://127.0.0.1:%1").arg(port);
    // The late payment must fail with 500; the wait then looks for a non-empty problems array in
    // the compact JSON text.
    QCOMPARE(call("POST", local + QStringLiteral("/api/paycard/pay"), R"({"amount": 12.34})").status, 500);
    QVERIFY(QTest::qWaitFor(
        [&] { return call("GET", local + QStringLiteral("/api/diagnostics")).body.contains("\"problems\":[{"); },
        20000));

    QWebEngineView view;
    view.resize(1280, 1000);
    QSignalSpy loaded(&view, &QWebEngineView::loadFinished);
    view.load(QUrl(local + QStringLiteral("/diagnostics")));
    view.show();
    if (!loaded.wait(30000))
        QSKIP("The embedded web engine did not load any page here; no browser can start.");
    // The '|| {}' and "|| ''" guards return an empty string while the card is not yet in the DOM,
    // instead of a script error.
    const auto terminalCard = [&] {
        return WebEngineTest::evaluate(
                   view.page(), QStringLiteral("(document.getElementById('device-paycard') || {}).innerText || ''"))
            .toString();
    };
    // Waits until the card shows the marker the test keys on, then checks that it names the 12.34
    // amount posted above and the RRN.
    QVERIFY(QTest::qWaitFor([&] { return terminalCard().contains(QStringLiteral("Разобрано")); }, 20000));
    const QString shown = terminalCard();
    QVERIFY2(shown.contains(QStringLiteral("12.34 руб.")) && shown.contains(QStringLiteral("RRN 000000000001")),
             qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("Ошибка")), qPrintable(shown));
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Scrolling the card into view puts it inside the 1280x1000 grab saved below.
    WebEngineTest::evaluate(view.page(), QStringLiteral("document.getElementById('device-paycard').scrollIntoView()"));
    QVERIFY(QTest::qWaitFor([&] { return !view.grab().toImage().isNull(); }, 5000));
    const QString shots = QStringLiteral(TALLYRA_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    QVERIFY(view.grab().save(shots + QStringLiteral("/diagnostics_paycard_problem.png")));

    // Acknowledged on the page: gone, also from the JSON.
    WebEngineTest::evaluate(view.page(),
                            QStringLiteral("document.querySelector('#device-paycard button.acknowledge').click()"));
    // The marker leaving the card shows the click reached the page; the JSON check then confirms
    // the desk's problem list is empty too.
    QVERIFY(QTest::qWaitFor([&] { return !terminalCard().contains(QStringLiteral("Разобрано")); }, 20000));
    QVERIFY(call("GET", local + QStringLiteral("/api/diagnostics")).body.contains("\"problems\":[]"));
    QCOMPARE(desk.stop(), 0);
}

TALLYRA_WEBENGINE_TEST_MAIN(TestDiagnosticsPage)

#include "tst_diagnostics_page.moc"
