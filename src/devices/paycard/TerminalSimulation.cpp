/*
 * Helpers shared by the terminal simulators. The cardholder's answer and the late delay are read
 * from the state file on every call. The transaction counter is loaded, incremented and saved
 * there, so numbers carry across restarts. Slips are built as plain lines, and the blocking waits
 * poll in short sleeps so a thread that is asked to quit stops early.
 */
#include "TerminalSimulation.h"

#include <QDeadlineTimer>
#include <QThread>

namespace {
const QString TerminalId = QStringLiteral("00012345");
const QString MaskedPan = QStringLiteral("************4242");
constexpr int SilentStepMs = 20;
} // namespace

TerminalSimulation::TerminalSimulation(const QString& key, const QString& directory) : m_files(key, directory) {}

std::optional<SimulatorFiles::Fault> TerminalSimulation::takeFault(const QString& call, const QString& specific) const
{
    // The specific key is tried first; when it has a fault, the fault planned under the general
    // name is left for a later call.
    if (const auto fault = m_files.takeFault(specific))
        return fault;
    return m_files.takeFault(call);
}

TerminalSimulation::Answer TerminalSimulation::answer() const
{
    // A missing or unknown answer means Approve.
    const QString answer = m_files.loadState().value(QStringLiteral("answer")).toString();
    if (answer == QLatin1String("decline"))
        return Decline;
    if (answer == QLatin1String("signature"))
        return Signature;
    if (answer == QLatin1String("silent"))
        return Silent;
    if (answer == QLatin1String("late"))
        return Late;
    return Approve;
}

// Load, increment and save happen on every call, declines included; a state with no counter gives
// number 1.
TerminalSimulation::Transaction TerminalSimulation::nextTransaction(qint64 amountKopecks)
{
    QJsonObject state = m_files.loadState();
    Transaction transaction;
    transaction.number = state.value(QStringLiteral("transactions")).toInt() + 1;
    state.insert(QStringLiteral("transactions"), transaction.number);
    m_files.saveState(state);
    transaction.amount = amountKopecks;
    transaction.terminal = TerminalId;
    transaction.pan = MaskedPan;
    // The RRN is the number padded to 12 digits, so 7 gives "000000000007"; the code keeps the
    // last six digits, so 1234567 gives "234567".
    transaction.rrn = QStringLiteral("%1").arg(transaction.number, 12, 10, QLatin1Char('0'));
    transaction.authCode = QStringLiteral("%1").arg(transaction.number % 1000000, 6, 10, QLatin1Char('0'));
    return transaction;
}

QStringList TerminalSimulation::slip(const QString& title, const Transaction& transaction, bool approved)
{
    // The amount is in kopecks: 12305 prints as "123.05". A declined slip keeps the RRN but leaves
    // the authorisation code empty.
    return {QStringLiteral("ИМИТАТОР ТЕРМИНАЛА"),
            title,
            QStringLiteral("Терминал: ") + transaction.terminal,
            QStringLiteral("Сумма: %1.%2 RUB")
                .arg(transaction.amount / 100)
                .arg(transaction.amount % 100, 2, 10, QLatin1Char('0')),
            QStringLiteral("Карта: ") + transaction.pan,
            QStringLiteral("RRN: ") + transaction.rrn,
            QStringLiteral("Код авторизации: ") + (approved ? transaction.authCode : QString()),
            approved ? QStringLiteral("ОДОБРЕНО") : QStringLiteral("ОТКАЗАНО")};
}

void TerminalSimulation::waitSilently()
{
    waitLate(SilentLimitMs);
}

int TerminalSimulation::lateMs() const
{
    // If "late_ms" is missing or not a number, LateDefaultMs is used.
    return m_files.loadState().value(QStringLiteral("late_ms")).toInt(LateDefaultMs);
}

void TerminalSimulation::waitLate(int ms)
{
    // A blocking call, as the vendors' are: no events are delivered meanwhile.
    QThread* thread = QThread::currentThread();
    // The wait is clamped to 0..SilentLimitMs, so a negative value returns at once. Because it
    // polls every SilentStepMs, a quit request is noticed within one step, and the wait can run up
    // to one step past the deadline.
    const QDeadlineTimer deadline(qBound(0, ms, SilentLimitMs));
    while (!thread->isInterruptionRequested() && !deadline.hasExpired())
        QThread::msleep(SilentStepMs);
}
