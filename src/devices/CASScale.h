#pragma once

#include "AbstractScale.h"

#include <QByteArray>

class SerialLine;

// A CAS scale spoken to directly over a serial line: the request 05 12, the
// answer a text frame between ACK SOH STX and EOT with cost, stability, weight
// and price. The port is open only during a connection check or a reading.
//
// Usage:
//     auto* scale = new CASScale(parent);
//     if (!scale->connectScale(port, baudRate))
//         ...                                    // start-up fails
//     const ScaleValue value = scale->getWeight();
class CASScale final : public AbstractScale
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CASScale)

public:
    static constexpr int DefaultReadTimeoutMs = 6000;
    static constexpr int Exchanges = 6;
    static constexpr int ExchangePauseMs = 500;

    explicit CASScale(QObject* parent = nullptr);
    ~CASScale() override;

    bool connectScale(const QString& portName, int baudRate) override;
    bool isBusy() const override { return m_busy; }

    // Every wait on the port ends after this long.
    int readTimeout() const { return m_readTimeoutMs; }
    void setReadTimeout(int ms) { m_readTimeoutMs = ms; }

    // The request frame, and an answer frame read into a value (error 500 when it
    // is not exactly one frame). Before each request the line's input is
    // discarded, and only the first frame of an answer is read.
    static QByteArray requestFrame();
    static ScaleValue parseFrame(const QString& text);

public slots:
    QString driver() override { return QStringLiteral("CAS COM"); }
    QString vendor() override { return QStringLiteral("CAS"); }
    QString model() override { return QStringLiteral("unknown"); }
    ScaleValue getWeight() override;

private:
    bool openPort();
    // One request and its answer.
    ScaleValue readValue();

    SerialLine* m_line = nullptr;
    int m_readTimeoutMs = DefaultReadTimeoutMs;
    bool m_busy = false;
};
