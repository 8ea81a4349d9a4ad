/*
 * Plays the Sberbank terminal server over a TerminalSimulation. SParam collects input into
 * m_input, NFun runs a function against the state's answer and any planned faults and fills
 * m_output, and GParam and GParamString read that output back. Clear empties both maps, so the
 * expected order is Clear, SParam calls, NFun, then reads. Every call is journalled, NFun with its
 * input parameters.
 */
#include "SbrfSimulator.h"

#include "PlatformSettings.h"

#include <QJsonObject>

namespace {

// Probe and PrepareCancel have no title below, so they never take a transaction or write a slip.
enum Function { Probe = 13, Payment = 4000, Refund = 4002, PrepareCancel = 6003, Cancel = 6004, Totals = 6000 };
constexpr int Declined = 4134;
// What a dialogue function returns after waiting on a "silent" terminal.
constexpr int NoAnswer = -1;

// A non-empty title marks a dialogue function: one that consults the cardholder's answer and
// writes a slip.
QString titleOf(int function)
{
    switch (function) {
    case Payment:
        return QStringLiteral("ОПЛАТА");
    case Refund:
        return QStringLiteral("ВОЗВРАТ");
    case Cancel:
        return QStringLiteral("ОТМЕНА");
    case Totals:
        return QStringLiteral("СВЕРКА ИТОГОВ");
    default:
        return QString();
    }
}

} // namespace

SbrfSimulator::SbrfSimulator(const QString& simulatorDirectory)
    : m_simulation(PlatformSettings::Sbrf, simulatorDirectory)
{
}

void SbrfSimulator::Clear()
{
    m_input.clear();
    m_output.clear();
    m_simulation.files().journal(QStringLiteral("Clear"), QJsonValue(), QJsonValue());
}

void SbrfSimulator::SParam(const QString& name, const QVariant& value)
{
    m_input.insert(name, value);
    m_simulation.files().journal(
        QStringLiteral("SParam"),
        QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("value"), QJsonValue::fromVariant(value)}},
        QJsonValue());
}

int SbrfSimulator::NFun(int function)
{
    SimulatorFiles& files = m_simulation.files();
    const QJsonObject arguments{{QStringLiteral("function"), function},
                                {QStringLiteral("parameters"), QJsonObject::fromVariantMap(m_input)}};
    const bool dialogue = !titleOf(function).isEmpty();
    // A silent terminal blocks for up to SilentLimitMs, takes no fault, writes no output and
    // consumes no transaction number.
    if (dialogue && m_simulation.answer() == TerminalSimulation::Silent) {
        TerminalSimulation::waitSilently();
        files.journal(QStringLiteral("NFun"), arguments, NoAnswer);
        return NoAnswer;
    }
    // Only a payment is delayed; other dialogues answer at once even when the answer is "late".
    if (function == Payment && m_simulation.answer() == TerminalSimulation::Late)
        TerminalSimulation::waitLate(m_simulation.lateMs());
    // Planned under the journal's name, or for one function alone.
    const auto fault = m_simulation.takeFault(QStringLiteral("NFun"), QStringLiteral("NFun(%1)").arg(function));
    int code = fault ? fault->code : 0;
    // A planned fault wins over a decline, so the result is the fault's code rather than Declined.
    if (!fault && dialogue && m_simulation.answer() == TerminalSimulation::Decline)
        code = Declined;
    // A slip is written for every dialogue, but it counts as approved only when the code is 0.
    if (dialogue)
        answerTransaction(function, code == 0);
    files.journal(QStringLiteral("NFun"), arguments, code);
    return code;
}

void SbrfSimulator::answerTransaction(int function, bool approved)
{
    // The input "Amount" is taken as kopecks and rounded, so 15000 prints as 150.00. Declines and
    // totals also use up a transaction number.
    TerminalSimulation::Transaction transaction =
        m_simulation.nextTransaction(qRound64(m_input.value(QStringLiteral("Amount")).toDouble()));
    // A refund reports the RRN it was given, not one made from the counter.
    if (function == Refund)
        transaction.rrn = m_input.value(QStringLiteral("RRN")).toString();
    const QStringList slip = TerminalSimulation::slip(titleOf(function), transaction, approved);
    // The slip's lines are joined with CRLF into a single "Cheque" string.
    m_output.insert(QStringLiteral("Cheque"), slip.join(QStringLiteral("\r\n")));
    // A declined operation or a totals reconciliation leaves only "Cheque"; the other output names
    // then read as invalid or empty.
    if (!approved || function == Totals)
        return;
    m_output.insert(QStringLiteral("Amount"), transaction.amount);
    m_output.insert(QStringLiteral("TermNum"), transaction.terminal);
    m_output.insert(QStringLiteral("RequestID"), QString::number(transaction.number));
    m_output.insert(QStringLiteral("RRN"), transaction.rrn);
    m_output.insert(QStringLiteral("AuthCode"), transaction.authCode);
}

QVariant SbrfSimulator::GParam(const QString& name)
{
    // A name that is not in the output gives an invalid QVariant, which the journal shows as null.
    const QVariant value = m_output.value(name);
    m_simulation.files().journal(QStringLiteral("GParam"), name, QJsonValue::fromVariant(value));
    return value;
}

QString SbrfSimulator::GParamString(const QString& name)
{
    // A missing name reads as an empty string.
    const QString value = m_output.value(name).toString();
    m_simulation.files().journal(QStringLiteral("GParamString"), name, value);
    return value;
}
