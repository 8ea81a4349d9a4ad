/*
 * Drives ScaleHandler through its HTTP entry points with an in-memory scale that returns a preset
 * ScaleValue and counts its getWeight calls. Each test builds a handler around the fake scale or
 * around nullptr, sends one request through call(), and checks the Reply's status, JSON, headers
 * and the captured log. The readings counter shows whether the handler touched the scale.
 * Information, unknown commands, a busy scale and a foreign Origin must leave it at 0, while one
 * weight request must raise it to exactly 1. The last test reads the handler's activity() record,
 * which that single call fills in.
 */
#include "AbstractScale.h"
#include "FiscalTestSupport.h"
#include "HttpRequest.h"
#include "LogCapture.h"
#include "ScaleHandler.h"
#include "TestEnvironment.h"

using FiscalTest::call;
using FiscalTest::Reply;

namespace {

// A scale that answers what it is given and counts its readings.
class FakeScale final : public AbstractScale
{
public:
    // Ignores its port and speed arguments and always reports success.
    bool connectScale(const QString&, int) override { return true; }
    // Returns busy as the test set it, so a test can make the scale look busy without any reading
    // taking place.
    bool isBusy() const override { return busy; }
    QString driver() override { return QStringLiteral("Fake driver"); }
    QString vendor() override { return QStringLiteral("Fake vendor"); }
    QString model() override { return QStringLiteral("Fake model"); }
    // Each call increments readings and then returns value unchanged, so the counter equals the
    // number of readings the handler asked for.
    ScaleValue getWeight() override
    {
        ++readings;
        return value;
    }

    // Preset by each test; the handler's JSON answer is compared against these fields.
    ScaleValue value;
    bool busy = false;
    // Starts at 0 for every FakeScale a test constructs, so each test counts only its own request.
    int readings = 0;
};

} // namespace

// The scale's HTTP API: routes, replies and their formats.
class TestScaleHandler final : public QObject
{
    Q_OBJECT

private slots:
    void acceptsScalePathsOnly_data();
    void acceptsScalePathsOnly();
    void information_data();
    void information();
    void weightWithoutScale();
    void weight_data();
    void weight();
    void unknownCommand_data();
    void unknownCommand();
    void busyScaleIsNotRead();
    void foreignOriginReadsNothing();
    void lastAnswerInWords_data();
    void lastAnswerInWords();
};

// The rows fix the prefix rule: the bare base path, its trailing-slash form and any deeper path
// are accepted. A path that only starts with the same letters ("/api/scales") is refused, and so
// is another API.
void TestScaleHandler::acceptsScalePathsOnly_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("base") << "/api/scale" << true;
    QTest::newRow("base with slash") << "/api/scale/" << true;
    QTest::newRow("get") << "/api/scale/get" << true;
    QTest::newRow("deeper") << "/api/scale/a/b" << true;
    QTest::newRow("longer name") << "/api/scales" << false;
    QTest::newRow("other api") << "/api/display/customer" << false;
}

void TestScaleHandler::acceptsScalePathsOnly()
{
    QFETCH(QString, path);
    // No scale is attached, so the routing decision cannot depend on a scale being present.
    ScaleHandler handler(nullptr);
    HttpRequest request(FiscalTest::rawRequest("GET", path));
    // The capture starts after the request is built, so it holds only what canHandle logs.
    LogCapture log;
    QTEST(handler.canHandle(&request), "accepted");
    // The routing line must be logged exactly when the path is accepted, and never for a refused
    // one. canHandle runs a second time here, so it must give the same answer when called again.
    QCOMPARE(log.contains("HTTP-запрос должен быть передан обработчику торговых весов"), handler.canHandle(&request));
}

// Information is served for the base path and its slash form under any method: GET, POST and PUT
// all appear in the rows.
void TestScaleHandler::information_data()
{
    QTest::addColumn<bool>("withScale");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::newRow("none") << false << QByteArray("GET") << "/api/scale";
    QTest::newRow("none, POST with slash") << false << QByteArray("POST") << "/api/scale/";
    QTest::newRow("scale") << true << QByteArray("GET") << "/api/scale";
    QTest::newRow("scale, PUT") << true << QByteArray("PUT") << "/api/scale/";
}

void TestScaleHandler::information()
{
    QFETCH(bool, withScale);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    FakeScale scale;
    // Passing nullptr models a setup where no scale is configured.
    ScaleHandler handler(withScale ? &scale : nullptr);
    LogCapture log;
    const Reply reply = call(handler, method, path);
    QCOMPARE(reply.status, 200);
    // Without a scale, only enabled=false and error=0 come back. With one, FakeScale's three
    // identity strings are added.
    const QJsonObject expected = withScale ? QJsonObject{{"enabled", true},
                                                         {"driver", "Fake driver"},
                                                         {"vendor", "Fake vendor"},
                                                         {"model", "Fake model"},
                                                         {"error", 0}}
                                           : QJsonObject{{"enabled", false}, {"error", 0}};
    QCOMPARE(reply.json, expected);
    QCOMPARE(reply.headers.value("Content-Type"), QStringLiteral("application/json; charset=UTF-8"));
    QCOMPARE(reply.headers.value("Access-Control-Allow-Origin"), QStringLiteral("*"));
    QCOMPARE(reply.headers.value("Access-Control-Allow-Headers"),
             QStringLiteral("Origin, X-Requested-With, Content-Type, Accept"));
    // Indented JSON, logged as it is sent.
    QVERIFY(reply.body.contains("\n    \""));
    // Every information request is logged at info level, apart from the reply line checked next.
    QVERIFY(log.contains(QtInfoMsg, "Информация о весах"));
    // The logged reply must be the exact body bytes, so the log and what the client received
    // cannot differ.
    QVERIFY(log.contains("Ответ от весов: " + QString::fromUtf8(reply.body)));
    // Answering an information request never reads the weight.
    QCOMPARE(scale.readings, 0);
}

// Without a scale, a weight request still gets status 200, with error 100. Weight, price and cost
// come back as JSON numbers 0, unlike the string weight and cost returned when a scale answers.
void TestScaleHandler::weightWithoutScale()
{
    ScaleHandler handler(nullptr);
    const Reply reply = call(handler, "GET", "/api/scale/get");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json, (QJsonObject{{"error", 100}, {"stable", false}, {"weight", 0}, {"price", 0}, {"cost", 0}}));
}

// Weight and cost are returned as text, and the rows pin that formatting. Trailing zeros are
// dropped (1.5 gives "1.5"), a negative weight keeps its sign, and values are cut to six
// significant digits: 1234.567 shows as "1234.57", while 12.3456 already has six and stays whole.
// The "no reading" row has error 500 and zeros.
void TestScaleHandler::weight_data()
{
    QTest::addColumn<double>("weight");
    QTest::addColumn<double>("cost");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("weightText");
    QTest::addColumn<QString>("costText");
    QTest::newRow("1.5 kg") << 1.5 << 112.5 << 0 << "1.5"
                            << "112.5";
    QTest::newRow("negative") << -0.125 << 0.0 << 0 << "-0.125"
                              << "0";
    QTest::newRow("six digits") << 12.3456 << 1234.567 << 0 << "12.3456"
                                << "1234.57";
    QTest::newRow("no reading") << 0.0 << 0.0 << 500 << "0"
                                << "0";
}

void TestScaleHandler::weight()
{
    QFETCH(double, weight);
    QFETCH(double, cost);
    QFETCH(int, error);
    FakeScale scale;
    // Stability and price follow the error: a good reading is stable with price 75.25, and a
    // failed one is unstable with price 0.
    scale.value.stable = error == 0;
    scale.value.weight = weight;
    scale.value.cost = cost;
    scale.value.price = error == 0 ? 75.25 : 0;
    scale.value.error = error;
    ScaleHandler handler(&scale);
    LogCapture log;
    // The get command is sent with POST here, while other tests use GET, so both methods reach the
    // reading.
    const Reply reply = call(handler, "POST", "/api/scale/get");
    // A failed reading is an answer too.
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json.value("error").toInt(), error);
    QCOMPARE(reply.json.value("stable").toBool(), error == 0);
    // Weight is checked to be a JSON string before its text is compared, so a number with the same
    // digits would fail.
    QVERIFY(reply.json.value("weight").isString());
    QTEST(reply.json.value("weight").toString(), "weightText");
    QVERIFY(reply.json.value("cost").isString());
    QTEST(reply.json.value("cost").toString(), "costText");
    // Price, unlike weight and cost, stays a JSON number and must equal the preset value exactly.
    QVERIFY(reply.json.value("price").isDouble());
    QCOMPARE(reply.json.value("price").toDouble(), scale.value.price);
    // Exactly one reading per request, with no retry even when the scale reports error 500.
    QCOMPARE(scale.readings, 1);
    QVERIFY(log.contains(QtInfoMsg, "Получение веса"));
}

// Only the exact name "get" is a command: any other name, or "get" with a trailing slash, is
// unknown.
void TestScaleHandler::unknownCommand_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("other command") << "/api/scale/tare";
    QTest::newRow("get with slash") << "/api/scale/get/";
}

void TestScaleHandler::unknownCommand()
{
    QFETCH(QString, path);
    FakeScale scale;
    ScaleHandler handler(&scale);
    LogCapture log;
    const Reply reply = call(handler, "GET", path);
    // An unknown command is answered with HTTP 400, the same code appears in the JSON, a warning
    // is logged, and the scale is never read.
    QCOMPARE(reply.status, 400);
    QCOMPARE(reply.json, (QJsonObject{{"error", 400}}));
    QVERIFY(log.contains(QtWarningMsg, "Неизвестная команда весам"));
    QCOMPARE(scale.readings, 0);
}

// isBusy is consulted before getWeight: a busy scale gets status 200 with error 500 and a
// description, and readings stays 0.
void TestScaleHandler::busyScaleIsNotRead()
{
    FakeScale scale;
    scale.busy = true;
    ScaleHandler handler(&scale);
    const Reply reply = call(handler, "GET", "/api/scale/get");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json.value("error").toInt(), 500);
    QCOMPARE(reply.json.value("description").toString(),
             QStringLiteral("Весы заняты: выполняется другое взвешивание."));
    QCOMPARE(scale.readings, 0);
}

void TestScaleHandler::foreignOriginReadsNothing()
{
    FakeScale scale;
    ScaleHandler handler(&scale);
    // The last argument supplies request headers; an Origin from another site is refused with 403
    // before the scale is read.
    const Reply reply = call(handler, "GET", "/api/scale/get", {}, {{"Origin", "http://evil.example"}});
    QCOMPARE(reply.status, 403);
    QCOMPARE(reply.json, (QJsonObject{{"error", 403}}));
    QCOMPARE(scale.readings, 0);
}

// The moc include that follows is needed because the Q_OBJECT class is declared in this .cpp.
// lastAnswerInWords is defined after it, which is allowed, since the slot's declaration inside the
// class is all that moc reads.
TALLYRA_TEST_MAIN(TestScaleHandler)
#include "tst_scalehandler.moc"

void TestScaleHandler::lastAnswerInWords_data()
{
    // Each row fills either lastAnswer or lastError, and the other must stay empty. A weight
    // answer lists weight, stability, price and cost in words, and the information answer names
    // the vendor and model. Errors carry their code, with a reason for codes 100 and 400, while
    // scale error 3 gives the code alone.
    QTest::addColumn<bool>("attached");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("stable");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("lastError");
    QTest::newRow("stable weight") << true << "/api/scale/get" << 0 << true
                                   << "вес 1.25 кг, стабильный, цена 75.25, стоимость 94.0625"
                                   << "";
    QTest::newRow("unstable weight") << true << "/api/scale/get" << 0 << false
                                     << "вес 1.25 кг, нестабильный, цена 75.25, стоимость 94.0625"
                                     << "";
    QTest::newRow("scale error") << true << "/api/scale/get" << 3 << false << ""
                                 << "ошибка 3";
    QTest::newRow("no scale") << false << "/api/scale/get" << 0 << false << ""
                              << "ошибка 100: весы не настроены";
    QTest::newRow("information") << true << "/api/scale" << 0 << false << "весы на связи: Fake vendor Fake model"
                                 << "";
    QTest::newRow("unknown command") << true << "/api/scale/tare" << 0 << false << ""
                                     << "ошибка 400: неизвестная команда";
}

void TestScaleHandler::lastAnswerInWords()
{
    QFETCH(bool, attached);
    QFETCH(QString, path);
    QFETCH(int, error);
    QFETCH(bool, stable);
    FakeScale scale;
    // These values are the same in every row; only stable, error and the path vary. The cost
    // 94.0625 equals 1.25 × 75.25 and shows in full because it has six significant digits.
    scale.value.stable = stable;
    scale.value.weight = 1.25;
    scale.value.price = 75.25;
    scale.value.cost = 94.0625;
    scale.value.error = error;
    ScaleHandler handler(attached ? &scale : nullptr);
    LogCapture log;
    // The reply is discarded; only the activity record the handler kept is checked.
    call(handler, "GET", path);
    // The diagnostics page shows these texts: words, never the raw JSON.
    QTEST(handler.activity().lastAnswer(), "answer");
    QTEST(handler.activity().lastError(), "lastError");
}
