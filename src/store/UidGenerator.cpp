/*
 * One process-wide generator of increasing values, guarded by one mutex. nextValue() takes the
 * clock reading or the last value plus one, whichever is larger, and next() puts the pos id and a
 * dot in front of it.
 */
#include "UidGenerator.h"

#include "Settings.h"

#include <QDateTime>
#include <QMutexLocker>

namespace {
qint64 systemClock()
{
    return QDateTime::currentMSecsSinceEpoch();
}
} // namespace

UidGenerator::UidGenerator() : m_clock(&systemClock) {}

UidGenerator& UidGenerator::instance()
{
    // A function-local static, created once on the first call. Its initialisation is thread-safe.
    static UidGenerator generator;
    return generator;
}

QString UidGenerator::next()
{
    return next(Settings::instance().tallyra()->posId());
}

QString UidGenerator::next(const QString& posId)
{
    return posId + QLatin1Char('.') + QString::number(nextValue());
}

qint64 UidGenerator::nextValue()
{
    QMutexLocker locker(&m_mutex);
    const qint64 now = m_clock();
    // With last = 1000, a clock reading of 1000 gives 1001. A following reading of 999 gives 1002.
    m_last = now > m_last ? now : m_last + 1;
    return m_last;
}

void UidGenerator::seedAbove(qint64 value)
{
    QMutexLocker locker(&m_mutex);
    if (value > m_last)
        m_last = value;
}

qint64 UidGenerator::lastValue() const
{
    QMutexLocker locker(&m_mutex);
    return m_last;
}

void UidGenerator::setClock(Clock clock)
{
    QMutexLocker locker(&m_mutex);
    // An empty function brings back the system clock.
    m_clock = clock ? std::move(clock) : Clock(&systemClock);
}

void UidGenerator::reset()
{
    QMutexLocker locker(&m_mutex);
    m_clock = &systemClock;
    m_last = 0;
}
