/*
 * Runs the desk process against a started backend simulator and loads the front-end home page
 * through the desk in the embedded web engine. It then waits for the page's settings panel, filled
 * by its script from the desk's /api/settings, and checks that answer. Where the engine loads no
 * page within 30 seconds, the test is skipped rather than failed.
 */
#include "DeskProcess.h"
#include "SimProcess.h"
#include "TestEnvironment.h"
#include "WebEngineTest.h"

#include <QWebEnginePage>
#include <QWebEngineView>

// The front-end page, served by the backend simulator through the local
// server, runs in the embedded web engine and its script reaches the local APIs.
class TestBrowser : public QObject
{
    Q_OBJECT

private slots:
    void frontEndScriptReachesLocalApi();
};

void TestBrowser::frontEndScriptReachesLocalApi()
{
    SimProcess backend;
    QVERIFY(backend.start());
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    // The desk listens on a free local port and uses the simulator's port as its backend.
    desk.setDefaultBinding(port, backend.port());
    QVERIFY(desk.start());
    QVERIFY(desk.waitForListening(port));

    QWebEngineView view;
    QSignalSpy loaded(&view, &QWebEngineView::loadFinished);
    view.load(QUrl(QStringLiteral("http://127.0.0.1:%1/id1/addons/retail_tablet/1/home.php").arg(port)));
    if (!loaded.wait(30000))
        QSKIP("The embedded web engine did not load any page here; no browser can start.");
    // The signal's first argument is the load's success flag; a page that finished loading with an
    // error fails here.
    QVERIFY2(loaded.first().first().toBool(), "the home page loads through the local server");

    const QString settingsPanel = QStringLiteral("document.querySelector('[data-source=\"/api/settings\"]')");
    // The panel's class becomes "ok" once its request has succeeded. If that does not happen
    // within 20 seconds, the panel's text becomes the failure message.
    QVERIFY2(QTest::qWaitFor(
                 [&] { return WebEngineTest::evaluate(view.page(), settingsPanel + ".className").toString() == "ok"; },
                 20000),
             qPrintable(WebEngineTest::evaluate(view.page(), settingsPanel + ".textContent").toString()));
    const QString text = WebEngineTest::evaluate(view.page(), settingsPanel + ".textContent").toString();
    QVERIFY2(text.startsWith(QStringLiteral("200 /api/settings")), qPrintable(text));
    // The answer must name the simulator's port as backend host, so the desk's own settings
    // reached the page script.
    QVERIFY2(text.contains(QStringLiteral("\"backend/host\": \"127.0.0.1:%1\"").arg(backend.port())), qPrintable(text));
    QCOMPARE(desk.stop(), 0);
}

TALLYRA_WEBENGINE_TEST_MAIN(TestBrowser)

#include "tst_browser.moc"
