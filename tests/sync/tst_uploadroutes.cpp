/*
 * Tests the document upload routes of the backend simulator by sending HTTP requests through call
 * and then checking both the reply and what UploadRoutes recorded. Each test gets a new listening
 * simulator in init, and cleanup destroys it, so uploads, rules and shift id set in one test never
 * reach the next. Rules are added directly or through the control path and change replies by
 * status, delay and a remaining count. The two data-driven tests pair a path or body with the kind
 * or refusal status the routes must produce.
 */
#include "BackendSimulator.h"
#include "OfflineTestSupport.h"
#include "TestEnvironment.h"
#include "UploadRoutes.h"

#include <QElapsedTimer>
#include <QJsonArray>

#include <memory>

using OfflineTest::call;

namespace {
// Sent as the Cookie header on uploads; the recorded session is the value after "session=", so
// checks expect "s-1".
const QList<QPair<QByteArray, QByteArray>> WithSession{{"Cookie", "session=s-1"}};
} // namespace

// The backend simulator's document uploads: what the event queue's pushes reach.
class TestUploadRoutes final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void uploadsAreRecorded_data();
    void uploadsAreRecorded();
    void refusals_data();
    void refusals();
    void rulesChooseUploads();
    void delayedUpload();
    void shiftStatus();
    void controlOverHttp();

private:
    QString url(const QString& path) const { return m_backend->baseUrl().toString() + path; }
    // The routes belong to the current simulator, so this is usable only between init and cleanup.
    UploadRoutes* uploads() const { return UploadRoutes::of(m_backend.get()); }

    std::unique_ptr<BackendSimulator> m_backend;
};

void TestUploadRoutes::init()
{
    m_backend.reset(new BackendSimulator);
    // A failed listen aborts the test, since baseUrl and every url() depend on the server
    // listening.
    QVERIFY(m_backend->listen());
}

void TestUploadRoutes::cleanup()
{
    m_backend.reset();
}

void TestUploadRoutes::uploadsAreRecorded_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("kind");
    // "null" in place of an id marks a new record and a number an update; both rows must record
    // the kind outcome.
    QTest::newRow("new sale") << QStringLiteral("/id7/store/outcomeeditnull.php") << QStringLiteral("outcome");
    QTest::newRow("sale update") << QStringLiteral("/id7/store/outcomeedit42.php") << QStringLiteral("outcome");
    QTest::newRow("payment") << QStringLiteral("/id7/store/outcomepay42.php") << QStringLiteral("outcome_pay");
    QTest::newRow("comment") << QStringLiteral("/id7/store/outcomecomment42.php") << QStringLiteral("outcome_comment");
    QTest::newRow("return") << QStringLiteral("/id7/store/returnineditnull.php") << QStringLiteral("return");
    QTest::newRow("cash expense") << QStringLiteral("/id7/fin/editnull.php") << QStringLiteral("cost");
    QTest::newRow("buyer") << QStringLiteral("/id7/partner/editnull.php") << QStringLiteral("client_create");
    QTest::newRow("shift open") << QStringLiteral("/id7/addons/retail_tablet/open.php") << QStringLiteral("shift_open");
    QTest::newRow("shift close") << QStringLiteral("/id7/addons/retail_tablet/close.php")
                                 << QStringLiteral("shift_close");
}

void TestUploadRoutes::uploadsAreRecorded()
{
    QFETCH(QString, path);
    QFETCH(QString, kind);
    // Body {"n": 1} is checked again below through the recorded upload's json(), so the stored
    // body is parsed from what was sent.
    const OfflineTest::HttpReply reply = call("POST", url(path), QByteArray("{\"n\": 1}"), WithSession);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json().value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
    const QList<UploadRoutes::Upload> recorded = uploads()->uploads();
    QCOMPARE(recorded.size(), 1);
    QCOMPARE(recorded.at(0).kind, kind);
    QCOMPARE(recorded.at(0).path, path);
    QCOMPARE(recorded.at(0).session, QStringLiteral("s-1"));
    QCOMPARE(recorded.at(0).json().value(QStringLiteral("n")).toInt(), 1);
}

void TestUploadRoutes::refusals_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("session");
    QTest::addColumn<int>("status");
    QTest::newRow("no session") << QByteArray("{}") << false << 401;
    QTest::newRow("not JSON") << QByteArray("x=1") << true << 400;
    QTest::newRow("array") << QByteArray("[]") << true << 400;
}

void TestUploadRoutes::refusals()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, session);
    QFETCH(int, status);
    const OfflineTest::HttpReply reply = call("POST", url(QStringLiteral("/id7/store/outcomeeditnull.php")), body,
                                              session ? WithSession : QList<QPair<QByteArray, QByteArray>>());
    QCOMPARE(reply.status, status);
    // Refused requests are still recorded with their refusal status, but accepted() must not list
    // them.
    QCOMPARE(uploads()->uploads().value(0).status, status);
    QVERIFY(uploads()->accepted().isEmpty());
}

void TestUploadRoutes::rulesChooseUploads()
{
    // Fields as used here: path pattern, body text to find (the quoted uid), reply status, delay
    // in ms, times. Trace: refuse-me gets 503, other 200 (body misses), outcomepay1 200 (path
    // misses), refuse-me 503 and the rule is used up, then refuse-me 200.
    uploads()->addRule({QStringLiteral("/id7/store/outcomeedit.*"), QStringLiteral("\"refuse-me\""), 503, 0, 2});
    const QString sale = url(QStringLiteral("/id7/store/outcomeeditnull.php"));
    QCOMPARE(call("POST", sale, QByteArray("{\"uid\": \"refuse-me\"}"), WithSession).status, 503);
    QCOMPARE(call("POST", sale, QByteArray("{\"uid\": \"other\"}"), WithSession).status, 200);
    QCOMPARE(call("POST", url(QStringLiteral("/id7/store/outcomepay1.php")), QByteArray("{\"uid\": \"refuse-me\"}"),
                  WithSession)
                 .status,
             200);
    QCOMPARE(call("POST", sale, QByteArray("{\"uid\": \"refuse-me\"}"), WithSession).status, 503);
    // Two times only.
    QCOMPARE(call("POST", sale, QByteArray("{\"uid\": \"refuse-me\"}"), WithSession).status, 200);
    // Accepted sales are the "other" post and the last one; all four sale posts count as outcome
    // uploads, while the payment is of kind outcome_pay.
    QCOMPARE(uploads()->accepted(QStringLiteral("outcome")).size(), 2);
    QCOMPARE(uploads()->uploadsOfKind(QStringLiteral("outcome")).size(), 4);
}

void TestUploadRoutes::delayedUpload()
{
    // Status 0 leaves the normal 200 reply and only adds the 400 ms delay.
    uploads()->addRule({QStringLiteral(".*/outcomecomment.*"), QString(), 0, 400, -1});
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(call("POST", url(QStringLiteral("/id7/store/outcomecomment3.php")), QByteArray("{}"), WithSession).status,
             200);
    QVERIFY(elapsed.elapsed() >= 400);
}

void TestUploadRoutes::shiftStatus()
{
    uploads()->setShiftId(314);
    // Sent without a session; the reply carries the shift id set above and echoes the id query
    // value as the string "3".
    const OfflineTest::HttpReply reply = call("GET", url(QStringLiteral("/id7/retail/shift_status.php?id=3")));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json().value(QStringLiteral("id")).toInt(), 314);
    QCOMPARE(reply.json().value(QStringLiteral("pos_id")).toString(), QStringLiteral("3"));
    QCOMPARE(uploads()->uploadsOfKind(QStringLiteral("shift_status")).size(), 1);
}

void TestUploadRoutes::controlOverHttp()
{
    // Control requests carry no session cookie.
    const QString control = url(QString::fromLatin1(UploadRoutes::ControlPath));
    QCOMPARE(call("POST", control + QStringLiteral("/rules"),
                  QByteArray("{\"path\": \"/id7/fin/.*\", \"status\": 500, \"times\": 1}"))
                 .status,
             200);
    // A rule without a path is refused with 400, so only the first rule, with times 1, applies
    // below.
    QCOMPARE(call("POST", control + QStringLiteral("/rules"), QByteArray("{\"status\": 500}")).status, 400);
    QCOMPARE(call("POST", url(QStringLiteral("/id7/fin/editnull.php")), QByteArray("{}"), WithSession).status, 500);
    QCOMPARE(call("POST", url(QStringLiteral("/id7/fin/editnull.php")), QByteArray("{}"), WithSession).status, 200);
    QCOMPARE(call("POST", control + QStringLiteral("/shift"), QByteArray("{\"id\": 9}")).status, 200);
    QCOMPARE(uploads()->shiftId(), 9);

    // Only the two fin uploads are listed, the 500 first; control requests are not recorded.
    const QJsonArray listed = call("GET", control).json().value(QStringLiteral("uploads")).toArray();
    QCOMPARE(listed.size(), 2);
    QCOMPARE(listed.at(0).toObject().value(QStringLiteral("status")).toInt(), 500);
    QCOMPARE(listed.at(1).toObject().value(QStringLiteral("kind")).toString(), QStringLiteral("cost"));
    QCOMPARE(listed.at(1).toObject().value(QStringLiteral("session")).toString(), QStringLiteral("s-1"));

    QCOMPARE(call("POST", control + QStringLiteral("/clear")).status, 200);
    QVERIFY(uploads()->uploads().isEmpty());
    uploads()->addRule({QStringLiteral(".*"), QString(), 500, 0, -1});
    // This request returns 200 although the .* rule would match any path, so rules do not act on
    // control requests.
    QCOMPARE(call("POST", control + QStringLiteral("/rules/clear")).status, 200);
    QCOMPARE(call("POST", url(QStringLiteral("/id7/fin/editnull.php")), QByteArray("{}"), WithSession).status, 200);
}

// The moc include below is needed because the Q_OBJECT class is defined in this source file.
TALLYRA_TEST_MAIN(TestUploadRoutes)
#include "tst_uploadroutes.moc"
