/*
 * Tests AppAPI's login against a BackendSimulator listening locally. Each test builds a new API on
 * the simulator's base URL, logs in, then checks the requests the simulator recorded, the session
 * and URLs the API holds, and the log lines. Before each test, init resets the settings and starts
 * a simulator with one extra user; cleanup stops it. Routes added with addRoute make the simulator
 * answer the login path with crafted bodies, cookies, statuses or dropped connections.
 */
#include "AppAPI.h"
#include "BackendSimulator.h"
#include "Settings.h"
#include "TestEnvironment.h"

#include "LogCapture.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace {
const QString Login = QString::fromLatin1(BackendSimulator::LoginPath);
// Expected at critical level after every failed login and never after a successful one.
const QString CriticalLine = QStringLiteral("Ошибка авторизации");
// Far above any answered call on this machine, far below the limits of the test.
constexpr int GenerousMs = 10000;

struct Credentials
{
    QString login;
    QString password;
};

// "login:password"
Credentials credentials(const QString& text)
{
    // Splits at the first colon only, so the password keeps any later colons: "a:b:c" gives login
    // "a" and password "b:c". Text without a colon gives an empty password.
    return {text.section(QLatin1Char(':'), 0, 0), text.section(QLatin1Char(':'), 1)};
}

// A login reply of 200 with the given body and "Set-Cookie" headers.
Sim::Reply loginReply(const QByteArray& body, const QList<QByteArray>& cookies)
{
    // Each cookie becomes its own Set-Cookie header, so several are sent separately.
    Sim::Reply reply = Sim::Reply::text(body, 200, "application/json; charset=UTF-8");
    for (const QByteArray& cookie : cookies)
        reply.addHeader("Set-Cookie", cookie);
    return reply;
}
} // namespace

class TestAppAPI final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void loginSequence_data();
    void loginSequence();
    void requestFormat();
    void secretsNotLogged();
    void urls_data();
    void urls();
    void sessionFromSetCookie_data();
    void sessionFromSetCookie();
    void failureKeepsState_data();
    void failureKeepsState();
    void timeOut_data();
    void timeOut();

private:
    std::unique_ptr<AppAPI> makeApi() const
    {
        // A new API per test, so no session is held at the start.
        return std::make_unique<AppAPI>(m_backend->baseUrl(), QSslConfiguration::defaultConfiguration());
    }

    std::unique_ptr<BackendSimulator> m_backend;
};

void TestAppAPI::init()
{
    TestSupport::resetSettings();
    // Created after the settings reset, so the simulator starts on cleared settings.
    m_backend = std::make_unique<BackendSimulator>();
    m_backend->setUser(QStringLiteral("кассир"), QStringLiteral("пароль"));
    QVERIFY(m_backend->listen());
}

void TestAppAPI::cleanup()
{
    m_backend.reset();
}

void TestAppAPI::loginSequence_data()
{
    // Each row is one sequence of logins made with a single API object.
    QTest::addColumn<QStringList>("attempts"); // "login:password", in order
    QTest::addColumn<QList<bool>>("results");
    // For each attempt: whether it reached the backend.
    QTest::addColumn<QList<bool>>("sent");

    // The second, identical login succeeds without reaching the backend.
    QTest::newRow("same credentials again: no request")
        << QStringList{"demo:demo", "demo:demo"} << QList<bool>{true, true} << QList<bool>{true, false};
    QTest::newRow("another user") << QStringList{"demo:demo", "кассир:пароль"} << QList<bool>{true, true}
                                  << QList<bool>{true, true};
    // A changed password is sent and is refused.
    QTest::newRow("another password") << QStringList{"demo:demo", "demo:Demo"} << QList<bool>{true, false}
                                      << QList<bool>{true, true};
    // After a refused attempt the same wrong credentials are sent again rather than answered
    // locally.
    QTest::newRow("failed credentials are asked again, not taken for the held session")
        << QStringList{"demo:demo", "demo:Demo", "demo:Demo"} << QList<bool>{true, false, false}
        << QList<bool>{true, true, true};
    QTest::newRow("back to the first user after another one")
        << QStringList{"demo:demo", "кассир:пароль", "demo:demo"} << QList<bool>{true, true, true}
        << QList<bool>{true, true, true};
    // With no session held, each failed attempt goes to the backend.
    QTest::newRow("no session held: every failure is asked")
        << QStringList{"demo:x", "demo:x"} << QList<bool>{false, false} << QList<bool>{true, true};
}

void TestAppAPI::loginSequence()
{
    QFETCH(QStringList, attempts);
    QFETCH(QList<bool>, results);
    QFETCH(QList<bool>, sent);

    const auto api = makeApi();
    QString sessionBefore;
    for (int i = 0; i < attempts.size(); ++i) {
        const Credentials given = credentials(attempts.at(i));
        // Counting before and after each attempt isolates the requests this attempt made.
        const int requestsBefore = m_backend->requestsTo(Login).size();
        QCOMPARE(api->login(given.login, given.password), results.at(i));
        const QList<Sim::Request> requests = m_backend->requestsTo(Login);
        QCOMPARE(requests.size() - requestsBefore, sent.at(i) ? 1 : 0);
        if (sent.at(i)) {
            // A held session goes with every later login.
            QCOMPARE(requests.last().cookie(QStringLiteral("session")), sessionBefore);
        }
        // The session changes only when a request was sent and succeeded, and then it equals the
        // one the simulator issued last.
        if (results.at(i) && sent.at(i))
            QCOMPARE(api->session(), m_backend->lastSession());
        else
            QCOMPARE(api->session(), sessionBefore);
        // Carried into the next attempt as the session that attempt must send.
        sessionBefore = api->session();
    }
}

void TestAppAPI::requestFormat()
{
    LogCapture log;
    const auto api = makeApi();
    // The first login of a fresh API, so it must go out without a Cookie header.
    QVERIFY(api->login(QStringLiteral("кассир"), QStringLiteral("пароль")));

    const QList<Sim::Request> requests = m_backend->requestsTo(Login);
    QCOMPARE(requests.size(), 1);
    const Sim::Request& request = requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json;charset=UTF-8"));
    QVERIFY(request.header("Cookie").isEmpty());
    QCOMPARE(QJsonDocument::fromJson(request.body).object(),
             QJsonObject({{"login", "кассир"}, {"password", "пароль"}}));

    // The debug line names the full login URL, base plus path.
    const QString url = m_backend->baseUrl().toString() + Login;
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("Отправляю API запрос авторизации ") + url));
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("Получен ответ. Error: NoError, status code: 200")));
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("Успешная авторизация")));
    QVERIFY(!log.contains(QtCriticalMsg, CriticalLine));
}

void TestAppAPI::secretsNotLogged()
{
    const QString password = QStringLiteral("очень-секретный-пароль");
    m_backend->setUser(QStringLiteral("anna"), password);
    LogCapture log;
    const auto api = makeApi();
    QVERIFY(api->login(QStringLiteral("anna"), password));
    // Checked first because counting lines that contain an empty session would count every line.
    QVERIFY(!api->session().isEmpty());

    // Searched in lines of every level.
    QCOMPARE(log.countContaining(password), 0);
    QCOMPARE(log.countContaining(api->session()), 0);
}

void TestAppAPI::urls_data()
{
    QTest::addColumn<QByteArray>("body");
    // The expected order matches the getters read in urls: ccmPosEnv, ccmPosSet, posList,
    // shopList.
    QTest::addColumn<QStringList>("expected"); // ccm_pos_env, ccm_pos_set, pos_list, shop_list

    // Keys besides these four are ignored.
    QTest::newRow("all four") << QByteArray(R"({"urls":{"ccm_pos_env":"/e","ccm_pos_set":"/s","pos_list":"/p",)"
                                            R"("shop_list":"/sh","other":"/o"}})")
                              << QStringList{"/e", "/s", "/p", "/sh"};
    QTest::newRow("no urls") << QByteArray(R"({"status":"ok"})") << QStringList{"", "", "", ""};
    QTest::newRow("some missing") << QByteArray(R"({"urls":{"pos_list":"/p"}})") << QStringList{"", "", "/p", ""};
    // A urls value that is not an object, or a body that is not JSON, leaves every URL empty while
    // the login still succeeds.
    QTest::newRow("urls not an object") << QByteArray(R"({"urls":["/e"]})") << QStringList{"", "", "", ""};
    QTest::newRow("body not JSON") << QByteArray("<html>ok</html>") << QStringList{"", "", "", ""};
}

void TestAppAPI::urls()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, expected);

    // Every login is answered with this body and session "s1", whatever the credentials.
    m_backend->addRoute("POST", Login, [body](const Sim::Request&) { return loginReply(body, {"session=s1"}); });
    const auto api = makeApi();

    QVERIFY(api->login(QStringLiteral("demo"), QStringLiteral("demo")));
    QCOMPARE(QStringList({api->ccmPosEnv(), api->ccmPosSet(), api->posList(), api->shopList()}), expected);
    QCOMPARE(api->session(), QStringLiteral("s1"));
}

void TestAppAPI::sessionFromSetCookie_data()
{
    QTest::addColumn<QList<QByteArray>>("cookies");
    QTest::addColumn<QString>("session");

    QTest::newRow("session with attributes")
        << QList<QByteArray>{"session=new1; domain=backend.example; path=/; secure; HttpOnly"}
        << QStringLiteral("new1");
    QTest::newRow("session after another cookie")
        << QList<QByteArray>{"lang=ru; path=/", "session=new2; path=/"} << QStringLiteral("new2");
    QTest::newRow("no Set-Cookie keeps the held session") << QList<QByteArray>{} << QStringLiteral("held");
    QTest::newRow("no session cookie keeps the held session")
        << QList<QByteArray>{"sessionid=x; path=/"} << QStringLiteral("held");
    // "session=a=b" is not taken as a session, so "held" stays.
    QTest::newRow("a value with '=' is no session") << QList<QByteArray>{"session=a=b"} << QStringLiteral("held");
}

void TestAppAPI::sessionFromSetCookie()
{
    QFETCH(QList<QByteArray>, cookies);
    QFETCH(QString, session);

    // A login named "first" always gets "held", so the second login's cookies are judged against a
    // known held session.
    m_backend->addRoute("POST", Login, [cookies](const Sim::Request& request) {
        if (request.jsonObject().value(QStringLiteral("login")).toString() == QLatin1String("first"))
            return loginReply("{}", {"session=held; path=/"});
        return loginReply("{}", cookies);
    });
    const auto api = makeApi();
    QVERIFY(api->login(QStringLiteral("first"), QStringLiteral("x")));
    QCOMPARE(api->session(), QStringLiteral("held"));

    QVERIFY(api->login(QStringLiteral("second"), QStringLiteral("y")));
    QCOMPARE(api->session(), session);
}

void TestAppAPI::failureKeepsState_data()
{
    // Each row's error line is expected at debug level and checked in failureKeepsState.
    QTest::addColumn<int>("status"); // 0: the connection is dropped without an answer
    QTest::addColumn<QString>("errorLine");

    QTest::newRow("302") << 302 << QStringLiteral("Получен ответ. Error: NoError, status code: 302");
    QTest::newRow("401") << 401 << QStringLiteral("Получен ответ. Error: AuthenticationRequiredError");
    QTest::newRow("403") << 403 << QStringLiteral("Получен ответ. Error: ContentAccessDenied, status code: 403");
    QTest::newRow("500") << 500 << QStringLiteral("Получен ответ. Error: InternalServerError, status code: 500");
    QTest::newRow("dropped connection") << 0 << QStringLiteral("Получен ответ. Error: RemoteHostClosedError");
}

void TestAppAPI::failureKeepsState()
{
    QFETCH(int, status);
    QFETCH(QString, errorLine);

    const auto api = makeApi();
    // A real login through the default route fills the state that the failed login must leave
    // alone.
    QVERIFY(api->login(QStringLiteral("demo"), QStringLiteral("demo")));
    const QString session = api->session();
    const QStringList urls = {api->ccmPosEnv(), api->ccmPosSet(), api->posList(), api->shopList()};

    m_backend->addRoute("POST", Login, [status](const Sim::Request&) {
        if (status == 0)
            return Sim::Reply::drop();
        // A failed reply that still names a session and URLs must not be taken.
        Sim::Reply reply = loginReply(R"({"urls":{"pos_list":"/other"}})", {"session=stolen; path=/"});
        reply.status = status;
        // In the 302 row the expected log line still carries status 302.
        if (status == 302)
            reply.setHeader("Location", "/");
        return reply;
    });
    LogCapture log;
    QVERIFY(!api->login(QStringLiteral("кассир"), QStringLiteral("пароль")));

    QVERIFY(log.contains(QtCriticalMsg, CriticalLine));
    QVERIFY2(log.contains(QtDebugMsg, errorLine), qPrintable(errorLine));
    QVERIFY(!log.contains(QtDebugMsg, QStringLiteral("Успешная авторизация")));
    // Neither the "stolen" session nor the "/other" URL from the failed reply may replace the held
    // values.
    QCOMPARE(api->session(), session);
    QCOMPARE(QStringList({api->ccmPosEnv(), api->ccmPosSet(), api->posList(), api->shopList()}), urls);
}

void TestAppAPI::timeOut_data()
{
    QTest::addColumn<int>("apiTimeout");
    QTest::addColumn<int>("proxyTimeout");

    // An own limit of 300 ms applies even though proxy_timeout is 60000 ms.
    QTest::newRow("own limit") << 300 << 60000;
    // With the API's limit set to 0, proxy_timeout (300 ms here) applies instead.
    QTest::newRow("proxy_timeout when none is set") << 0 << 300;
}

void TestAppAPI::timeOut()
{
    QFETCH(int, apiTimeout);
    QFETCH(int, proxyTimeout);

    Settings::instance().proxyServer()->setProxyTimeout(proxyTimeout);
    // Delayed far past both limits, so only the time limit can end the call.
    m_backend->setDelay(60000);
    const auto api = makeApi();
    api->setTimeout(apiTimeout);
    LogCapture log;

    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(!api->login(QStringLiteral("demo"), QStringLiteral("demo")));
    // GenerousMs lies well below the 60 s delay, so passing this check means the limit fired.
    QVERIFY(elapsed.elapsed() < GenerousMs);
    QVERIFY(log.contains(QtCriticalMsg, CriticalLine));
    QVERIFY(api->session().isEmpty());
    // One request only: the timed-out login is not retried.
    QCOMPARE(m_backend->requestsTo(Login).size(), 1);
}

TALLYRA_TEST_MAIN(TestAppAPI)
#include "tst_appapi.moc"
