/*
 * Tests CASScale in two layers: the static request frame and parseFrame against frames built by
 * CasScaleSimulator::frame, then getWeight and connectScale against a CasScaleSimulator on the
 * peer end of a PtyPair. Each serial test calls attach first, which builds the pty, the simulator
 * and the scale in that order and records the simulator's request count after the connection
 * check. requestsSinceAttach therefore counts only the requests of readings. The timing tests
 * derive their bounds from CASScale::Exchanges exchanges with 500 ms pauses, which the tests treat
 * as six, and check that the event loop keeps running during a reading and that a nested reading
 * is refused.
 */
#include "CASScale.h"
#include "LogCapture.h"
#include "PtyPair.h"
#include "SerialSimulators.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QSerialPort>

#include <memory>

// The CAS scale: its frame read by the pattern, and readings over a pty pair
// from a simulated scale.
class TestCasScale final : public QObject
{
    Q_OBJECT

private slots:
    void requestFrame();
    void parseFrame_data();
    void parseFrame();
    void reading_data();
    void reading();
    void onlyTheFirstFrameCounts();
    void lateAnswerIsNotTheNextOne();
    void unstableSixTimes();
    void silentScaleEndsAtItsLimit();
    void readingWhileReadingIsRefused();
    void connectScale_data();
    void connectScale();
    void missingPortFailsToConnect();
    void cleanup();

private:
    // A scale on one end of a fresh pty pair with the simulator in `mode` on the other,
    // its connection check run (its outcome kept in m_connected, its request not counted).
    void attach(CasScaleSimulator::Mode mode, int readTimeoutMs = CASScale::DefaultReadTimeoutMs, int baudRate = 9600);
    // Subtracts the count taken right after connectScale, so the connection check's single request
    // is left out: a simulator at 7 with m_attachRequests at 1 gives 6.
    int requestsSinceAttach() const { return m_simulator->requests() - m_attachRequests; }
    // The port is closed between readings: it can be opened again at once.
    bool portIsFree() const;

    // Declared before the simulator and the scale, so the default destruction order also tears
    // down scale, then simulator, then pty, the same order cleanup uses.
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<CasScaleSimulator> m_simulator;
    std::unique_ptr<CASScale> m_scale;
    // The return value of connectScale in attach; only the connectScale test reads it, since the
    // reading tests call getWeight whatever the check gave.
    bool m_connected = false;
    // The simulator's request count just after connecting; the connectScale test expects it to be
    // 1 in every mode.
    int m_attachRequests = 0;
};

void TestCasScale::attach(CasScaleSimulator::Mode mode, int readTimeoutMs, int baudRate)
{
    m_pty = std::make_unique<PtyPair>();
    QVERIFY(m_pty->start());
    // The simulator has to be on the peer end before connectScale, because the connection check
    // sends a request and waits for an answer.
    m_simulator = std::make_unique<CasScaleSimulator>(m_pty->peerEnd());
    QVERIFY(m_simulator->isOpen());
    // The mode is set before connecting, so the connection check already meets it; the malformed
    // and silent rows of connectScale rely on this.
    m_simulator->setMode(mode);
    m_scale = std::make_unique<CASScale>();
    // Set before connectScale, so the shorter limits that the silent and late-answer tests pass
    // apply from the first exchange.
    m_scale->setReadTimeout(readTimeoutMs);
    m_connected = m_scale->connectScale(m_pty->deviceEnd(), baudRate);
    // Taken after connectScale returns, so it includes the check's request whether or not the
    // check succeeded.
    m_attachRequests = m_simulator->requests();
}

bool TestCasScale::portIsFree() const
{
    // The local QSerialPort is destroyed on return and closes the device again, so the check
    // itself does not leave the port held.
    QSerialPort again(m_pty->deviceEnd());
    return again.open(QIODevice::ReadWrite);
}

// Qt Test runs this after every test function and every data row, so each row starts with no
// scale, simulator or pty; the scale goes first so its end is released before the peer disappears.
void TestCasScale::cleanup()
{
    m_scale.reset();
    m_simulator.reset();
    m_pty.reset();
}

void TestCasScale::requestFrame()
{
    // Checked byte for byte on the static member, with no port or simulator involved.
    QCOMPARE(CASScale::requestFrame(), QByteArray("\x05\x12", 2));
}

void TestCasScale::parseFrame_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("stable");
    QTest::addColumn<double>("weight");
    QTest::addColumn<double>("price");
    QTest::addColumn<double>("cost");

    // The argument order, traced through the rows, is cost, stability flag, weight, price, then
    // whether "kg" follows the weight; the "stable" row's frame gives weight 1.5, price 8.33 and
    // cost 12.5.
    const auto frame = &CasScaleSimulator::frame;
    QTest::newRow("stable") << frame("12.50", "S", "1.500", "8.33", true) << 0 << true << 1.5 << 8.33 << 12.5;
    QTest::newRow("unstable") << frame("12.50", "U", "1.500", "8.33", true) << 0 << false << 1.5 << 8.33 << 12.5;
    // The "S-" flag keeps the reading stable but makes the weight negative: "0.125" becomes
    // -0.125.
    QTest::newRow("negative") << frame("0.00", "S-", "0.125", "0.00", true) << 0 << true << -0.125 << 0.0 << 0.0;
    // The price is the last number: all of its digits count, not only the last one before the point.
    QTest::newRow("numbers whole") << frame("112.50", "S", "12.345", "12.50", true) << 0 << true << 12.345 << 12.5
                                   << 112.5;
    // A price with four digits before the point must be read in full.
    QTest::newRow("long price") << frame("1.00", "S", "0.010", "1234.56", true) << 0 << true << 0.01 << 1234.56 << 1.0;
    // Decimal commas are read like points: "12,50" gives 12.5.
    QTest::newRow("comma separators") << frame("12,50", "S", "1,500", "8,33", true) << 0 << true << 1.5 << 8.33 << 12.5;
    // Every rejected row expects error 500, stable false and all numbers at zero, so no partial
    // values leak out of a bad frame.
    QTest::newRow("no kg") << frame("12.50", "S", "1.500", "8.33", false) << 500 << false << 0.0 << 0.0 << 0.0;
    // chopped(1) removes the frame's last byte and mid(1) its first, so the end and start markers
    // are each required.
    QTest::newRow("no EOT") << frame("12.50", "S", "1.500", "8.33", true).chopped(1) << 500 << false << 0.0 << 0.0
                            << 0.0;
    QTest::newRow("no start") << frame("12.50", "S", "1.500", "8.33", true).mid(1) << 500 << false << 0.0 << 0.0 << 0.0;
    QTest::newRow("empty") << QByteArray() << 500 << false << 0.0 << 0.0 << 0.0;
    // Read together, two frames must not give a weight from one and a cost from the other.
    QTest::newRow("two frames") << frame("2.00", "S", "1.000", "2.00", true) +
                                       frame("99.99", "S-", "9.999", "99.99", true)
                                << 500 << false << 0.0 << 0.0 << 0.0;
    // left(10) keeps only the first ten bytes of the first frame; even with a complete frame after
    // it, the whole input is rejected.
    QTest::newRow("frame cut short, then another")
        << frame("2.00", "S", "1.000", "2.00", true).left(10) + frame("99.99", "S-", "9.999", "99.99", true) << 500
        << false << 0.0 << 0.0 << 0.0;
    // A frame written out literally, with CR LF between its fields, is still accepted.
    QTest::newRow("line breaks inside") << QByteArray("\x06\x01\x02 12.50\r\nS 1.500kg\r\n8.33\r\n\x04") << 0 << true
                                        << 1.5 << 8.33 << 12.5;
}

void TestCasScale::parseFrame()
{
    QFETCH(QByteArray, frame);
    // fromLatin1 maps each byte to exactly one character, so control bytes and the frame length
    // reach parseFrame unchanged.
    const ScaleValue value = CASScale::parseFrame(QString::fromLatin1(frame));
    QTEST(value.error, "error");
    QTEST(value.stable, "stable");
    QTEST(value.weight, "weight");
    QTEST(value.price, "price");
    QTEST(value.cost, "cost");
}

void TestCasScale::reading_data()
{
    // Stored as int so the column needs no metatype for CasScaleSimulator::Mode; reading() casts
    // it back.
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("split");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("stable");
    QTest::addColumn<double>("weight");
    // Requests sent by getWeight alone, the connection check excluded.
    QTest::addColumn<int>("requests");

    QTest::newRow("stable") << int(CasScaleSimulator::Stable) << false << 0 << true << 1.5 << 1;
    // The simulator sends its answer in two pieces, yet there is still one request: the scale
    // keeps reading until the frame is complete.
    QTest::newRow("stable in two pieces") << int(CasScaleSimulator::Stable) << true << 0 << true << 1.5 << 1;
    QTest::newRow("negative") << int(CasScaleSimulator::Negative) << false << 0 << true << -1.5 << 1;
    // A frame without "kg" is retried on every exchange, six requests, before getWeight gives
    // error 500.
    QTest::newRow("without kg") << int(CasScaleSimulator::Malformed) << false << 500 << false << 0.0 << 6;
}

void TestCasScale::reading()
{
    QFETCH(int, mode);
    QFETCH(bool, split);
    attach(CasScaleSimulator::Mode(mode));
    // Set after attach, so only the reading, and not the connection check, receives split answers.
    m_simulator->setSplitAnswers(split);
    LogCapture log;
    const ScaleValue value = m_scale->getWeight();
    QTEST(value.error, "error");
    QTEST(value.stable, "stable");
    QTEST(value.weight, "weight");
    QTEST(requestsSinceAttach(), "requests");
    // In the stable and negative modes the simulator answers price 75 and cost 112.5; the negative
    // row keeps a positive cost.
    if (value.error == 0) {
        QCOMPARE(value.cost, 112.5);
        QCOMPARE(value.price, 75.0);
    } else {
        QVERIFY(log.contains(QtWarningMsg, "Ошибка парсинга данных CAS"));
    }
    // Whether the reading succeeded or failed, getWeight must leave the port closed.
    QVERIFY(portIsFree());
}

void TestCasScale::onlyTheFirstFrameCounts()
{
    attach(CasScaleSimulator::Stable);
    // By analogy with frame, the order is cost, weight, price, so the first frame carries weight
    // 1.0, cost 2.0 and price 2.0.
    m_simulator->setValues(QStringLiteral("2.00"), QStringLiteral("1.000"), QStringLiteral("2.00"));
    // Appended after the answer in the same write; if it were used, the weight would come out as
    // -9.999.
    m_simulator->setTrailer(CasScaleSimulator::frame("99.99", "S-", "9.999", "99.99"));
    const ScaleValue value = m_scale->getWeight();
    QCOMPARE(value.error, 0);
    QCOMPARE(value.weight, 1.0);
    QCOMPARE(value.cost, 2.0);
    QCOMPARE(value.price, 2.0);
}

// Every answer comes 0.3 s after its wait ran out: none of them may answer a later request.
void TestCasScale::lateAnswerIsNotTheNextOne()
{
    // With a 200 ms limit and a 500 ms delay, each answer lands 300 ms after its wait has ended;
    // if one were taken for the next request, some exchange would succeed and the error would be
    // 0.
    attach(CasScaleSimulator::Stable, 200);
    m_simulator->setAnswerDelay(500);
    const ScaleValue value = m_scale->getWeight();
    QCOMPARE(value.error, 500);
    QCOMPARE(requestsSinceAttach(), CASScale::Exchanges);
}

void TestCasScale::unstableSixTimes()
{
    // Unstable answers parse but are never stable, so getWeight uses every exchange and then
    // returns the last reading with error 0 and stable false.
    attach(CasScaleSimulator::Unstable);
    LogCapture log;
    QElapsedTimer elapsed;
    elapsed.start();
    const ScaleValue value = m_scale->getWeight();
    const qint64 ms = elapsed.elapsed();
    QCOMPARE(value.error, 0);
    QCOMPARE(value.stable, false);
    QCOMPARE(value.weight, 1.5);
    QCOMPARE(requestsSinceAttach(), CASScale::Exchanges);
    // One log line per answer, so its count equals the number of exchanges.
    QCOMPARE(log.count("Получено значение весов CAS false 1.5"), CASScale::Exchanges);
    // Five pauses of 500 ms between the six exchanges.
    QVERIFY2(ms >= 2450 && ms < 6000, qPrintable(QString::number(ms)));
}

void TestCasScale::silentScaleEndsAtItsLimit()
{
    attach(CasScaleSimulator::Silent, 200);
    bool timerRan = false;
    // This single shot can only fire during getWeight if the reading waits by running the event
    // loop rather than blocking; timerRan proves that it does.
    QTimer::singleShot(100, this, [&] { timerRan = true; });
    QElapsedTimer elapsed;
    elapsed.start();
    const ScaleValue value = m_scale->getWeight();
    const qint64 ms = elapsed.elapsed();
    QCOMPARE(value.error, 500);
    QCOMPARE(requestsSinceAttach(), CASScale::Exchanges);
    // Six waits of 200 ms and five pauses of 500 ms, with the event loop running throughout.
    QVERIFY2(ms >= 3600 && ms < 10000, qPrintable(QString::number(ms)));
    QVERIFY(timerRan);
}

void TestCasScale::readingWhileReadingIsRefused()
{
    attach(CasScaleSimulator::Silent, 200);
    ScaleValue inner;
    bool innerBusy = false;
    // Fires 100 ms into the outer reading's first wait, so the inner getWeight is a reentrant call
    // made while the outer one is still busy.
    QTimer::singleShot(100, this, [&] {
        innerBusy = m_scale->isBusy();
        inner = m_scale->getWeight();
    });
    m_scale->getWeight();
    QVERIFY(innerBusy);
    // The refused inner call returns error 500 without sending a request, which the request count
    // below confirms.
    QCOMPARE(inner.error, 500);
    // Only the outer reading spoke to the scale.
    QCOMPARE(requestsSinceAttach(), CASScale::Exchanges);
    // The busy flag is cleared once the outer reading returns.
    QVERIFY(!m_scale->isBusy());
}

void TestCasScale::connectScale_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("connected");
    QTest::newRow("stable") << int(CasScaleSimulator::Stable) << true;
    // An unstable answer still parses, so the connection succeeds; only malformed and silent
    // answers fail the check.
    QTest::newRow("unstable") << int(CasScaleSimulator::Unstable) << true;
    QTest::newRow("malformed") << int(CasScaleSimulator::Malformed) << false;
    QTest::newRow("silent") << int(CasScaleSimulator::Silent) << false;
}

void TestCasScale::connectScale()
{
    QFETCH(int, mode);
    LogCapture log;
    // Uses 19200 so that the baud rate appears in the connection log line.
    attach(CasScaleSimulator::Mode(mode), 300, 19200);
    QTEST(m_connected, "connected");
    // connectScale sends exactly one request in every mode, without the retries getWeight makes.
    QCOMPARE(m_attachRequests, 1);
    // This line is expected in every row, including the ones where the check fails.
    QVERIFY(log.contains(QtInfoMsg, "Подключение к весам CAS " + m_pty->deviceEnd() + " 19200 установлено."));
    // The critical line is present exactly when the connection failed.
    QCOMPARE(log.contains(QtCriticalMsg, "Не могу подключиться к весам CAS: current value error"), !m_connected);
    QVERIFY(portIsFree());
}

void TestCasScale::missingPortFailsToConnect()
{
    QTemporaryDir dir;
    CASScale scale;
    LogCapture log;
    QElapsedTimer elapsed;
    elapsed.start();
    // The path lies inside a fresh temporary directory and is never created, so every attempt to
    // open it fails.
    QVERIFY(!scale.connectScale(dir.path() + "/ttyNone", 9600));
    // Four attempts with a pause after each.
    QVERIFY(elapsed.elapsed() >= 1900);
    QVERIFY(log.contains(QtCriticalMsg, "Не могу подключиться к весам CAS"));
}

TALLYRA_TEST_MAIN(TestCasScale)
#include "tst_casscale.moc"
