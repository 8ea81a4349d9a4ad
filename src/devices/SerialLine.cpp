/*
 * Wraps a QSerialPort for the drivers: each write, arrival of data or real error bumps
 * m_activityCount and emits activity(). waitUntil() waits on that signal through TimedWait until
 * its condition holds, the port closes or fails, or the limit runs out. open() retries before it
 * gives up.
 */
#include "SerialLine.h"

#include "TimedWait.h"

#include <QElapsedTimer>

// The port is a child as well as a member, so it moves with the line into a device's thread.
SerialLine::SerialLine(QObject* parent) : QObject(parent), m_port(this)
{
    // The counter lets waitUntil tell a real port event from a wait that ended for another reason.
    const auto noteActivity = [this] {
        ++m_activityCount;
        emit activity();
    };
    connect(&m_port, &QSerialPort::bytesWritten, this, noteActivity);
    connect(&m_port, &QSerialPort::readyRead, this, noteActivity);
    connect(&m_port, &QSerialPort::errorOccurred, this, [noteActivity](QSerialPort::SerialPortError error) {
        // A reset to NoError is not news from the port.
        if (error != QSerialPort::NoError)
            noteActivity();
    });
}

SerialLine::~SerialLine()
{
    close();
}

bool SerialLine::open(QIODevice::OpenMode mode)
{
    for (int attempt = 0; attempt < OpenAttempts; ++attempt) {
        // Cleared each time so a failed attempt does not count against the next one. At worst the
        // loop takes four tries and four 500 ms pauses, about 2 s.
        m_port.clearError();
        if (m_port.open(mode))
            return true;
        TimedWait::pause(OpenRetryPauseMs);
    }
    return false;
}

void SerialLine::close()
{
    if (m_port.isOpen())
        m_port.close();
    // Cleared after closing so the next open or wait starts without the old error.
    m_port.clearError();
}

qint64 SerialLine::write(const QByteArray& bytes)
{
    if (!m_port.isOpen())
        return -1;
    return m_port.write(bytes);
}

SerialLine::Wait SerialLine::waitForWritten(int timeoutMs)
{
    return waitUntil([this] { return m_port.bytesToWrite() == 0; }, timeoutMs);
}

SerialLine::Wait SerialLine::waitForData(int timeoutMs)
{
    return waitUntil([this] { return m_port.bytesAvailable() > 0; }, timeoutMs);
}

bool SerialLine::hasFailed() const
{
    switch (m_port.error()) {
    case QSerialPort::NoError:
    // Timeouts and unsupported operations do not end a wait; any other error does.
    case QSerialPort::TimeoutError:
    case QSerialPort::UnsupportedOperationError:
        return false;
    default:
        return true;
    }
}

template <typename Predicate> SerialLine::Wait SerialLine::waitUntil(Predicate done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (!m_port.isOpen() || hasFailed())
            return Failed;
        // Whatever is left of the limit: with 6000 ms and 4500 elapsed, the next wait lasts at
        // most 1500 ms.
        const int left = TimedWait::limit(timeoutMs - static_cast<int>(clock.elapsed()));
        if (left == 0)
            return TimedOut;
        const quint64 before = m_activityCount;
        // The condition is checked once more, since it may have become true without a signal.
        if (TimedWait::forSignal(this, &SerialLine::activity, left) == TimedWait::TimedOut)
            return done() ? Done : TimedOut;
        // The loop ended without news from the port: the application is quitting.
        if (m_activityCount == before)
            return Failed;
    }
    return Done;
}
