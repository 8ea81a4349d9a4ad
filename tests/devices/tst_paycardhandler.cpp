/*
 * Runs the card payment HTTP handler against a scripted fake terminal driver that a PaycardRunner
 * builds and drives in its own thread. Before each test function and data row, init() makes a
 * fresh Script, FakeCRM, runner and handler. The test thread steers the fake through the shared
 * Script: what it answers, whether it blocks, whether it gives up early. It then reads back the
 * recorded call strings and checks the slips FakeCRM was asked to print. Requests go through
 * FiscalTest::call for direct dispatch, or through a real HttpServer with WireClient where
 * concurrent requests matter.
 */
#include "AbstractPaycard.h"
#include "FakeCRM.h"
#include "FiscalTestSupport.h"
#include "HttpRequest.h"
#include "HttpServer.h"
#include "LogCapture.h"
#include "PaycardHandler.h"
#include "LateApprovalReconciler.h"
#include "PaycardProblemFile.h"
#include "PaycardRunner.h"
#include "PaycardSource.h"
#include "Routes.h"
#include "ScaleHandler.h"
#include "TestEnvironment.h"

#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

using FiscalTest::call;
using FiscalTest::Reply;
using FiscalTest::WireClient;

namespace {

// Upper bound for the QTRY and QSignalSpy waits below; they return as soon as their condition
// holds, so this bound only costs time when a check fails.
constexpr int ReplyTimeoutMs = 20000;

// What the fake terminal answers and what it was asked, shared between the
// test and the terminal's thread.
struct Script
{
    // Returns a copy taken under the lock, so the test thread can read it while the terminal's
    // thread keeps appending.
    QStringList calls() const
    {
        QMutexLocker locker(&mutex);
        return recorded;
    }
    // Called from the terminal's thread for every operation and for init, so it takes the same
    // mutex that calls() reads under.
    void record(const QString& call)
    {
        QMutexLocker locker(&mutex);
        recorded << call;
    }

    // Mutable so the const calls() can lock it; it guards recorded, next and cancelAnswer, while
    // the atomic flags below are read without it.
    mutable QMutex mutex;
    QStringList recorded;
    // The answer every dialogue returns; init() sets it to approved(), and tests replace it
    // through setNext or change its status directly before a request.
    AbstractPaycard::PayResult next;
    // Returned from init(); false makes PaycardRunner::start fail, as failedTerminalStart checks.
    bool initOk = true;
    // While set, a dialogue blocks (until released or the thread is told to quit).
    std::atomic<bool> hang{false};
    // What a cancel answers, and whether it blocks (apart from the other dialogues).
    AbstractPaycard::PayResult cancelAnswer;
    // Checked only after the cancel's own dialogue has recorded "cancel:N", so the test sees the
    // cancel arrive even when it never returns.
    std::atomic<bool> hangCancel{false};
    // A payment ends failed at once, as a driver whose own wait ran out answers (PayMe), and
    // `next` comes later as the approval that driver hears (once `hang` is released).
    std::atomic<bool> givesUp{false};
};

// Driver stub whose operations record a call string in the shared Script and answer from it;
// setTestEnviroment(true) is why replies carry "test_enviroment": true.
class FakePaycard final : public AbstractPaycard
{
public:
    // The same Script is held by the test and by the runner's factory lambda, so every FakePaycard
    // the runner builds answers from the test's current settings.
    explicit FakePaycard(std::shared_ptr<Script> script) : m_script(std::move(script)) { setTestEnviroment(true); }

    // Records "init" as well, which is why comparisons go through dialogues() to strip it.
    bool init() override
    {
        m_script->record("init");
        return m_script->initOk;
    }
    QString driverName() override { return "fake_terminal"; }
    // These bounds are what routes_data probes: 0.99 gives error 403, 1000.01 gives 404, and
    // exactly 1 and 1000 are accepted.
    double minPaymentAmount() override { return 1; }
    double maxPaymentAmount() override { return 1000; }
    // Must match the "additional" object that information() compares exactly.
    QJsonObject additionalInfo() override { return {{"client_name", "Магазин"}, {"user_name", ""}, {"device_id", ""}}; }
    // The call string uses QString::arg(double), so 19.99 gives "pay:19.99:" and 10 gives
    // "pay:10:", with an empty description after the last colon. Without givesUp it is an ordinary
    // dialogue; with it, the payment fails at once and the approval is emitted later from a timer.
    PayResult pay(double amount, QString description, QString, QString) override
    {
        const QString call = QStringLiteral("pay:%1:%2").arg(amount).arg(description);
        if (!m_script->givesUp)
            return dialogue(call);
        m_script->record(call);
        // Parented to the fake and started here, so it ticks in the thread that called pay();
        // every 5 ms it checks hang, and once hang is clear it emits one approvedAfterFailure
        // carrying a copy of next.
        auto* later = new QTimer(this);
        connect(later, &QTimer::timeout, this, [this, later] {
            // The timer is not single-shot, so while hang is set each tick simply returns and the
            // next one tries again.
            if (m_script->hang)
                return;
            // deleteLater only defers the deletion, so the rest of this lambda still runs after
            // it.
            later->deleteLater();
            PayResult approval;
            {
                // Copied under the mutex because the test thread may be writing next through
                // setNext at the same time.
                QMutexLocker locker(&m_script->mutex);
                approval = m_script->next;
            }
            emit approvedAfterFailure(approval);
        });
        later->start(5);
        // Answers with a default result at once; lateApprovalIsCancelled expects this to reach the
        // client as error 101 with one slip printed before the late approval arrives.
        return PayResult();
    }
    PayResult refund(double amount, QString rrn) override
    {
        return dialogue(QStringLiteral("refund:%1:%2").arg(amount).arg(rrn));
    }
    // Runs the normal dialogue first (record, honour hang, read next), then blocks separately
    // while hangCancel is set. It returns cancelAnswer unless that has no lines, in which case it
    // returns the dialogue's answer; tests that never set cancelAnswer therefore get approved(),
    // as routes' "cancel:42" rows rely on.
    PayResult cancel(int transactionId) override
    {
        const PayResult answer = dialogue(QStringLiteral("cancel:%1").arg(transactionId));
        QThread* thread = QThread::currentThread();
        // Besides clearing the flag, the only way out is an interruption request on this thread,
        // which is how resetting the runner ends a cancel that never answers.
        while (m_script->hangCancel && !thread->isInterruptionRequested())
            QThread::msleep(5);
        QMutexLocker locker(&m_script->mutex);
        // Locked because cancelAnswer is a plain field that the test thread writes under the same
        // mutex.
        return m_script->cancelAnswer.lines.isEmpty() ? answer : m_script->cancelAnswer;
    }
    PayResult reconciliationReport() override { return dialogue("reconciliation"); }

private:
    // Shared by pay without givesUp, refund, cancel and the reconciliation report. It records
    // before blocking so the test can see the terminal holds the request while it is still silent;
    // silentTerminalWhileOthersAreServed polls for exactly that.
    PayResult dialogue(const QString& call)
    {
        m_script->record(call);
        QThread* thread = QThread::currentThread();
        // Polls the atomic hang every 5 ms; an interruption request ends the wait, so cleanup()
        // can stop a dialogue that the test never released.
        while (m_script->hang && !thread->isInterruptionRequested())
            QThread::msleep(5);
        QMutexLocker locker(&m_script->mutex);
        return m_script->next;
    }

    std::shared_ptr<Script> m_script;
};

// The terminal result the tests treat as a success: status 0, and amount 1999 in hundredths, which
// the diagnostics page later shows as 19.99.
AbstractPaycard::PayResult approved()
{
    AbstractPaycard::PayResult result;
    result.status = 0;
    result.amount = 1999;
    result.terminal = "T1";
    result.transactionId = "77";
    result.pan = "****4242";
    result.rrn = "123456789012";
    result.authCode = "A1";
    result.cvm = "pin";
    result.cardHolder = "IVANOV";
    // Keys are given b before a: the JSON reply shows {"a_key":"1","b_key":"2"}, and the slip's
    // additional comes out as {"1","2"}, the values in key order.
    result.additional = {{"b_key", "2"}, {"a_key", "1"}};
    result.lines = QStringList{"ОПЛАТА", "ОДОБРЕНО"};
    return result;
}

// removeAll drops every "init" entry, so one list compares only the operations the handler asked
// of the terminal.
QStringList dialogues(const QStringList& calls)
{
    QStringList result = calls;
    result.removeAll("init");
    return result;
}

} // namespace

// The card payment API over a fake terminal in its own thread: routes, errors,
// replies, slips, the origin rule, the busy answer and the time limit.
class TestPaycardHandler final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void acceptsPaycardPathsOnly_data();
    void acceptsPaycardPathsOnly();
    void withoutTerminal_data();
    void withoutTerminal();
    void routes_data();
    void routes();
    void information();
    void successfulPayment();
    void failedOperations_data();
    void failedOperations();
    void offlineFlag();
    void foreignOriginReachesNoTerminal_data();
    void foreignOriginReachesNoTerminal();
    void failedTerminalStart();
    void silentTerminalWhileOthersAreServed();
    void lateAnswerStillPrintsSlip();
    void lateApprovalIsCancelled_data();
    void lateApprovalIsCancelled();

private:
    // Locked because the terminal's thread reads next both in dialogue() and in the late-approval
    // timer.
    void setNext(const AbstractPaycard::PayResult& result)
    {
        QMutexLocker locker(&m_script->mutex);
        m_script->next = result;
    }

    std::shared_ptr<Script> m_script;
    // Records what the handler asked of the register: calls by name and the fields of the last
    // slip.
    std::unique_ptr<FakeCRM> m_crm;
    // Owns the terminal's thread; cleanup() resets it after the handler, because the handler holds
    // its raw pointer.
    std::unique_ptr<PaycardRunner> m_runner;
    std::unique_ptr<PaycardHandler> m_handler;
};

// QTest runs this before every test function and every data row, so no flag, recorded call or slip
// leaks from one row to the next.
void TestPaycardHandler::init()
{
    m_script = std::make_shared<Script>();
    m_script->next = approved();
    m_crm = std::make_unique<FakeCRM>();
    // The factory captures its own copy of the shared pointer rather than this, so it keeps the
    // Script alive for as long as the runner may build a driver.
    const std::shared_ptr<Script> script = m_script;
    m_runner = std::make_unique<PaycardRunner>([script] { return new FakePaycard(script); });
    // A runner that fails to start fails the row here, before the handler is made.
    QVERIFY(m_runner->start());
    m_handler = std::make_unique<PaycardHandler>(m_runner.get(), m_crm.get());
}

void TestPaycardHandler::cleanup()
{
    // Released first because it holds raw pointers to the runner and the CRM, taken with get() in
    // init().
    m_handler.reset();
    // Ends a dialogue still blocked in the terminal's thread.
    m_runner.reset();
    m_crm.reset();
}

// The paycard prefix matches only up to a path segment boundary: "/api/paycard/" and deeper paths
// are accepted, but "/api/paycards" is not, although it begins with the same characters.
void TestPaycardHandler::acceptsPaycardPathsOnly_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("base") << "/api/paycard" << true;
    QTest::newRow("base with slash") << "/api/paycard/" << true;
    QTest::newRow("pay") << "/api/paycard/pay" << true;
    QTest::newRow("deeper") << "/api/paycard/cancel/12" << true;
    QTest::newRow("longer name") << "/api/paycards" << false;
    QTest::newRow("other api") << "/api/scale" << false;
}

void TestPaycardHandler::acceptsPaycardPathsOnly()
{
    QFETCH(QString, path);
    HttpRequest request(FiscalTest::rawRequest("GET", path));
    LogCapture log;
    // The routing log line must appear exactly when the path is accepted, and never for rejected
    // paths.
    QTEST(m_handler->canHandle(&request), "accepted");
    QCOMPARE(log.contains("HTTP-запрос должен быть передан обработчику платежных карт"),
             m_handler->canHandle(&request));
}

// A handler with no runner still answers: information reports enabled false with status 200, and
// every operation gets HTTP 500 with error 100.
void TestPaycardHandler::withoutTerminal_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QJsonObject>("body");
    const QJsonObject notConfigured{{"error", 100}, {"is_offline", false}};
    QTest::newRow("information") << QByteArray("GET") << "/api/paycard" << 200
                                 << QJsonObject{{"enabled", false}, {"error", 0}, {"is_offline", false}};
    QTest::newRow("pay") << QByteArray("POST") << "/api/paycard/pay" << 500 << notConfigured;
    QTest::newRow("cancel") << QByteArray("POST") << "/api/paycard/cancel" << 500 << notConfigured;
    QTest::newRow("refund") << QByteArray("POST") << "/api/paycard/refund" << 500 << notConfigured;
    QTest::newRow("reconciliation") << QByteArray("POST") << "/api/paycard/reconciliationReport" << 500
                                    << notConfigured;
}

void TestPaycardHandler::withoutTerminal()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    // Built locally on a null runner; the runner that init() made stays idle for this row.
    PaycardHandler stub(nullptr, m_crm.get());
    // The body has no transaction_id, yet the cancel row still expects error 100 rather than 402,
    // so the missing terminal is reported before the body is checked.
    const Reply reply = call(stub, method, path, R"({"amount": 10, "transaction_rrn": "1"})");
    QTEST(reply.status, "status");
    QTEST(reply.json, "body");
    // The JSON content type and the three CORS headers must be present even on these error
    // replies.
    QCOMPARE(reply.headers.value("Content-Type"), QStringLiteral("application/json; charset=UTF-8"));
    QCOMPARE(reply.headers.value("Access-Control-Allow-Origin"), QStringLiteral("*"));
    QCOMPARE(reply.headers.value("Access-Control-Allow-Headers"),
             QStringLiteral("Origin, X-Requested-With, Content-Type, Accept"));
    QVERIFY(m_crm->calls.isEmpty());
}

// The rows fix the error codes: 401 for a body that is not a JSON object, 402 for a field that is
// missing, of the wrong type or out of range, 403 below the minimum and 404 above the maximum,
// each with HTTP 500 and no dialogue. An unknown command or a wrong method gets 400 as both status
// and error.
void TestPaycardHandler::routes_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("dialogue");

    QTest::newRow("information") << QByteArray("GET") << "/api/paycard" << QByteArray() << 200 << 0 << "";
    QTest::newRow("information, slash") << QByteArray("GET") << "/api/paycard/" << QByteArray() << 200 << 0 << "";
    QTest::newRow("pay") << QByteArray("POST") << "/api/paycard/pay"
                         << QByteArray(R"({"amount": 19.99, "description": "Чек 5"})") << 200 << 0 << "pay:19.99:Чек 5";
    QTest::newRow("pay, slash") << QByteArray("POST") << "/api/paycard/pay/" << QByteArray(R"({"amount": 10})") << 200
                                << 0 << "pay:10:";
    QTest::newRow("pay, not an object") << QByteArray("POST") << "/api/paycard/pay" << QByteArray("[10]") << 500 << 401
                                        << "";
    QTest::newRow("pay, not JSON") << QByteArray("POST") << "/api/paycard/pay" << QByteArray("amount=10") << 500 << 401
                                   << "";
    // The amount must be a JSON number; the string "10" is refused with 402 and never reaches the
    // terminal.
    QTest::newRow("pay, amount as text") << QByteArray("POST") << "/api/paycard/pay"
                                         << QByteArray(R"({"amount": "10"})") << 500 << 402 << "";
    QTest::newRow("pay, no amount") << QByteArray("POST") << "/api/paycard/pay" << QByteArray("{}") << 500 << 402 << "";
    QTest::newRow("pay, below minimum") << QByteArray("POST") << "/api/paycard/pay" << QByteArray(R"({"amount": 0.99})")
                                        << 500 << 403 << "";
    QTest::newRow("pay, the minimum") << QByteArray("POST") << "/api/paycard/pay" << QByteArray(R"({"amount": 1})")
                                      << 200 << 0 << "pay:1:";
    QTest::newRow("pay, the maximum") << QByteArray("POST") << "/api/paycard/pay" << QByteArray(R"({"amount": 1000})")
                                      << 200 << 0 << "pay:1000:";
    QTest::newRow("pay, above maximum") << QByteArray("POST") << "/api/paycard/pay"
                                        << QByteArray(R"({"amount": 1000.01})") << 500 << 404 << "";
    QTest::newRow("cancel") << QByteArray("POST") << "/api/paycard/cancel" << QByteArray(R"({"transaction_id": "42"})")
                            << 200 << 0 << "cancel:42";
    QTest::newRow("cancel, path goes on") << QByteArray("POST") << "/api/paycard/cancel/99"
                                          << QByteArray(R"({"transaction_id": "42"})") << 200 << 0 << "cancel:42";
    QTest::newRow("cancel, id as number") << QByteArray("POST") << "/api/paycard/cancel"
                                          << QByteArray(R"({"transaction_id": 42})") << 200 << 0 << "cancel:42";
    // The transaction id may be a string or an integral JSON number from 1 up to 2147483647, the
    // largest int that cancel(int) takes; 2147483648, 0, -5, 4.5, 1e300 and "abc" are all refused
    // with 402.
    QTest::newRow("cancel, largest id") << QByteArray("POST") << "/api/paycard/cancel"
                                        << QByteArray(R"({"transaction_id": "2147483647"})") << 200 << 0
                                        << "cancel:2147483647";
    QTest::newRow("cancel, id too large")
        << QByteArray("POST") << "/api/paycard/cancel" << QByteArray(R"({"transaction_id": "99999999999999999999"})")
        << 500 << 402 << "";
    QTest::newRow("cancel, id just too large") << QByteArray("POST") << "/api/paycard/cancel"
                                               << QByteArray(R"({"transaction_id": "2147483648"})") << 500 << 402 << "";
    QTest::newRow("cancel, negative id") << QByteArray("POST") << "/api/paycard/cancel"
                                         << QByteArray(R"({"transaction_id": "-5"})") << 500 << 402 << "";
    QTest::newRow("cancel, id zero") << QByteArray("POST") << "/api/paycard/cancel"
                                     << QByteArray(R"({"transaction_id": "0"})") << 500 << 402 << "";
    QTest::newRow("cancel, id a word") << QByteArray("POST") << "/api/paycard/cancel"
                                       << QByteArray(R"({"transaction_id": "abc"})") << 500 << 402 << "";
    QTest::newRow("cancel, id a fraction")
        << QByteArray("POST") << "/api/paycard/cancel" << QByteArray(R"({"transaction_id": 4.5})") << 500 << 402 << "";
    QTest::newRow("cancel, huge number id") << QByteArray("POST") << "/api/paycard/cancel"
                                            << QByteArray(R"({"transaction_id": 1e300})") << 500 << 402 << "";
    QTest::newRow("cancel, no id") << QByteArray("POST") << "/api/paycard/cancel" << QByteArray("{}") << 500 << 402
                                   << "";
    QTest::newRow("cancel, not JSON") << QByteArray("POST") << "/api/paycard/cancel" << QByteArray("x") << 500 << 401
                                      << "";
    QTest::newRow("refund") << QByteArray("POST") << "/api/paycard/refund"
                            << QByteArray(R"({"transaction_rrn": "123", "amount": 5.5})") << 200 << 0
                            << "refund:5.5:123";
    // A missing refund amount is passed on as 0 ("refund:0:123"), but an explicit 0, a negative
    // amount, 1e300 or 10000000.01 are refused, so absence and zero are treated differently.
    QTest::newRow("refund, no amount") << QByteArray("POST") << "/api/paycard/refund"
                                       << QByteArray(R"({"transaction_rrn": "123"})") << 200 << 0 << "refund:0:123";
    QTest::newRow("refund, negative amount")
        << QByteArray("POST") << "/api/paycard/refund" << QByteArray(R"({"transaction_rrn": "123", "amount": -1})")
        << 500 << 402 << "";
    QTest::newRow("refund, zero amount") << QByteArray("POST") << "/api/paycard/refund"
                                         << QByteArray(R"({"transaction_rrn": "123", "amount": 0})") << 500 << 402
                                         << "";
    QTest::newRow("refund, endless amount")
        << QByteArray("POST") << "/api/paycard/refund" << QByteArray(R"({"transaction_rrn": "123", "amount": 1e300})")
        << 500 << 402 << "";
    QTest::newRow("refund, amount above the bound")
        << QByteArray("POST") << "/api/paycard/refund"
        << QByteArray(R"({"transaction_rrn": "123", "amount": 10000000.01})") << 500 << 402 << "";
    QTest::newRow("refund, amount as text")
        << QByteArray("POST") << "/api/paycard/refund" << QByteArray(R"({"transaction_rrn": "123", "amount": "5"})")
        << 500 << 402 << "";
    QTest::newRow("refund, no RRN") << QByteArray("POST") << "/api/paycard/refund" << QByteArray(R"({"amount": 5})")
                                    << 500 << 402 << "";
    // The RRN must be a JSON string; the number 123 is refused even though it has the same digits.
    QTest::newRow("refund, RRN as number")
        << QByteArray("POST") << "/api/paycard/refund" << QByteArray(R"({"transaction_rrn": 123})") << 500 << 402 << "";
    QTest::newRow("refund, not JSON") << QByteArray("POST") << "/api/paycard/refund" << QByteArray("") << 500 << 401
                                      << "";
    QTest::newRow("unknown command") << QByteArray("POST") << "/api/paycard/other" << QByteArray("{}") << 400 << 400
                                     << "";
    QTest::newRow("GET pay") << QByteArray("GET") << "/api/paycard/pay" << QByteArray() << 400 << 400 << "";
    QTest::newRow("PUT pay") << QByteArray("PUT") << "/api/paycard/pay" << QByteArray(R"({"amount": 10})") << 400 << 400
                             << "";
}

// Every reply, errors included, must carry is_offline false and the driver's acquiring name, and
// the terminal must have seen exactly the expected dialogue.
void TestPaycardHandler::routes()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QString, dialogue);
    const Reply reply = call(*m_handler, method, path, body);
    QTEST(reply.status, "status");
    QTEST(reply.json.value("error").toInt(), "error");
    QCOMPARE(reply.json.value("is_offline"), QJsonValue(false));
    QCOMPARE(reply.json.value("acquiring").toString(), QStringLiteral("fake_terminal"));
    QCOMPARE(dialogues(m_script->calls()), dialogue.isEmpty() ? QStringList() : QStringList{dialogue});
    // A slip for every dialogue, none without one.
    QCOMPARE(m_crm->calls.count("paycardSlip"), dialogue.isEmpty() ? 0 : 1);
}

// Compared as a whole object, so any extra or missing key in the information reply fails the test.
void TestPaycardHandler::information()
{
    const Reply reply = call(*m_handler, "GET", "/api/paycard");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json,
             (QJsonObject{{"enabled", true},
                          {"test_enviroment", true},
                          {"min_payment_amount", 1},
                          {"max_payment_amount", 1000},
                          {"error", 0},
                          {"additional", QJsonObject{{"client_name", "Магазин"}, {"user_name", ""}, {"device_id", ""}}},
                          {"is_offline", false},
                          {"acquiring", "fake_terminal"}}));
}

// The request asks for 19.99, and the slip's amount 1999 and card fields are the values returned
// in approved().
void TestPaycardHandler::successfulPayment()
{
    LogCapture log;
    const Reply reply = call(*m_handler, "POST", "/api/paycard/pay", R"({"amount": 19.99})");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json, (QJsonObject{{"error", 0},
                                      {"transaction_id", "77"},
                                      {"pan", "****4242"},
                                      {"transaction_rrn", "123456789012"},
                                      {"auth_code", "A1"},
                                      {"cvm", "pin"},
                                      {"card_holder", "IVANOV"},
                                      {"terminal", "T1"},
                                      {"test_enviroment", true},
                                      {"additional", QJsonObject{{"a_key", "1"}, {"b_key", "2"}}},
                                      {"lines", QJsonArray{"ОПЛАТА", "ОДОБРЕНО"}},
                                      {"is_offline", false},
                                      {"acquiring", "fake_terminal"}}));
    QCOMPARE(m_crm->slip.amount, 1999);
    QCOMPARE(m_crm->slip.rrn, QStringLiteral("123456789012"));
    QCOMPARE(m_crm->slip.authCode, QStringLiteral("A1"));
    QCOMPARE(m_crm->slip.pan, QStringLiteral("****4242"));
    QCOMPARE(m_crm->slip.terminal, QStringLiteral("T1"));
    QCOMPARE(m_crm->slip.cardHolder, QStringLiteral("IVANOV"));
    QCOMPARE(m_crm->slip.additional, (QStringList{"1", "2"}));
    QCOMPARE(m_crm->slip.lines, (QStringList{"ОПЛАТА", "ОДОБРЕНО"}));
    // The slip-printed info message and the transaction id in the log are what an operator would
    // search for after a payment.
    QVERIFY(log.contains(QtInfoMsg, "Печать слип-чека платежного терминала прошла успешно."));
    QVERIFY(log.contains("Transaction ID: 77"));
}

// A declined payment echoes the terminal's status as the error (101, 102) with test_enviroment and
// additional but no card fields. A failed cancel or refund reports error 1 whatever the terminal's
// status, and the reconciliation report answers 200 with an empty body whether it succeeds or
// fails.
void TestPaycardHandler::failedOperations_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("terminalStatus");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("declined payment") << "/api/paycard/pay" << QByteArray(R"({"amount": 10})") << 101 << 500
                                      << QByteArray(R"({"error":101,"test_enviroment":true,)"
                                                    R"("additional":{"a_key":"1","b_key":"2"},)"
                                                    R"("is_offline":false,"acquiring":"fake_terminal"})");
    QTest::newRow("library not loaded") << "/api/paycard/pay" << QByteArray(R"({"amount": 10})") << 102 << 500
                                        << QByteArray(R"({"error":102,"test_enviroment":true,)"
                                                      R"("additional":{"a_key":"1","b_key":"2"},)"
                                                      R"("is_offline":false,"acquiring":"fake_terminal"})");
    QTest::newRow("failed cancel") << "/api/paycard/cancel" << QByteArray(R"({"transaction_id": "1"})") << 101 << 500
                                   << QByteArray(R"({"error":1,"is_offline":false,"acquiring":"fake_terminal"})");
    QTest::newRow("failed refund") << "/api/paycard/refund" << QByteArray(R"({"transaction_rrn": "1"})") << 101 << 500
                                   << QByteArray(R"({"error":1,"is_offline":false,"acquiring":"fake_terminal"})");
    QTest::newRow("failed reconciliation")
        << "/api/paycard/reconciliationReport" << QByteArray() << 101 << 200 << QByteArray();
    QTest::newRow("reconciliation") << "/api/paycard/reconciliationReport" << QByteArray() << 0 << 200 << QByteArray();
}

void TestPaycardHandler::failedOperations()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, terminalStatus);
    QFETCH(QByteArray, reply);
    // Only the status changes; the lines stay those of approved(), which the slip comparison at
    // the end of the test relies on.
    m_script->next.status = terminalStatus;
    const Reply answer = call(*m_handler, "POST", path, body);
    QTEST(answer.status, "status");
    if (reply.isEmpty())
        QCOMPARE(answer.body, QByteArray());
    else
        QCOMPARE(answer.json, QJsonDocument::fromJson(reply).object());
    // The customer gets the terminal's slip whatever the outcome.
    QCOMPARE(m_crm->calls.count("paycardSlip"), 1);
    QCOMPARE(m_crm->slip.lines, (QStringList{"ОПЛАТА", "ОДОБРЕНО"}));
}

// is_offline follows the last of inetDisconnected and inetConnected, and the information reply
// shows it at once.
void TestPaycardHandler::offlineFlag()
{
    m_handler->inetDisconnected();
    QCOMPARE(call(*m_handler, "GET", "/api/paycard").json.value("is_offline"), QJsonValue(true));
    m_handler->inetConnected();
    QCOMPARE(call(*m_handler, "GET", "/api/paycard").json.value("is_offline"), QJsonValue(false));
}

void TestPaycardHandler::foreignOriginReachesNoTerminal_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("pay") << "/api/paycard/pay";
    QTest::newRow("cancel") << "/api/paycard/cancel";
    QTest::newRow("refund") << "/api/paycard/refund";
    QTest::newRow("reconciliation") << "/api/paycard/reconciliationReport";
}

// The body carries both an amount and an RRN, so pay and refund would otherwise be valid; with a
// foreign Origin the handler answers 403 before any dialogue or CRM call.
void TestPaycardHandler::foreignOriginReachesNoTerminal()
{
    QFETCH(QString, path);
    const Reply reply = call(*m_handler, "POST", path, R"({"amount": 10, "transaction_rrn": "1"})",
                             {{"Origin", "http://evil.example"}});
    QCOMPARE(reply.status, 403);
    QCOMPARE(reply.json, (QJsonObject{{"error", 403}}));
    QCOMPARE(dialogues(m_script->calls()), QStringList());
    QVERIFY(m_crm->calls.isEmpty());
}

// start() returns false both when the driver's init fails and when the factory gives no driver at
// all.
void TestPaycardHandler::failedTerminalStart()
{
    auto script = std::make_shared<Script>();
    script->initOk = false;
    PaycardRunner runner([script] { return new FakePaycard(script); });
    QVERIFY(!runner.start());
    PaycardRunner nothing([] { return nullptr; });
    QVERIFY(!nothing.start());
}

// The runner's limit is 1500 ms, while every other request is answered at once, which is why the
// payment must finish last of the four.
void TestPaycardHandler::silentTerminalWhileOthersAreServed()
{
    HttpServer server;
    m_runner->setTimeoutMs(1500);
    auto* handler = new PaycardHandler(m_runner.get(), m_crm.get());
    server.addHandler(handler, Routes::policyOf("PaycardHandler"));
    server.addHandler(new ScaleHandler(nullptr), Routes::policyOf("ScaleHandler"));
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.serverPort();
    // Set before any request, so the first payment blocks inside dialogue() until the runner's
    // limit runs out.
    m_script->hang = true;

    QStringList order;
    WireClient payment(port, FiscalTest::rawRequest("POST", "/api/paycard/pay", R"({"amount": 10})"));
    connect(&payment, &WireClient::finished, this, [&] { order << "payment"; });

    // The server runs in this thread and waits for the terminal in a local loop: the other requests are
    // sent from inside that wait, once the terminal has the payment, and are served meanwhile.
    std::unique_ptr<WireClient> scale;
    std::unique_ptr<WireClient> information;
    std::unique_ptr<WireClient> second;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        // Acts only once: it waits until the terminal has recorded the payment, and after scale is
        // set every later tick returns at once.
        if (scale || dialogues(m_script->calls()).isEmpty())
            return;
        // Captures order, port and this by reference; they all outlive the clients, which are kept
        // alive by the unique_ptrs above until the end of the test.
        auto send = [&](const QByteArray& method, const QString& path, const QByteArray& body, const QString& name) {
            auto client = std::make_unique<WireClient>(port, FiscalTest::rawRequest(method, path, body));
            connect(client.get(), &WireClient::finished, this, [&order, name] { order << name; });
            return client;
        };
        scale = send("GET", "/api/scale", {}, "scale");
        information = send("GET", "/api/paycard", {}, "information");
        second = send("POST", "/api/paycard/pay", R"({"amount": 20})", "second");
    });
    poll.start(5);
    // Four replies are expected: payment, scale, information and the second payment.
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 4, ReplyTimeoutMs);
    poll.stop();
    QVERIFY2(order.last() == QStringLiteral("payment"), qPrintable(order.join(", ")));

    QCOMPARE(scale->status(), 200);
    QCOMPARE(information->json().value("enabled"), QJsonValue(true));
    // The second payment is not queued behind the first: it is refused at once as Busy with HTTP
    // 500 and a description.
    QCOMPARE(second->status(), 500);
    QCOMPARE(second->json().value("error").toInt(), int(PaycardHandler::Busy));
    QVERIFY(second->json().contains("description"));
    // The silence counts as a failed payment, and no slip is made up for it.
    QCOMPARE(payment.status(), 500);
    QCOMPARE(payment.json().value("error").toInt(), 101);
    QVERIFY(m_crm->calls.isEmpty());

    // The terminal has still not answered: the next payment is turned away too.
    WireClient third(port, FiscalTest::rawRequest("POST", "/api/paycard/pay", R"({"amount": 30})"));
    QTRY_VERIFY_WITH_TIMEOUT(third.isFinished(), ReplyTimeoutMs);
    QCOMPARE(third.json().value("error").toInt(), int(PaycardHandler::Busy));
    // Only the first payment ever reached the terminal; the second and third never left the
    // handler.
    QCOMPARE(dialogues(m_script->calls()), QStringList{"pay:10:"});
}

void TestPaycardHandler::lateAnswerStillPrintsSlip()
{
    // A late decline: its slip is printed, and there is nothing to undo.
    AbstractPaycard::PayResult declined = approved();
    declined.status = AbstractPaycard::Failed;
    setNext(declined);
    // The limit is 100 ms, so the reply below comes back as a failure while the driver is still
    // blocked.
    m_runner->setTimeoutMs(100);
    m_script->hang = true;
    const Reply reply = call(*m_handler, "POST", "/api/paycard/pay", R"({"amount": 10})");
    QCOMPARE(reply.json.value("error").toInt(), 101);
    // The runner stays busy past its limit for as long as the driver has not returned.
    QVERIFY(m_runner->isBusy());

    // The spy exists before hang is released, so the lateResult signal cannot be emitted before
    // anyone listens for it.
    QSignalSpy late(m_runner.get(), &PaycardRunner::lateResult);
    m_script->hang = false;
    QVERIFY(late.wait(ReplyTimeoutMs));
    QVERIFY(!m_runner->isBusy());
    // The slip is printed in the register's thread.
    QTRY_COMPARE(m_crm->calls.count("paycardSlip"), 1);
    QCOMPARE(m_crm->slip.rrn, QStringLiteral("123456789012"));
    QCOMPARE(dialogues(m_script->calls()), QStringList{"pay:10:"});
    // And the terminal takes the next payment.
    setNext(approved());
    // After the late answer the runner is free again, and a normal payment succeeds with error 0.
    QCOMPARE(call(*m_handler, "POST", "/api/paycard/pay", R"({"amount": 10})").json.value("error").toInt(), 0);
}

void TestPaycardHandler::lateApprovalIsCancelled_data()
{
    // cancelStatus is what the terminal answers to the cancel, cancelHangs makes that cancel
    // block, problem is whether a lasting problem should be recorded, and driverGivesUp switches
    // the fake into its fail-at-once mode.
    QTest::addColumn<int>("cancelStatus");
    QTest::addColumn<bool>("cancelHangs");
    QTest::addColumn<bool>("problem");
    QTest::addColumn<bool>("driverGivesUp");
    QTest::newRow("cancelled") << 0 << false << false << false;
    QTest::newRow("cancel refused") << 101 << false << true << false;
    // A cancel that never answers counts as a problem even though its scripted status is 0.
    QTest::newRow("cancel never answers") << 0 << true << true << false;
    // The driver ends its own wait and hears the approval afterwards, as the PayMe driver does.
    QTest::newRow("driver's own limit, cancelled") << 0 << false << false << true;
    QTest::newRow("driver's own limit, cancel refused (PayMe)") << 101 << false << true << true;
}

void TestPaycardHandler::lateApprovalIsCancelled()
{
    QFETCH(int, cancelStatus);
    QFETCH(bool, cancelHangs);
    QFETCH(bool, problem);
    QFETCH(bool, driverGivesUp);
    AbstractPaycard::PayResult cancelled;
    cancelled.status = cancelStatus;
    cancelled.rrn = "123456789012";
    // The lines differ by outcome, so the final slip shows whether the cancel's own slip was the
    // last one printed.
    cancelled.lines = QStringList{"ОТМЕНА", cancelStatus == 0 ? "ОДОБРЕНО" : "ОТКАЗАНО"};
    {
        QMutexLocker locker(&m_script->mutex);
        m_script->cancelAnswer = cancelled;
    }
    m_script->hangCancel = cancelHangs;
    m_script->givesUp = driverGivesUp;
    // Exposes the handler's state to diagnostics: Error while an unacknowledged late-approval
    // problem stands, Ok otherwise.
    const PaycardSource source(m_handler.get());
    LateApprovalReconciler* late = m_handler->lateApprovals();
    QVERIFY(late);
    QTemporaryDir data;
    // The problem file lives in a temporary directory, so it disappears with the test; keepIn also
    // loads whatever the file already holds.
    const QString kept = data.path() + "/" + PaycardProblemFile::FileName;
    QVERIFY(late->keepIn(kept));
    // The limit is 300 ms; with hang set, the payment below fails either through the runner's
    // limit or, in the givesUp rows, through the fake's immediate failure.
    m_runner->setTimeoutMs(300);
    m_script->hang = true;
    LogCapture log;
    const Reply reply = call(*m_handler, "POST", "/api/paycard/pay", R"({"amount": 19.99})");
    // The front-end has been told the payment failed; the cashier may take the money another way.
    QCOMPARE(reply.json.value("error").toInt(), 101);
    // A driver that answered by itself had its (failed) slip printed; a silent terminal none.
    const int slipsBefore = driverGivesUp ? 1 : 0;
    QCOMPARE(m_crm->calls.count("paycardSlip"), slipsBefore);

    // The terminal approves after all: that approval is cancelled through the terminal at once.
    m_script->hang = false;
    // The cancel uses "77", the transaction id of approved(), as the int that cancel() takes.
    QTRY_COMPARE_WITH_TIMEOUT(dialogues(m_script->calls()), (QStringList{"pay:19.99:", "cancel:77"}), ReplyTimeoutMs);
    QVERIFY(log.contains(QtCriticalMsg, "Платеж картой одобрен после истечения времени ожидания, отменяю его."));
    // The approval's slip, logged and printed (the customer's record of the charge).
    QTRY_VERIFY_WITH_TIMEOUT(m_crm->calls.count("paycardSlip") >= slipsBefore + 1, ReplyTimeoutMs);
    QVERIFY(log.contains("ОДОБРЕНО"));
    if (!cancelHangs) {
        // And the cancel's slip after it.
        QTRY_COMPARE_WITH_TIMEOUT(m_crm->calls.count("paycardSlip"), slipsBefore + 2, ReplyTimeoutMs);
        QCOMPARE(m_crm->slip.lines, cancelled.lines);
        QTRY_VERIFY_WITH_TIMEOUT(!m_runner->isBusy(), ReplyTimeoutMs);
    }
    // Even a cancel that never answers must end as exactly one recorded problem within the wait.
    QTRY_COMPARE_WITH_TIMEOUT(late->problems().size(), problem ? 1 : 0, ReplyTimeoutMs);
    QCOMPARE(source.state(), problem ? DiagnosticSource::State::Error : DiagnosticSource::State::Ok);
    if (!problem) {
        QVERIFY(log.contains(QtWarningMsg, "Платеж, одобренный после истечения времени ожидания, отменен."));
        return;
    }

    // Until acknowledged, the diagnostics page shows the charge that stands: amount, RRN, time.
    const LateApprovalReconciler::Problem recorded = late->problems().constFirst();
    // Stored in hundredths: 1999 is what the details page shows as 19.99 below.
    QCOMPARE(recorded.amount, qint64(1999));
    QCOMPARE(recorded.rrn, QStringLiteral("123456789012"));
    QVERIFY(recorded.approvedAt.isValid());
    QVERIFY(log.contains(QtCriticalMsg, "Не удалось отменить платеж, одобренный после истечения времени ожидания."));
    const QJsonArray shown = source.details().value("problems").toArray();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).toObject().value("amount").toDouble(), 19.99);
    QCOMPARE(shown.at(0).toObject().value("rrn").toString(), QStringLiteral("123456789012"));
    QVERIFY(!shown.at(0).toObject().value("at").toString().isEmpty());
    QVERIFY(source.lastError().contains("123456789012"));
    // A restart of the desk finds the problem again, as it was.
    {
        // A fresh reconciler reading the same file must see the same id, amount, RRN, time and
        // text, so the problem survives a restart.
        LateApprovalReconciler restarted(nullptr);
        QVERIFY(restarted.keepIn(kept));
        QCOMPARE(restarted.problems().size(), 1);
        const LateApprovalReconciler::Problem again = restarted.problems().constFirst();
        QCOMPARE(again.id, recorded.id);
        QCOMPARE(again.amount, recorded.amount);
        QCOMPARE(again.rrn, recorded.rrn);
        QCOMPARE(again.approvedAt, recorded.approvedAt);
        QCOMPARE(again.text, recorded.text);
    }
    // The acknowledge path and body are taken from the details entry, so the test posts exactly
    // what the diagnostics page offers.
    const QJsonObject acknowledge = shown.at(0).toObject().value("acknowledge").toObject();
    QCOMPARE(acknowledge.value("path").toString(), QStringLiteral("/api/paycard/acknowledge"));
    // The blocked cancel keeps the runner busy, which both the details and the next payment's Busy
    // answer report.
    if (cancelHangs) {
        // The terminal is still busy with the cancel, and says so to the next payment.
        QVERIFY(m_runner->isBusy());
        QVERIFY(source.details().value("busy").toBool());
        QCOMPARE(call(*m_handler, "POST", "/api/paycard/pay", R"({"amount": 10})").json.value("error").toInt(),
                 int(PaycardHandler::Busy));
    }

    const Reply acknowledged = call(*m_handler, "POST", acknowledge.value("path").toString(),
                                    QJsonDocument(acknowledge.value("body").toObject()).toJson(QJsonDocument::Compact));
    QCOMPARE(acknowledged.status, 200);
    QCOMPARE(acknowledged.json.value("error").toInt(), 0);
    // Acknowledging removes the problem in memory and clears the Error state.
    QVERIFY(late->problems().isEmpty());
    QVERIFY(source.state() != DiagnosticSource::State::Error);
    // Acknowledged, it is gone after a restart too.
    {
        LateApprovalReconciler restarted(nullptr);
        QVERIFY(restarted.keepIn(kept));
        QVERIFY(restarted.problems().isEmpty());
    }
    // Once more is harmless.
    QCOMPARE(call(*m_handler, "POST", acknowledge.value("path").toString(),
                  QJsonDocument(acknowledge.value("body").toObject()).toJson(QJsonDocument::Compact))
                 .json.value("error")
                 .toInt(),
             0);
}

TALLYRA_TEST_MAIN(TestPaycardHandler)
#include "tst_paycardhandler.moc"
