/*
 * Checks TimedWait's three waits: forSignal, which must report Finished when the signal arrives or
 * the sender is destroyed and TimedOut otherwise; until, which must keep checking a predicate
 * until it holds or time runs out; and pause. Emitter supplies a signal on demand, and Rescue puts
 * a bound on tests that could otherwise block forever. Successful cases trigger after 10 ms
 * against a 30 s limit so that slow machines still pass, while timeout cases use 20 ms limits so
 * they end quickly.
 */
#include "TimedWait.h"

#include "TestEnvironment.h"

#include <QCoreApplication>

namespace {
// Emits its signal when told to; stands in for a reply or a device.
class Emitter final : public QObject
{
    Q_OBJECT
public:
    void fire() { emit done(); }
signals:
    void done();
};

// A broken wait would never return; this ends every event loop of the thread
// after a generous time so that the test reports the fault instead of hanging.
class Rescue final
{
public:
    // The lambda captures this, so the object must stay in place for as long as the timer can
    // fire; a local in the test function keeps it there.
    explicit Rescue(int ms)
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // The flag is set before the loops end so that the test can tell a rescued return from
            // a genuine one.
            m_rescued = true;
            QCoreApplication::exit(1);
        });
        m_timer.start(ms);
    }
    bool rescued() const { return m_rescued; }

private:
    QTimer m_timer;
    bool m_rescued = false;
};
} // namespace

class TestTimedWait final : public QObject
{
    Q_OBJECT

private slots:
    void forSignalFinished();
    void forSignalTimesOut();
    void forSignalEndsWhenSenderDies();
    void untilFinished();
    void untilTimesOut();
    void negativeLimitsEndAtOnce_data();
    void negativeLimitsEndAtOnce();
};

void TestTimedWait::forSignalFinished()
{
    Emitter emitter;
    QTimer::singleShot(10, &emitter, &Emitter::fire);
    // The signal fires after 10 ms, well inside the 30 s limit.
    QCOMPARE(TimedWait::forSignal(&emitter, &Emitter::done, 30000), TimedWait::Finished);
}

void TestTimedWait::forSignalTimesOut()
{
    Emitter emitter;
    QCOMPARE(TimedWait::forSignal(&emitter, &Emitter::done, 20), TimedWait::TimedOut);
}

void TestTimedWait::forSignalEndsWhenSenderDies()
{
    auto* emitter = new Emitter;
    // No signal is ever emitted; the wait may only return Finished early if it treats the sender's
    // destruction as the end of the wait.
    QTimer::singleShot(10, emitter, &QObject::deleteLater);
    QCOMPARE(TimedWait::forSignal(emitter, &Emitter::done, 30000), TimedWait::Finished);
}

void TestTimedWait::untilFinished()
{
    bool flag = false;
    QTimer::singleShot(10, [&flag] { flag = true; });
    QCOMPARE(TimedWait::until([&flag] { return flag; }, 30000), TimedWait::Finished);
    // A predicate that already holds counts as Finished even with a zero limit, so it is checked
    // before the time limit is applied.
    QCOMPARE(TimedWait::until([] { return true; }, 0), TimedWait::Finished);
}

void TestTimedWait::untilTimesOut()
{
    QCOMPARE(TimedWait::until([] { return false; }, 20), TimedWait::TimedOut);
}

void TestTimedWait::negativeLimitsEndAtOnce_data()
{
    QTest::addColumn<QString>("wait");
    QTest::newRow("forSignal") << "forSignal";
    QTest::newRow("until") << "until";
    QTest::newRow("pause") << "pause";
}

void TestTimedWait::negativeLimitsEndAtOnce()
{
    QFETCH(QString, wait);
    // If a negative limit made any wait endless, the rescue would end it after 5 s and the final
    // check would fail.
    const Rescue rescue(5000);
    Emitter emitter;
    if (wait == QLatin1String("forSignal"))
        QCOMPARE(TimedWait::forSignal(&emitter, &Emitter::done, -1), TimedWait::TimedOut);
    else if (wait == QLatin1String("until"))
        QCOMPARE(TimedWait::until([] { return false; }, -1, -1), TimedWait::TimedOut);
    else
        TimedWait::pause(-5);
    QVERIFY(!rescue.rescued());
}

TALLYRA_TEST_MAIN(TestTimedWait)

#include "tst_timedwait.moc"
