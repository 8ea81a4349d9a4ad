/*
 * Tests the login handler in two modes: offline, where it answers from stored cashier hashes, and
 * online, where it goes through the proxy to a simulated backend. Each test starts with a handler
 * that has no proxy and is switched offline by inetDisconnected. Its OfflineUserStore clock always
 * returns Today, so cashier ages in days stay fixed. Cashiers are seeded in Settings as a password
 * hash plus a last-seen date, and tests then post JSON credentials and check the status, the JSON
 * body, the stored users, lastUser and lastSession. Tests that need a backend call useProxy first,
 * which replaces the handler with one wired to a live BackendSimulator.
 */
#include "BackendSimulator.h"
#include "LogCapture.h"
#include "LoginHandler.h"
#include "OfflineTestSupport.h"
#include "OfflineUserStore.h"
#include "ProxyHandler.h"
#include "Settings.h"
#include "TestEnvironment.h"

#include <QJsonDocument>
#include <QSignalSpy>

#include <memory>

using OfflineTest::Exchange;

namespace {

// Fixed clock for the store, so day offsets such as Today.addDays(-21) give the same expiry result
// on every run.
const QDate Today(2026, 3, 10);

// Builds the compact JSON body a client sends, for example
// {"login":"kassir","password":"Secret-1"}; offlineLogin_data also sends bodies that are not JSON
// or have a non-string password.
QByteArray credentials(const QString& login, const QString& password)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("login"), login}, {QStringLiteral("password"), password}})
        .toJson(QJsonDocument::Compact);
}

// A cashier as an earlier online login left him.
void storeCashier(const QString& login, const QString& password, const QDate& lastSeen)
{
    // Only the hash is stored, never the plain password; the last-seen date is what the 20-day
    // window in offlineLogin_data is counted from.
    PosSettings* pos = Settings::instance().pos();
    pos->setUserPasswordHash(login, OfflineUserStore::hash(password));
    pos->setUserLastSeen(login, lastSeen);
}

// Expected body of every offline login reply: status repeats the HTTP status, and last_owner is
// the client binding on success ("id77" in these tests) and empty on refusal.
QJsonObject offlineReply(int status, const QString& owner)
{
    return {{QStringLiteral("is_offline"), true},
            {QStringLiteral("status"), status},
            {QStringLiteral("last_owner"), owner}};
}

} // namespace

class TestLoginHandler final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void hash_data();
    void hash();
    void acceptance_data();
    void acceptance();
    void offlineLogin_data();
    void offlineLogin();
    void expiredCashiersAreDroppedByAnyAttempt();
    void onlineSessionCookie_data();
    void onlineSessionCookie();
    void offlineLoginRightAfterOnlineLogin();
    void failedOnlineLoginKeepsCredentials();

private:
    // Posts straight to the handler through OfflineTest::post, with no listening server involved.
    Exchange login(const QByteArray& body) { return OfflineTest::post(m_handler.get(), LoginHandler::Path, body); }
    void useProxy();

    // Set only by useProxy; null in tests that stay offline.
    std::unique_ptr<BackendSimulator> m_backend;
    std::unique_ptr<ProxyHandler> m_proxy;
    std::unique_ptr<LoginHandler> m_handler;
    // Collects log lines so tests can check that session values are never written whole.
    std::unique_ptr<LogCapture> m_log;
};

void TestLoginHandler::init()
{
    OfflineTest::bind();
    m_handler.reset(new LoginHandler(nullptr, nullptr, nullptr, OfflineUserStore([] { return Today; })));
    // Without this call the handler would not take the offline path that most tests here rely on.
    m_handler->inetDisconnected();
    m_log.reset(new LogCapture);
}

void TestLoginHandler::cleanup()
{
    // The handler goes before the proxy because it holds a raw pointer to it, and the backend goes
    // last because the proxy forwards to it.
    m_log.reset();
    m_handler.reset();
    m_proxy.reset();
    m_backend.reset();
}

// Points the app server setting at the simulator's host and port, then rebuilds the handler around
// the proxy. The new handler is not sent inetDisconnected, so its logins are forwarded to the
// backend.
void TestLoginHandler::useProxy()
{
    m_backend.reset(new BackendSimulator);
    QVERIFY(m_backend->listen());
    Settings::instance().appServer()->setScheme(QStringLiteral("http"));
    Settings::instance().appServer()->setHost(m_backend->hostAndPort());
    m_proxy.reset(new ProxyHandler(nullptr));
    // 10000 ms, so a slow simulator reply does not turn into a proxy timeout during the test.
    m_proxy->setProxyTimeout(10000);
    m_handler.reset(new LoginHandler(m_proxy.get(), nullptr, nullptr, OfflineUserStore([] { return Today; })));
}

// Pins the stored digest format: an empty password, an ASCII one, and a Cyrillic one that checks
// the text is hashed as UTF-8 bytes.
void TestLoginHandler::hash_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("digest");
    QTest::newRow("empty") << QString()
                           << QStringLiteral(
                                  "0eab42de4c3ceb9235fc91acffe746b29c29a8c366b7c60e4e67c466f36a4304c00fa9caf9d8"
                                  "7976ba469bcbe06713b435f091ef2769fb160cdab33d3670680e");
    QTest::newRow("abc") << QStringLiteral("abc")
                         << QStringLiteral("18587dc2ea106b9a1563e32b3312421ca164c7f1f07bc922a9c83d77cea3a1e5d0c69910739"
                                           "025372dc14ac9642629379540c17e2a65b19d77aa511a9d00bb96");
    QTest::newRow("Cyrillic, UTF-8") << QStringLiteral("пароль")
                                     << QStringLiteral(
                                            "2870cf785f2cbff86e6b553ceb8a614e63e7589865f7f683b8247f6363f3102"
                                            "dbe1e79d78f6e7b68155cb70626bb613f45cd62fd1c37330da14436416bc4b710");
}

// hash is static, so the digest does not depend on Settings or the store's clock.
void TestLoginHandler::hash()
{
    QFETCH(QString, password);
    QFETCH(QString, digest);
    QCOMPARE(OfflineUserStore::hash(password), digest);
}

// Acceptance ignores the method and the query string, but the path must match exactly and
// case-sensitively, so a client-prefixed path such as /id77/webapi/login.php is refused.
void TestLoginHandler::acceptance_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("POST") << QByteArray("POST") << QStringLiteral("/webapi/login.php") << true;
    QTest::newRow("GET with a query") << QByteArray("GET") << QStringLiteral("/webapi/login.php?x=1") << true;
    QTest::newRow("DELETE") << QByteArray("DELETE") << QStringLiteral("/webapi/login.php") << true;
    QTest::newRow("client path") << QByteArray("POST") << QStringLiteral("/id77/webapi/login.php") << false;
    QTest::newRow("upper case") << QByteArray("POST") << QStringLiteral("/webapi/Login.php") << false;
}

void TestLoginHandler::acceptance()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, target);
    QFETCH(bool, accepted);
    // Runs each row in both connectivity states, which shows that acceptance does not depend on
    // being online.
    for (const bool online : {true, false})
        QCOMPARE(OfflineTest::accepts(m_handler.get(), method, target, online), accepted);
}

// A cashier is valid up to 20 days after last seen: 20 gives 200, 21 gives 401 and deletes the
// entry. A last-seen date in the future (daysAgo -1) is still accepted. Every other refusal, such
// as case-sensitive login or password, an unknown user, a non-JSON body, a numeric password or an
// empty password, gives 401 but keeps the stored cashier.
void TestLoginHandler::offlineLogin_data()
{
    QTest::addColumn<int>("daysAgo");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("kept");
    const QByteArray right = credentials(QStringLiteral("kassir"), QStringLiteral("Secret-1"));
    QTest::newRow("seen today") << 0 << right << 200 << true;
    QTest::newRow("seen 20 days ago") << 20 << right << 200 << true;
    QTest::newRow("seen 21 days ago") << 21 << right << 401 << false;
    QTest::newRow("seen tomorrow (clock set back)") << -1 << right << 200 << true;
    QTest::newRow("letter case of the password")
        << 0 << credentials(QStringLiteral("kassir"), QStringLiteral("secret-1")) << 401 << true;
    QTest::newRow("letter case of the login")
        << 0 << credentials(QStringLiteral("Kassir"), QStringLiteral("Secret-1")) << 401 << true;
    QTest::newRow("unknown cashier") << 0 << credentials(QStringLiteral("other"), QStringLiteral("Secret-1")) << 401
                                     << true;
    QTest::newRow("not JSON") << 0 << QByteArray("login=kassir&password=Secret-1") << 401 << true;
    QTest::newRow("password not a string")
        << 0 << QByteArray("{\"login\": \"kassir\", \"password\": 1}") << 401 << true;
    QTest::newRow("empty password") << 0 << credentials(QStringLiteral("kassir"), QString()) << 401 << true;
}

void TestLoginHandler::offlineLogin()
{
    QFETCH(int, daysAgo);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(bool, kept);
    // daysAgo is negated, so -1 stores tomorrow's date.
    storeCashier(QStringLiteral("kassir"), QStringLiteral("Secret-1"), Today.addDays(-daysAgo));
    // Sentinel value: lastUser must become "kassir" only on a 200 and stay "before" on any
    // refusal.
    Settings::instance().pos()->setLastUser(QStringLiteral("before"));

    const Exchange reply = login(body);
    QCOMPARE(reply.status, status);
    // The content type is the same for success and refusal, since every row checks it.
    QCOMPARE(reply.header(QStringLiteral("Content-Type")), QStringLiteral("application/json; charset=UTF-8"));
    QCOMPARE(reply.json(), offlineReply(status, status == 200 ? QStringLiteral("id77") : QString()));
    QCOMPARE(Settings::instance().pos()->users().contains(QStringLiteral("kassir")), kept);
    QCOMPARE(Settings::instance().pos()->lastUser(),
             status == 200 ? QStringLiteral("kassir") : QStringLiteral("before"));
}

// One successful login by a different cashier is enough to purge "old" (21 days) and "undated" (a
// hash with no last-seen date), leaving only "recent".
void TestLoginHandler::expiredCashiersAreDroppedByAnyAttempt()
{
    storeCashier(QStringLiteral("old"), QStringLiteral("p1"), Today.addDays(-21));
    storeCashier(QStringLiteral("recent"), QStringLiteral("p2"), Today.addDays(-20));
    Settings::instance().pos()->setUserPasswordHash(QStringLiteral("undated"),
                                                    OfflineUserStore::hash(QStringLiteral("p3")));
    QCOMPARE(login(credentials(QStringLiteral("recent"), QStringLiteral("p2"))).status, 200);
    QCOMPARE(Settings::instance().pos()->users(), QStringList{QStringLiteral("recent")});
}

// How the session is taken from Set-Cookie: parts named session or old_session both count, and a
// later match beats an earlier one, including one in a second header. The value is split at the
// first '=', so "a=b" survives. A 403 still stores the session and fires afterOnlineLogin. A
// header without a session part fires the signal but keeps the old value, and no header at all
// fires nothing.
void TestLoginHandler::onlineSessionCookie_data()
{
    QTest::addColumn<QList<QByteArray>>("cookies");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("session");
    QTest::addColumn<bool>("signalled");
    const QString before = QStringLiteral("old-session");
    QTest::newRow("session cookie") << QList<QByteArray>{"sessionid=abc; path=/"} << 200 << QStringLiteral("abc")
                                    << true;
    QTest::newRow("no session part") << QList<QByteArray>{"lang=ru; path=/"} << 200 << before << true;
    QTest::newRow("no Set-Cookie") << QList<QByteArray>{} << 200 << before << false;
    QTest::newRow("later part wins") << QList<QByteArray>{"session=first; old_session=second"} << 200
                                     << QStringLiteral("second") << true;
    QTest::newRow("second header") << QList<QByteArray>{"lang=ru; path=/", "session=s-42; path=/; HttpOnly"} << 200
                                   << QStringLiteral("s-42") << true;
    QTest::newRow("value with =") << QList<QByteArray>{"session=a=b; path=/"} << 200 << QStringLiteral("a=b") << true;
    QTest::newRow("refused login still sets it")
        << QList<QByteArray>{"session=zz9; path=/"} << 403 << QStringLiteral("zz9") << true;
}

void TestLoginHandler::onlineSessionCookie()
{
    QFETCH(QList<QByteArray>, cookies);
    QFETCH(int, status);
    QFETCH(QString, session);
    QFETCH(bool, signalled);
    useProxy();
    // The route pattern is the escaped handler path, so the simulator answers only exactly that
    // POST. Its body carries ok=true only for status 200.
    m_backend->addRoute("POST", QRegularExpression::escape(QString::fromLatin1(LoginHandler::Path)),
                        [cookies, status](const Sim::Request&) {
                            Sim::Reply reply = Sim::Reply::json({{QStringLiteral("ok"), status == 200}}, status);
                            for (const QByteArray& cookie : cookies)
                                reply.addHeader("Set-Cookie", cookie);
                            return reply;
                        });
    // Seeded so rows without a session part can show that the stored value stays unchanged.
    Settings::instance().pos()->setLastSession(QStringLiteral("old-session"));
    QSignalSpy spy(m_handler.get(), &LoginHandler::afterOnlineLogin);

    const Exchange reply = login(credentials(QStringLiteral("kassir"), QStringLiteral("Secret-1")));
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.json().value(QStringLiteral("ok")).toBool(), status == 200);
    QCOMPARE(Settings::instance().pos()->lastSession(), session);
    QCOMPARE(spy.count(), signalled ? 1 : 0);
    // The cashier's hash is saved only when the backend answers 200, not on a refused login.
    QCOMPARE(Settings::instance().pos()->users().contains(QStringLiteral("kassir")), status == 200);
    // Session values never reach the log whole.
    for (const QString& line : m_log->lines())
        QVERIFY2(!line.contains(QStringLiteral("s-42")) && !line.contains(QStringLiteral("zz9")), qPrintable(line));
}

// After a real online login, the session and a last-seen date of Today are saved. The later
// offline login is then checked against the stored hash alone: the backend's request log does not
// grow, and a different password gets 401.
void TestLoginHandler::offlineLoginRightAfterOnlineLogin()
{
    useProxy();
    m_backend->setUser(QStringLiteral("kassir"), QStringLiteral("Secret-1"));
    const QByteArray body = credentials(QStringLiteral("kassir"), QStringLiteral("Secret-1"));

    const Exchange online = login(body);
    QCOMPARE(online.status, 200);
    QCOMPARE(Settings::instance().pos()->lastSession(), m_backend->lastSession());
    QCOMPARE(Settings::instance().pos()->userLastSeen(QStringLiteral("kassir")), Today);

    m_handler->inetDisconnected();
    // The backend's request count is taken before the offline login, so any forwarded request
    // would show up as growth.
    const int before = m_backend->requestLog().size();
    const Exchange offline = login(body);
    QCOMPARE(offline.status, 200);
    QCOMPARE(offline.json(), offlineReply(200, QStringLiteral("id77")));
    QCOMPARE(m_backend->requestLog().size(), before);
    QCOMPARE(login(credentials(QStringLiteral("kassir"), QStringLiteral("Secret-2"))).status, 401);
}

// A refused online login leaves both the stored hash and the last-seen date (three days ago)
// untouched.
void TestLoginHandler::failedOnlineLoginKeepsCredentials()
{
    useProxy();
    m_backend->setUser(QStringLiteral("kassir"), QStringLiteral("Secret-1"));
    storeCashier(QStringLiteral("kassir"), QStringLiteral("Secret-1"), Today.addDays(-3));
    // The backend refuses the new password: the old one still opens the cash desk offline.
    QCOMPARE(login(credentials(QStringLiteral("kassir"), QStringLiteral("Wrong"))).status, 403);
    QCOMPARE(Settings::instance().pos()->userLastSeen(QStringLiteral("kassir")), Today.addDays(-3));
    m_handler->inetDisconnected();
    QCOMPARE(login(credentials(QStringLiteral("kassir"), QStringLiteral("Secret-1"))).status, 200);
}

TALLYRA_TEST_MAIN(TestLoginHandler)
#include "tst_loginhandler.moc"
