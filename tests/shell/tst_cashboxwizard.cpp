/*
 * Drives CashboxWizard through its pages against a BackendSimulator started fresh in init for each
 * test, with the settings pointing over plain HTTP at the simulator's host and port. The wizard
 * reads the stored login, shop and point of sale from TallyraSettings, fetches the shops and their
 * points of sale from the backend on each next(), and writes the choice back with saveSettings.
 * Modal error boxes are closed and recorded by MessageBoxCloser. The static posListUrl is checked
 * on its own with table rows.
 */
#include "BackendSimulator.h"
#include "CashboxWizard.h"
#include "Settings.h"
#include "ShellTestSupport.h"

#include <QLineEdit>
#include <QListWidget>

// The binding wizard against the backend simulator in this process.
class TestCashboxWizard : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void bindsShopAndPointOfSale();
    void wrongPasswordStaysOnLogin();
    void clientReplacesEveryPlaceholder_data();
    void clientReplacesEveryPlaceholder();

private:
    std::unique_ptr<BackendSimulator> m_backend;
};

void TestCashboxWizard::init()
{
    TestSupport::resetSettings();
    // A new simulator per test, so no state carries over from one test to the next.
    m_backend = std::make_unique<BackendSimulator>();
    QVERIFY(m_backend->listen());
    Settings::instance().appServer()->setScheme(QStringLiteral("http"));
    Settings::instance().appServer()->setHost(m_backend->hostAndPort());
}

void TestCashboxWizard::bindsShopAndPointOfSale()
{
    TallyraSettings* tallyra = Settings::instance().tallyra();
    tallyra->setLogin(QStringLiteral("demo"));
    tallyra->setPassword(QStringLiteral("demo"));
    // The stored shop is the second of the list, the stored point of sale the second of its list.
    tallyra->setClientId(QStringLiteral("id%1").arg(m_backend->clientNumber() + 1));
    tallyra->setPosId(QStringLiteral("15"));

    CashboxWizard wizard;
    wizard.show();
    // restart() after show() loads the first page, which fills the empty fields from the stored
    // credentials.
    wizard.restart();
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));
    QCOMPARE(wizard.windowTitle(), QStringLiteral("Настройка кассы Велтис.маркет"));
    // The stored credentials fill the empty fields.
    QCOMPARE(wizard.field("login").toString(), QStringLiteral("demo"));
    QCOMPARE(wizard.field("password").toString(), QStringLiteral("demo"));
    QVERIFY(wizard.loginPage()->isComplete());
    QVERIFY(!ShellTest::saveScreenshot(&wizard, "wizard_login").isEmpty());

    // next() asks the backend for the shops; the stored client id preselects the second one.
    wizard.next();
    QCOMPARE(wizard.currentId(), 1);
    QCOMPARE(wizard.shopPage()->list()->count(), 2);
    QCOMPARE(wizard.shopPage()->selectedText(), QStringLiteral("Магазин у вокзала"));
    QVERIFY(wizard.shopPage()->isComplete());
    QVERIFY(!ShellTest::saveScreenshot(&wizard, "wizard_shops").isEmpty());

    // The first shop after all; its points of sale come from its own list.
    wizard.shopPage()->list()->setCurrentRow(0);
    const QString firstShop = QStringLiteral("id%1").arg(m_backend->clientNumber());
    QCOMPARE(wizard.field("client_id").toString(), firstShop);
    wizard.next();
    QCOMPARE(wizard.currentId(), 2);
    QCOMPARE(wizard.posPage()->list()->count(), 2);
    QCOMPARE(wizard.posPage()->selectedText(), QStringLiteral("Касса у окна (%1)").arg(firstShop));
    // The stored point of sale 15 also exists in the first shop's list, so it stays selected.
    QCOMPARE(wizard.field("pos_id").toString(), QStringLiteral("15"));
    QVERIFY(!ShellTest::saveScreenshot(&wizard, "wizard_points_of_sale").isEmpty());

    wizard.saveSettings();
    QCOMPARE(tallyra->clientId(), firstShop);
    QCOMPARE(tallyra->posId(), QStringLiteral("15"));
    QCOMPARE(tallyra->orgName(), QStringLiteral("Магазин на Ленина"));
    QCOMPARE(tallyra->posName(), QStringLiteral("Касса у окна (%1)").arg(firstShop));
    QCOMPARE(tallyra->login(), QStringLiteral("demo"));
    QCOMPARE(tallyra->password(), QStringLiteral("demo"));
    // The saved URL pattern has the chosen client id in it.
    QCOMPARE(tallyra->ccmPosSetUrlPattern(),
             QStringLiteral("/id%1/webapi/ccm/pos_set.php").arg(m_backend->clientNumber()));
}

void TestCashboxWizard::wrongPasswordStaysOnLogin()
{
    CashboxWizard wizard;
    wizard.show();
    wizard.restart();
    wizard.loginPage()->findChild<QLineEdit*>("login")->setText("demo");
    wizard.loginPage()->findChild<QLineEdit*>("password")->setText("wrong");
    // Created before next(), because the failed login opens a modal box that would otherwise block
    // the test.
    ShellTest::MessageBoxCloser closer;
    wizard.next();
    QCOMPARE(wizard.currentId(), 0);
    QCOMPARE(closer.texts().size(), 1);
    QVERIFY2(closer.texts().first().startsWith("Ошибка входа: Указаны неверные e-mail и пароль."),
             qPrintable(closer.texts().first()));
}

void TestCashboxWizard::clientReplacesEveryPlaceholder_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("client");
    QTest::addColumn<QString>("url");
    // The placeholder appears percent-encoded in the pattern; every occurrence, path and query
    // alike, is replaced.
    QTest::newRow("twice") << "https://b.example/%7B%2A%7D/webapi/pos_list.php?client=%7B%2A%7D"
                           << "id42"
                           << "https://b.example/id42/webapi/pos_list.php?client=id42";
    QTest::newRow("none") << "https://b.example/webapi/pos_list.php"
                          << "id42"
                          << "https://b.example/webapi/pos_list.php";
    // The slash and question mark in the client are percent-encoded, so the client stays a single
    // path segment.
    QTest::newRow("client stays one segment") << "https://b.example/%7B%2A%7D/pos_list.php"
                                              << "a/../b?x"
                                              << "https://b.example/a%2F..%2Fb%3Fx/pos_list.php";
}

void TestCashboxWizard::clientReplacesEveryPlaceholder()
{
    QFETCH(QString, pattern);
    QFETCH(QString, client);
    QFETCH(QString, url);
    QCOMPARE(CashboxWizard::posListUrl(pattern, client).toString(QUrl::FullyEncoded), url);
}

TALLYRA_WIDGET_TEST_MAIN(TestCashboxWizard)
#include "tst_cashboxwizard.moc"
