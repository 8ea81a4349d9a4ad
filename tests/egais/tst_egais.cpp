/*
 * Drives Egais, the relay between a backend and a UTM, against in-process simulators:
 * BackendSimulator with its EgaisRoutes handles login, the events long poll and the answers, and
 * UtmSimulator plays the UTM. init builds fresh simulators for every test and shortens the
 * empty-poll hold, and cleanup destroys them. Pure static functions (URL placeholders, Set-Cookie
 * parsing, request kind) are checked with data rows. login and waitEvent are called directly on a
 * relay from newRelay. cycle and quitEndsThread run the relay's start loop in its own thread
 * through startRelay and then check that it stops and is deleted within the join limit.
 */
#include "BackendSimulator.h"
#include "Egais.h"
#include "EgaisRoutes.h"
#include "LogCapture.h"
#include "Settings.h"
#include "TestEnvironment.h"
#include "UtmSimulator.h"
#include "UtmUpload.h"

#include <QJsonArray>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>

#include <memory>

namespace {

// How long the application waits for a worker thread when it quits.
constexpr int JoinLimitMs = 5000;
// Upper bound for each QTRY wait that expects the relay or the simulators to reach a state.
constexpr int AnsweredMs = 10000;
// A short hold of an empty poll: the backend then ends it with 504.
constexpr int ShortHoldMs = 50;

// The header the relay must send with an upload; its boundary is the one that frames the body
// checked in uploadIsByteForByte.
const QByteArray ExpectedContentType = "multipart/form-data; boundary=------------------------9b4cade204ba50fa";

} // namespace

// The UTM relay against the backend simulator and the UTM simulator: login,
// the long poll, the commands and their answers, the cycle and its end.
class TestEgais final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void placeholders_data();
    void placeholders();
    void setCookie_data();
    void setCookie();
    void methodChoice_data();
    void methodChoice();

    void loginLearnsUrlsAndSession();
    void loginRefused_data();
    void loginRefused();
    void poll_data();
    void poll();
    void uploadIsByteForByte();
    void secretsAreMasked();

    void cycle_data();
    void cycle();
    void quitEndsThread_data();
    void quitEndsThread();

private:
    std::unique_ptr<Egais> newRelay() const;
    // A relay in a thread of its own, running its cycle.
    Egais* startRelay(QThread* thread, int errorPauseMs);
    // An absolute URL on the UTM simulator, used as a command target so the relay sends the
    // request there.
    QString utmUrl(const QString& path) const { return m_utm->baseUrl().toString() + path; }
    // The number of login requests the backend simulator has received so far.
    int logins() const { return m_backend->requestsTo(QString::fromLatin1(BackendSimulator::LoginPath)).size(); }

    std::unique_ptr<BackendSimulator> m_backend;
    std::unique_ptr<UtmSimulator> m_utm;
    EgaisRoutes* m_egais = nullptr;
};

void TestEgais::init()
{
    // Settings are reset first, so no value left by an earlier test reaches the relay.
    TestSupport::resetSettings();
    m_backend = std::make_unique<BackendSimulator>();
    QVERIFY(m_backend->listen());
    m_egais = EgaisRoutes::of(m_backend.get());
    // With this hold, an empty poll ends after 50 ms with 504, so tests that poll return quickly.
    m_egais->setPollHold(ShortHoldMs);
    m_utm = std::make_unique<UtmSimulator>();
    QVERIFY(m_utm->listen());
}

void TestEgais::cleanup()
{
    m_utm.reset();
    m_backend.reset();
}

// The relay is built unstarted and pointed at the backend simulator with its demo credentials,
// client id "id7" and pos id 1; those two ids produce the URLs expected in
// loginLearnsUrlsAndSession. The login retry and error pauses are one minute, as the arguments to
// setPauses in startRelay show.
std::unique_ptr<Egais> TestEgais::newRelay() const
{
    auto relay = std::make_unique<Egais>();
    relay->setBackendUrl(m_backend->baseUrl());
    relay->setLogin(QString::fromLatin1(BackendSimulator::DemoLogin));
    relay->setPassword(QString::fromLatin1(BackendSimulator::DemoPassword));
    relay->setClientId(QStringLiteral("id7"));
    relay->setPosId(1);
    relay->setPauses(60000, 60000, 0);
    return relay;
}

Egais* TestEgais::startRelay(QThread* thread, int errorPauseMs)
{
    // Unlike newRelay, this relay uses the real login retry pause and the error pause the caller
    // gives.
    std::unique_ptr<Egais> relay = newRelay();
    relay->setPauses(Egais::LoginRetryPauseMs, errorPauseMs, 0);
    // Ownership leaves the unique_ptr here. From then on, deleteLater on thread finish deletes the
    // relay, so callers watch it only through a QPointer.
    Egais* started = relay.release();
    started->moveToThread(thread);
    connect(thread, &QThread::finished, started, &QObject::deleteLater);
    thread->start();
    // Queued after thread->start, so start runs on the worker thread once that thread's event loop
    // picks it up.
    QMetaObject::invokeMethod(started, &Egais::start, Qt::QueuedConnection);
    return started;
}

void TestEgais::placeholders_data()
{
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("clientId");
    QTest::addColumn<int>("posId");
    QTest::addColumn<QString>("expectedEvents");
    QTest::addColumn<QString>("expectedAnswer");

    // In the events template, the %7B%2A%2A%2A%7D placeholder takes the client id without "id"
    // (id123 gives 123) and %7B%2A%2A%7D takes the pos id. In the answer template, %7B%2A%7D takes
    // the whole client id.
    QTest::newRow("client number, slash, pos id") << "https://b/egais/%7B%2A%2A%2A%7D/%7B%2A%2A%7D"
                                                  << "https://b/egais/answer/%7B%2A%7D"
                                                  << "id123" << 7 << "https://b/egais/123/7"
                                                  << "https://b/egais/answer/id123";
    // From id4id5 both "id"s are removed, giving 45, and every occurrence of each placeholder is
    // replaced, not only the first.
    QTest::newRow("every occurrence, every id removed")
        << "https://b/%7B%2A%2A%2A%7D/x/%7B%2A%2A%2A%7D?p=%7B%2A%2A%7D&q=%7B%2A%2A%7D"
        << "https://b/%7B%2A%7D/%7B%2A%7D"
        << "id4id5" << 12 << "https://b/45/x/45?p=12&q=12"
        << "https://b/id4id5/id4id5";
    // Only the upper-case escapes match; lower-case spellings pass through unchanged.
    QTest::newRow("lower-case placeholders stay") << "https://b/%7b%2a%2a%2a%7d/%7b%2a%2a%7d"
                                                  << "https://b/%7b%2a%7d"
                                                  << "id1" << 1 << "https://b/%7b%2a%2a%2a%7d/%7b%2a%2a%7d"
                                                  << "https://b/%7b%2a%7d";
    // A null template gives a null URL.
    QTest::newRow("no template") << QString() << QString() << "id1" << 1 << QString() << QString();
}

void TestEgais::placeholders()
{
    QFETCH(QString, events);
    QFETCH(QString, answer);
    QFETCH(QString, clientId);
    QFETCH(int, posId);
    QFETCH(QString, expectedEvents);
    QFETCH(QString, expectedAnswer);
    QCOMPARE(Egais::eventsUrlFrom(events, clientId, posId), expectedEvents);
    QCOMPARE(Egais::answerUrlFrom(answer, clientId), expectedAnswer);
}

void TestEgais::setCookie_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("expected");

    // sessionFrom returns the value of a part named session, with the name matched whatever its
    // case, or the given fallback ("old") when no part is accepted.
    QTest::newRow("Session=abc taken") << "Session=abc"
                                       << "abc";
    QTest::newRow("with attributes") << "session=abc; path=/; HttpOnly"
                                     << "abc";
    // A value holding a second '=' is refused, and the fallback is returned.
    QTest::newRow("two = refused") << "session=a=b; path=/"
                                   << "old";
    QTest::newRow("no match keeps the old session") << "lang=ru; path=/"
                                                    << "old";
    QTest::newRow("empty header keeps the old session") << ""
                                                        << "old";
    // When several parts match, the last one wins.
    QTest::newRow("a later part wins") << "session=first; session=second"
                                       << "second";
    // Every line of a multi-line header is searched, not only the first.
    QTest::newRow("second Set-Cookie line") << "lang=ru; path=/\nsession=xyz; path=/"
                                            << "xyz";
    // Parts are trimmed, and the empty parts around them do not stop the search.
    QTest::newRow("white space around the part") << " ;  SESSION=abc ; "
                                                 << "abc";
}

void TestEgais::setCookie()
{
    QFETCH(QString, header);
    QFETCH(QString, expected);
    QCOMPARE(Egais::sessionFrom(header, QStringLiteral("old")), expected);
}

void TestEgais::methodChoice_data()
{
    QTest::addColumn<QJsonObject>("element");
    QTest::addColumn<int>("kind");

    // Builds a command object with a fixed UTM URL and the method under test.
    const auto command = [](const QJsonValue& method) {
        return QJsonObject{{"url", "http://utm/opt/out"}, {"method", method}};
    };
    QTest::newRow("GET") << QJsonObject{{"command", command("GET")}} << int(Egais::RequestKind::Get);
    QTest::newRow("lower-case post") << QJsonObject{{"command", command("post")}} << int(Egais::RequestKind::Post);
    QTest::newRow("Delete") << QJsonObject{{"command", command("Delete")}} << int(Egais::RequestKind::Delete);
    // PUT is not one of the three kinds' methods, so it falls back to Get.
    QTest::newRow("PUT is sent as GET") << QJsonObject{{"command", command("PUT")}} << int(Egais::RequestKind::Get);
    // Upload is chosen only when xml is an object whose url is a string, and then the command's
    // own method is ignored; in the other xml rows the method decides.
    QTest::newRow("xml with url uploads")
        << QJsonObject{{"command", command("GET")}, {"xml", QJsonObject{{"url", "http://b/x"}}}}
        << int(Egais::RequestKind::Upload);
    QTest::newRow("xml without url: by method")
        << QJsonObject{{"command", command("POST")}, {"xml", QJsonObject{}}} << int(Egais::RequestKind::Post);
    QTest::newRow("xml url not a string: by method")
        << QJsonObject{{"command", command("DELETE")}, {"xml", QJsonObject{{"url", 5}}}}
        << int(Egais::RequestKind::Delete);
    QTest::newRow("xml not an object") << QJsonObject{{"command", command("GET")}, {"xml", "http://b/x"}}
                                       << int(Egais::RequestKind::Get);
}

void TestEgais::methodChoice()
{
    QFETCH(QJsonObject, element);
    QFETCH(int, kind);
    QCOMPARE(int(Egais::requestKind(element)), kind);
}

void TestEgais::loginLearnsUrlsAndSession()
{
    std::unique_ptr<Egais> relay = newRelay();
    // login fills the events URL with 7 (id7 without "id") and pos id 1, fills the answer URL with
    // the whole client id, and takes the session from the backend's cookie.
    QVERIFY(relay->login());
    QCOMPARE(relay->eventsUrl(), m_backend->baseUrl().toString() + "/egais/7/1/events");
    QCOMPARE(relay->answerUrl(), m_backend->baseUrl().toString() + "/egais/id7/answer");
    QCOMPARE(relay->session(), m_backend->lastSession());
    const Sim::Request login = m_backend->requestsTo(QString::fromLatin1(BackendSimulator::LoginPath)).first();
    QCOMPARE(login.header("Content-Type"), QByteArray("application/json;charset=UTF-8"));
    QCOMPARE(login.jsonObject(), (QJsonObject{{"login", "demo"}, {"password", "demo"}}));
    // The first login carries no Cookie header.
    QVERIFY(login.header("Cookie").isEmpty());

    // A second login whose answer sets no session keeps the first one.
    const QString first = relay->session();
    // The replacement login route answers with only egais_events and sets no cookie.
    m_backend->addRoute("POST", QRegularExpression::escape(BackendSimulator::LoginPath), [](const Sim::Request&) {
        return Sim::Reply::json({{"urls", QJsonObject{{"egais_events", "http://x/e"}}}});
    });
    QVERIFY(relay->login());
    QCOMPARE(relay->session(), first);
    QCOMPARE(relay->eventsUrl(), QStringLiteral("http://x/e"));
    // An answer URL missing from the reply clears the earlier one instead of keeping it.
    QCOMPARE(relay->answerUrl(), QString());
}

void TestEgais::loginRefused_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("authErrors");
    // Only 401 emits authError; each status still logs the critical authorisation failure and
    // makes login return false.
    QTest::newRow("401 tells the user") << 401 << 1;
    QTest::newRow("403 only fails") << 403 << 0;
    QTest::newRow("500 only fails") << 500 << 0;
}

void TestEgais::loginRefused()
{
    QFETCH(int, status);
    QFETCH(int, authErrors);
    m_backend->setErrorStatus(QRegularExpression::escape(BackendSimulator::LoginPath), status);
    std::unique_ptr<Egais> relay = newRelay();
    QSignalSpy authError(relay.get(), &Egais::authError);
    LogCapture log;
    QVERIFY(!relay->login());
    QCOMPARE(authError.count(), authErrors);
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Ошибка авторизации")));
}

void TestEgais::poll_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("utmRequests");
    QTest::addColumn<QStringList>("answers");

    // Each row names a scenario set up in poll, then gives the waitEvent result, the UTM requests
    // in order as "METHOD path", and the answers the backend got, either as the UTM body or as
    // "error".
    QTest::newRow("empty data") << "empty" << int(Egais::Handled) << QStringList() << QStringList();
    QTest::newRow("two commands in order")
        << "two" << int(Egais::Handled) << QStringList{"GET /opt/out", "DELETE /opt/out/1"}
        << QStringList{"GET /opt/out", "DELETE /opt/out/1"};
    // The pos 2 command is skipped; only the pos 1 command reaches the UTM and is answered.
    QTest::newRow("other pos skipped") << "otherPos" << int(Egais::Handled) << QStringList{"POST /b"}
                                       << QStringList{"POST /b"};
    // The first command is relayed and answered; the string element then makes the poll fail, so
    // the third command is never sent.
    QTest::newRow("a string element ends the poll")
        << "stringElement" << int(Egais::Failed) << QStringList{"GET /a"} << QStringList{"GET /a"};
    QTest::newRow("504: no command") << "gatewayTimeout" << int(Egais::NoCommand) << QStringList() << QStringList();
    QTest::newRow("error code 10: not authorised")
        << "unknownSession" << int(Egais::NotAuthorized) << QStringList() << QStringList();
    QTest::newRow("no data member") << "noData" << int(Egais::Failed) << QStringList() << QStringList();
    QTest::newRow("UTM down") << "utmDown" << int(Egais::UtmUnreachable) << QStringList() << QStringList();
    // A UTM 500 carrying an error document still counts as an answer and is relayed.
    QTest::newRow("UTM 500 relayed") << "utm500" << int(Egais::Handled) << QStringList{"GET /opt/out"}
                                     << QStringList{"error"};
    // A 404 is treated as an unreachable UTM: the request was made, but no answer is sent.
    QTest::newRow("UTM 404 is no answer")
        << "utm404" << int(Egais::UtmUnreachable) << QStringList{"GET /opt/out"} << QStringList();
    // The backend's refusal of the answer makes the poll fail after the UTM request has already
    // been made.
    QTest::newRow("answer refused") << "answerRefused" << int(Egais::Failed) << QStringList{"GET /opt/out"}
                                    << QStringList{"GET /opt/out"};
    // The xml url points at a document the backend route cannot serve, so nothing reaches the UTM.
    QTest::newRow("XML not found") << "xmlMissing" << int(Egais::Failed) << QStringList() << QStringList();
}

void TestEgais::poll()
{
    QFETCH(QString, scenario);
    QFETCH(int, result);
    QFETCH(QStringList, utmRequests);
    QFETCH(QStringList, answers);

    std::unique_ptr<Egais> relay = newRelay();
    QVERIFY(relay->login());
    QSignalSpy utmError(relay.get(), &Egais::utmConnectionError);
    QSignalSpy utmSuccess(relay.get(), &Egais::utmConnectionSuccess);
    // The UTM answers every request with its method and path, so answers can be told apart.
    m_utm->setAnswer("*", ".*", 200, QByteArray());
    // echo escapes the path so it matches literally and answers with "METHOD path", the string the
    // answers list below is compared with.
    const auto echo = [this](const QString& method, const QString& path) {
        m_utm->setAnswer(method.toLatin1(), QRegularExpression::escape(path), 200, (method + ' ' + path).toUtf8());
    };
    if (scenario == "two") {
        echo("GET", "/opt/out");
        echo("DELETE", "/opt/out/1");
        m_egais->addCommand(utmUrl("/opt/out"), "GET", 1);
        // The backend sends the method in lower case; the UTM still receives DELETE, and the
        // command goes back unchanged.
        m_egais->addCommand(utmUrl("/opt/out/1"), "delete", 1);
    } else if (scenario == "otherPos") {
        echo("POST", "/b");
        m_egais->addCommand(utmUrl("/a"), "GET", 2);
        m_egais->addCommand(utmUrl("/b"), "POST", 1);
    } else if (scenario == "stringElement") {
        echo("GET", "/a");
        m_egais->addCommand(utmUrl("/a"), "GET", 1);
        m_egais->addRawElement(QStringLiteral("not a command"));
        m_egais->addCommand(utmUrl("/c"), "GET", 1);
    } else if (scenario == "empty") {
        // Replaces the events route with one that returns an empty data array.
        m_backend->addRoute("GET", ".*/events", [](const Sim::Request&) {
            return Sim::Reply::json({{"data", QJsonArray()}});
        });
    } else if (scenario == "unknownSession") {
        // The backend forgets the session obtained by login, so the poll is refused with error
        // code 10.
        m_backend->dropSessions();
    } else if (scenario == "noData") {
        m_backend->addRoute("GET", ".*/events", [](const Sim::Request&) { return Sim::Reply::json({{"ok", 1}}); });
    } else if (scenario == "utmDown") {
        m_utm->setDown(true);
        m_egais->addCommand(utmUrl("/opt/out"), "GET", 1);
    } else if (scenario == "utm500") {
        // The error document's answer is recognised below by its <error>error</error> element and
        // listed as "error".
        m_utm->setAnswer("GET", "/opt/out", 500, UtmSimulator::errorDocument("error"));
        m_egais->addCommand(utmUrl("/opt/out"), "GET", 1);
    } else if (scenario == "utm404") {
        m_utm->setAnswer("GET", "/opt/out", 404, "no");
        m_egais->addCommand(utmUrl("/opt/out"), "GET", 1);
    } else if (scenario == "answerRefused") {
        echo("GET", "/opt/out");
        m_egais->setAnswerResult("error");
        m_egais->addCommand(utmUrl("/opt/out"), "GET", 1);
    } else if (scenario == "xmlMissing") {
        m_backend->addRoute("GET", ".*/events", [this](const Sim::Request&) {
            const QJsonObject command{{"url", utmUrl("/xml")}, {"method", "POST"}, {"pos_id", 1}};
            const QJsonObject xml{{"url", m_backend->baseUrl().toString() + "/egais/xml/99"}};
            return Sim::Reply::json({{"data", QJsonArray{QJsonObject{{"command", command}, {"xml", xml}}}}});
        });
    }

    QCOMPARE(relay->waitEvent(), result);

    QStringList seen;
    for (const Sim::Request& request : m_utm->utmRequests()) {
        seen << QString::fromLatin1(request.method) + ' ' + request.path;
        // The UTM never receives the backend session cookie.
        QVERIFY2(request.header("Cookie").isEmpty(), "no cookie reaches the UTM");
    }
    QCOMPARE(seen, utmRequests);
    QStringList answered;
    for (const EgaisRoutes::Answer& answer : m_egais->answers()) {
        answered << (answer.data.contains("<error>error</error>") ? QStringLiteral("error") : answer.data);
        // Each answer is sent with the session the relay currently holds.
        QCOMPARE(answer.session, relay->session());
    }
    QCOMPARE(answered, answers);
    // utmConnectionError fires once, and only for UtmUnreachable; utmConnectionSuccess fires once
    // per relayed answer.
    QCOMPARE(utmError.count(), result == Egais::UtmUnreachable ? 1 : 0);
    QCOMPARE(utmSuccess.count(), answers.size());
    if (scenario == "two") {
        // The command goes back exactly as it came.
        QCOMPARE(m_egais->answers().at(1).command.value("method").toString(), QStringLiteral("delete"));
        // The id the simulator gave the second command comes back in its answer.
        QCOMPARE(m_egais->answers().at(1).command.value("id").toInt(), 2);
    }
}

void TestEgais::uploadIsByteForByte()
{
    // The XML holds CRLF, a tab, Cyrillic text and a trailing newline, so any re-encoding or
    // line-ending change would show up in the body.
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ns:Documents>\r\n Пиво\t</ns:Documents>\n";
    // A GET command with XML attached; its kind is Upload, so the UTM receives a POST.
    m_egais->addCommand(utmUrl("/opt/in/WayBillAct_v4"), "GET", 1, xml);
    // A second command follows, and one waitEvent must relay both.
    m_egais->addCommand(utmUrl("/opt/out"), "GET", 1);
    std::unique_ptr<Egais> relay = newRelay();
    QVERIFY(relay->login());
    QCOMPARE(relay->waitEvent(), int(Egais::Handled));

    const QList<Sim::Request> requests = m_utm->utmRequests();
    QCOMPARE(requests.size(), 2);
    const Sim::Request& upload = requests.at(0);
    // One xml_file part named egais.xml holds the document unchanged, followed by CRLF and the
    // closing boundary with no final CRLF.
    const QByteArray expected = "--------------------------9b4cade204ba50fa\r\n"
                                "Content-Disposition: form-data; name=\"xml_file\"; filename=\"egais.xml\"\r\n"
                                "Content-Type: application/xml\r\n"
                                "\r\n" +
                                xml + "\r\n--------------------------9b4cade204ba50fa--";
    QCOMPARE(upload.method, QByteArray("POST"));
    QCOMPARE(upload.path, QStringLiteral("/opt/in/WayBillAct_v4"));
    QCOMPARE(upload.body, expected);
    // UtmUpload::body builds exactly the same bytes, which shows the relay sends that body
    // untouched.
    QCOMPARE(UtmUpload::body(xml), expected);
    QCOMPARE(upload.header("Content-Type"), ExpectedContentType);
    QCOMPARE(upload.header("Content-Length"), QByteArray::number(expected.size()));
    // Expect: 100-continue and identity encoding are sent along with the exact Content-Length.
    QCOMPARE(upload.header("Expect"), QByteArray("100-continue"));
    QCOMPARE(upload.header("Accept-Encoding"), QByteArray("identity"));
    for (const Sim::Request& request : requests)
        QVERIFY(request.header("Cookie").isEmpty());
    // The document was fetched with the session, and every backend call carries it after login.
    const QList<Sim::Request> backendRequests = m_backend->requestLog();
    for (const Sim::Request& request : backendRequests) {
        // Login is skipped because it is the call that obtains the session.
        if (request.path != QLatin1String(BackendSimulator::LoginPath))
            QCOMPARE(request.cookie("session"), relay->session());
    }
}

void TestEgais::secretsAreMasked()
{
    LogCapture log;
    std::unique_ptr<Egais> relay = newRelay();
    relay->setPassword(QStringLiteral("s3cr3t-password"));
    // The backend accepts this password, so login succeeds with it.
    m_backend->setUser("demo", "s3cr3t-password");
    QVERIFY(relay->login());
    const QString session = relay->session();
    // A session longer than 8 characters keeps its four-character prefix in the log distinct from
    // the whole session.
    QVERIFY(session.size() > 8);
    for (const QString& line : log.lines()) {
        QVERIFY2(!line.contains("s3cr3t-password"), qPrintable(line));
        QVERIFY2(!line.contains(session), qPrintable(line));
    }
    // Only the first four characters of the password and of the session may appear in the log.
    QVERIFY(log.contains(QStringLiteral("Set egais password: s3cr")));
    QVERIFY(log.contains(QStringLiteral("Сессия: ") + session.left(4)));
}

void TestEgais::cycle_data()
{
    QTest::addColumn<QString>("scenario");
    // With the short hold from init, an empty poll ends in 504 without any further setup.
    QTest::newRow("504 gives an immediate new poll") << "gatewayTimeout";
    QTest::newRow("error code 10 gives a new login") << "unknownSession";
    QTest::newRow("UTM down: no new login") << "utmDown";
    QTest::newRow("answer refused: new login") << "answerRefused";
}

void TestEgais::cycle()
{
    QFETCH(QString, scenario);
    // The pause after errors is short here, so the cycle after it can be seen.
    const int errorPauseMs = scenario == "gatewayTimeout" ? 60000 : 100;
    if (scenario == "utmDown") {
        m_utm->setDown(true);
        m_egais->addCommand(utmUrl("/opt/out"), "GET", 1);
    } else if (scenario == "answerRefused") {
        m_egais->setAnswerResult("no");
        m_egais->addCommand(utmUrl("/opt/out"), "GET", 1);
    }

    QThread thread;
    const QPointer<Egais> relay = startRelay(&thread, errorPauseMs);
    if (scenario == "unknownSession") {
        // Sessions are dropped only after the first poll, so the first login stands and a later
        // poll is refused with error code 10.
        QTRY_VERIFY_WITH_TIMEOUT(m_egais->polls() >= 1, AnsweredMs);
        m_backend->dropSessions();
    }
    // Four polls within the limit. In the 504 row, whose error pause is a minute, this passes only
    // if each 504 leads straight to a new poll.
    QTRY_VERIFY_WITH_TIMEOUT(m_egais->polls() >= 4, AnsweredMs);

    // A 504 and an unreachable UTM keep the session; a refused session or a refused answer leads
    // to another login.
    if (scenario == "gatewayTimeout" || scenario == "utmDown")
        QCOMPARE(logins(), 1);
    else
        QVERIFY(logins() >= 2);
    thread.requestInterruption();
    thread.quit();
    QVERIFY(thread.wait(JoinLimitMs));
    // The relay was deleted through deleteLater when the thread finished, so the QPointer has
    // turned null.
    QTRY_VERIFY(!relay);
}

void TestEgais::quitEndsThread_data()
{
    QTest::addColumn<QString>("during");
    // Each row stops the thread while the relay is inside a different kind of wait.
    QTest::newRow("the 80 s pause after a refused login") << "loginPause";
    QTest::newRow("a long poll") << "longPoll";
    QTest::newRow("the pause after an error") << "errorPause";
    QTest::newRow("a silent UTM") << "silentUtm";
}

void TestEgais::quitEndsThread()
{
    QFETCH(QString, during);
    // With no users, login is refused and the relay enters its login retry pause.
    if (during == "loginPause")
        m_backend->clearUsers();
    else if (during == "longPoll")
        m_egais->setPollHold(Egais::PollTimeoutMs);
    else if (during == "errorPause")
        m_backend->addRoute("GET", ".*/events", [](const Sim::Request&) { return Sim::Reply::json({}); });
    else if (during == "silentUtm") {
        // The UTM answers only after a minute, far beyond the join limit.
        m_utm->setDelay(60000);
        m_egais->addCommand(utmUrl("/opt/out"), "GET", 1);
    }
    LogCapture log;
    QThread thread;
    // The real error pause is used, so stopping cannot rely on the pause ending.
    const QPointer<Egais> relay = startRelay(&thread, Egais::ErrorPauseMs);
    if (during == "loginPause")
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QtCriticalMsg, QStringLiteral("Ошибка авторизации")), AnsweredMs);
    else if (during == "errorPause")
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Количество повторных ошибок: 1")), AnsweredMs);
    else if (during == "silentUtm")
        QTRY_COMPARE_WITH_TIMEOUT(m_utm->utmRequests().size(), 1, AnsweredMs);
    else
        QTRY_COMPARE_WITH_TIMEOUT(m_egais->polls(), 1, AnsweredMs);
    // 100 ms more, so the relay is already inside the wait the row names.
    QTest::qWait(100);

    // The application joins a worker for at most this long when it quits.
    thread.requestInterruption();
    thread.quit();
    // The thread must end without waiting out the pause, the hold or the UTM reply.
    QVERIFY(thread.wait(JoinLimitMs));
    QTRY_VERIFY(!relay);
    // Exactly one login: stopping never leads to another, not even after a refused login.
    QCOMPARE(logins(), 1);
}

TALLYRA_TEST_MAIN(TestEgais)
#include "tst_egais.moc"
