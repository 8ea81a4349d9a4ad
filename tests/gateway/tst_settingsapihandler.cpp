/*
 * Exercises the settings API handler on its own, through its route with the origin policy, and
 * behind a live HTTP server. Requests are built as raw HTTP text by makeRequest and passed to
 * handle() or to a route. Results are checked three ways: status and headers, the exact reply
 * body, and the settings store as read back by stored(). Expected store contents are written as
 * defaults() with a few keys overridden by with(), which only holds because init() resets the
 * settings before each test. JSON replies are compared byte for byte against QJsonDocument's
 * indented output, so key order and layout matter.
 */
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "HttpServer.h"
#include "Settings.h"
#include "SettingsApiHandler.h"
#include "HttpRoute.h"
#include "Routes.h"
#include "TestEnvironment.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

namespace {
// The exact Content-Type the handler sets on JSON replies; its error replies carry none, so tests
// expect an empty header for them.
const QString JsonType = QStringLiteral("application/json; charset=UTF-8");
// Fixed error bodies compared byte for byte. MethodText goes with the 400 answer to the methods in
// otherMethods_data. ArrayText and CcmTypeText go with 400 refusals of a set_value body.
// ActionText goes with the 500 replies to a body without a usable action.
const QByteArray MethodText = QByteArray("Недопустимый HTTP метод.");
const QByteArray ArrayText = QByteArray("Неправильно составлен запрос: поле values должно быть массивом");
const QByteArray CcmTypeText = QByteArray("Неправильно составлен запрос: тип ККТ должен быть равен одному из [6, 7]");
const QByteArray ActionText = QByteArray("Некорректный формат запроса: Нет валидного поля 'action'.");

// The API keys with the values a fresh store gives them.
QJsonObject defaults()
{
    // Every key the handler exposes must appear here, since get() and throughServer compare the
    // whole reply against this object and post() compares the whole store.
    return {{"backend/host", "online.tallyra.ru"},
            {"ccm/enabled", false},
            {"ccm/settings", ""},
            {"ccm/type", 0},
            {"egais/enabled", false},
            {"egais/fsrar", ""},
            {"egais/ignore_slip_error", false},
            {"egais/utm_address", ""},
            {"scale/enabled", false},
            {"scale/port_name", "COM1"},
            {"scale/type", 0}};
}

// Returns a copy of values with each key of changes set, overriding existing keys and adding new
// ones; an empty changes object yields values unchanged, which is how refusal rows say nothing was
// written.
QJsonObject with(QJsonObject values, const QJsonObject& changes)
{
    for (auto it = changes.constBegin(); it != changes.constEnd(); ++it)
        values.insert(it.key(), it.value());
    return values;
}

// One per-key result of a set_value reply: the value read back after storing, and a flag that is
// false when it differs from the request, as in the -1 row of post_data. For example entry(2,
// true) serialises as {"new_value": 2, "success": true}.
QJsonObject entry(const QJsonValue& newValue, bool success)
{
    return {{"new_value", newValue}, {"success", success}};
}

QByteArray indented(const QJsonObject& object)
{
    // Uses the indented format so comparisons against the handler's body are exact bytes,
    // including the trailing newline QJsonDocument writes after the closing brace.
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// A request as the server hands it over, arrived on port 8051.
std::unique_ptr<HttpRequest> makeRequest(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                                         const QByteArray& origin = QByteArray())
{
    // Lines end in a bare newline; the extra newline added on return is the blank line that ends
    // the headers.
    QByteArray data = method + ' ' + path + " HTTP/1.1\nHost: 127.0.0.1:8051\n";
    // Origin is only sent when given, so the empty default means a request without the header, as
    // the "no Origin" row of origin_data needs.
    if (!origin.isEmpty())
        data += "Origin: " + origin + '\n';
    // Content-Length tells the parser how many body bytes follow; for the oversized row it is
    // 5242880 plus the length of the JSON around the run of x characters.
    if (!body.isEmpty())
        data += "Content-Length: " + QByteArray::number(body.size()) + '\n';
    return std::make_unique<HttpRequest>(data + '\n' + body, nullptr, 8051);
}

// The settings behind the API, read straight from the store.
QJsonObject stored()
{
    // Values come from the typed getters rather than the API, so post() sees what really landed in
    // the store. The numeric settings are cast to qint64 so QJsonValue holds them as integers and
    // a value such as 4294967295 stays whole.
    const Settings& settings = Settings::instance();
    return {{"backend/host", settings.appServer()->host()},
            {"ccm/enabled", settings.crm()->crmEnabled()},
            {"ccm/settings", settings.crm()->connectionSettings()},
            {"ccm/type", qint64(settings.crm()->driver())},
            {"egais/enabled", settings.egais()->enabled()},
            {"egais/fsrar", settings.egais()->fsrarId()},
            {"egais/ignore_slip_error", settings.egais()->ignoreSlipError()},
            {"egais/utm_address", settings.egais()->utmAddress()},
            {"scale/enabled", settings.scale()->scaleEnabled()},
            {"scale/port_name", settings.scale()->port()},
            {"scale/type", qint64(settings.scale()->scaleType())}};
}
} // namespace

class TestSettingsApiHandler final : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void canHandle_data();
    void canHandle();
    void get();
    void post_data();
    void post();
    void otherMethods_data();
    void otherMethods();
    void origin_data();
    void origin();
    void throughServer();
};

// Qt Test calls init() before every test function and every data row, so each run starts from the
// default store that defaults() describes.
void TestSettingsApiHandler::init()
{
    TestSupport::resetSettings();
}

// Only the path decides: every method is taken, a query string is ignored and percent-encoding is
// decoded before matching (%73 is s), while a sub-path, a trailing slash, other case, a longer
// name or a prefix is not taken.
void TestSettingsApiHandler::canHandle_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("taken");

    QTest::newRow("GET") << QByteArray("GET") << QByteArray("/api/settings") << true;
    QTest::newRow("POST") << QByteArray("POST") << QByteArray("/api/settings") << true;
    QTest::newRow("any method") << QByteArray("DELETE") << QByteArray("/api/settings") << true;
    QTest::newRow("with a query") << QByteArray("GET") << QByteArray("/api/settings?x=1") << true;
    QTest::newRow("percent-encoded") << QByteArray("GET") << QByteArray("/api/setting%73") << true;
    QTest::newRow("below it") << QByteArray("GET") << QByteArray("/api/settings/x") << false;
    QTest::newRow("trailing slash") << QByteArray("GET") << QByteArray("/api/settings/") << false;
    QTest::newRow("other case") << QByteArray("GET") << QByteArray("/api/Settings") << false;
    QTest::newRow("longer name") << QByteArray("GET") << QByteArray("/api/settingsx") << false;
    QTest::newRow("not at the root") << QByteArray("GET") << QByteArray("/x/api/settings") << false;
}

void TestSettingsApiHandler::canHandle()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(bool, taken);

    SettingsApiHandler handler;
    const auto request = makeRequest(method, target, QByteArray());
    QCOMPARE(handler.canHandle(request.get()), taken);
}

void TestSettingsApiHandler::get()
{
    // Sets a non-default value on eight of the eleven keys, including Cyrillic text inside a
    // JSON-looking string, so the reply shows each getter is wired to its own key and that strings
    // pass through as text, not parsed.
    Settings& settings = Settings::instance();
    settings.appServer()->setHost(QStringLiteral("127.0.0.1:18080"));
    settings.egais()->setEnabled(true);
    settings.egais()->setFsrarId(QStringLiteral("030000123456"));
    settings.egais()->setUtmAddress(QStringLiteral("http://127.0.0.1:8080"));
    settings.scale()->setScaleType(2);
    settings.scale()->setPort(QStringLiteral("/dev/ttyS1"));
    settings.crm()->setDriver(7);
    settings.crm()->setConnectionSettings(QStringLiteral("{\"Port\": \"Ком 3\"}"));

    SettingsApiHandler handler;
    // A body on GET is ignored; it is not read as a set_value request.
    const auto request = makeRequest("GET", "/api/settings", "ignored body");
    HttpResponse response;
    handler.handle(request.get(), &response);

    // The three keys left alone keep their defaults; building from defaults() makes the comparison
    // cover all eleven keys.
    const QJsonObject expected = with(defaults(), {{"backend/host", "127.0.0.1:18080"},
                                                   {"egais/enabled", true},
                                                   {"egais/fsrar", "030000123456"},
                                                   {"egais/utm_address", "http://127.0.0.1:8080"},
                                                   {"scale/type", 2},
                                                   {"scale/port_name", "/dev/ttyS1"},
                                                   {"ccm/type", 7},
                                                   {"ccm/settings", "{\"Port\": \"Ком 3\"}"}});
    QCOMPARE(response.statusCode(), 200);
    QCOMPARE(response.header(QStringLiteral("Content-Type")), JsonType);
    // A missing or extra key, or any change of layout, fails this byte comparison.
    QCOMPARE(response.body(), indented(expected));
}

void TestSettingsApiHandler::post_data()
{
    // Each row gives a request body and what must follow: the status, the exact reply body, and
    // the store afterwards as changes over defaults(), so an empty changes object means nothing
    // was written.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QJsonObject>("changes"); // the settings afterwards, against the defaults

    // Unknown keys are skipped without error and left out of the reply; the reply echoes the
    // action and lists each accepted key with its entry.
    QTest::newRow("known and unknown key")
        << QByteArray(R"({"action":"set_value","values":{"scale/type":2,"foo":1}})") << 200
        << indented({{"action", "set_value"}, {"scale/type", entry(2, true)}}) << QJsonObject{{"scale/type", 2}};
    // values must be a JSON object; an array, or no values field at all, is refused with 400 and
    // nothing is stored.
    QTest::newRow("values as an array") << QByteArray(R"({"action":"set_value","values":[{"scale/type":2}]})") << 400
                                        << ArrayText << QJsonObject();
    QTest::newRow("values missing") << QByteArray(R"({"action":"set_value"})") << 400 << ArrayText << QJsonObject();
    QTest::newRow("register enabled") << QByteArray(R"({"action":"set_value","values":{"ccm/enabled":true}})") << 200
                                      << indented({{"action", "set_value"}, {"ccm/enabled", entry(true, true)}})
                                      << QJsonObject{{"ccm/enabled", true}};
    // Keys are taken in the sorted order QJsonObject keeps, not body order: backend/host sorts
    // before ccm/type, so it is already stored when type 5 is refused, yet the request still
    // answers 400 with CcmTypeText.
    QTest::newRow("register type 5 refused, host before it stored")
        << QByteArray(R"({"action":"set_value","values":{"ccm/type":5,"backend/host":"b.example:8443"}})") << 400
        << CcmTypeText << QJsonObject{{"backend/host", "b.example:8443"}};
    // Sorted, the keys run ccm/enabled, ccm/type, scale/type: ccm/enabled is stored, type 8 is
    // refused, and scale/type is never reached, so the store shows only ccm/enabled.
    QTest::newRow("register type refusal stops the keys after it")
        << QByteArray(R"({"action":"set_value","values":{"scale/type":1,"ccm/type":8,"ccm/enabled":true}})") << 400
        << CcmTypeText << QJsonObject{{"ccm/enabled", true}};
    // ccm/type must be a JSON number, 6 or 7; the string "7" is refused rather than converted,
    // unlike the mistyped scale/type further down.
    QTest::newRow("register type as text is refused")
        << QByteArray(R"({"action":"set_value","values":{"ccm/type":"7"}})") << 400 << CcmTypeText << QJsonObject();
    QTest::newRow("register type 6") << QByteArray(R"({"action":"set_value","values":{"ccm/type":6}})") << 200
                                     << indented({{"action", "set_value"}, {"ccm/type", entry(6, true)}})
                                     << QJsonObject{{"ccm/type", 6}};
    // Reply keys come out sorted whatever order the body used, because indented() serialises a
    // QJsonObject; Cyrillic text is stored and echoed as is.
    QTest::newRow("every text key")
        << QByteArray(R"({"action":"set_value","values":{"backend/host":"h.example","egais/fsrar":"0300001",)"
                      R"("egais/utm_address":"http://utm:8080","scale/port_name":"COM7","ccm/settings":"Порт 3"}})")
        << 200
        << indented({{"action", "set_value"},
                     {"backend/host", entry("h.example", true)},
                     {"ccm/settings", entry("Порт 3", true)},
                     {"egais/fsrar", entry("0300001", true)},
                     {"egais/utm_address", entry("http://utm:8080", true)},
                     {"scale/port_name", entry("COM7", true)}})
        << QJsonObject{{"backend/host", "h.example"},
                       {"ccm/settings", "Порт 3"},
                       {"egais/fsrar", "0300001"},
                       {"egais/utm_address", "http://utm:8080"},
                       {"scale/port_name", "COM7"}};
    QTest::newRow("every switch")
        << QByteArray(R"({"action":"set_value","values":{"egais/enabled":true,"egais/ignore_slip_error":true,)"
                      R"("scale/enabled":true}})")
        << 200
        << indented({{"action", "set_value"},
                     {"egais/enabled", entry(true, true)},
                     {"egais/ignore_slip_error", entry(true, true)},
                     {"scale/enabled", entry(true, true)}})
        << QJsonObject{{"egais/enabled", true}, {"egais/ignore_slip_error", true}, {"scale/enabled", true}};
    // These keys do not check types: a wrong JSON type becomes false, 0 or an empty string, each
    // reported as a success. Only scale/port_name then differs from its default, COM1 becoming
    // empty, so changes names just that key.
    QTest::newRow("mistyped values become false, 0 and empty")
        << QByteArray(R"({"action":"set_value","values":{"scale/enabled":"yes","scale/type":"2",)"
                      R"("scale/port_name":5,"egais/enabled":null}})")
        << 200
        << indented({{"action", "set_value"},
                     {"egais/enabled", entry(false, true)},
                     {"scale/enabled", entry(false, true)},
                     {"scale/port_name", entry("", true)},
                     {"scale/type", entry(0, true)}})
        << QJsonObject{{"scale/port_name", ""}};
    // -1 for scale/type is read back as 4294967295, which is -1 taken as an unsigned 32-bit
    // number; the entry reports that value with success false, yet it stays in the store and the
    // status is 200.
    QTest::newRow("a value that cannot be stored as asked is reported")
        << QByteArray(R"({"action":"set_value","values":{"scale/type":-1}})") << 200
        << indented({{"action", "set_value"}, {"scale/type", entry(4294967295.0, false)}})
        << QJsonObject{{"scale/type", 4294967295.0}};
    // A value of exactly MaxValueLength characters is accepted; the next row goes past the limit.
    const QByteArray longest(SettingsApiHandler::MaxValueLength, 'x');
    QTest::newRow("longest value stored")
        << QByteArray(R"({"action":"set_value","values":{"scale/port_name":")" + longest + R"("}})") << 200
        << indented({{"action", "set_value"}, {"scale/port_name", entry(QString::fromLatin1(longest), true)}})
        << QJsonObject{{"scale/port_name", QString::fromLatin1(longest)}};
    // A 5 MiB value, far over the 65536-character limit the message names, refuses the whole
    // request before any key is stored: backend/host sorts first yet keeps its default, unlike the
    // ccm/type refusal rows.
    QTest::newRow("oversized value refused, nothing stored")
        << QByteArray(R"({"action":"set_value","values":{"backend/host":"b.example","ccm/settings":")" +
                      QByteArray(5 * 1024 * 1024, 'x') + R"("}})")
        << 400
        << QString::fromUtf8("Неправильно составлен запрос: значение ccm/settings длиннее 65536 символов").toUtf8()
        << QJsonObject();
    // An empty values object is a valid request whose reply carries only the action.
    QTest::newRow("no values") << QByteArray(R"({"action":"set_value","values":{}})") << 200
                               << indented({{"action", "set_value"}}) << QJsonObject();
    // An action other than set_value gets an empty JSON object with status 200 and writes nothing,
    // even when values are given.
    QTest::newRow("another action") << QByteArray(R"({"action":"get_value","values":{"scale/type":2}})") << 200
                                    << indented(QJsonObject()) << QJsonObject();
    // A body that is not a JSON object with a string action, including an empty body, plain text
    // and a top-level array, gets status 500 and ActionText.
    QTest::newRow("action not a string") << QByteArray(R"({"action":1,"values":{"scale/type":2}})") << 500 << ActionText
                                         << QJsonObject();
    QTest::newRow("no action") << QByteArray(R"({"values":{"scale/type":2}})") << 500 << ActionText << QJsonObject();
    QTest::newRow("body not JSON") << QByteArray("action=set_value") << 500 << ActionText << QJsonObject();
    QTest::newRow("empty body") << QByteArray() << 500 << ActionText << QJsonObject();
    QTest::newRow("an array document") << QByteArray(R"([{"action":"set_value"}])") << 500 << ActionText
                                       << QJsonObject();
}

void TestSettingsApiHandler::post()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(QJsonObject, changes);

    SettingsApiHandler handler;
    const auto request = makeRequest("POST", "/api/settings", body);
    HttpResponse response;
    handler.handle(request.get(), &response);

    QCOMPARE(response.statusCode(), status);
    QCOMPARE(response.body(), reply);
    // Errors are plain text without a content type of their own.
    QCOMPARE(response.header(QStringLiteral("Content-Type")), status == 200 ? JsonType : QString());
    // Comparing the whole store also catches writes to keys the row never named.
    QCOMPARE(stored(), with(defaults(), changes));
}

void TestSettingsApiHandler::otherMethods_data()
{
    QTest::addColumn<QByteArray>("method");

    // HEAD and OPTIONS are included, so they get the same 400 as any other method that is not GET
    // or POST.
    for (const char* method : {"PUT", "DELETE", "PATCH", "OPTIONS", "HEAD"})
        QTest::newRow(method) << QByteArray(method);
}

void TestSettingsApiHandler::otherMethods()
{
    QFETCH(QByteArray, method);

    SettingsApiHandler handler;
    // The body is a valid set_value request, so the unchanged store below shows the method check
    // comes before any body handling.
    const auto request = makeRequest(method, "/api/settings", R"({"action":"set_value","values":{"scale/type":2}})");
    HttpResponse response;
    handler.handle(request.get(), &response);

    QCOMPARE(response.statusCode(), 400);
    QCOMPARE(response.body(), MethodText);
    QVERIFY(!response.hasHeader(QStringLiteral("Content-Type")));
    QCOMPARE(stored(), defaults());
}

void TestSettingsApiHandler::origin_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<bool>("served");

    // Refusal depends on the Origin's host: a foreign host is refused with any method, even on the
    // local port 8051, while the local page, the default backend host and a request without Origin
    // are served.
    QTest::newRow("POST from a foreign page") << QByteArray("POST") << QByteArray("http://evil.example") << false;
    QTest::newRow("GET from a foreign page") << QByteArray("GET") << QByteArray("http://evil.example") << false;
    QTest::newRow("foreign page on the local port")
        << QByteArray("POST") << QByteArray("http://evil.example:8051") << false;
    QTest::newRow("PUT from a foreign page") << QByteArray("PUT") << QByteArray("http://evil.example") << false;
    QTest::newRow("the local page") << QByteArray("POST") << QByteArray("http://localhost:8051") << true;
    QTest::newRow("the backend's page") << QByteArray("POST") << QByteArray("https://online.tallyra.ru") << true;
    QTest::newRow("no Origin") << QByteArray("POST") << QByteArray() << true;
}

void TestSettingsApiHandler::origin()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, origin);
    QFETCH(bool, served);

    SettingsApiHandler handler;
    // Every row posts the same change, so served rows can check that scale/type became 2 and
    // refused rows that the store is untouched.
    const auto request =
        makeRequest(method, "/api/settings", R"({"action":"set_value","values":{"scale/type":2}})", origin);
    HttpResponse response;
    // As the chain runs it: the origin rule is the route's.
    HttpRoute(&handler, Routes::policyOf(&handler)).run(request.get(), &response);

    if (served) {
        QCOMPARE(response.statusCode(), 200);
        QCOMPARE(stored(), with(defaults(), {{"scale/type", 2}}));
        return;
    }
    // A refusal answers 403 with a small JSON body and does not reach the handler, so nothing is
    // written.
    QCOMPARE(response.statusCode(), 403);
    QCOMPARE(QJsonDocument::fromJson(response.body()).object(), QJsonObject({{"error", 403}}));
    QCOMPARE(stored(), defaults());
}

void TestSettingsApiHandler::throughServer()
{
    HttpServer server;
    server.addHandler(new SettingsApiHandler, Routes::policyOf("SettingsApiHandler"));
    // Port 0 lets the system pick a free port, read back with serverPort() below.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QUrl url(QStringLiteral("http://127.0.0.1/api/settings"));
    url.setPort(server.serverPort());
    QNetworkAccessManager network;

    // Sends a GET when body is null and a POST otherwise, then waits up to 10 seconds. deleteLater
    // defers deletion so the caller can still read the reply, and nullptr means the wait timed
    // out, which the QVERIFY after each call reports.
    auto exchange = [&](QNetworkRequest request, const QByteArray& body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply* reply = body.isNull() ? network.get(request) : network.post(request, body);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        const bool done = finished.wait(10000);
        reply->deleteLater();
        return done ? reply : nullptr;
    };

    // A server over the reset store must answer with exactly defaults(), so the reply bytes reach
    // the socket unchanged.
    QNetworkReply* reply = exchange(QNetworkRequest(url), QByteArray());
    QVERIFY(reply);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(reply->rawHeader("Content-Type"), JsonType.toUtf8());
    QCOMPARE(reply->readAll(), indented(defaults()));

    // This reply is parsed rather than byte-compared, and the store is read directly to confirm 7
    // was written.
    reply = exchange(QNetworkRequest(url), R"({"action":"set_value","values":{"ccm/type":7}})");
    QVERIFY(reply);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(QJsonDocument::fromJson(reply->readAll()).object(),
             QJsonObject({{"action", "set_value"}, {"ccm/type", entry(7, true)}}));
    QCOMPARE(Settings::instance().crm()->driver(), 7u);

    // The same server refuses a foreign Origin with 403, so the driver stays 7 rather than
    // becoming 6.
    QNetworkRequest foreign(url);
    foreign.setRawHeader("Origin", "http://evil.example");
    reply = exchange(foreign, R"({"action":"set_value","values":{"ccm/type":6}})");
    QVERIFY(reply);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 403);
    QCOMPARE(QJsonDocument::fromJson(reply->readAll()).object(), QJsonObject({{"error", 403}}));
    QCOMPARE(Settings::instance().crm()->driver(), 7u);
}

TALLYRA_TEST_MAIN(TestSettingsApiHandler)
#include "tst_settingsapihandler.moc"
