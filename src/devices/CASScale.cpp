#include "CASScale.h"

#include "HexText.h"
#include "Log.h"
#include "SerialLine.h"
#include "TimedWait.h"

#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QSerialPort>

namespace {

const QString RequestHex = QStringLiteral("#05#12");
constexpr char EndOfText = '\x04';
constexpr const char* FrameStart = "\x06\x01\x02";
constexpr int RequestSize = 2;
// A frame is a few dozen bytes; a line that keeps sending without ever ending a
// frame would otherwise be read for as long as it talks.
constexpr int MaxAnswerBytes = 1024;

// ACK SOH STX, cost, S or U, the weight's sign, weight, "kg", price, EOT. "." stands
// for any character, so any decimal separator passes. The price is the last number
// of the frame; it must start after a non-digit, or the greedy ".*" before it would
// keep all but its last integer digit (12.50 read as 2.50).
const QRegularExpression& framePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(
            "^\\x06\\x01\\x02\\s*(\\d+.\\d{2}).*(S|U)(-?)\\s*(\\d+.\\d{3})kg.*(?<!\\d)(\\d+.\\d{2}).*\\x04$"),
        QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

// A captured number with any character as its separator, read with a point.
double toNumber(QString text, int decimals)
{
    const int separator = text.size() - decimals - 1;
    if (separator >= 0)
        text[separator] = QLatin1Char('.');
    return text.toDouble();
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

CASScale::CASScale(QObject* parent) : AbstractScale(parent), m_line(new SerialLine(this))
{
    QSerialPort* port = m_line->port();
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
}

CASScale::~CASScale() = default;

QByteArray CASScale::requestFrame()
{
    return HexText::toBytes(RequestHex);
}

ScaleValue CASScale::parseFrame(const QString& text)
{
    ScaleValue value;
    // One frame only: the pattern's ".*" would otherwise take its numbers from two.
    if (text.count(QLatin1Char(EndOfText)) != 1 || text.lastIndexOf(QLatin1String(FrameStart)) > 0)
        return value;
    const QRegularExpressionMatch match = framePattern().match(text);
    if (!match.hasMatch())
        return value;
    value.cost = toNumber(match.captured(1), 2);
    value.stable = match.captured(2) == QLatin1String("S");
    value.weight = toNumber(match.captured(3) + match.captured(4), 3);
    value.price = toNumber(match.captured(5), 2);
    value.error = ScaleValue::Ok;
    return value;
}

bool CASScale::openPort()
{
    return m_line->open(QIODevice::ReadWrite);
}

bool CASScale::connectScale(const QString& portName, int baudRate)
{
    const QScopedValueRollback<bool> busy(m_busy, true);
    m_line->setPortName(portName);
    m_line->setBaudRate(baudRate);
    if (!openPort()) {
        tCritical() << "Не могу подключиться к весам CAS";
        m_line->close();
        return false;
    }
    tInfo() << "Подключение к весам CAS " << portName << " " << baudRate << " установлено.";
    const ScaleValue value = readValue();
    m_line->close();
    if (value.error != ScaleValue::Ok) {
        tCritical() << "Не могу подключиться к весам CAS: current value error";
        return false;
    }
    return true;
}

ScaleValue CASScale::getWeight()
{
    // Another reading runs (this call came from inside its waits): the port is its own.
    if (m_busy)
        return ScaleValue();
    const QScopedValueRollback<bool> busy(m_busy, true);
    openPort();
    ScaleValue value;
    for (int exchange = 1; exchange <= Exchanges; ++exchange) {
        value = readValue();
        tInfo() << "Получено значение весов CAS " << yesNo(value.stable) << " " << value.weight;
        if (value.stable || exchange == Exchanges)
            break;
        TimedWait::pause(ExchangePauseMs);
    }
    m_line->close();
    return value;
}

ScaleValue CASScale::readValue()
{
    const ScaleValue failed;
    m_line->clearError();
    // What is still in the line belongs to an earlier request (an answer that came
    // after its wait ran out): it must not be read as the answer to this one.
    m_line->port()->clear(QSerialPort::Input);
    m_line->readAll();
    if (m_line->write(requestFrame()) != RequestSize) {
        tWarning() << "Error записи данных CAS";
        return failed;
    }
    if (m_line->waitForWritten(m_readTimeoutMs) != SerialLine::Done) {
        tWarning() << "Timeout записи данных CAS";
        return failed;
    }
    if (m_line->waitForData(m_readTimeoutMs) != SerialLine::Done)
        return failed;

    // Exactly one frame: up to the first EOT. Whatever follows it in the same read
    // is not this request's answer and is dropped with the line's input before the next one.
    QByteArray buffer;
    for (;;) {
        buffer += m_line->readAll();
        const int end = buffer.indexOf(EndOfText);
        if (end >= 0) {
            buffer.truncate(end + 1);
            break;
        }
        if (buffer.size() > MaxAnswerBytes)
            break;
        if (m_line->waitForData(m_readTimeoutMs) != SerialLine::Done)
            return failed;
    }
    const QString text = QString::fromLatin1(buffer);
    const ScaleValue value = parseFrame(text);
    if (value.error != ScaleValue::Ok)
        tWarning() << "Ошибка парсинга данных CAS " << text;
    return value;
}
