/*
 * Provides two serial-line peers for driver tests. CasScaleSimulator buffers incoming bytes, finds
 * each two-byte request among them, counts it and answers with a frame built from the current mode
 * and values, optionally delayed, split or followed by a trailer. DisplayRecorder only accumulates
 * whatever arrives, so a test can wait on its tail.
 */
#include "SerialSimulators.h"

#include <QTest>
#include <QTimer>

namespace {
const QByteArray Request("\x05\x12", 2);
constexpr int SplitDelayMs = 30;
} // namespace

CasScaleSimulator::CasScaleSimulator(const QString& portName, QObject* parent) : QObject(parent), m_port(portName)
{
    connect(&m_port, &QSerialPort::readyRead, this, &CasScaleSimulator::onReadyRead);
    m_port.open(QIODevice::ReadWrite);
}

void CasScaleSimulator::setValues(const QString& cost, const QString& weight, const QString& price)
{
    m_cost = cost;
    m_weight = weight;
    m_price = price;
}

QByteArray CasScaleSimulator::frame(const QString& cost, const QString& status, const QString& weight,
                                    const QString& price, bool withKg)
{
    // With the defaults, Stable gives ACK SOH STX, a space, "112.50", two spaces, "S", a space,
    // "1.500kg", two spaces, "75.00", a space and EOT.
    return QByteArray("\x06\x01\x02 ") + cost.toLatin1() + "  " + status.toLatin1() + " " + weight.toLatin1() +
           (withKg ? "kg" : "") + "  " + price.toLatin1() + " \x04";
}

QByteArray CasScaleSimulator::answer() const
{
    switch (m_mode) {
    case Stable:
        return frame(m_cost, QStringLiteral("S"), m_weight, m_price);
    case Unstable:
        return frame(m_cost, QStringLiteral("U"), m_weight, m_price);
    case Negative:
        return frame(m_cost, QStringLiteral("S-"), m_weight, m_price);
    case Malformed:
        return frame(m_cost, QStringLiteral("S"), m_weight, m_price, false);
    case Silent:
        break;
    }
    return QByteArray();
}

void CasScaleSimulator::onReadyRead()
{
    m_received += m_port.readAll();
    int at = -1;
    // Requests may arrive split across reads, or several may come in one read. Each pass consumes
    // bytes up to and including one request, and a partial tail waits for the next readyRead.
    while ((at = m_received.indexOf(Request)) >= 0) {
        m_received.remove(0, at + Request.size());
        ++m_requests;
        QByteArray reply = answer();
        // Silent mode still counts the request but sends nothing.
        if (reply.isEmpty())
            continue;
        reply += m_trailer;
        if (m_delayMs > 0) {
            // A delay takes precedence over splitting, so a delayed answer is always written
            // whole.
            QTimer::singleShot(m_delayMs, this, [this, reply] { m_port.write(reply); });
            continue;
        }
        if (!m_split) {
            m_port.write(reply);
            continue;
        }
        const int half = reply.size() / 2;
        m_port.write(reply.left(half));
        QTimer::singleShot(SplitDelayMs, this, [this, rest = reply.mid(half)] { m_port.write(rest); });
    }
}

DisplayRecorder::DisplayRecorder(const QString& portName, QObject* parent) : QObject(parent), m_port(portName)
{
    connect(&m_port, &QSerialPort::readyRead, this, [this] { m_bytes += m_port.readAll(); });
    m_port.open(QIODevice::ReadOnly);
}

bool DisplayRecorder::reopen()
{
    m_port.close();
    m_port.clearError();
    return m_port.open(QIODevice::ReadOnly);
}

bool DisplayRecorder::waitForTail(const QByteArray& expected, int timeoutMs)
{
    // Only the end is compared, so bytes arriving after `expected` make this false again.
    return QTest::qWaitFor([&] { return m_bytes.endsWith(expected); }, timeoutMs);
}
