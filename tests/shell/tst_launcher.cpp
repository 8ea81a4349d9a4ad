/*
 * Checks the launcher window's screens, title, labels and signals with the web view replaced by a
 * plain widget, installed once in initTestCase(). Before each test the settings are reset and pos
 * id 3 is stored, and the web address must carry that id. Tests call the launcher's public
 * methods, find child widgets by object name and compare text, visibility and emitted signals;
 * some also save screenshots.
 */
#include "AppStatus.h"
#include "Cashbox.h"
#include "Launcher.h"
#include "Settings.h"
#include "ShellTestSupport.h"
#include "WebViewLoader.h"
#include "Welcome.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QUrlQuery>

// The launcher window without the web engine: a plain widget stands in for
// the view and keeps the address it was asked to load.
class TestLauncher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void welcomeOnFirstStartThenCashbox();
    void closeRequestIgnored();
    void webViewOpensLocalStartPage_data();
    void webViewOpensLocalStartPage();
    void referenceStateReported_data();
    void referenceStateReported();
    void cashboxButtonsEmit_data();
    void cashboxButtonsEmit();
    void egaisWarningFollowsUtm();
};

void TestLauncher::initTestCase()
{
    // Installed once, before any Launcher is built, so no launcher created in these tests loads a
    // web engine.
    WebViewLoader::setFactory([](QWidget* parent) { return new QWidget(parent); });
}

void TestLauncher::init()
{
    TestSupport::resetSettings();
    Settings::instance().tallyra()->setPosId(QStringLiteral("3"));
}

// First the welcome screen: registration changes the title but keeps the first-start flag, while
// login switches to the cashbox and clears the flag. The inner scope destroys that launcher before
// a second one is built, which must open on the cashbox because the flag is now off.
void TestLauncher::welcomeOnFirstStartThenCashbox()
{
    {
        Launcher launcher;
        launcher.hideWebView();
        launcher.resize(900, 640);
        launcher.show();
        QVERIFY(QTest::qWaitForWindowExposed(&launcher));
        QVERIFY(launcher.welcome()->isVisible());
        QVERIFY(!launcher.cashbox()->isVisible());
        QVERIFY(!ShellTest::saveScreenshot(&launcher, QStringLiteral("launcher_welcome")).isEmpty());

        launcher.welcome()->findChild<QPushButton*>(QStringLiteral("registrationButton"))->click();
        QCOMPARE(launcher.findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Регистрация"));
        QVERIFY(Settings::instance().tallyra()->firstStart());

        launcher.showWelcomeScreen();
        launcher.welcome()->findChild<QPushButton*>(QStringLiteral("loginButton"))->click();
        QVERIFY(launcher.cashbox()->isVisible());
        QVERIFY(!launcher.welcome()->isVisible());
        QCOMPARE(launcher.findChild<QLabel*>(QStringLiteral("title"))->text(),
                 QStringLiteral("Программа для торговли"));
        QVERIFY(!Settings::instance().tallyra()->firstStart());
    }
    // The next start opens on the cashbox screen.
    Launcher next;
    next.hideWebView();
    next.resize(900, 640);
    next.show();
    QVERIFY(QTest::qWaitForWindowExposed(&next));
    QVERIFY(next.cashbox()->isVisible());
    QVERIFY(!next.welcome()->isVisible());
    // The UTM warning stays hidden until an error is reported.
    QVERIFY(!next.findChild<QLabel*>(QStringLiteral("egaisLabel"))->isVisible());
    QVERIFY(!ShellTest::saveScreenshot(&next, QStringLiteral("launcher_cashbox")).isEmpty());
}

void TestLauncher::closeRequestIgnored()
{
    Launcher launcher;
    QVERIFY(!(launcher.windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(launcher.windowFlags() & Qt::CustomizeWindowHint);
    launcher.show();
    QVERIFY(QTest::qWaitForWindowExposed(&launcher));
    // close() returns false when the window ignores the close event, and the title bar offers no
    // close button either.
    QVERIFY(!launcher.close());
    QVERIFY(launcher.isVisible());
}

void TestLauncher::webViewOpensLocalStartPage_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("host");
    QTest::newRow("every address") << "0.0.0.0"
                                   << "localhost";
    QTest::newRow("one address") << "127.0.0.1"
                                 << "127.0.0.1";
}

void TestLauncher::webViewOpensLocalStartPage()
{
    QFETCH(QString, address);
    QFETCH(QString, host);
    Settings::instance().httpServer()->setAddress(address);
    Settings::instance().httpServer()->setPort(8051);

    Launcher launcher;
    const QUrl url = launcher.webViewUrl();
    QCOMPARE(url.scheme(), QStringLiteral("http"));
    QCOMPARE(url.host(), host);
    QCOMPARE(url.port(), 8051);
    QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("pos_id")), QStringLiteral("3"));
    QCOMPARE(launcher.webView()->property("url").toUrl(), url);
    auto* pages = launcher.findChild<QStackedWidget*>(QStringLiteral("launcher_pages"));
    // A launcher built without hideWebView() shows the web page first.
    QCOMPARE(pages->currentIndex(), int(Launcher::WebViewPage));
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("page_webengine"));
    launcher.hideWebView();
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("page_launcher"));
}

void TestLauncher::referenceStateReported_data()
{
    QTest::addColumn<int>("step"); // 0: update running, 1: failed, 2: succeeded
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("label");

    // The same moment that the succeeded step passes to setGoodsLastUpdate(); the description
    // shows it through toString().
    const QDateTime when(QDate(2026, 3, 5), QTime(9, 7));
    QTest::newRow("running") << 0 << 1 << "Справочники обновляются ..."
                             << "Справочники товаров обновляются...";
    QTest::newRow("failed") << 1 << 3 << "Ошибка при обновлении справочников"
                            << "Справочники товаров не обновлены";
    QTest::newRow("succeeded") << 2 << 2 << "Справочники успешно обновлены: " + when.toString()
                               << "Последнее обновление справочника\nтоваров 5 марта 09:07";
}

void TestLauncher::referenceStateReported()
{
    QFETCH(int, step);
    QFETCH(int, code);
    QFETCH(QString, description);
    QFETCH(QString, label);

    Launcher launcher;
    QSignalSpy codes(&launcher, &Launcher::setReferencesUpdateResultCode);
    QSignalSpy descriptions(&launcher, &Launcher::setReferencesUpdateResultDescription);
    // Relays the code signal into AppStatus, so the status it stores can be checked as well.
    connect(&launcher, &Launcher::setReferencesUpdateResultCode, &AppStatus::instance(),
            &AppStatus::setReferencesUpdateResultCode);
    if (step == 0)
        launcher.goodsUpdateInProgress();
    else
        launcher.setGoodsLastUpdate(step == 1 ? QDateTime() : QDateTime(QDate(2026, 3, 5), QTime(9, 7)));

    QCOMPARE(codes.count(), 1);
    QCOMPARE(int(codes.first().first().value<AppStatus::RefUpdateStatus>()), code);
    QCOMPARE(int(AppStatus::instance().referencesUpdateResultCode()), code);
    QCOMPARE(descriptions.first().first().toString(), description);
    // The title is a fixed prefix followed by the description.
    QCOMPARE(launcher.windowTitle(), QStringLiteral("Велтис.маркет. ") + description);
    QCOMPARE(launcher.cashbox()->findChild<QLabel*>(QStringLiteral("lastUpdateLabel"))->text(), label);
    // The refresh button is hidden only while an update is running.
    QCOMPARE(launcher.cashbox()->findChild<QPushButton*>(QStringLiteral("refresh"))->isVisibleTo(launcher.cashbox()),
             step != 0);
}

void TestLauncher::cashboxButtonsEmit_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("signal");
    QTest::newRow("cashbox") << "cashboxButton" << QByteArray(SIGNAL(openBrowser()));
    QTest::newRow("settings") << "settingsButton" << QByteArray(SIGNAL(openSettingsDialog()));
    QTest::newRow("help") << "helpButton" << QByteArray(SIGNAL(openHelp()));
    QTest::newRow("refresh") << "refresh" << QByteArray(SIGNAL(referencesUpdate()));
    QTest::newRow("diagnostics") << "diagnosticsButton" << QByteArray(SIGNAL(openDiagnostics()));
}

void TestLauncher::cashboxButtonsEmit()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, signal);
    Launcher launcher;
    // Every signal of the launcher, to see that only the button's own one fires.
    QList<QSignalSpy*> all;
    for (const char* each : {SIGNAL(openBrowser()), SIGNAL(openSettingsDialog()), SIGNAL(openHelp()),
                             SIGNAL(referencesUpdate()), SIGNAL(openDiagnostics())})
        all << new QSignalSpy(&launcher, each);
    launcher.cashbox()->findChild<QPushButton*>(button)->click();
    for (QSignalSpy* spy : qAsConst(all)) {
        // SIGNAL() prefixes a one-character code that QSignalSpy::signal() does not carry, so
        // mid(1) drops it before comparing; each spy is deleted once checked.
        QCOMPARE(spy->count(), spy->signal() == signal.mid(1) ? 1 : 0);
        delete spy;
    }
    // The version label is checked in the same pass: its text is a fixed prefix plus the
    // application version.
    QCOMPARE(launcher.cashbox()->findChild<QLabel*>(QStringLiteral("versionLabel"))->text(),
             QStringLiteral("Версия: ") + QCoreApplication::applicationVersion());
}

// The warning shows on a connection error and hides again on success; the screenshot captures it
// with a last update time set.
void TestLauncher::egaisWarningFollowsUtm()
{
    Launcher launcher;
    launcher.hideWebView();
    launcher.showCashboxScreen();
    launcher.resize(900, 640);
    launcher.show();
    QVERIFY(QTest::qWaitForWindowExposed(&launcher));
    auto* warning = launcher.findChild<QLabel*>(QStringLiteral("egaisLabel"));
    QVERIFY(!warning->isVisible());
    launcher.egaisConnectionError();
    QVERIFY(warning->isVisible());
    QCOMPARE(warning->text(), QStringLiteral("УТМ не отвечает"));
    launcher.setGoodsLastUpdate(QDateTime(QDate(2026, 3, 5), QTime(9, 7)));
    QVERIFY(!ShellTest::saveScreenshot(&launcher, QStringLiteral("launcher_cashbox_utm_down")).isEmpty());
    launcher.egaisConnectionSuccess();
    QVERIFY(!warning->isVisible());
}

TALLYRA_WIDGET_TEST_MAIN(TestLauncher)
#include "tst_launcher.moc"
