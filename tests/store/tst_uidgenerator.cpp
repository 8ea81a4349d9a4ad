/*
 * Tests the shared UidGenerator, which hands out increasing 64-bit values based on a millisecond
 * clock. Each test swaps in a fake clock through setClock and resets the instance afterwards. The
 * data rows trace how values follow the clock, step up by one when the clock stalls or goes back,
 * and stay above a seed. Further tests check the string form built from the pos id and that
 * concurrent callers never get the same value.
 */
#include "Settings.h"
#include "TestEnvironment.h"
#include "UidGenerator.h"

#include <QSet>
#include <QThread>

#include <memory>

class TestUidGenerator final : public QObject
{
    Q_OBJECT

private slots:
    // The generator is a singleton, so its clock and last value are reset to keep one test from
    // affecting the next.
    void cleanup() { UidGenerator::instance().reset(); }

    // Clock set back: t, then t-60000 gives t+1, t-59999 gives t+2, and t+10 is used as is. Seeded
    // above the clock: seed t+100 turns clock t into t+101, t+101 into t+102, and t+200 stays
    // t+200.
    void valuesNeverRepeatNorGoBack_data()
    {
        QTest::addColumn<qint64>("seed");
        QTest::addColumn<QList<qint64>>("clock");
        QTest::addColumn<QList<qint64>>("expected");
        const qint64 t = Q_INT64_C(1700000000000);
        QTest::newRow("clock moves on") << qint64(0) << QList<qint64>{t, t + 5, t + 9}
                                        << QList<qint64>{t, t + 5, t + 9};
        QTest::newRow("same millisecond") << qint64(0) << QList<qint64>{t, t, t} << QList<qint64>{t, t + 1, t + 2};
        QTest::newRow("clock set back") << qint64(0) << QList<qint64>{t, t - 60000, t - 59999, t + 10}
                                        << QList<qint64>{t, t + 1, t + 2, t + 10};
        QTest::newRow("seeded above the clock")
            << t + 100 << QList<qint64>{t, t + 101, t + 200} << QList<qint64>{t + 101, t + 102, t + 200};
    }

    void valuesNeverRepeatNorGoBack()
    {
        QFETCH(qint64, seed);
        QFETCH(QList<qint64>, clock);
        QFETCH(QList<qint64>, expected);
        int tick = 0;
        UidGenerator& generator = UidGenerator::instance();
        // The fake clock hands out one list entry per call and at() has no entry past the end, so
        // the generator is expected to read the clock once per nextValue.
        generator.setClock([&] { return clock.at(tick++); });
        generator.seedAbove(seed);
        QList<qint64> values;
        for (int i = 0; i < clock.size(); ++i)
            values.append(generator.nextValue());
        QCOMPARE(values, expected);
    }

    // The uid is the pos id, a dot, and the value; the second call on an unchanged clock gets the
    // next millisecond.
    void uidIsPosIdAndMilliseconds()
    {
        Settings::instance().tallyra()->setPosId(QStringLiteral("77"));
        UidGenerator::instance().setClock([] { return Q_INT64_C(1700000000123); });
        QCOMPARE(UidGenerator::instance().next(), QStringLiteral("77.1700000000123"));
        QCOMPARE(UidGenerator::instance().next(), QStringLiteral("77.1700000000124"));
    }

    // With the clock fixed, every value after the first comes from the step-up path, so four
    // threads of 5000 calls each must still give 20000 distinct values.
    void threadsNeverShareAValue()
    {
        constexpr int Threads = 4;
        constexpr int PerThread = 5000;
        UidGenerator::instance().setClock([] { return Q_INT64_C(1700000000000); });
        QList<qint64> values[Threads];
        std::unique_ptr<QThread> threads[Threads];
        for (int t = 0; t < Threads; ++t) {
            threads[t].reset(QThread::create([&values, t] {
                for (int i = 0; i < PerThread; ++i)
                    values[t].append(UidGenerator::instance().nextValue());
            }));
            threads[t]->start();
        }
        QSet<qint64> all;
        for (int t = 0; t < Threads; ++t) {
            QVERIFY(threads[t]->wait(10000));
            for (qint64 value : qAsConst(values[t]))
                all.insert(value);
        }
        QCOMPARE(all.size(), Threads * PerThread);
    }
};

TALLYRA_TEST_MAIN(TestUidGenerator)
#include "tst_uidgenerator.moc"
