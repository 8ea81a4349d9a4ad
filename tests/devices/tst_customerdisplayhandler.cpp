/*
 * Tests CustomerDisplayHandler directly, without a server: FiscalTest::call feeds it a raw request
 * and returns the status, JSON body and headers as a Reply. FakeDisplay records each print and
 * clear call as a string in calls and returns its result field, so each test checks both what the
 * handler asked of the display and how the handler turns the driver's result into the "error"
 * field. A handler built with nullptr covers the case with no display. Log lines are checked
 * through LogCapture.
 */
#include "AbstractCustomerDisplay.h"
#include "CustomerDisplayHandler.h"
#include "FiscalTestSupport.h"
#include "HttpRequest.h"
#include "LogCapture.h"
#include "TestEnvironment.h"

using FiscalTest::call;
using FiscalTest::Reply;

namespace {

// A display that records what it was asked and answers a set result.
class FakeDisplay final : public AbstractCustomerDisplay
{
public:
    bool connectDisplay(const QString&, int) override { return true; }
    QString driver() override { return QStringLiteral("PinnacleCd7x"); }
    QString vendor() override { return QStringLiteral("Pinnacle Technology Corp."); }
    QString model() override { return QStringLiteral("CD7X"); }
    // The "print:" prefix keeps a print of the text "clear" apart from a real clear call in the
    // recorded list.
    int print(const QString& text) override
    {
        calls << "print:" + text;
        return result;
    }
    int clear() override
    {
        calls << QStringLiteral("clear");
        return result;
    }

    // Recorded in call order, so a test can compare the whole sequence.
    QStringList calls;
    // With Done the handler replies error 0; driverResultIsTheError sets other codes here.
    int result = Done;
};

} // namespace

// The customer display's HTTP API: routes, methods, "msg" and the result codes.
class TestCustomerDisplayHandler final : public QObject
{
    Q_OBJECT

private slots:
    void acceptsDisplayPathsOnly_data();
    void acceptsDisplayPathsOnly();
    void withoutDisplay_data();
    void withoutDisplay();
    void information();
    void requests_data();
    void requests();
    void driverResultIsTheError_data();
    void driverResultIsTheError();
    void foreignOriginDrivesNothing();
};

void TestCustomerDisplayHandler::acceptsDisplayPathsOnly_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("base") << "/api/display/customer" << true;
    QTest::newRow("print") << "/api/display/customer/print" << true;
    // The route must end at a path segment: "customers" begins with the base path but is refused.
    QTest::newRow("longer name") << "/api/display/customers" << false;
    QTest::newRow("scale") << "/api/scale" << false;
}

void TestCustomerDisplayHandler::acceptsDisplayPathsOnly()
{
    QFETCH(QString, path);
    // canHandle looks only at the request, so no display is needed.
    CustomerDisplayHandler handler(nullptr);
    HttpRequest request(FiscalTest::rawRequest("GET", path));
    QTEST(handler.canHandle(&request), "accepted");
}

void TestCustomerDisplayHandler::withoutDisplay_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("expected");
    // Without a display, the information route reports enabled false with error 0, while the
    // commands answer error 100; the status stays 200 for all of them.
    QTest::newRow("information") << "/api/display/customer" << QJsonObject{{"enabled", false}, {"error", 0}};
    QTest::newRow("clear") << "/api/display/customer/clear" << QJsonObject{{"error", 100}};
    QTest::newRow("print") << "/api/display/customer/print?msg=a" << QJsonObject{{"error", 100}};
}

void TestCustomerDisplayHandler::withoutDisplay()
{
    QFETCH(QString, path);
    CustomerDisplayHandler handler(nullptr);
    const Reply reply = call(handler, "GET", path);
    QCOMPARE(reply.status, 200);
    QTEST(reply.json, "expected");
}

void TestCustomerDisplayHandler::information()
{
    FakeDisplay display;
    CustomerDisplayHandler handler(&display);
    // POST and a trailing slash are both accepted on the information route, and it does not touch
    // the display.
    const Reply reply = call(handler, "POST", "/api/display/customer/");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json, (QJsonObject{{"enabled", true},
                                      {"driver", "PinnacleCd7x"},
                                      {"vendor", "Pinnacle Technology Corp."},
                                      {"model", "CD7X"},
                                      {"error", 0}}));
    // The information reply allows any origin.
    QCOMPARE(reply.headers.value("Access-Control-Allow-Origin"), QStringLiteral("*"));
    QVERIFY(display.calls.isEmpty());
}

void TestCustomerDisplayHandler::requests_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("error");
    QTest::addColumn<QStringList>("calls");
    // A substring that must appear somewhere in the captured log.
    QTest::addColumn<QString>("logLine");

    QTest::newRow("clear") << QByteArray("GET") << "/api/display/customer/clear" << 200 << 0 << QStringList{"clear"}
                           << "Сборс дисплея покупателя";
    // Percent-encoded UTF-8 is decoded before it reaches print.
    QTest::newRow("print") << QByteArray("GET") << "/api/display/customer/print?msg=%D0%98%D1%82%D0%BE%D0%B3%D0%BE"
                           << 200 << 0 << QStringList{"print:Итого"} << "Строка: Итого";
    // "%5C" is a backslash, so msg carries the two characters backslash and n, which the handler
    // turns into a line feed.
    QTest::newRow("print, escaped line feed") << QByteArray("GET") << "/api/display/customer/print?msg=a%5Cnb" << 200
                                              << 0 << QStringList{"print:a\nb"} << "Вывод на дисплей покупателя";
    // Backslash-r becomes a carriage return, but backslash with an upper-case N is passed through
    // unchanged.
    QTest::newRow("print, escaped return") << QByteArray("GET") << "/api/display/customer/print?msg=a%5Crb%5CN" << 200
                                           << 0 << QStringList{"print:a\rb\\N"} << "Вывод на дисплей покупателя";
    // An empty msg is still printed, as an empty string.
    QTest::newRow("print, empty msg") << QByteArray("GET") << "/api/display/customer/print?msg=" << 200 << 0
                                      << QStringList{"print:"} << "Строка: ";
    // Without a msg parameter the display is not called, and the reply is status 200 with error
    // 401.
    QTest::newRow("print without msg") << QByteArray("GET") << "/api/display/customer/print?text=a" << 200 << 401
                                       << QStringList{} << "Дисплею не передана строка";
    // print and clear accept GET only; POST gets status 400 with error 400, as an unknown command
    // does.
    QTest::newRow("print with POST") << QByteArray("POST") << "/api/display/customer/print?msg=a" << 400 << 400
                                     << QStringList{} << "Неизвестная команда дисплею покупателя";
    QTest::newRow("clear with POST") << QByteArray("POST") << "/api/display/customer/clear" << 400 << 400
                                     << QStringList{} << "Неизвестная команда дисплею покупателя";
    QTest::newRow("unknown") << QByteArray("GET") << "/api/display/customer/blink" << 400 << 400 << QStringList{}
                             << "Неизвестная команда дисплею покупателя";
}

void TestCustomerDisplayHandler::requests()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(int, error);
    QFETCH(QString, logLine);
    FakeDisplay display;
    CustomerDisplayHandler handler(&display);
    LogCapture log;
    const Reply reply = call(handler, method, path);
    QTEST(reply.status, "status");
    QCOMPARE(reply.json, (QJsonObject{{"error", error}}));
    QTEST(display.calls, "calls");
    // On failure, the message dumps every captured log line.
    QVERIFY2(log.contains(logLine), qPrintable(log.lines().join('\n')));
    // The reply body is logged exactly as it is sent.
    QVERIFY(log.contains("Ответ от дисплея покупателя: " + QString::fromUtf8(reply.body)));
}

void TestCustomerDisplayHandler::driverResultIsTheError_data()
{
    QTest::addColumn<int>("result");
    // The row name is the code itself.
    for (const int result : {501, 502, 503, 512})
        QTest::newRow(qPrintable(QString::number(result))) << result;
}

void TestCustomerDisplayHandler::driverResultIsTheError()
{
    QFETCH(int, result);
    FakeDisplay display;
    display.result = result;
    CustomerDisplayHandler handler(&display);
    // One handler and one display serve both commands, each getting the driver's code.
    for (const QString& path :
         {QStringLiteral("/api/display/customer/clear"), QStringLiteral("/api/display/customer/print?msg=x")}) {
        const Reply reply = call(handler, "GET", path);
        QCOMPARE(reply.status, 200);
        // The driver's code becomes the error unchanged, while the HTTP status stays 200.
        QCOMPARE(reply.json, (QJsonObject{{"error", result}}));
    }
}

void TestCustomerDisplayHandler::foreignOriginDrivesNothing()
{
    FakeDisplay display;
    CustomerDisplayHandler handler(&display);
    const Reply reply =
        call(handler, "GET", "/api/display/customer/print?msg=x", {}, {{"Origin", "http://evil.example"}});
    QCOMPARE(reply.status, 403);
    QCOMPARE(reply.json, (QJsonObject{{"error", 403}}));
    QVERIFY(display.calls.isEmpty());
}

TALLYRA_TEST_MAIN(TestCustomerDisplayHandler)
#include "tst_customerdisplayhandler.moc"
