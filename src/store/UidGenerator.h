#pragma once

#include <QMutex>
#include <QString>

#include <functional>

// Document identifiers "pos_id" + "." + UTC milliseconds (event, sale, return
// and expense uids), one generator for the whole process. It never hands out a
// value twice and never goes back: when the clock says a value not above the
// last one (two documents in one millisecond, a clock set back), it uses the
// last one plus one. At start it is seeded above the largest uid already stored.
//
// Usage:
//     const QString uid = UidGenerator::instance().next();
class UidGenerator final
{
    Q_DISABLE_COPY_MOVE(UidGenerator)

public:
    using Clock = std::function<qint64()>;

    static UidGenerator& instance();

    // "pos_id" of the settings, ".", the next value.
    QString next();
    QString next(const QString& posId);
    qint64 nextValue();

    // Later values will be above `value`.
    void seedAbove(qint64 value);
    qint64 lastValue() const;

    // Tests: a clock of their own, and back to the system clock with no history.
    void setClock(Clock clock);
    void reset();

private:
    UidGenerator();

    mutable QMutex m_mutex;
    Clock m_clock;
    qint64 m_last = 0;
};
