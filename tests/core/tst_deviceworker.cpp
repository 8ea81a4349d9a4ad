/*
 * Tests DeviceWorker, which keeps a device object in a separate thread, runs calls on it one at a
 * time and reports each result through a context object. Each test builds a worker, gives it a
 * HeldDevice through create() or adopt(), then issues call<HeldDevice>() with a work lambda, a
 * context and a completion callback. It then waits for that callback, the idle signal or
 * lateFinished. HeldDevice's semaphore lets a test keep a call running, so the busy, refusal,
 * timeout and late-answer paths can be seen. Its shared pointers outlive the device, so the thread
 * it died in can still be checked.
 */
#include "DeviceWorker.h"

#include "LogCapture.h"
#include "Platform.h"
#include "TestEnvironment.h"

#include <QAtomicInt>
#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

// Limit in milliseconds for both worker operations and the test's own waits; only
// limitPassedThenLateResult uses a shorter one (50 ms), to force a timeout.
constexpr int WaitMs = 5000;

// A device whose calls can be held until the test lets them go, and which
// notes where and how it was made, called and destroyed.
class HeldDevice final : public QObject
{
public:
    // Writes through a shared pointer because the device itself is gone afterwards; a test keeps
    // its own copy of destroyedIn to read the thread once the worker has ended.
    ~HeldDevice() override { *destroyedIn = QThread::currentThread(); }

    // Records where it ran and may block until the test releases it; the result doubles the input,
    // so answer(21) gives 42 and answer(5) gives 10.
    int answer(int value)
    {
        calledInComponentThread = Platform::isComponentThread();
        calledIn = QThread::currentThread();
        // One release() lets exactly one held call through; until then the worker stays busy.
        if (hold)
            release->acquire();
        return value * 2;
    }

    bool hold = false;
    // Shared so a test can copy the handle once after create() and release held calls through that
    // copy.
    std::shared_ptr<QSemaphore> release = std::make_shared<QSemaphore>();
    std::shared_ptr<QThread*> destroyedIn = std::make_shared<QThread*>(nullptr);
    // These member initializers run in the factory's thread, so they describe where the device was
    // made, not the test's thread.
    bool madeInComponentThread = Platform::isComponentThread();
    QThread* madeIn = QThread::currentThread();
    bool calledInComponentThread = false;
    QThread* calledIn = nullptr;
};

// Collects what a completion callback received; called stays false until the callback runs, which
// is what the tests poll for.
struct Answer
{
    bool called = false;
    DeviceWorker::Outcome outcome = DeviceWorker::Outcome::Finished;
    int value = 0;
};

} // namespace

class TestDeviceWorker final : public QObject
{
    Q_OBJECT

private slots:
    void madeCalledAndDestroyedInItsComponentThread();
    void secondCallIsRefusedWhileOneRuns();
    void limitPassedThenLateResult();
    void answerDroppedWhenContextHasGone();
    void adoptedDeviceComesHome();
    void failedFactory();
};

// Follows the device's whole life: made, called and destroyed in one thread that is not the test's
// and that reports being a component thread.
void TestDeviceWorker::madeCalledAndDestroyedInItsComponentThread()
{
    // The test thread must not be a component thread, or the later checks on the device's thread
    // would prove nothing.
    QVERIFY(!Platform::isComponentThread());
    HeldDevice* device = nullptr;
    std::shared_ptr<QThread*> destroyedIn;
    {
        DeviceWorker worker(QStringLiteral("probe"));
        QVERIFY(worker.create(
            [&device] {
                device = new HeldDevice;
                return device;
            },
            WaitMs));
        QVERIFY(device);
        // Copied now because the device is deleted when the worker leaves scope, and only this
        // shared pointer survives it.
        destroyedIn = device->destroyedIn;
        QVERIFY(device->madeInComponentThread);
        QVERIFY(device->madeIn != QThread::currentThread());

        Answer answer;
        QVERIFY(worker.call<HeldDevice>(
            QStringLiteral("answer"), WaitMs, [](HeldDevice* held) { return held->answer(21); }, this,
            [&answer](DeviceWorker::Outcome outcome, int value) {
                answer = {true, outcome, value};
            }));
        // QTRY_VERIFY_WITH_TIMEOUT processes events while it polls, which a callback delivered
        // through the context object may need.
        QTRY_VERIFY_WITH_TIMEOUT(answer.called, WaitMs);
        QCOMPARE(answer.outcome, DeviceWorker::Outcome::Finished);
        QCOMPARE(answer.value, 42);
        QVERIFY(device->calledInComponentThread);
        QCOMPARE(device->calledIn, device->madeIn);
        QVERIFY(!worker.isBusy());
    }
    // Stopping the worker destroyed the device in its own thread, and only this thread has no apartment.
    QVERIFY(*destroyedIn != nullptr);
    // The destroying thread is a real thread and is not this one.
    QVERIFY(*destroyedIn != QThread::currentThread());
    QVERIFY(!Platform::isComponentThread());
}

// While a held call runs, call() returns false for a new one and never runs its callback; the
// first call still finishes after release.
void TestDeviceWorker::secondCallIsRefusedWhileOneRuns()
{
    DeviceWorker worker(QStringLiteral("probe"));
    HeldDevice* device = nullptr;
    QVERIFY(worker.create(
        [&device] {
            device = new HeldDevice;
            device->hold = true;
            return device;
        },
        WaitMs));
    // Safe to read here because create() returned true, so the factory has already run and set
    // device.
    const std::shared_ptr<QSemaphore> release = device->release;

    Answer first;
    QVERIFY(worker.call<HeldDevice>(
        QStringLiteral("first"), WaitMs, [](HeldDevice* held) { return held->answer(1); }, this,
        [&first](DeviceWorker::Outcome outcome, int value) {
            first = {true, outcome, value};
        }));
    QVERIFY(worker.isBusy());
    // runningOperation() reports the name passed to call().
    QCOMPARE(worker.runningOperation(), QStringLiteral("first"));
    bool secondCalled = false;
    QVERIFY(!worker.call<HeldDevice>(
        QStringLiteral("second"), WaitMs, [](HeldDevice* held) { return held->answer(2); }, this,
        [&secondCalled](DeviceWorker::Outcome, int) { secondCalled = true; }));

    // The spy exists before release, so the idle signal cannot be emitted before anyone listens.
    QSignalSpy idle(&worker, &DeviceWorker::idle);
    release->release();
    QVERIFY(idle.wait(WaitMs));
    QVERIFY(first.called);
    // answer(1) doubles to 2.
    QCOMPARE(first.value, 2);
    QVERIFY(!secondCalled);
    QVERIFY(!worker.isBusy());
}

// A 50 ms limit on a held call: the callback gets TimedOut, the worker stays busy until the device
// answers, and then the late handler gets the real value and lateFinished fires.
void TestDeviceWorker::limitPassedThenLateResult()
{
    LogCapture log;
    DeviceWorker worker(QStringLiteral("probe"));
    HeldDevice* device = nullptr;
    QVERIFY(worker.create(
        [&device] {
            device = new HeldDevice;
            device->hold = true;
            return device;
        },
        WaitMs));
    const std::shared_ptr<QSemaphore> release = device->release;

    Answer answer;
    int late = 0;
    QVERIFY(worker.call<HeldDevice>(
        QStringLiteral("slow"), 50, [](HeldDevice* held) { return held->answer(5); }, this,
        [&answer](DeviceWorker::Outcome outcome, int value) {
            answer = {true, outcome, value};
        },
        [&late](int value) { late = value; }));
    QTRY_VERIFY_WITH_TIMEOUT(answer.called, WaitMs);
    QCOMPARE(answer.outcome, DeviceWorker::Outcome::TimedOut);
    // The timed-out callback is passed 0, not a result.
    QCOMPARE(answer.value, 0);
    // The device has not answered: it stays busy.
    QVERIFY(worker.isBusy());
    // A call made while the late operation is still running is refused, just as during a normal
    // run.
    QVERIFY(!worker.call<HeldDevice>(
        QStringLiteral("next"), WaitMs, [](HeldDevice* held) { return held->answer(1); }, this,
        [](DeviceWorker::Outcome, int) {}));

    // Set up before release so lateFinished cannot be missed.
    QSignalSpy lateSpy(&worker, &DeviceWorker::lateFinished);
    release->release();
    QVERIFY(lateSpy.wait(WaitMs));
    QCOMPARE(lateSpy.at(0).at(0).toString(), QStringLiteral("slow"));
    // The late handler receives answer(5) = 10.
    QCOMPARE(late, 10);
    QCOMPARE(worker.lateCount(), 1);
    // lastLate() begins with the operation name followed by a comma and space; the rest is not
    // checked here.
    QVERIFY(worker.lastLate().startsWith(QStringLiteral("slow, ")));
    QVERIFY(worker.lastLateAt().isValid());
    // LogCapture checks that the worker wrote its log line about the late answer.
    QVERIFY(log.contains(QStringLiteral("ответило после истечения времени ожидания")));
    QVERIFY(!worker.isBusy());
}

// The context is deleted while the call is held: the callback must not run, yet the worker still
// goes idle once the device answers.
void TestDeviceWorker::answerDroppedWhenContextHasGone()
{
    DeviceWorker worker(QStringLiteral("probe"));
    HeldDevice* device = nullptr;
    QVERIFY(worker.create(
        [&device] {
            device = new HeldDevice;
            device->hold = true;
            return device;
        },
        WaitMs));
    const std::shared_ptr<QSemaphore> release = device->release;
    auto* context = new QObject;
    bool called = false;
    QVERIFY(worker.call<HeldDevice>(
        QStringLiteral("answer"), WaitMs, [](HeldDevice* held) { return held->answer(1); }, context,
        [&called](DeviceWorker::Outcome, int) { called = true; }));
    // Deleted before release, so the result arrives when its receiver no longer exists.
    delete context;
    QSignalSpy idle(&worker, &DeviceWorker::idle);
    release->release();
    QVERIFY(idle.wait(WaitMs));
    QVERIFY(!called);
}

// adopt() takes an object living on this test's stack: calls run in another thread, and after the
// worker ends the object belongs to this thread again and was not destroyed.
void TestDeviceWorker::adoptedDeviceComesHome()
{
    HeldDevice device;
    {
        DeviceWorker worker(QStringLiteral("probe"));
        worker.adopt(&device);
        QVERIFY(worker.hasDevice());
        Answer answer;
        QVERIFY(worker.call<HeldDevice>(
            QStringLiteral("answer"), WaitMs, [](HeldDevice* held) { return held->answer(3); }, this,
            [&answer](DeviceWorker::Outcome outcome, int value) {
                answer = {true, outcome, value};
            }));
        QTRY_VERIFY_WITH_TIMEOUT(answer.called, WaitMs);
        QCOMPARE(answer.value, 6);
        QVERIFY(device.calledIn != QThread::currentThread());
        QVERIFY(device.calledInComponentThread);
    }
    // QObject::thread() is this thread again, so the object can be used and destroyed here.
    QCOMPARE(device.thread(), QThread::currentThread());
    // Still null: the worker did not delete the adopted object; its destructor runs only when this
    // test function returns.
    QCOMPARE(*device.destroyedIn, static_cast<QThread*>(nullptr));
}

// A factory returning null makes create() fail and leaves no device; calls are still accepted and
// run with a null pointer.
void TestDeviceWorker::failedFactory()
{
    DeviceWorker worker(QStringLiteral("probe"));
    QVERIFY(!worker.create([]() -> QObject* { return nullptr; }, WaitMs));
    QVERIFY(!worker.hasDevice());
    QVERIFY(!worker.isBusy());
    // Calls still run (the work gets no device) and answer.
    Answer answer;
    QVERIFY(worker.call<HeldDevice>(
        QStringLiteral("answer"), WaitMs, [](HeldDevice* held) { return held ? 1 : -1; }, this,
        [&answer](DeviceWorker::Outcome outcome, int value) {
            answer = {true, outcome, value};
        }));
    QTRY_VERIFY_WITH_TIMEOUT(answer.called, WaitMs);
    // -1 shows the work lambda was given a null device.
    QCOMPARE(answer.value, -1);
}

TALLYRA_TEST_MAIN(TestDeviceWorker)
#include "tst_deviceworker.moc"
