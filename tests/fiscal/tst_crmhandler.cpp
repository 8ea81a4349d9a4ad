/*
 * Drives CRMHandler through HTTP requests and checks the status code, JSON reply, log lines and
 * register calls each route produces. Most tests wrap a FakeCRM in the handler and call it
 * directly through FiscalTest::call. The Reply that comes back carries the status, headers, raw
 * body and parsed JSON, while crm.calls records every register query in order. A few tests go over
 * a real HttpServer on a loopback port with WireClient, where headers, origin policy and
 * concurrency matter. LogCapture records the messages the handler logs, and init resets the
 * settings before each test so persisted options do not leak between them.
 */
#include "CRMHandler.h"
#include "Routes.h"
#include "FakeCRM.h"
#include "FiscalTestSupport.h"
#include "HttpRequest.h"
#include "HttpServer.h"
#include "LogCapture.h"
#include "Settings.h"
#include "TestCRM.h"
#include "TestEnvironment.h"

#include <QJsonArray>
#include <QSignalSpy>

#include <memory>

using FiscalTest::call;
using FiscalTest::Reply;
using FiscalTest::toBody;

namespace {

// Prefix shared by every request in these tests; the route name is appended to it, so a route
// string such as "status/" keeps its own trailing slash.
const QString Api = QStringLiteral("/api/printer/");

// Every route with a body it accepts, for tests that go over all of them.
QList<QPair<QString, QByteArray>> everyRoute()
{
    // noRegister and disconnectedRegister run once per pair, so a route missing from this list is
    // not checked for the register errors. Sale and refund share the same sale request body. Cash
    // routes and paycard carry an amount, and correction carries a summ.
    return {
        {"status", "{}"},
        {"open-shift", "{}"},
        {"set_options", R"({"lines": {"header": [], "trailer": []}})"},
        {"set_crm_options", "{}"},
        {"sale", toBody(FiscalTest::saleRequest())},
        {"purchase", "{}"},
        {"egais-slip-test", "{}"},
        {"services", "{}"},
        {"refund", toBody(FiscalTest::saleRequest())},
        {"cash-in", R"({"amount": 100})"},
        {"cash-out", R"({"amount": 100})"},
        {"z-report", "{}"},
        {"x-report", "{}"},
        {"paycard", R"({"amount": 100})"},
        {"correction", R"({"summ": 100})"},
        {"checkMarkedGoods", R"({"marked_good": {"marking_group": "beer"}})"},
        {"nonfiscal", R"({"nonfiscal": []})"},
    };
}

} // namespace

// The fiscal HTTP API: dispatch, reply convention and the routes other than sale and refund.
class TestCrmHandler final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void acceptsPrinterPathsOnly_data();
    void acceptsPrinterPathsOnly();
    void optionsLeavesRegisterUntouched();
    void optionsOverTheWire();
    void routeMethods_data();
    void routeMethods();
    void unknownCommandLogsTwoWarnings();
    void noRegister_data();
    void noRegister();
    void disconnectedRegister_data();
    void disconnectedRegister();
    void isOfflineFollowsConnectivity();
    void statusObject();
    void statusUnsentDocuments_data();
    void statusUnsentDocuments();
    void openShift_data();
    void openShift();
    void zReportOnClosedShift();
    void zReportOnOpenShift();
    void setOptionsWhileShiftOpen();
    void setOptionsLines();
    void setCrmOptionsWritesSettings();
    void cashAndOperators_data();
    void cashAndOperators();
    void nonFiscalSuccessIsHttp500();
    void nonFiscalElements();
    void correction_data();
    void correction();
    void paycardSlip();
    void activityNamesTheCodeOnce_data();
    void activityNamesTheCodeOnce();
    void egaisSlipTest();
    void notImplementedRoutes();
    void markedGoodsCheck_data();
    void markedGoodsCheck();
    void foreignOriginRefused();
    void busyRegisterTurnsAwaySecondDocument();
};

// QtTest calls this before each test function and each data row, so settings written by
// set_crm_options or other routes start from the reset state every time.
void TestCrmHandler::init()
{
    TestSupport::resetSettings();
}

// Rows pin the prefix rule canHandle is expected to follow. The path must begin with
// "/api/printer/" exactly, case included, and anything after it is accepted, even an empty rest or
// a percent-encoded name. "/api/printer" without the slash and the prefix at a later position are
// refused.
void TestCrmHandler::acceptsPrinterPathsOnly_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("status") << "/api/printer/status" << true;
    QTest::newRow("anything below") << "/api/printer/whatever/else" << true;
    QTest::newRow("the prefix alone") << "/api/printer/" << true;
    QTest::newRow("encoded path") << "/api/printer/%73ale" << true;
    QTest::newRow("without the slash") << "/api/printer" << false;
    QTest::newRow("other case") << "/API/printer/status" << false;
    QTest::newRow("other api") << "/api/scale/weight" << false;
    QTest::newRow("prefix elsewhere") << "/x/api/printer/status" << false;
}

void TestCrmHandler::acceptsPrinterPathsOnly()
{
    QFETCH(QString, path);
    QFETCH(bool, accepted);
    // No register and a null second argument are enough here, because only canHandle is exercised
    // and it is judged from the request line alone.
    CRMHandler handler(nullptr, nullptr);
    // A minimal raw request with an empty header block; the method does not matter for the prefix
    // check.
    HttpRequest request("GET " + path.toUtf8() + " HTTP/1.1\r\n\r\n");
    QCOMPARE(handler.canHandle(&request), accepted);
}

// An OPTIONS preflight must come back as 200 with an empty body and the wildcard CORS origin,
// without touching the register. The info line in the log is the only trace it leaves.
void TestCrmHandler::optionsLeavesRegisterUntouched()
{
    FakeCRM crm;
    CRMHandler handler(&crm, nullptr);
    LogCapture log;
    const Reply reply = call(handler, "OPTIONS", Api + "sale");
    QVERIFY(crm.calls.isEmpty());
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.body.isEmpty());
    QCOMPARE(reply.headers.value("Access-Control-Allow-Origin"), QStringLiteral("*"));
    QVERIFY(log.contains(QtInfoMsg, "Тип HTTP запроса - OPTIONS. Пропускаю запрос."));
}

// Same preflight as above, but through a real server, so the full header set written to the socket
// is checked. Port 0 lets the system pick a free port, which serverPort then reports to the
// client.
void TestCrmHandler::optionsOverTheWire()
{
    FakeCRM crm;
    HttpServer server;
    server.addHandler(new CRMHandler(&crm, nullptr));
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    FiscalTest::WireClient client(server.serverPort(), FiscalTest::rawRequest("OPTIONS", Api + "z-report"));
    // QTRY_VERIFY keeps the event loop running until the client has read the whole reply, since
    // server and client share this thread.
    QTRY_VERIFY(client.isFinished());
    QCOMPARE(client.status(), 200);
    QVERIFY(client.body().isEmpty());
    QCOMPARE(client.header("Content-Type"), QStringLiteral("application/json; charset=UTF-8"));
    QCOMPARE(client.header("Access-Control-Allow-Origin"), QStringLiteral("*"));
    QCOMPARE(client.header("Access-Control-Allow-Headers"),
             QStringLiteral("Origin, X-Requested-With, Content-Type, Accept"));
    QVERIFY(crm.calls.isEmpty());
}

// Each row names the register call the route should reach. The entry is written as
// "name:argument", so "xReport:" is a call with an empty argument. An empty string marks rows
// expected to get the unknown-command answer. The trailing slash behaves differently per route:
// "status/" is unknown while "open-shift/" still opens the shift. Route names are case sensitive.
void TestCrmHandler::routeMethods_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("registerCall"); // empty: the unknown command answer
    QTest::newRow("GET status") << QByteArray("GET") << "status"
                                << "driverName";
    QTest::newRow("POST status") << QByteArray("POST") << "status"
                                 << "driverName";
    QTest::newRow("status/ is unknown") << QByteArray("GET") << "status/"
                                        << "";
    QTest::newRow("GET sale is unknown") << QByteArray("GET") << "sale"
                                         << "";
    QTest::newRow("PUT sale is unknown") << QByteArray("PUT") << "sale"
                                         << "";
    QTest::newRow("GET open-shift is unknown") << QByteArray("GET") << "open-shift"
                                               << "";
    QTest::newRow("open-shift") << QByteArray("POST") << "open-shift"
                                << "openShift:Кассир";
    QTest::newRow("open-shift/ opens as well") << QByteArray("POST") << "open-shift/"
                                               << "openShift:Кассир";
    QTest::newRow("GET x-report") << QByteArray("GET") << "x-report"
                                  << "xReport:";
    QTest::newRow("POST x-report") << QByteArray("POST") << "x-report"
                                   << "xReport:";
    QTest::newRow("DELETE x-report is unknown") << QByteArray("DELETE") << "x-report"
                                                << "";
    QTest::newRow("case matters") << QByteArray("POST") << "Open-Shift"
                                  << "";
    QTest::newRow("unknown route") << QByteArray("POST") << "print-everything"
                                   << "";
}

void TestCrmHandler::routeMethods()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QString, registerCall);
    FakeCRM crm;
    CRMHandler handler(&crm, nullptr);
    // The body "{}" is sent for every method, so a refusal comes from the method and path rather
    // than from a missing body.
    const Reply reply = call(handler, method, Api + path, "{}");
    // For unknown commands the only register call is isConnected, which shows the connectivity
    // check runs before the route is looked up. The error number in the JSON repeats the HTTP
    // status 400.
    if (registerCall.isEmpty()) {
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.json.value("error").toInt(), 400);
        QCOMPARE(reply.json.value("description").toString(), QStringLiteral("Неизвестная обработчику команда для ККТ"));
        QCOMPARE(crm.calls, QStringList{"isConnected"});
    } else {
        QCOMPARE(reply.status, 200);
        // contains rather than equality, since routes also make other queries such as isConnected;
        // the message lists the calls made when the check fails.
        QVERIFY2(crm.calls.contains(registerCall), qPrintable(crm.calls.join(",")));
    }
}

// A single unknown command must log exactly two warnings. One of them has the form "message(code):
// description" with code 400.
void TestCrmHandler::unknownCommandLogsTwoWarnings()
{
    FakeCRM crm;
    CRMHandler handler(&crm, nullptr);
    LogCapture log;
    call(handler, "GET", Api + "sale");
    QCOMPARE(log.count(QtWarningMsg), 2);
    QVERIFY(log.contains(QtWarningMsg, "Ошибка печати на ККТ.(400): Неизвестная обработчику команда для ККТ"));
}

void TestCrmHandler::noRegister_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QByteArray>("body");
    for (const auto& route : everyRoute())
        QTest::newRow(qPrintable(route.first)) << route.first << route.second;
}

// With no register at all, every route gets HTTP 500 with error 100 and the fixed "not configured"
// description and message, whatever its body.
void TestCrmHandler::noRegister()
{
    QFETCH(QString, route);
    QFETCH(QByteArray, body);
    CRMHandler handler(nullptr, nullptr);
    const Reply reply = call(handler, "POST", Api + route, body);
    QCOMPARE(reply.status, 500);
    QCOMPARE(reply.json.value("error").toInt(), 100);
    QCOMPARE(reply.json.value("description").toString(), QStringLiteral("Соединение с ККТ не настроено."));
    QCOMPARE(reply.json.value("message").toString(), QStringLiteral("Ошибка печати на ККТ."));
}

void TestCrmHandler::disconnectedRegister_data()
{
    // Same rows as noRegister, so both tests cover the same route list.
    noRegister_data();
}

// A register that reports itself disconnected gives error 500 instead of 100. isConnected is the
// only query, so no route goes on to print.
void TestCrmHandler::disconnectedRegister()
{
    QFETCH(QString, route);
    QFETCH(QByteArray, body);
    FakeCRM crm;
    crm.connected = false;
    CRMHandler handler(&crm, nullptr);
    const Reply reply = call(handler, "POST", Api + route, body);
    QCOMPARE(reply.status, 500);
    QCOMPARE(reply.json.value("error").toInt(), 500);
    QCOMPARE(reply.json.value("description").toString(), QStringLiteral("ККТ не подключен."));
    QCOMPARE(crm.calls, QStringList{"isConnected"});
}

// is_offline follows the handler's internet state and starts as true before any inetConnected
// call. The handler keeps this state itself, and each reply reports it.
void TestCrmHandler::isOfflineFollowsConnectivity()
{
    FakeCRM crm;
    CRMHandler handler(&crm, nullptr);
    QCOMPARE(call(handler, "POST", Api + "x-report").json.value("is_offline"), QJsonValue(true));
    handler.inetConnected();
    QCOMPARE(call(handler, "POST", Api + "x-report").json.value("is_offline"), QJsonValue(false));
    handler.inetDisconnected();
    QCOMPARE(call(handler, "POST", Api + "x-report").json.value("is_offline"), QJsonValue(true));
    // The replies without a register carry it as well.
    CRMHandler empty(nullptr, nullptr);
    // Even the no-register error reply carries is_offline, so every answer form includes it.
    QCOMPARE(call(empty, "POST", Api + "x-report").json.value("is_offline"), QJsonValue(true));
}

// The exact QJsonObject comparison means any added or renamed key in the status reply breaks this
// test. FakeCRM supplies the driver name, limits, cash drawer sum and the additional map, which is
// passed through as a nested object.
void TestCrmHandler::statusObject()
{
    FakeCRM crm;
    crm.additional = QVariantMap{{"driver_version", "10.9"}, {"count", 3}};
    CRMHandler handler(&crm, nullptr);
    // Called first so the expected object can hold is_offline false.
    handler.inetConnected();
    const Reply reply = call(handler, "GET", Api + "status");
    QCOMPARE(reply.status, 200);
    const QJsonObject expected{
        {"error", 0},
        {"driver", "FakeCRM"},
        {"54fz", true},
        {"not_push_ofd_doc", QJsonObject{{"count", 0}}},
        {"day_opened", false},
        {"shift_exceed_24h", false},
        {"rec", "normal"},
        {"item_post_pre_line", true},
        {"document_lines", QJsonObject{{"header", 4}, {"trailer", 5}}},
        {"line_length", 42},
        {"item_max_length", 64},
        {"description_length", 64},
        {"message_max_length", 128},
        {"quantity_decimal_places", 3},
        {"additional", QJsonObject{{"driver_version", "10.9"}, {"count", 3}}},
        {"ccm_info", QJsonObject{{"cash_drawer_sum", 12345}}},
        {"force_slip_print", true},
        {"is_offline", false},
    };
    QCOMPARE(reply.json, expected);
    // The order in which the register is queried while the status object is built. itemMaxLength
    // appears twice and there is no separate description query, which matches item_max_length and
    // description_length both reading 64.
    const QStringList order = {
        "isConnected", "additionalInfo", "unsentDocuments", "driverName",       "is54Fz",
        "isDayOpened", "shiftExceed24h", "itemPostPreLine", "headerLineCount",  "trailerLineCount",
        "lineLength",  "itemMaxLength",  "itemMaxLength",   "messageMaxLength", "quantityDecimalPlaces",
        "ccmInfo"};
    QCOMPARE(crm.calls, order);
    // The body is indented JSON.
    QVERIFY(reply.body.contains("\n    \""));
}

// The unsent-documents object holds first_doc_date only when the count is positive, formatted as
// day.month.year hours:minutes:seconds. A count of -1 is passed on unchanged, and a warning is
// logged.
void TestCrmHandler::statusUnsentDocuments_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QJsonObject>("expected");
    QTest::addColumn<bool>("warned");
    QTest::newRow("none") << 0 << QJsonObject{{"count", 0}} << false;
    QTest::newRow("two, with the oldest date")
        << 2 << QJsonObject{{"count", 2}, {"first_doc_date", "05.03.2024 07:08:09"}} << false;
    QTest::newRow("register could not tell") << -1 << QJsonObject{{"count", -1}} << true;
}

void TestCrmHandler::statusUnsentDocuments()
{
    QFETCH(int, count);
    QFETCH(QJsonObject, expected);
    QFETCH(bool, warned);
    FakeCRM crm;
    crm.unsent.count = count;
    // The date is set in every row so the rows show it is left out for zero and -1 counts, not
    // missing from the fake.
    crm.unsent.firstDocDate = QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9));
    CRMHandler handler(&crm, nullptr);
    LogCapture log;
    const Reply reply = call(handler, "POST", Api + "status");
    QCOMPARE(reply.json.value("not_push_ofd_doc").toObject(), expected);
    QCOMPARE(log.contains(QtWarningMsg, "Ошибка получения количества неотправленных чеков в ОФД"), warned);
}

// A zero code from openShift gives 200 with the success message and an empty description. A
// nonzero code gives 500, the code in parentheses inside the message and a generic description.
// For example, 68 gives "...(68)".
void TestCrmHandler::openShift_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("description");
    QTest::newRow("opened") << 0 << 200 << "Открытие смены успешно"
                            << "";
    QTest::newRow("register error") << 68 << 500 << "Открытие смены завершилось с ошибкой (68)"
                                    << "Запрос не обработан корректно";
}

void TestCrmHandler::openShift()
{
    QFETCH(int, code);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QString, description);
    FakeCRM crm;
    crm.openShiftCode = code;
    CRMHandler handler(&crm, nullptr);
    // The body is not read.
    const Reply reply = call(handler, "POST", Api + "open-shift", "not json at all");
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.json.value("message").toString(), message);
    QCOMPARE(reply.json.value("description").toString(), description);
}

// On a closed shift the z-report is not sent to the register at all. Even so, the reply is HTTP
// 200 with error 0 and an error message and description. The warning uses the "message(code):
// description" form with code 0.
void TestCrmHandler::zReportOnClosedShift()
{
    FakeCRM crm;
    CRMHandler handler(&crm, nullptr);
    LogCapture log;
    const Reply reply = call(handler, "GET", Api + "z-report");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json.value("error").toInt(), 0);
    QCOMPARE(reply.json.value("message").toString(), QStringLiteral("Ошибка печати Z-отчета"));
    QCOMPARE(reply.json.value("description").toString(), QStringLiteral("Попытка снять Z-отчёт при закрытой смене"));
    QVERIFY(crm.printingCalls().isEmpty());
    QVERIFY(log.contains(QtWarningMsg, "Ошибка печати Z-отчета(0): Попытка снять Z-отчёт при закрытой смене"));
}

// Once dayOpened is true, the only printing call is zReport with an empty argument.
void TestCrmHandler::zReportOnOpenShift()
{
    FakeCRM crm;
    crm.dayOpened = true;
    CRMHandler handler(&crm, nullptr);
    const Reply reply = call(handler, "POST", Api + "z-report");
    QCOMPARE(reply.status, 200);
    QCOMPARE(crm.printingCalls(), QStringList{"zReport:"});
}

// Options may only be set on a closed shift. An open one gives 400 and leaves the register's print
// calls empty.
void TestCrmHandler::setOptionsWhileShiftOpen()
{
    FakeCRM crm;
    crm.dayOpened = true;
    CRMHandler handler(&crm, nullptr);
    const Reply reply = call(handler, "POST", Api + "set_options", R"({"lines": {"header": [], "trailer": []}})");
    QCOMPARE(reply.status, 400);
    QCOMPARE(reply.json.value("message").toString(), QStringLiteral("Ошибка установки клише"));
    QCOMPARE(reply.json.value("description").toString(),
             QStringLiteral("Попытка установить настройки ККТ при открытой смене"));
    QVERIFY(crm.printingCalls().isEmpty());
}

// Header entries pass line and width as given, with width kept as the string "2". A text that is
// not a string, such as the number 5, arrives as an empty string instead of failing the request. A
// missing trailer leaves the trailer list empty.
void TestCrmHandler::setOptionsLines()
{
    FakeCRM crm;
    CRMHandler handler(&crm, nullptr);
    const Reply reply =
        call(handler, "POST", Api + "set_options",
             R"({"lines": {"header": [{"line": 1, "text": "ООО Ромашка", "width": "2"}, {"line": 2, "text": 5}]}})");
    QCOMPARE(reply.status, 200);
    QCOMPARE(crm.header.size(), 2);
    QCOMPARE(crm.header.at(0).line, 1);
    QCOMPARE(crm.header.at(0).text, QStringLiteral("ООО Ромашка"));
    QCOMPARE(crm.header.at(0).width, QStringLiteral("2"));
    QCOMPARE(crm.header.at(1).text, QString());
    QVERIFY(crm.trailer.isEmpty());
}

// set_crm_options writes through CRMSettings and must also reach QSettings under the
// cash_register_machine group. The second call shows that values of the wrong type reset the
// settings to empty and false rather than keeping the previous ones. The register is told through
// setCrmOptions on each call.
void TestCrmHandler::setCrmOptionsWritesSettings()
{
    FakeCRM crm;
    CRMHandler handler(&crm, nullptr);
    CRMSettings* settings = Settings::instance().crm();
    settings->setOperatorName(QStringLiteral("старое"));
    settings->setAutoEncashment(true);

    QCOMPARE(call(handler, "POST", Api + "set_crm_options", R"({"operator_name": "Иванова", "auto_encashment": true})")
                 .status,
             200);
    QCOMPARE(settings->operatorName(), QStringLiteral("Иванова"));
    QVERIFY(settings->autoEncashment());
    QCOMPARE(QSettings().value("cash_register_machine/operator_name").toString(), QStringLiteral("Иванова"));

    call(handler, "POST", Api + "set_crm_options", R"({"operator_name": 7, "auto_encashment": "yes"})");
    QCOMPARE(settings->operatorName(), QString());
    QVERIFY(!settings->autoEncashment());
    QCOMPARE(crm.printingCalls(), (QStringList{"setCrmOptions", "setCrmOptions"}));
}

// amount is what the register receives: cash-out turns the body's 500 into -500. The operator
// email is looked up in the list set by setOperators. An unknown email gives an empty cashier and
// a warning, and a missing email gives an empty cashier with no warning.
void TestCrmHandler::cashAndOperators_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("amount"); // negative for cash out
    QTest::addColumn<QString>("cashier");
    QTest::addColumn<bool>("warned");
    QTest::newRow("cash in, known operator")
        << "cash-in" << QByteArray(R"({"amount": 150000, "operator_email": "anna@shop.ru"})") << 150000 << "Анна"
        << false;
    QTest::newRow("cash out, unknown operator")
        << "cash-out" << QByteArray(R"({"amount": 500, "operator_email": "nobody@shop.ru"})") << -500 << "" << true;
    QTest::newRow("cash in, no operator") << "cash-in" << QByteArray(R"({"amount": 1})") << 1 << "" << false;
}

void TestCrmHandler::cashAndOperators()
{
    QFETCH(QString, route);
    QFETCH(QByteArray, body);
    QFETCH(int, amount);
    QFETCH(QString, cashier);
    QFETCH(bool, warned);
    FakeCRM crm;
    CRMHandler handler(&crm, nullptr);
    handler.setOperators({{"anna@shop.ru", "Анна"}});
    LogCapture log;
    QCOMPARE(call(handler, "POST", Api + route, body).status, 200);
    // Exactly one cash operation per request, stored as a pair of signed amount and cashier name.
    QCOMPARE(crm.cashOperations.size(), 1);
    QCOMPARE(crm.cashOperations.first().first, amount);
    QCOMPARE(crm.cashOperations.first().second, cashier);
    QCOMPARE(log.contains(QtWarningMsg, "Оператор nobody@shop.ru не найден"), warned);
}

// Uses TestCRM rather than FakeCRM. A successful nonfiscal print is expected to come back as HTTP
// 500 with error 200 and the nonfiscal message.
void TestCrmHandler::nonFiscalSuccessIsHttp500()
{
    TestCRM crm;
    CRMHandler handler(&crm, nullptr);
    const Reply reply =
        call(handler, "POST", Api + "nonfiscal", R"({"nonfiscal": [{"type": "text", "data": ["Строка"]}]})");
    QCOMPARE(reply.status, 500);
    QCOMPARE(reply.json.value("error").toInt(), 200);
    QCOMPARE(reply.json.value("message").toString(), QStringLiteral("Печать нефискального документа."));
}

// Four elements go in and two come out. The text keeps its lines. The barcode with an unrecognised
// barcodeType is dropped with a warning, and the picture type is dropped with a warning as well.
// The QR barcode is kept.
void TestCrmHandler::nonFiscalElements()
{
    FakeCRM crm;
    CRMHandler handler(&crm, nullptr);
    LogCapture log;
    call(handler, "POST", Api + "nonfiscal",
         R"({"nonfiscal": [{"type": "text", "data": ["a", "b"]},
                           {"type": "barcode", "barcodeType": "EAN13", "data": [1]},
                           {"type": "barcode", "barcodeType": "QR", "data": [0, 104, 255]},
                           {"type": "picture"}]})");
    QCOMPARE(crm.nonFiscalItems.size(), 2);
    // dynamicCast checks each surviving item has the concrete type its JSON element asked for.
    const auto text = crm.nonFiscalItems.at(0).dynamicCast<AbstractCRM::Text>();
    QVERIFY(text);
    QCOMPARE(text->lines, (QStringList{"a", "b"}));
    const auto barcode = crm.nonFiscalItems.at(1).dynamicCast<AbstractCRM::Barcode>();
    QVERIFY(barcode);
    QCOMPARE(barcode->type, Crm::Barcode);
    // The QR element is expected to map to barcode type number 0.
    QCOMPARE(barcode->barcodeType, 0);
    // The data array is turned into bytes one element each: 0, 104, 255 give three bytes. The
    // explicit length 3 is needed because the leading zero byte would otherwise end the literal.
    QCOMPARE(barcode->data, QByteArray("\x00h\xff", 3));
    QVERIFY(log.contains(QtWarningMsg, "Неизвестный тип штрихкода: EAN13"));
    QVERIFY(log.contains(QtWarningMsg, "Неизвестный тип: picture"));
}

// Only correction types 0 and 1 go to the register. Type 2 is answered with 500 and a description
// naming the supported types, and a body without summ is a 400 bad request. The income row fills
// every field so the mapping can be checked one by one.
void TestCrmHandler::correction_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("description");
    QTest::newRow("income") << QByteArray(R"({"summ": 300, "type": 0, "summ_cash": 100, "summ_cashless": 200,
                                             "summ_tax_18": 1, "summ_tax_10": 2, "summ_tax_118": 3,
                                             "summ_tax_110": 4, "summ_tax_0": 5, "summ_tax_none": 6,
                                             "initiated_by": 1, "description": "Ошибка кассира",
                                             "reason_doc": "15", "reason_doc_date": "07-02-2024",
                                             "operator_password": "30"})")
                            << 200 << "OK";
    QTest::newRow("expense") << QByteArray(R"({"summ": 300, "type": 1})") << 200 << "OK";
    // Refused as the drivers refuse it, before any register is asked.
    QTest::newRow("type 2 refused") << QByteArray(R"({"summ": 300, "type": 2})") << 500
                                    << "Неизвестный тип чека коррекции: 2\n  Данным драйвером поддерживается только "
                                       "коррекция прихода(0) и коррекция расхода(1)";
    QTest::newRow("no summ") << QByteArray(R"({"type": 0})") << 400 << "Неправильно составлен запрос.";
}

void TestCrmHandler::correction()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, description);
    FakeCRM crm;
    CRMHandler handler(&crm, nullptr);
    const Reply reply = call(handler, "POST", Api + "correction", body);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.json.value("description").toString(), description);
    // A correction reaches the register exactly when the reply is 200. The refused rows must leave
    // the list empty.
    QCOMPARE(crm.corrections.size(), status == 200 ? 1 : 0);
    // The field-by-field check only fits the full income row, identified by its reason_doc key.
    if (crm.corrections.isEmpty() || !body.contains("reason_doc"))
        return;
    const CorrectionData data = crm.corrections.first();
    QCOMPARE(data.sumCash, 100);
    QCOMPARE(data.sumCashless, 200);
    QCOMPARE(data.sumTax18, 1);
    QCOMPARE(data.sumTax110, 4);
    QCOMPARE(data.sumTax0, 5);
    QCOMPARE(data.sumTaxNone, 6);
    QCOMPARE(data.initiatedBy, 1);
    QCOMPARE(data.description, QStringLiteral("Ошибка кассира"));
    QCOMPARE(data.reasonDoc, QStringLiteral("15"));
    // reason_doc_date is given as day-month-year text and must arrive as a QDate.
    QCOMPARE(data.reasonDocDate, QDate(2024, 2, 7));
    QCOMPARE(data.operatorPassword, QStringLiteral("30"));
}

// lastError shows the message with the code in parentheses, added only if the message does not
// already hold it, then ": description" if the description is not empty. Examples: code 44 with
// "Ошибка печати" and a description gives "Ошибка печати (44): Нет бумаги", and code 7 without a
// description ends at "(7)".
void TestCrmHandler::activityNamesTheCodeOnce_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("shown");
    QTest::newRow("message names the code") << 1025 << "Ошибка печати чека (1025)"
                                            << "Нет бумаги"
                                            << "Ошибка печати чека (1025): Нет бумаги";
    QTest::newRow("message without the code") << 44 << "Ошибка печати"
                                              << "Нет бумаги"
                                              << "Ошибка печати (44): Нет бумаги";
    QTest::newRow("no description") << 7 << "Ошибка печати"
                                    << ""
                                    << "Ошибка печати (7)";
}

void TestCrmHandler::activityNamesTheCodeOnce()
{
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, description);
    FakeCRM crm;
    // egais-slip-test is used only because it reports the register's slip result directly, which
    // is the error recorded in the handler's activity.
    crm.slipResult = CrmResult(code, message, description);
    CRMHandler handler(&crm, nullptr);
    LogCapture log;
    call(handler, "POST", Api + "egais-slip-test");
    // What the diagnostics page shows as the register's last error.
    QTEST(handler.activity().lastError(), "shown");
}

// A lines value that is not an array makes the whole paycard request a 400. The second request
// leaves lines out, and every card field then passes to the slip unchanged, with lines empty.
void TestCrmHandler::paycardSlip()
{
    FakeCRM crm;
    CRMHandler handler(&crm, nullptr);
    const Reply reply = call(handler, "POST", Api + "paycard",
                             R"({"amount": 12345, "auth_code": "A1", "rrn": "R2", "terminal": "T3", "pan": "**1234",
                                 "card_holder": "IVANOV", "cheque_number": "17", "additional": ["x"],
                                 "lines": "not an array"})");
    QCOMPARE(reply.status, 400);
    call(handler, "POST", Api + "paycard",
         R"({"amount": 12345, "auth_code": "A1", "rrn": "R2", "terminal": "T3", "pan": "**1234",
             "card_holder": "IVANOV", "cheque_number": "17", "additional": ["x"]})");
    QCOMPARE(crm.slip.amount, 12345);
    QCOMPARE(crm.slip.authCode, QStringLiteral("A1"));
    QCOMPARE(crm.slip.rrn, QStringLiteral("R2"));
    QCOMPARE(crm.slip.terminal, QStringLiteral("T3"));
    QCOMPARE(crm.slip.pan, QStringLiteral("**1234"));
    QCOMPARE(crm.slip.cardHolder, QStringLiteral("IVANOV"));
    QCOMPARE(crm.slip.chequeNumber, QStringLiteral("17"));
    QCOMPARE(crm.slip.additional, QStringList{"x"});
    QVERIFY(crm.slip.lines.isEmpty());
}

// The QR test slip prints two fixed lines, then the URL from CRMHandler::qrTestUrl and a fixed
// sign string, all passed to the register as given.
void TestCrmHandler::egaisSlipTest()
{
    FakeCRM crm;
    CRMHandler handler(&crm, nullptr);
    QCOMPARE(call(handler, "POST", Api + "egais-slip-test").status, 200);
    QCOMPARE(crm.slipLines, (QStringList{"Проверка печати QR-кода", "Ниже должен быть QR-код:"}));
    QCOMPARE(crm.slipUrl, CRMHandler::qrTestUrl());
    QVERIFY(crm.slipUrl.startsWith("https://"));
    QCOMPARE(crm.slipSign, QStringLiteral("2377619478FEFFDC"));
}

// Both routes answer "not implemented" without printing, but purchase uses status 500 with a
// purchase message while services uses 400.
void TestCrmHandler::notImplementedRoutes()
{
    FakeCRM crm;
    CRMHandler handler(&crm, nullptr);
    const Reply purchase = call(handler, "POST", Api + "purchase", "{}");
    QCOMPARE(purchase.status, 500);
    QCOMPARE(purchase.json.value("message").toString(), QStringLiteral("Ошибка печати чека покупки"));
    QCOMPARE(purchase.json.value("description").toString(), QStringLiteral("Не реализовано."));
    const Reply services = call(handler, "POST", Api + "services", "{}");
    QCOMPARE(services.status, 400);
    QCOMPARE(services.json.value("description").toString(), QStringLiteral("Не реализовано."));
    QVERIFY(crm.printingCalls().isEmpty());
}

// A group on the permissive list is answered by the handler with error 1601 without asking the
// register. Any other group goes to checkMarkingCode.
void TestCrmHandler::markedGoodsCheck_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<bool>("byRegister");
    QTest::newRow("group outside the permissive list") << "perfumery" << true;
    QTest::newRow("permissive group") << "shoes" << false;
}

void TestCrmHandler::markedGoodsCheck()
{
    QFETCH(QString, group);
    QFETCH(bool, byRegister);
    FakeCRM crm;
    // The register's raw reply is the body the handler is expected to return, with is_offline
    // added.
    crm.checkResult.rawReply = QJsonDocument(QJsonObject{{"success", true}, {"message", "ok"}});
    CRMHandler handler(&crm, nullptr);
    const QJsonObject body{{"refund", true},
                           {"marked_good", QJsonObject{{"marking_group", group},
                                                       {"marking_code", QJsonArray{48, 49, 29, 50}},
                                                       {"cis", QJsonArray{48, 49}},
                                                       {"measurement_units", 11},
                                                       {"quantity", 500},
                                                       {"fractional_quantity", "1/2"}}}};
    // marking_code and cis are sent as arrays of byte values, and measurement_units as a number.
    const Reply reply = call(handler, "POST", Api + "checkMarkedGoods", toBody(body));
    if (!byRegister) {
        QCOMPARE(reply.json.value("error").toInt(), 1601);
        QVERIFY(!crm.calls.contains("checkMarkingCode"));
        return;
    }
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json, (QJsonObject{{"success", true}, {"message", "ok"}, {"is_offline", true}}));
    QVERIFY(crm.checked.refund);
    QCOMPARE(crm.checked.group, group);
    // The marking_code array 48, 49, 29, 50 becomes the bytes "01", the 0x1d group separator and
    // "2". The literal is split so the hex escape does not swallow the following "2".
    QCOMPARE(crm.checked.code, QByteArray("01\x1d"
                                          "2"));
    QCOMPARE(crm.checked.codeText, QStringLiteral("01"));
    // Unit number 11 in the request is expected to arrive as MeasurementUnit::Kilogram. The "1/2"
    // fraction sets the fractional flag and is kept as text.
    QCOMPARE(crm.checked.measurementUnit, MeasurementUnit::Kilogram);
    QCOMPARE(crm.checked.quantity, qint64(500));
    QVERIFY(crm.checked.fractional);
    QCOMPARE(crm.checked.fractionalQuantity, QStringLiteral("1/2"));
}

void TestCrmHandler::foreignOriginRefused()
{
    FakeCRM crm;
    HttpServer server;
    // Routes::policyOf supplies the origin policy for CRMHandler. Without it, as in
    // optionsOverTheWire, no origin check is applied here.
    server.addHandler(new CRMHandler(&crm, nullptr), Routes::policyOf("CRMHandler"));
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // A request whose Origin is another host gets 403 with only {"error": 403}, and the register
    // is never queried.
    FiscalTest::WireClient foreign(server.serverPort(), FiscalTest::rawRequest("POST", Api + "x-report", "{}",
                                                                               {{"Origin", "http://evil.example"}}));
    QTRY_VERIFY(foreign.isFinished());
    QCOMPARE(foreign.status(), 403);
    QCOMPARE(foreign.json(), (QJsonObject{{"error", 403}}));
    QVERIFY(crm.calls.isEmpty());

    // An Origin naming the server's own loopback address and port is accepted, and the x-report
    // reaches the register.
    const QByteArray own = "http://127.0.0.1:" + QByteArray::number(server.serverPort());
    FiscalTest::WireClient local(server.serverPort(),
                                 FiscalTest::rawRequest("POST", Api + "x-report", "{}", {{"Origin", own}}));
    QTRY_VERIFY(local.isFinished());
    QCOMPARE(local.status(), 200);
    QCOMPARE(crm.printingCalls(), QStringList{"xReport:"});
}

// While a receipt is being printed the server keeps answering; a status is served,
// a second document is turned away instead of being interleaved with the first.
void TestCrmHandler::busyRegisterTurnsAwaySecondDocument()
{
    FakeCRM crm;
    // Holds each receipt inside the register for 1.5 s, which gives the other clients time to
    // arrive while the first sale is still printing.
    crm.receiptPauseMs = 1500;
    // The sale path needs the databases from the store; saleId later shows how many sales were
    // recorded there.
    FiscalTest::TestStore store;
    QVERIFY(store.isOpen());
    HttpServer server;
    server.addHandler(new CRMHandler(&crm, store.databases()));
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.serverPort();
    // The page asks the status when it loads; while a receipt prints, that status is the answer.
    QCOMPARE(FiscalTest::exchange(port, "GET", Api + "status")->status(), 200);

    // The other clients start once the first sale is at the register, inside its pause.
    QStringList finished;
    // Declared before the connection so the lambda, capturing by reference, always finds them
    // alive. They also keep the clients until the checks at the end.
    std::unique_ptr<FiscalTest::WireClient> status;
    std::unique_ptr<FiscalTest::WireClient> second;
    connect(&crm, &FakeCRM::receiptStarted, this, [&] {
        // receiptStarted could fire again, so this guard makes the status and second sale clients
        // be created only once, on the first receipt.
        if (status)
            return;
        status.reset(new FiscalTest::WireClient(port, FiscalTest::rawRequest("GET", Api + "status")));
        connect(status.get(), &FiscalTest::WireClient::finished, this, [&finished] { finished << "status"; });
        second.reset(new FiscalTest::WireClient(
            port, FiscalTest::rawRequest("POST", Api + "sale", toBody(FiscalTest::saleRequest()))));
        connect(second.get(), &FiscalTest::WireClient::finished, this, [&finished] { finished << "second"; });
    });
    FiscalTest::WireClient first(port, FiscalTest::rawRequest("POST", Api + "sale", toBody(FiscalTest::saleRequest())));
    connect(&first, &FiscalTest::WireClient::finished, this, [&finished] { finished << "first"; });
    // Three replies are awaited with a 15 s limit. "first" has to be last, which proves status and
    // the second sale were answered while the first receipt was still paused.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, 15000);
    QCOMPARE(finished.last(), QStringLiteral("first"));

    QCOMPARE(status->status(), 200);
    QCOMPARE(status->json().value("driver").toString(), QStringLiteral("FakeCRM"));
    // The second sale gets 500 with the busy description instead of waiting for the register.
    QCOMPARE(second->status(), 500);
    QCOMPARE(second->json().value("description").toString(),
             QStringLiteral("ККТ занята: выполняется другая операция."));
    QCOMPARE(first.status(), 200);
    QCOMPARE(first.json().value("doc_num").toString(), QStringLiteral("1"));
    // Only the first sale reached the register and the store, and it got document number 1.
    QCOMPARE(crm.sales.size(), 1);
    QCOMPARE(store.saleId(), 1);
}

TALLYRA_TEST_MAIN(TestCrmHandler)
#include "tst_crmhandler.moc"
