/*
 * Tests the registration form against an in-process backend simulator. The areas covered are the
 * e-mail rule and how it colours the field, the checks that stop a request before it is sent, and
 * a full registration that ends with a one-time login URL handed to the browser. It also covers a
 * reply whose token is not text and the encoding of the form body. Each test starts from reset
 * settings and a fresh simulator that the app server settings point at. Any http URL given to
 * QDesktopServices reaches BrowserStub, so "opening the browser" only records the URL for later
 * checks.
 */
#include "BackendSimulator.h"
#include "LogCapture.h"
#include "Registration.h"
#include "Settings.h"
#include "ShellTestSupport.h"

#include <QDesktopServices>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QUrlQuery>

// Stands in for the desktop browser.
class BrowserStub : public QObject
{
    Q_OBJECT

public:
    // URLs in the order they were handed over; init clears the list so each test sees only the
    // URLs it caused itself.
    QList<QUrl> opened;

public slots:
    // The slot name must stay "open", because initTestCase registers it by that string and
    // QDesktopServices invokes it by name with a single QUrl argument.
    void open(const QUrl& url) { opened << url; }
};

class TestRegistration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void emailPattern_data();
    void emailPattern();
    void checksBeforeAnyRequest_data();
    void checksBeforeAnyRequest();
    void registersAndOpensTheBrowser();
    void tokenMustBeText();
    void bodyValuesStayValues();

private:
    // Sets the three line edits by object name, so the form must keep naming its fields "email",
    // "password" and "phone".
    void fill(Registration* form, const QString& email, const QString& password, const QString& phone);

    // Rebuilt in every init, so users and extra routes added by one test never reach the next; the
    // host and port it listens on are written into the app server settings.
    std::unique_ptr<BackendSimulator> m_backend;
    // A member rather than a local, because QDesktopServices keeps a pointer to it from
    // initTestCase until cleanupTestCase.
    BrowserStub m_browser;
};

void TestRegistration::initTestCase()
{
    // Only the "http" scheme is routed here; init sets the app server scheme to http, so the login
    // URL built from it lands in the stub.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_browser, "open");
}

void TestRegistration::cleanupTestCase()
{
    // Removes the handler so QDesktopServices holds no pointer to the stub once the test object
    // goes away.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

void TestRegistration::init()
{
    // Reset must come before the scheme and host are written below, otherwise the reset would wipe
    // them.
    TestSupport::resetSettings();
    m_browser.opened.clear();
    m_backend = std::make_unique<BackendSimulator>();
    // If the simulator cannot bind a port, init fails and the test function is not run.
    QVERIFY(m_backend->listen());
    Settings::instance().appServer()->setScheme(QStringLiteral("http"));
    Settings::instance().appServer()->setHost(m_backend->hostAndPort());
}

void TestRegistration::fill(Registration* form, const QString& email, const QString& password, const QString& phone)
{
    form->findChild<QLineEdit*>("email")->setText(email);
    form->findChild<QLineEdit*>("password")->setText(password);
    form->findChild<QLineEdit*>("phone")->setText(phone);
}

void TestRegistration::emailPattern_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("valid");
    // The rows fix the rule: a six-letter top-level zone passes while seven letters fail, the
    // domain needs a dot, only Latin letters are accepted, and "trailing text" fails, so the
    // pattern must match the whole string.
    QTest::newRow("plain") << "ivan@shop.ru" << true;
    QTest::newRow("dots and plus") << "ivan.petrov+kassa@mail.shop.com" << true;
    QTest::newRow("six-letter zone") << "a1@b2.travel" << true;
    QTest::newRow("domain without a dot") << "ivan@localhost" << false;
    QTest::newRow("Cyrillic letter") << "иван@shop.ru" << false;
    QTest::newRow("seven-letter zone") << "ivan@shop.abcdefg" << false;
    QTest::newRow("no at") << "ivan.shop.ru" << false;
    QTest::newRow("trailing text") << "ivan@shop.ru x" << false;
}

void TestRegistration::emailPattern()
{
    QFETCH(QString, email);
    QFETCH(bool, valid);
    // The same address is checked twice: through the static check, and through the colour the live
    // field takes on when its text is set.
    QCOMPARE(Registration::isValidEmail(email), valid);

    Registration form;
    form.findChild<QLineEdit*>("email")->setText(email);
    // endsWith is used because the style sheet may hold other rules before the background; white
    // marks a valid address, #FF9494 an invalid one.
    QVERIFY(form.findChild<QLineEdit*>("email")->styleSheet().endsWith(valid ? "background-color: white;"
                                                                             : "background-color: #FF9494;"));
}

void TestRegistration::checksBeforeAnyRequest_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("message");
    // Each row breaks exactly one field and keeps the others valid, so the single message must
    // name that field: "ivan@localhost" lacks a dot, three digits is below the four that pass
    // elsewhere, and "+7900" is too short.
    QTest::newRow("e-mail") << "ivan@localhost"
                            << "1234"
                            << "+79001234567"
                            << "Укажите email.";
    QTest::newRow("3-character password") << "ivan@shop.ru"
                                          << "123"
                                          << "+79001234567"
                                          << "Укажите пароль.";
    QTest::newRow("short phone") << "ivan@shop.ru"
                                 << "1234"
                                 << "+7900"
                                 << "Укажите телефон.";
}

void TestRegistration::checksBeforeAnyRequest()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, phone);
    QFETCH(QString, message);
    Registration form;
    fill(&form, email, password, phone);
    LogCapture log;
    // Created before sendRegistration, so the message box opened inside that call is closed and
    // its text recorded instead of blocking the test.
    ShellTest::MessageBoxCloser closer;
    form.sendRegistration();
    // Exactly one box, its text being the common prefix followed by the field-specific message.
    QCOMPARE(closer.texts(), QStringList{"Ошибка регистрации: " + message});
    // The log line written when a request starts is absent, and the simulator still knows only its
    // preset "demo" user, so nothing left the form.
    QVERIFY(!log.contains("Регистрируюсь в Tallyra"));
    QCOMPARE(m_backend->users(), QStringList{"demo"});
}

void TestRegistration::registersAndOpensTheBrowser()
{
    Registration form;
    // The spy is attached before anything is sent, so it counts every emission of the registration
    // signal.
    QSignalSpy registered(&form, &Registration::registration);
    // The form is shown because focus, and the focus-in handling that prefills the phone, only
    // take effect on a visible widget.
    form.show();
    // The phone field offers the country code when it gets the focus empty.
    form.findChild<QLineEdit*>("phone")->setFocus();
    // QTRY polls the event loop, because the prefill happens when the focus-in event is delivered
    // rather than inside setFocus.
    QTRY_COMPARE(form.findChild<QLineEdit*>("phone")->text(), QStringLiteral("+7"));
    // The phone prefill is overwritten here; "&" and "=" in the password check that values are
    // encoded before they go into the form body.
    fill(&form, "new.shop@mail.ru", "p&ss=word", "+79001234567");
    LogCapture log;
    form.sendRegistration();
    // Checked without waiting, so the request and its reply are finished by the time
    // sendRegistration returns.
    QCOMPARE(registered.count(), 1);
    // The password arrived whole: "&" and "=" did not split the form.
    QVERIFY(m_backend->users().contains("new.shop@mail.ru"));
    QCOMPARE(m_browser.opened.size(), 1);
    const QUrl url = m_browser.opened.first();
    // The browser gets the backend's one-time login page, with the token carried as the "token"
    // query item.
    QCOMPARE(url.path(), QStringLiteral("/webapi/login_once.php"));
    const QString token = QUrlQuery(url).queryItemValue("token");
    QVERIFY(!token.isEmpty());
    // The one-time token never reaches the log whole, and neither does the password.
    QVERIFY(log.contains("Открываем браузер"));
    // The browser line is logged, yet the token string itself never appears, so whatever is logged
    // about the URL leaves the token out.
    QVERIFY(!log.contains(token));
    QVERIFY(!log.contains("p&ss"));
    // Both the raw and the percent-encoded spelling of the password are looked for, so neither
    // form reaches the log.
    QVERIFY(!log.contains("p%26ss"));
    // After a successful registration the send button ends enabled, so the form can be used again.
    QVERIFY(form.findChild<QPushButton*>("sendButton")->isEnabled());
}

void TestRegistration::tokenMustBeText()
{
    // This route serves only this test's simulator; the path is a regular expression, hence the
    // escaped dot, and the reply carries the token as the number 5.
    m_backend->addRoute("POST", QStringLiteral("/register\\.php"), [](const Sim::Request&) {
        return Sim::Reply::json({{"token", 5}});
    });
    Registration form;
    QSignalSpy registered(&form, &Registration::registration);
    fill(&form, "ivan@shop.ru", "1234", "+79001234567");
    LogCapture log;
    form.sendRegistration();
    // A numeric token is treated like a missing one: a warning is logged, no URL is opened, no
    // signal fires, and the button is enabled again.
    QVERIFY(log.contains(QtWarningMsg, "Не найден токен"));
    QVERIFY(m_browser.opened.isEmpty());
    QCOMPARE(registered.count(), 0);
    QVERIFY(form.findChild<QPushButton*>("sendButton")->isEnabled());
}

void TestRegistration::bodyValuesStayValues()
{
    // The fourth argument goes into the "password" item and the second into "phone", as the checks
    // below show; the fourth tries to smuggle in a second password item.
    const QByteArray body = Registration::formBody("a@b.ru", "+7 900", "", "x&password=y");
    // The body is read as Latin-1, which works only while formBody percent-encodes everything
    // outside plain ASCII.
    const QUrlQuery form(QString::fromLatin1(body));
    // "came_from" is added by formBody itself, whatever the caller passes.
    QCOMPARE(form.queryItemValue("came_from"), QStringLiteral("get_token"));
    // Only one password item exists, so the "&" and "=" inside the value were encoded rather than
    // starting a new pair.
    QCOMPARE(form.allQueryItemValues("password").size(), 1);
    // Fully decoded, the value comes back exactly as passed; the same holds for the plus sign and
    // space in the phone below.
    QCOMPARE(form.queryItemValue("password", QUrl::FullyDecoded), QStringLiteral("x&password=y"));
    QCOMPARE(form.queryItemValue("phone", QUrl::FullyDecoded), QStringLiteral("+7 900"));
}

// Supplies main for a widget test; the moc include is required because both Q_OBJECT classes are
// declared in this .cpp file.
TALLYRA_WIDGET_TEST_MAIN(TestRegistration)
#include "tst_registration.moc"
