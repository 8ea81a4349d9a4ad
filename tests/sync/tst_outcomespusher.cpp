/*
 * Tests how OutcomesPusher uploads one saved sale. Each test writes a sale row into reference.db
 * through storeSale, pushes it by uid, then checks what the simulated backend's UploadRoutes
 * recorded, the captured log and lastError(). init binds the offline test environment, starts the
 * backend and points the app server settings at it before it builds the store and the pusher.
 * cleanup tears the objects down in the reverse order. The last test drives the same pusher
 * through EventQueue and OutcomeHandler, so sales come in as the front would post them.
 */
#include "BackendSimulator.h"
#include "Event.h"
#include "EventQueue.h"
#include "LogCapture.h"
#include "OfflineTestSupport.h"
#include "OutcomeHandler.h"
#include "OutcomesPusher.h"
#include "Settings.h"
#include "TestEnvironment.h"
#include "UploadRoutes.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <memory>

namespace {

// init sets this as the last session. bodyIsRebuiltFromTheRow expects it as the request cookie and
// never in any log line.
const QString Session = QStringLiteral("sess-0123456789");

} // namespace

class TestOutcomesPusher final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pathOfTheSale_data();
    void pathOfTheSale();
    void bodyIsRebuiltFromTheRow();
    void noActiveSession_data();
    void noActiveSession();
    void missingSale();
    void refusedOrLateUpload_data();
    void refusedOrLateUpload();
    void queueUploadsSavedSalesInOrder();

private:
    // Inserts one outcomes row with fixed columns: client_id '77' (so paths start with /id77),
    // session 'row-session', price 4, is_retail 1, pay_type 2, common_extra_data {"table":12} and
    // goods [{"good_id":501}]. The expected body in bodyIsRebuiltFromTheRow relies on these
    // values.
    void storeSale(const QString& uid, const QJsonObject& outcome);
    UploadRoutes* uploads() const { return UploadRoutes::of(m_backend.get()); }

    std::unique_ptr<OfflineTest::Store> m_store;
    std::unique_ptr<BackendSimulator> m_backend;
    std::unique_ptr<OutcomesPusher> m_pusher;
    std::unique_ptr<LogCapture> m_log;
};

void TestOutcomesPusher::init()
{
    OfflineTest::bind();
    m_backend.reset(new BackendSimulator);
    QVERIFY(m_backend->listen());
    Settings::instance().appServer()->setScheme(QStringLiteral("http"));
    Settings::instance().appServer()->setHost(m_backend->hostAndPort());
    Settings::instance().pos()->setLastSession(Session);
    m_store.reset(new OfflineTest::Store);
    m_pusher.reset(new OutcomesPusher(m_store->databases()));
    m_log.reset(new LogCapture);
}

void TestOutcomesPusher::cleanup()
{
    // The pusher was built from the store's databases, so it is released before the store. The
    // backend goes last.
    m_log.reset();
    m_pusher.reset();
    m_store.reset();
    m_backend.reset();
}

void TestOutcomesPusher::storeSale(const QString& uid, const QJsonObject& outcome)
{
    // Serialises arrays and objects as compact JSON. Any other value goes through toObject(),
    // which gives an empty object, so it is written as {}.
    const auto text = [](const QJsonValue& value) {
        return QString::fromUtf8(value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                                 : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    };
    m_store->rows(QStringLiteral("reference.db"),
                  QStringLiteral("INSERT INTO outcomes (session, client_id, outcome_id, uid, outcome, payments, price, "
                                 "is_retail, pay_type, common_extra_data, goods, doc_num, date) VALUES ('row-session', "
                                 "'77', 5, '%1', '%2', '[]', 4, 1, 2, '%3', '%4', '5', 0);")
                      .arg(uid, text(outcome), text(QJsonObject{{QStringLiteral("table"), 12}}),
                           text(QJsonArray{QJsonObject{{QStringLiteral("good_id"), 501}}})));
}

// Only action "update" sends to outcomeedit<id>.php and keeps the id as given, whether number or
// text. With no action, or any other action, the upload goes to outcomeeditnull.php with id 0. For
// example, {"id":"5"} is sent with id 0.
void TestOutcomesPusher::pathOfTheSale_data()
{
    QTest::addColumn<QJsonObject>("outcome");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonValue>("sentId");
    QTest::newRow("update, number") << QJsonObject{{QStringLiteral("action"), QStringLiteral("update")},
                                                   {QStringLiteral("id"), 42}}
                                    << QStringLiteral("/id77/store/outcomeedit42.php") << QJsonValue(42);
    QTest::newRow("update, text") << QJsonObject{{QStringLiteral("action"), QStringLiteral("update")},
                                                 {QStringLiteral("id"), QStringLiteral("42")}}
                                  << QStringLiteral("/id77/store/outcomeedit42.php")
                                  << QJsonValue(QStringLiteral("42"));
    QTest::newRow("new") << QJsonObject{{QStringLiteral("id"), QStringLiteral("5")}}
                         << QStringLiteral("/id77/store/outcomeeditnull.php") << QJsonValue(0);
    QTest::newRow("other action") << QJsonObject{{QStringLiteral("action"), QStringLiteral("create")},
                                                 {QStringLiteral("id"), QStringLiteral("5")}}
                                  << QStringLiteral("/id77/store/outcomeeditnull.php") << QJsonValue(0);
}

void TestOutcomesPusher::pathOfTheSale()
{
    QFETCH(QJsonObject, outcome);
    QFETCH(QString, path);
    QFETCH(QJsonValue, sentId);
    storeSale(QStringLiteral("3.1"), outcome);
    QVERIFY(m_pusher->pushOne(QStringLiteral("3.1")));
    const QList<UploadRoutes::Upload> sent = uploads()->uploads();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).path, path);
    // QJsonValue(42) and QJsonValue("42") are unequal, so this also checks that the id keeps its
    // JSON type.
    QCOMPARE(sent.at(0).json().value(QStringLiteral("outcome")).toObject().value(QStringLiteral("id")), sentId);
    QVERIFY(m_log->contains(QStringLiteral("Продажа 3.1 выгружена")));
}

// The event carries its own document {"stale":true} and session "event-session". The test expects
// neither in the request, because the body must come from the stored row.
void TestOutcomesPusher::bodyIsRebuiltFromTheRow()
{
    const QJsonObject outcome{{QStringLiteral("summ"), 15000}, {QStringLiteral("id"), QStringLiteral("5")}};
    storeSale(QStringLiteral("3.2"), outcome);
    QVERIFY(
        m_pusher->push(Event(QString(), QStringLiteral("3.2"), QStringLiteral("event-session"), QStringLiteral("77"),
                             Event::OUTCOME, QJsonDocument(QJsonObject{{QStringLiteral("stale"), true}}))));

    // value(0) returns a default request when nothing reached this path, so the checks below fail
    // instead of indexing out of range.
    const Sim::Request request = m_backend->requestsTo(QStringLiteral("/id77/store/outcomeeditnull.php")).value(0);
    QCOMPARE(request.cookie(QStringLiteral("session")), Session);
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json;charset=UTF-8"));
    QJsonObject expectedOutcome = outcome;
    // The row's outcome has id "5" and no action, so it is expected with id 0.
    expectedOutcome.insert(QStringLiteral("id"), 0);
    // QCOMPARE on the whole object means no other keys may appear. uid, payments, doc_num and date
    // from the row are not sent, and is_retail 1 arrives as true.
    const QJsonObject expected{
        {QStringLiteral("is_app"), true},
        {QStringLiteral("app_mode"), QStringLiteral("transaction")},
        {QStringLiteral("outcome"), expectedOutcome},
        {QStringLiteral("common_extra_data"), QJsonObject{{QStringLiteral("table"), 12}}},
        {QStringLiteral("goods"), QJsonArray{QJsonObject{{QStringLiteral("good_id"), 501}}}},
        {QStringLiteral("is_offline"), true},
        {QStringLiteral("is_retail"), true},
        {QStringLiteral("pay_type"), 2},
        {QStringLiteral("price"), 4},
        {QStringLiteral("session"), QStringLiteral("row-session")},
    };
    QCOMPARE(request.jsonObject(), expected);
    // A newline followed by four spaces only appears in an indented body, not a compact one.
    QVERIFY(request.body.contains("\n    \"")); // indented
    for (const QString& line : m_log->lines())
        QVERIFY2(!line.contains(Session) && !line.contains(QStringLiteral("row-session")), qPrintable(line));
}

void TestOutcomesPusher::noActiveSession_data()
{
    // One case has no session at all. The other has a session whose last update is 86401 seconds
    // old, one second more than a day.
    QTest::addColumn<QString>("session");
    QTest::addColumn<qint64>("ageSeconds");
    QTest::newRow("none") << QString() << qint64(0);
    QTest::newRow("older than a day") << Session << qint64(86401);
}

void TestOutcomesPusher::noActiveSession()
{
    QFETCH(QString, session);
    QFETCH(qint64, ageSeconds);
    PosSettings* pos = Settings::instance().pos();
    pos->setLastSession(session);
    pos->setLastSessionUpdate(uint(QDateTime::currentSecsSinceEpoch() - ageSeconds));
    storeSale(QStringLiteral("3.3"), QJsonObject());
    // The refusal happens before any request, and the same message is kept as lastError.
    QVERIFY(!m_pusher->pushOne(QStringLiteral("3.3")));
    QVERIFY(m_log->contains(QStringLiteral("Невозможно выгрузить продажу! Пустая сессия!")));
    QCOMPARE(m_pusher->lastError(), QStringLiteral("Невозможно выгрузить продажу! Пустая сессия!"));
    QVERIFY(uploads()->uploads().isEmpty());
}

void TestOutcomesPusher::missingSale()
{
    // No row with this uid was stored. The log prefix is followed by the lookup error text.
    QVERIFY(!m_pusher->pushOne(QStringLiteral("3.404")));
    QVERIFY(m_log->contains(QStringLiteral("Ошибка получения продажи 3.404: ")));
    QVERIFY(uploads()->uploads().isEmpty());
}

void TestOutcomesPusher::refusedOrLateUpload_data()
{
    // A 500 answer and a 201 answer must both count as failures. The third case delays its answer
    // for 3000 ms, far past the 300 proxy timeout set below.
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("delayMs");
    QTest::newRow("500") << 500 << 0;
    QTest::newRow("201") << 201 << 0;
    QTest::newRow("no answer within proxy_timeout") << 0 << 3000;
}

void TestOutcomesPusher::refusedOrLateUpload()
{
    QFETCH(int, status);
    QFETCH(int, delayMs);
    // With the delay at 3000 ms, the elapsed-time check under 2500 ms can only pass if this
    // timeout cuts the wait short.
    Settings::instance().proxyServer()->setProxyTimeout(300);
    // The 201 case uses a real route that answers an empty JSON object with 201. The other two
    // cases use an upload rule with the row's status and delay.
    if (status == 201) {
        m_backend->addRoute("POST", QStringLiteral("/id77/store/outcomeeditnull\\.php"),
                            [](const Sim::Request&) { return Sim::Reply::json({}, 201); });
    } else {
        uploads()->addRule({QStringLiteral(".*/outcomeeditnull\\.php"), QString(), status, delayMs, 1});
    }
    storeSale(QStringLiteral("3.4"), QJsonObject());
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(!m_pusher->pushOne(QStringLiteral("3.4")));
    QVERIFY(elapsed.elapsed() < 2500);
    // The reason kept for the status route: the backend's answer, or the transport's error without one.
    QVERIFY2(!m_pusher->lastError().isEmpty(), "no reason kept");
    QVERIFY(m_log->contains(QStringLiteral("Ошибка выгрузки продажи 3.4")));
    QVERIFY(m_log->contains(QStringLiteral("Ответ сервера на запрос выгрузки: ")));
}

// Three sales are posted through OutcomeHandler as the front would post them, and each must be
// answered 200. A single refused upload must stop the first pass with all three still queued. The
// second pass must upload them in the order they were saved: doc_num 1, 2, 3, each marked offline
// and carrying the cookie's session "front".
void TestOutcomesPusher::queueUploadsSavedSalesInOrder()
{
    EventQueue* queue = m_store->queue();
    queue->setPusher(Event::OUTCOME, new OutcomesPusher(m_store->databases()));
    // A zero pause lets the second pass start as soon as upload() is called.
    queue->setPassPause(0);
    OutcomeHandler handler(queue, m_store->databases());
    for (int n = 1; n <= 3; ++n) {
        const QJsonObject outcome{{QStringLiteral("uid"), QStringLiteral("3.10%1").arg(n)}};
        const OfflineTest::Exchange reply =
            OfflineTest::run(&handler, "POST", QStringLiteral("/id77/store/outcomeeditnull.php"),
                             OfflineTest::saleBody(outcome), {{"Cookie", "session=front"}});
        QCOMPARE(reply.status, 200);
    }
    QSignalSpy finished(queue, &EventQueue::passFinished);
    // A refused first sale stops the pass, and the status says why the sales wait.
    uploads()->addRule({QStringLiteral(".*/outcomeeditnull\\.php"), QString(), 500, 0, 1});
    queue->upload();
    // QTRY_COMPARE spins the event loop until the pass signal arrives.
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(queue->count(), 3);
    QVERIFY2(!queue->currentError().isEmpty(), "a refused sale leaves no error for the status");
    queue->upload();
    QTRY_COMPARE(finished.count(), 2);

    // Only accepted uploads are listed, so the refused first try is not among the three.
    const QList<UploadRoutes::Upload> sent = uploads()->accepted(QStringLiteral("outcome"));
    QCOMPARE(sent.size(), 3);
    for (int n = 1; n <= 3; ++n) {
        const QJsonObject body = sent.at(n - 1).json();
        QCOMPARE(body.value(QStringLiteral("outcome")).toObject().value(QStringLiteral("doc_num")).toString(),
                 QString::number(n));
        QCOMPARE(body.value(QStringLiteral("is_offline")).toBool(), true);
        QCOMPARE(body.value(QStringLiteral("session")).toString(), QStringLiteral("front"));
    }
    QCOMPARE(queue->count(), 0);
}

TALLYRA_TEST_MAIN(TestOutcomesPusher)
#include "tst_outcomespusher.moc"
