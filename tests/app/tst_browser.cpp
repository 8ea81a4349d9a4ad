#include "DeskProcess.h"
#include "SimProcess.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QWebEnginePage>
#include <QWebEngineView>

// The front-end page, served by the backend simulator through the local
// server, runs in the embedded web engine and its script reaches the local APIs.
class TestBrowser : public QObject
{
    Q_OBJECT

private slots:
    void frontEndScriptReachesLocalApi();

private:
    // Runs a script in the page and returns its result (or an invalid value after the limit).
    static QVariant evaluate(QWebEnginePage* page, const QString& script);
};

QVariant TestBrowser::evaluate(QWebEnginePage* page, const QString& script)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    QTest::qWaitFor([&] { return done; }, 5000);
    return result;
}

void TestBrowser::frontEndScriptReachesLocalApi()
{
    SimProcess backend;
    QVERIFY(backend.start());
    DeskProcess desk;
    const int port = DeskProcess::freePort();
    desk.setDefaultBinding(port, backend.port());
    QVERIFY(desk.start());
    QVERIFY(desk.waitForListening(port));

    QWebEngineView view;
    QSignalSpy loaded(&view, &QWebEngineView::loadFinished);
    view.load(QUrl(QStringLiteral("http://127.0.0.1:%1/id1/addons/retail_tablet/1/home.php").arg(port)));
    if (!loaded.wait(30000))
        QSKIP("The embedded web engine did not load any page here; no browser can start.");
    QVERIFY2(loaded.first().first().toBool(), "the home page loads through the local server");

    const QString settingsPanel = QStringLiteral("document.querySelector('[data-source=\"/api/settings\"]')");
    QVERIFY2(
        QTest::qWaitFor([&] { return evaluate(view.page(), settingsPanel + ".className").toString() == "ok"; }, 20000),
        qPrintable(evaluate(view.page(), settingsPanel + ".textContent").toString()));
    const QString text = evaluate(view.page(), settingsPanel + ".textContent").toString();
    QVERIFY2(text.startsWith(QStringLiteral("200 /api/settings")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("\"backend/host\": \"127.0.0.1:%1\"").arg(backend.port())), qPrintable(text));
    QCOMPARE(desk.stop(), 0);
}

int main(int argc, char** argv)
{
    TestSupport::TempHome home;
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestSupport::initApplication();
    TestBrowser test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_browser.moc"
