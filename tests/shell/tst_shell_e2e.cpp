/*
 * Drives the shell's windows end to end. initTestCase starts a simulator process and a headless
 * desk bound to a free port, then points this process's Settings at both, so the widgets built in
 * each slot talk to that same desk. The launcher case waits for the web view to load through the
 * desk's port and then for a picture that is not a single colour. The other cases fill in the
 * cashbox screen, walk the wizard's first pages and tick the start error dialog's checkbox, saving
 * a screenshot at each step. cleanupTestCase expects the desk to exit with code 0.
 */
#include "Cashbox.h"
#include "CashboxWizard.h"
#include "DeskProcess.h"
#include "Launcher.h"
#include "Settings.h"
#include "ShellTestSupport.h"
#include "SimProcess.h"
#include "StartErrorDialog.h"
#include "WebViewLoader.h"

#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>

namespace {

// Whether the picture holds more than one colour (a page that rendered something).
bool hasContent(const QImage& image)
{
    // Samples every seventh pixel in both directions and compares it with the top-left one. A 1024
    // by 700 grab therefore costs about 147 by 100 reads rather than every pixel, and one
    // differing sample is enough to report content; an image of a single colour returns false.
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7) {
            if (image.pixel(x, y) != first)
                return true;
        }
    }
    return false;
}

} // namespace

// The windowed shell as a cashier sees it, under Xvfb: the launcher with the
// real web engine showing the front-end, which the simulator serves through a
// headless desk's local server; then the cashbox screen, the binding wizard
// against the simulator and the start error dialog. Each is saved as a PNG.
class TestShellE2e : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void launcherShowsTheFrontEnd();
    void cashboxScreen();
    void wizardPages();
    void startErrorDialog();
    void cleanupTestCase();

private:
    SimProcess m_backend;
    DeskProcess m_desk;
    int m_port = 0;
};

void TestShellE2e::initTestCase()
{
    QVERIFY(m_backend.start());
    m_port = DeskProcess::freePort();
    // setDefaultBinding gets both the desk's own listening port and the simulator's port, so the
    // desk is bound to this run's simulator and not to any fixed address.
    m_desk.setDefaultBinding(m_port, m_backend.port());
    QVERIFY(m_desk.start());
    QVERIFY(m_desk.waitForListening(m_port));

    // This process shows the windows of the same desk.
    Settings& settings = Settings::instance();
    // The host string carries the simulator's port after a colon, and the scheme is set apart;
    // httpServer's port separately points this process at the desk started above.
    settings.appServer()->setHost(QStringLiteral("127.0.0.1:%1").arg(m_backend.port()));
    settings.appServer()->setScheme(QStringLiteral("http"));
    settings.httpServer()->setPort(m_port);
    settings.tallyra()->setClientId(QStringLiteral("id1"));
    settings.tallyra()->setPosId(QStringLiteral("1"));
    settings.tallyra()->setFirstStart(false);
}

void TestShellE2e::cleanupTestCase()
{
    QCOMPARE(m_desk.stop(), 0);
}

void TestShellE2e::launcherShowsTheFrontEnd()
{
    Launcher launcher;
    QVERIFY2(WebViewLoader::isWebEngine(launcher.webView()), "the web engine module loads");
    // The spy is attached before showWebView so that a load finishing quickly is not missed; the
    // wait then allows 60 seconds for the engine to come up and load.
    QSignalSpy loaded(launcher.webView(), SIGNAL(loadFinished(bool)));
    launcher.resize(1024, 700);
    launcher.show();
    QVERIFY(QTest::qWaitForWindowExposed(&launcher));
    launcher.showWebView();
    QVERIFY(loaded.wait(60000));
    // loadFinished(bool) carries the success flag as its only argument, so last().first() is the
    // result of the most recent load.
    QVERIFY2(loaded.last().first().toBool(), "the start page loads through the local server");
    QCOMPARE(launcher.webViewUrl().port(), m_port);
    // A page that has finished loading may still paint blank for a while, so the grab is retried
    // for up to 20 seconds until hasContent sees a second colour.
    QTRY_VERIFY_WITH_TIMEOUT(hasContent(launcher.grab().toImage()), 20000);
    QVERIFY(!ShellTest::saveScreenshot(&launcher, "e2e_launcher_front_end").isEmpty());
}

void TestShellE2e::cashboxScreen()
{
    Launcher launcher;
    launcher.resize(1024, 700);
    // With the web view hidden the launcher is expected to show its cashbox widget instead, which
    // the visibility check after exposure confirms.
    launcher.hideWebView();
    launcher.show();
    QVERIFY(QTest::qWaitForWindowExposed(&launcher));
    QVERIFY(launcher.cashbox()->isVisible());
    launcher.setGoodsLastUpdate(QDateTime(QDate(2026, 12, 1), QTime(8, 30)));
    launcher.egaisConnectionError();
    QVERIFY(!ShellTest::saveScreenshot(&launcher, "e2e_launcher_cashbox").isEmpty());
}

void TestShellE2e::wizardPages()
{
    CashboxWizard wizard;
    wizard.resize(640, 440);
    wizard.show();
    // restart() is called after show() so the wizard begins on its first page, the login page;
    // each next() must then move on by exactly one id, as the comparisons with 1 and 2 check.
    wizard.restart();
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));
    wizard.loginPage()->findChild<QLineEdit*>("login")->setText("demo");
    wizard.loginPage()->findChild<QLineEdit*>("password")->setText("demo");
    QVERIFY(!ShellTest::saveScreenshot(&wizard, "e2e_wizard_login").isEmpty());
    wizard.next();
    QCOMPARE(wizard.currentId(), 1);
    // The list must hold at least one row before row 0 can be selected and the wizard can move on
    // to the next page.
    QVERIFY(wizard.shopPage()->list()->count() > 0);
    wizard.shopPage()->list()->setCurrentRow(0);
    QVERIFY(!ShellTest::saveScreenshot(&wizard, "e2e_wizard_shops").isEmpty());
    wizard.next();
    QCOMPARE(wizard.currentId(), 2);
    QVERIFY(wizard.posPage()->list()->count() > 0);
    wizard.posPage()->list()->setCurrentRow(0);
    QVERIFY(!ShellTest::saveScreenshot(&wizard, "e2e_wizard_points_of_sale").isEmpty());
}

void TestShellE2e::startErrorDialog()
{
    // The dialog is created with new and only closed here; its lifetime after close is left to the
    // dialog itself.
    auto* dialog = new StartErrorDialog(QStringLiteral("Ошибка"),
                                        QStringLiteral("Необходимо привязать приложение к точке продаж."));
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    dialog->findChild<QCheckBox*>("additional")->setChecked(true);
    QVERIFY(!ShellTest::saveScreenshot(dialog, "e2e_start_error_dialog").isEmpty());
    dialog->close();
}

TALLYRA_WIDGET_TEST_MAIN(TestShellE2e)
#include "tst_shell_e2e.moc"
