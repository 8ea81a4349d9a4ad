#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

// A CAS scale on the far end of a serial line: it answers each request 05 12
// with a frame as its mode says, and counts the requests.
//
// Usage:
//     CasScaleSimulator scale(pty.peerEnd());
//     scale.setMode(CasScaleSimulator::Unstable);
class CasScaleSimulator final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CasScaleSimulator)

public:
    enum Mode { Stable, Unstable, Negative, Malformed, Silent };

    explicit CasScaleSimulator(const QString& portName, QObject* parent = nullptr);

    bool isOpen() const { return m_port.isOpen(); }
    void setMode(Mode mode) { m_mode = mode; }
    // The texts of the numbers in the next answers ("112.50", "1.500", "75.00").
    void setValues(const QString& cost, const QString& weight, const QString& price);
    // Sends each answer in two pieces, some milliseconds apart.
    void setSplitAnswers(bool split) { m_split = split; }
    // Sends each answer this long after its request (0: at once).
    void setAnswerDelay(int ms) { m_delayMs = ms; }
    // Bytes sent right behind each answer, in the same write (a second frame, noise).
    void setTrailer(const QByteArray& bytes) { m_trailer = bytes; }
    int requests() const { return m_requests; }

    // ACK SOH STX, cost, status and sign, weight (with "kg" unless left out), price, EOT.
    static QByteArray frame(const QString& cost, const QString& status, const QString& weight, const QString& price,
                            bool withKg = true);

private:
    void onReadyRead();
    QByteArray answer() const;

    QSerialPort m_port;
    QByteArray m_received;
    Mode m_mode = Stable;
    QString m_cost = QStringLiteral("112.50");
    QString m_weight = QStringLiteral("1.500");
    QString m_price = QStringLiteral("75.00");
    bool m_split = false;
    int m_delayMs = 0;
    QByteArray m_trailer;
    int m_requests = 0;
};

// The far end of a display line: keeps every byte that arrives.
class DisplayRecorder final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DisplayRecorder)

public:
    explicit DisplayRecorder(const QString& portName, QObject* parent = nullptr);

    bool isOpen() const { return m_port.isOpen(); }
    // Opens the line again (after the pty pair was restarted).
    bool reopen();
    QByteArray bytes() const { return m_bytes; }
    void clear() { m_bytes.clear(); }
    // Waits until `expected` has arrived (at the end of what came so far).
    bool waitForTail(const QByteArray& expected, int timeoutMs = 10000);

private:
    QSerialPort m_port;
    QByteArray m_bytes;
};
