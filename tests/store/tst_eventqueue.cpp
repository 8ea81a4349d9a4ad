/*
 * Drives EventQueue against a FakeBackend over a temporary SQLite file and checks upload order,
 * failure handling, pushers, threading and uid generation. Each test gets fresh settings, a new
 * database file holding the events_queue table, a started backend and a queue from newQueue. That
 * queue's automatic pass is set an hour out, so passOver decides when a pass runs. Events go in
 * through addOne, a pass runs through upload and ends with passFinished, and results are read back
 * from the backend's recorded requests, the queue's counters and direct SQL reads through
 * SqlProbe.
 */
#include "DatabaseSet.h"
#include "EventPusher.h"
#include "EventQueue.h"
#include "FakeBackend.h"
#include "HttpServer.h"
#include "LogCapture.h"
#include "PathPusher.h"
#include "ProxyHandler.h"
#include "Settings.h"
#include "SqlProbe.h"
#include "TestEnvironment.h"
#include "ThreadDb.h"
#include "UidGenerator.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace {

// Base clock value for clockTrouble; the "clock set back" row subtracts 3600000 and 7200000 ms
// from it, one and two hours.
const qint64 T0 = Q_INT64_C(1700000000000);
// Long enough that no pass starts by itself while a test drives the queue by hand.
const int NoAutomaticPass = 3600000;

// Starts from extra and then sets "n", so an "n" in extra is overwritten; numbersOf reads "n" back
// to tell which event a request carried.
QJsonDocument body(int n, const QJsonObject& extra = QJsonObject())
{
    QJsonObject object = extra;
    object.insert(QStringLiteral("n"), n);
    return QJsonDocument(object);
}

// Every event gets object uid "obj<n>", session "s" and client "77"; clockTrouble and
// newUidsStartAboveTheStoredOnes rely on an empty uid being filled from UidGenerator.
Event makeEvent(int type, int n, const QString& uid = QString(), const QJsonObject& extra = QJsonObject())
{
    return Event(uid, QStringLiteral("obj%1").arg(n), QStringLiteral("s"), QStringLiteral("77"), type, body(n, extra));
}

// Runs one pass (in the queue's pass thread) and waits for its end.
bool passOver(EventQueue* queue)
{
    // The spy is made before upload so a pass that ends at once is still caught; the result is
    // false if no passFinished arrives within 10 s.
    QSignalSpy finished(queue, &EventQueue::passFinished);
    queue->upload();
    return finished.wait(10000);
}

// The list keeps the order of the recorded requests, so comparing it with {0, 1, 2} checks the
// upload order as well as the set of events.
QList<int> numbersOf(const QList<FakeBackend::Request>& requests)
{
    QList<int> numbers;
    for (const FakeBackend::Request& request : requests)
        numbers.append(request.json().value(QStringLiteral("n")).toInt());
    return numbers;
}

// Stands in for the sale pusher of the synchronisation module.
class RecordingPusher final : public EventPusher
{
public:
    // Records the uid and reports success every time, so the queue treats the sale as handled and
    // moves on to the events behind it.
    bool push(const Event& event) override
    {
        pushed.append(event.eventUid());
        return true;
    }
    QStringList pushed;
};

} // namespace

class TestEventQueue final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // POS id 77 and client id id77 show up later in request paths and the shift_status query,
        // and the last session becomes the "session=sess-1234" cookie.
        TestSupport::resetSettings();
        Settings::instance().tallyra()->setPosId(QStringLiteral("77"));
        Settings::instance().tallyra()->setClientId(QStringLiteral("id77"));
        Settings::instance().createMembers();
        Settings::instance().pos()->setLastSession(QStringLiteral("sess-1234"));
        // Resetting the generator keeps uids from one test out of the next.
        UidGenerator::instance().reset();

        m_dir.reset(new QTemporaryDir);
        m_db.reset(new ThreadDb(QStringLiteral("QSQLITE"), m_dir->filePath(QStringLiteral("queue.db"))));
        // The table must exist before newQueue builds a queue over this file.
        QVERIFY(EventQueue::initTable(m_db.get()));
        m_backend.reset(new FakeBackend);
        QVERIFY(m_backend->start());
        m_queue.reset(newQueue());
    }

    void cleanup()
    {
        // Reverse order of creation: the queue goes first, while the backend and database it talks
        // to still exist.
        m_queue.reset();
        m_backend.reset();
        m_db.reset();
        m_dir.reset();
        UidGenerator::instance().reset();
    }

    void emptyQueueSendsNothing()
    {
        LogCapture log;
        QVERIFY(passOver(m_queue.get()));
        QVERIFY(m_backend->requests().isEmpty());
        // indexOf with a start index checks that "Skip upload!" comes after "No new event!", not
        // just that both appear.
        const int none = log.indexOf(QStringLiteral("No new event!"));
        QVERIFY(none >= 0);
        QVERIFY(log.indexOf(QStringLiteral("Skip upload!"), none) > none);
    }

    void eventsLeaveOldestFirst()
    {
        for (int n = 0; n < 5; ++n)
            QVERIFY(m_queue->addOne(makeEvent(Event::OUTCOME_PAY, n)));
        // The count rises with each addOne before any pass has run.
        QCOMPARE(m_queue->count(), 5);
        QVERIFY(passOver(m_queue.get()));
        QCOMPARE(numbersOf(m_backend->requests()), (QList<int>{0, 1, 2, 3, 4}));
        QCOMPARE(m_queue->count(), 0);
        // Uploaded rows stay in the table marked uploaded = 1; only the queue's count drops to
        // zero.
        QCOMPARE(SqlProbe::value(path(), "SELECT COUNT(*) FROM events_queue WHERE uploaded = 1;"), QString("5"));
    }

    void restartedQueueReportsWhatIsWaiting()
    {
        for (int n = 0; n < 3; ++n)
            QVERIFY(m_queue->addOne(makeEvent(Event::OUTCOME_PAY, n)));
        // A new queue over the same file must rebuild its count and waiting list from the table,
        // since nothing in memory carries over.
        m_queue.reset(newQueue());
        QCOMPARE(m_queue->count(), 3);
        QCOMPARE(m_queue->notUploadedEventList().size(), 3);
    }

    void missingSessionIsStoredEmpty()
    {
        const Event event(QString(), QStringLiteral("obj1"), QString(), QStringLiteral("77"), Event::OUTCOME_PAY,
                          body(1, QJsonObject()));
        QVERIFY(m_queue->addOne(event));
        // The session column is NOT NULL, so a missing session must be written as text; the probe
        // reads back an empty value.
        QCOMPARE(SqlProbe::value(path(), "SELECT session FROM events_queue;"), QString());
    }

    void firstFailureEndsThePass_data()
    {
        // Each row makes event 1 fail a different way: a 500, a 201 that still counts as failure,
        // a 404 with a non-JSON body, and no answer at all.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("noAnswer");
        QTest::newRow("refused") << 500 << QByteArray("{\"error\":\"refused\"}") << false;
        QTest::newRow("created is no success") << 201 << QByteArray("{\"id\":5}") << false;
        QTest::newRow("not found") << 404 << QByteArray("missing") << false;
        QTest::newRow("no answer within the time limit") << 200 << QByteArray() << true;
    }

    void firstFailureEndsThePass()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(bool, noAnswer);
        // A 300 ms proxy timeout makes the no-answer row fail quickly.
        Settings::instance().proxyServer()->setProxyTimeout(300);
        bool refuse = true;
        // refuse is captured by reference, so setting it to false further down changes the answers
        // of the second pass.
        m_backend->setResponder([&](const FakeBackend::Request& request) {
            FakeBackend::Reply answer;
            if (refuse && request.json().value("n").toInt() == 1) {
                answer.status = status;
                answer.body = reply;
                answer.noAnswer = noAnswer;
            }
            return answer;
        });
        for (int n = 0; n < 3; ++n)
            QVERIFY(m_queue->addOne(makeEvent(Event::COST, n)));

        QVERIFY(passOver(m_queue.get()));
        // Event 0 goes through, event 1 fails and event 2 is never sent: the first failure ends
        // the pass.
        QCOMPARE(numbersOf(m_backend->requests()), (QList<int>{0, 1}));
        // The backend's answer is the error; without any answer, the transport's error says why.
        const QString error = m_queue->currentError();
        // Without an answer the error is "Error: " followed by the transport's text; size > 7
        // makes sure that text is not empty.
        if (noAnswer)
            QVERIFY2(error.startsWith(QStringLiteral("Error: ")) && error.size() > 7, qPrintable(error));
        else
            QCOMPARE(error, QString::fromUtf8(reply));
        // Sorted by event_uid the rows are events 0, 1 and 2: the sent one keeps the backend's
        // reply as its error text, the failed one the error, the untried one nothing.
        QCOMPARE(SqlProbe::rows(path(), "SELECT uploaded, error FROM events_queue ORDER BY event_uid;"),
                 (QStringList{"1|{\"result\":\"ok\"}", "0|" + error, "0|"}));
        QCOMPARE(m_queue->count(), 2);
        const QList<Event> waiting = m_queue->notUploadedEventList();
        QCOMPARE(waiting.size(), 2);
        QCOMPARE(waiting.at(0).json(), body(1));
        QCOMPARE(waiting.at(1).json(), body(2));
        // The list the status route shows lost the uploaded event, as a fresh read of the table does.
        const std::unique_ptr<EventQueue> fresh(newQueue());
        QCOMPARE(m_queue->waitingListText(), fresh->waitingListText());
        QVERIFY(!m_queue->waitingListText().contains("\"n\": 0"));

        // A later pass gets them through, still in order.
        refuse = false;
        // Clearing the recorded requests lets the next comparison see only the second pass, which
        // starts again at event 1.
        m_backend->clearRequests();
        QVERIFY(passOver(m_queue.get()));
        QCOMPARE(numbersOf(m_backend->requests()), (QList<int>{1, 2}));
        QCOMPARE(m_queue->count(), 0);
        // A successful pass leaves no current error behind.
        QCOMPARE(m_queue->currentError(), QString());
    }

    void unknownTypeStaysWhileTheOthersGo()
    {
        // Type 140 is not one of the Event constants the queue handles.
        const Event unknown = makeEvent(140, 0);
        QVERIFY(m_queue->addOne(unknown));
        QVERIFY(m_queue->addOne(makeEvent(Event::OUTCOME_PAY, 1)));
        LogCapture log;
        QVERIFY(passOver(m_queue.get()));
        // Unlike a backend failure, the unknown event is skipped: the pass goes on and sends event
        // 1 behind it, and the unknown one stays waiting.
        QCOMPARE(numbersOf(m_backend->requests()), QList<int>{1});
        QCOMPARE(log.count("[Events upload][ERROR] UNKNOWN event found uid = " + unknown.eventUid() + "type = 140"), 1);
        QCOMPARE(m_queue->count(), 1);
        QCOMPARE(m_queue->notUploadedEventList().value(0).eventUid(), unknown.eventUid());
    }

    void saleWaitsForItsPusher()
    {
        const Event sale = makeEvent(Event::OUTCOME, 0);
        QVERIFY(m_queue->addOne(sale));
        QVERIFY(m_queue->addOne(makeEvent(Event::OUTCOME_PAY, 1)));
        LogCapture log;
        QVERIFY(passOver(m_queue.get()));
        // The payment must not overtake its sale.
        QVERIFY(m_backend->requests().isEmpty());
        QCOMPARE(m_queue->count(), 2);
        QCOMPARE(log.lines(QtWarningMsg).filter(sale.eventUid()).size(), 1);

        auto* pusher = new RecordingPusher;
        // Once a pusher exists, the sale goes to it rather than to the backend, and the payment
        // then goes to the backend.
        m_queue->setPusher(Event::OUTCOME, pusher);
        QVERIFY(passOver(m_queue.get()));
        QCOMPARE(pusher->pushed, QStringList{sale.eventUid()});
        QCOMPARE(numbersOf(m_backend->requests()), QList<int>{1});
        QCOMPARE(m_queue->count(), 0);
    }

    void damagedEventIsMarkedAndPassedOver()
    {
        // Writes a row straight into the table with JSON cut off after "n": 0, which cannot be
        // parsed; the INSERT returns no rows.
        QCOMPARE(SqlProbe::rows(path(), "INSERT INTO events_queue (event_uid, object_uid, session, client_id, "
                                        "event_type, json) VALUES ('77.1', 'x', 's', '77', 112, '{\"n\": 0,');"),
                 QStringList());
        QVERIFY(m_queue->addOne(makeEvent(Event::OUTCOME_PAY, 1)));
        LogCapture log;
        QVERIFY(passOver(m_queue.get()));
        // The damaged row is passed over and the valid event behind it is still sent.
        QCOMPARE(numbersOf(m_backend->requests()), QList<int>{1});
        QCOMPARE(log.lines(QtWarningMsg).filter(QStringLiteral("event(77.1) JSON повреждён")).size(), 1);
        const QString damaged =
            SqlProbe::value(path(), "SELECT uploaded, error FROM events_queue WHERE event_uid = '77.1';");
        // The damaged row stays not uploaded and keeps a parse error text, which also becomes the
        // queue's current error.
        QVERIFY2(damaged.startsWith(QStringLiteral("0|Повреждён JSON события: ")), qPrintable(damaged));
        QCOMPARE(m_queue->count(), 1);
        QVERIFY(m_queue->currentError().startsWith(QStringLiteral("Повреждён JSON события: ")));
    }

    void secondUploadDuringAPassStartsNothing()
    {
        // Each answer is held for 200 ms, so the first pass is still running when the timer fires.
        m_backend->setResponder([](const FakeBackend::Request&) {
            FakeBackend::Reply reply;
            reply.delayMs = 200;
            return reply;
        });
        for (int n = 0; n < 2; ++n)
            QVERIFY(m_queue->addOne(makeEvent(Event::OUTCOME_PAY, n)));
        QSignalSpy finished(m_queue.get(), &EventQueue::passFinished);
        LogCapture log;
        // This second upload fires after 50 ms while the test waits in finished.wait, in the
        // middle of the first pass.
        QTimer::singleShot(50, m_queue.get(), &EventQueue::upload);
        m_queue->upload();
        QVERIFY(finished.wait(10000));
        // Only one pass ran and each event was sent once; the second call left a single "already
        // running" line and a single "Skip upload!" line.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(numbersOf(m_backend->requests()), (QList<int>{0, 1}));
        QCOMPARE(log.count(QStringLiteral("[Events upload] Выгрузка событий уже выполняется")), 1);
        QCOMPARE(log.count(QStringLiteral("Skip upload!")), 1);
    }

    void pushCarriesTheAppMembers_data()
    {
        // Each row gives an event type and the path its push must reach under the client id;
        // RETURN_NULL and RETURN share one path, and the payment and comment paths end with the
        // object uid obj1.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("path");
        QTest::newRow("shift open") << int(Event::SHIFT_OPEN) << "/id77/addons/retail_tablet/open.php";
        QTest::newRow("payment") << int(Event::OUTCOME_PAY) << "/id77/store/outcomepayobj1.php";
        QTest::newRow("comment") << int(Event::OUTCOME_COMMENT) << "/id77/store/outcomecommentobj1.php";
        QTest::newRow("new return") << int(Event::RETURN_NULL) << "/id77/store/returnineditnull.php";
        QTest::newRow("edited return") << int(Event::RETURN) << "/id77/store/returnineditnull.php";
        QTest::newRow("cash expense") << int(Event::COST) << "/id77/fin/editnull.php";
        QTest::newRow("new buyer") << int(Event::CLIENT_CREATE) << "/id77/partner/editnull.php";
    }

    void pushCarriesTheAppMembers()
    {
        QFETCH(int, type);
        QFETCH(QString, path);
        // The stored body deliberately carries is_app false and app_mode "other" so the test can
        // see the push overwrite them.
        const QJsonObject stored{{"is_app", false}, {"app_mode", "other"}, {"list", QJsonArray{1, 2}}};
        QVERIFY(m_queue->addOne(makeEvent(type, 1, QString(), stored)));
        QVERIFY(passOver(m_queue.get()));

        QCOMPARE(m_backend->requests().size(), 1);
        const FakeBackend::Request request = m_backend->requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, path);
        QCOMPARE(request.headers.value("cookie"), QByteArray("session=sess-1234"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json;charset=UTF-8"));
        const QJsonObject sent = request.json();
        // is_app and app_mode are replaced in the sent body while list and n pass through
        // unchanged.
        QCOMPARE(sent.value("is_app"), QJsonValue(true));
        QCOMPARE(sent.value("app_mode"), QJsonValue("transaction"));
        QCOMPARE(sent.value("list"), QJsonValue(QJsonArray{1, 2}));
        QCOMPARE(sent.value("n"), QJsonValue(1));
        QCOMPARE(m_queue->count(), 0);
    }

    void shiftCloseCarriesTheShiftId_data()
    {
        // The sid sent with the close comes from the shift_status reply (555) when the stored sid
        // is missing, 0 or null; a stored 42 is kept, and a failed status call leaves it at 0.
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<qint64>("sid");
        const QJsonObject none;
        QTest::newRow("no sid") << 200 << none << qint64(555);
        QTest::newRow("sid 0") << 200 << QJsonObject{{"sid", 0}} << qint64(555);
        QTest::newRow("sid null") << 200 << QJsonObject{{"sid", QJsonValue::Null}} << qint64(555);
        QTest::newRow("sid already set") << 200 << QJsonObject{{"sid", 42}} << qint64(42);
        QTest::newRow("shift status fails") << 500 << QJsonObject{{"sid", 0}} << qint64(0);
    }

    void shiftCloseCarriesTheShiftId()
    {
        QFETCH(int, statusCode);
        QFETCH(QJsonObject, stored);
        QFETCH(qint64, sid);
        // Only shift_status gets the chosen status code and the {"id": 555} body; every other
        // request gets the default reply.
        m_backend->setResponder([statusCode](const FakeBackend::Request& request) {
            FakeBackend::Reply reply;
            if (request.path.endsWith(QStringLiteral("/shift_status.php"))) {
                reply.status = statusCode;
                reply.body = QByteArrayLiteral("{\"id\": 555}");
            }
            return reply;
        });
        const Event close = makeEvent(Event::SHIFT_CLOSE, 1, QString(), stored);
        QVERIFY(m_queue->addOne(close));
        LogCapture log;
        QVERIFY(passOver(m_queue.get()));

        const QList<FakeBackend::Request> requests = m_backend->requests();
        // A shift close costs two requests: a GET of shift_status with the POS id as query, then
        // the POST of the close.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).method, QByteArray("GET"));
        QCOMPARE(requests.at(0).path, QStringLiteral("/id77/retail/shift_status.php"));
        QCOMPARE(requests.at(0).query, QStringLiteral("id=77"));
        QCOMPARE(requests.at(0).headers.value("cookie"), QByteArray("session=sess-1234"));
        QCOMPARE(requests.at(1).path, QStringLiteral("/id77/addons/retail_tablet/close.php"));
        QCOMPARE(requests.at(1).json().value("sid").toVariant().toLongLong(), sid);
        QCOMPARE(m_queue->count(), 0);
        // A critical line is logged only when the status call fails.
        QCOMPARE(log.lines(QtCriticalMsg).filter("Ошибка обновления информации о смене. Error: ").size(),
                 statusCode == 200 ? 0 : 1);
        // The stored row keeps its own text.
        QCOMPARE(QJsonDocument::fromJson(SqlProbe::value(path(), "SELECT json FROM events_queue;").toUtf8()),
                 close.json());
    }

    void clockTrouble_data()
    {
        QTest::addColumn<QList<qint64>>("clock");
        // Three uids drawn in the same millisecond, then a clock that moves back by an hour each
        // time.
        QTest::newRow("same millisecond") << QList<qint64>{T0, T0, T0};
        QTest::newRow("clock set back") << QList<qint64>{T0, T0 - 3600000, T0 - 7200000};
    }

    void clockTrouble()
    {
        QFETCH(QList<qint64>, clock);
        int tick = 0;
        // tick is captured by reference, so each call reads the next clock value and stays on the
        // last one once the list runs out.
        UidGenerator::instance().setClock([&] { return clock.at(qMin(tick++, clock.size() - 1)); });
        QStringList uids;
        for (int n = 0; n < clock.size(); ++n) {
            const Event event = makeEvent(Event::OUTCOME_PAY, n);
            uids.append(event.eventUid());
            QVERIFY(m_queue->addOne(event));
        }
        QCOMPARE(m_queue->count(), clock.size());
        QStringList sorted = uids;
        sorted.sort();
        // The uids sort as strings in the order they were made, so ordering by uid keeps the order
        // of insertion even when the clock stalls or goes back.
        QCOMPARE(sorted, uids);
        QVERIFY(passOver(m_queue.get()));
        QCOMPARE(numbersOf(m_backend->requests()), (QList<int>{0, 1, 2}));
    }

    void addedEventIsCountedAtOnceAndUploadedSoon_data()
    {
        QTest::addColumn<bool>("fromWorker");
        QTest::newRow("main thread") << false;
        QTest::newRow("worker thread") << true;
    }

    void addedEventIsCountedAtOnceAndUploadedSoon()
    {
        QFETCH(bool, fromWorker);
        // With a 50 ms delay, addOne itself schedules a pass, so no explicit upload is made here.
        m_queue->setUploadDelay(50);
        QThread* passThread = nullptr;
        // With this as context object Qt runs the slot in the test's thread, which is recorded and
        // compared below.
        connect(m_queue.get(), &EventQueue::passFinished, this, [&] { passThread = QThread::currentThread(); });
        QSignalSpy finished(m_queue.get(), &EventQueue::passFinished);
        bool added = false;
        if (fromWorker) {
            std::unique_ptr<QThread> worker(
                QThread::create([&] { added = m_queue->addOne(makeEvent(Event::OUTCOME_PAY, 0)); }));
            worker->start();
            QVERIFY(worker->wait(10000));
        } else {
            added = m_queue->addOne(makeEvent(Event::OUTCOME_PAY, 0));
        }
        QVERIFY(added);
        QCOMPARE(m_queue->count(), 1);
        // The event is counted at once, but the delay means nothing has been sent yet.
        QVERIFY(m_backend->requests().isEmpty());
        QVERIFY(finished.wait(10000));
        QCOMPARE(passThread, QThread::currentThread());
        QCOMPARE(numbersOf(m_backend->requests()), QList<int>{0});
        QCOMPARE(m_queue->count(), 0);
    }

    void requestDuringALongPassIsAnsweredAtOnce()
    {
        // The backend comes back with a hundred events waiting: the pass (a push per
        // event and a pause after each) runs in its own thread, and a request made
        // meanwhile is answered in its own time, not after the pass.
        constexpr int Waiting = 100;
        // Each push is held 100 ms and followed by a 50 ms pause, so all 100 events take at least
        // 100 × 150 = 15000 ms, far beyond the 1000 ms allowed for the ping.
        constexpr int PushMs = 100;
        constexpr int AnswerWithinMs = 1000;
        m_backend->setResponder([](const FakeBackend::Request& request) {
            FakeBackend::Reply reply;
            if (request.method == "POST")
                reply.delayMs = PushMs;
            return reply;
        });
        for (int n = 0; n < Waiting; ++n)
            QVERIFY(m_queue->addOne(makeEvent(Event::OUTCOME_PAY, n)));
        m_queue->setPassPause(50);

        HttpServer server;
        auto* proxy = new ProxyHandler(nullptr);
        server.addHandler(proxy);
        // Port 0 lets the system choose a free port, read back through serverPort.
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));

        QSignalSpy received(m_backend.get(), &FakeBackend::requestReceived);
        m_queue->upload();
        // Waiting for the first request makes sure the pass is under way before the ping is sent.
        QVERIFY(received.wait(10000));
        QVERIFY(m_queue->isUploading());

        QElapsedTimer elapsed;
        elapsed.start();
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(client.waitForConnected(10000));
        client.write("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray reply;
        // Reads until the server closes the connection, gathering the whole reply.
        QVERIFY(QTest::qWaitFor(
            [&] {
                reply += client.readAll();
                return client.state() == QAbstractSocket::UnconnectedState;
            },
            10000));
        reply += client.readAll();
        const qint64 answeredMs = elapsed.elapsed();
        QVERIFY2(reply.startsWith("HTTP/1.1 200"), reply.constData());
        QVERIFY2(answeredMs < AnswerWithinMs, qPrintable(QString::number(answeredMs)));
        // The pass goes on meanwhile; stopping cuts its wait short and joins its thread.
        QVERIFY(m_queue->isUploading());
        QVERIFY(m_queue->count() > 0);
        QElapsedTimer stopping;
        stopping.start();
        // stop must return well before the rest of the 15 s pass would end, with the pass thread
        // finished.
        m_queue->stop();
        QVERIFY(m_queue->passThread() && m_queue->passThread()->isFinished());
        QVERIFY2(stopping.elapsed() < EventQueue::StopWaitMs, qPrintable(QString::number(stopping.elapsed())));
    }

    void sameUidReplacesTheEventAndItWaitsAgain()
    {
        const QString uid = QStringLiteral("77.1700000000000");
        QVERIFY(m_queue->addOne(makeEvent(Event::OUTCOME_PAY, 0, uid)));
        QVERIFY(passOver(m_queue.get()));
        QCOMPARE(m_queue->count(), 0);
        // The same uid replaces the uploaded row, takes the new body with n = 9 and makes it wait
        // again.
        QVERIFY(m_queue->addOne(makeEvent(Event::OUTCOME_PAY, 9, uid)));
        QCOMPARE(m_queue->count(), 1);
        QCOMPARE(m_queue->notUploadedEventList().value(0).json(), body(9));
    }

    void newUidsStartAboveTheStoredOnes()
    {
        const QString stored = QStringLiteral("77.4102444800000"); // far ahead of the clock
        QVERIFY(m_queue->addOne(makeEvent(Event::OUTCOME_PAY, 0, stored)));
        // Resetting the generator and building a new queue shows that the queue reads the highest
        // stored uid and the next uid is one above it, ending in 800001 after 800000.
        UidGenerator::instance().reset();
        m_queue.reset(newQueue());
        const Event next = makeEvent(Event::OUTCOME_PAY, 1);
        QCOMPARE(next.eventUid(), QStringLiteral("77.4102444800001"));
    }

private:
    // The database's name is its file path, which SqlProbe opens on its own.
    QString path() const { return m_db->name(); }

    // The caller owns the returned queue; only the queue database is set in the DatabaseSet.
    EventQueue* newQueue()
    {
        DatabaseSet databases;
        databases.dbQueue = m_db.get();
        auto* queue = new EventQueue(databases);
        // The installed document pushers do not cover OUTCOME, which saleWaitsForItsPusher depends
        // on.
        BackendPusher::installDocumentPushers(queue, m_db.get());
        queue->setUploadDelay(NoAutomaticPass);
        // A zero pause lets passes run back to back without waiting between events.
        queue->setPassPause(0);
        return queue;
    }

    // Members are destroyed in reverse order, so the queue goes before the backend, database and
    // directory it depends on.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ThreadDb> m_db;
    std::unique_ptr<FakeBackend> m_backend;
    std::unique_ptr<EventQueue> m_queue;
};

TALLYRA_TEST_MAIN(TestEventQueue)
#include "tst_eventqueue.moc"
