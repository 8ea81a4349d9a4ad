#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QObject>
#include <QSerialPort>
#include <QString>

// A serial port as the device drivers use it: opening with retries, writes and
// bounded waits that keep the thread's event loop running (the local server goes
// on serving while a driver waits for its device).
//
// A pseudo-terminal whose other end is gone still reports isOpen(); a lost link
// shows only as a write or a read that fails, which ends a wait at once.
//
// Usage:
//     SerialLine line;
//     line.setPortName(name);
//     line.setBaudRate(9600);
//     if (line.open(QIODevice::ReadWrite) && line.write(request) == request.size()
//         && line.waitForWritten(6000) == SerialLine::Done)
//         ...
class SerialLine final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SerialLine)

public:
    enum Wait { Done, TimedOut, Failed };

    static constexpr int OpenAttempts = 4;
    static constexpr int OpenRetryPauseMs = 500;

    explicit SerialLine(QObject* parent = nullptr);
    ~SerialLine() override;

    QSerialPort* port() { return &m_port; }
    QString portName() const { return m_port.portName(); }
    void setPortName(const QString& name) { m_port.setPortName(name); }
    // Both directions.
    void setBaudRate(qint32 baudRate) { m_port.setBaudRate(baudRate); }

    // Up to four attempts, 500 ms apart; true as soon as one opens the port.
    bool open(QIODevice::OpenMode mode);
    void close();
    bool isOpen() const { return m_port.isOpen(); }

    // Forgets an error of an earlier operation, so that it does not fail the next one.
    void clearError() { m_port.clearError(); }
    // What the port took, -1 when it refused.
    qint64 write(const QByteArray& bytes);
    // Until everything written has left for the line.
    Wait waitForWritten(int timeoutMs);
    // Until there is something to read.
    Wait waitForData(int timeoutMs);
    QByteArray readAll() { return m_port.readAll(); }

signals:
    // Anything happened on the port: bytes written, data arrived or an error.
    void activity();

private:
    template <typename Predicate> Wait waitUntil(Predicate done, int timeoutMs);
    bool hasFailed() const;

    QSerialPort m_port;
    quint64 m_activityCount = 0;
};
