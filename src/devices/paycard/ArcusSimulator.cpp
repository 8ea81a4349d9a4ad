/*
 * Plays the terminal library for tests: processOw() reads the operation and fields from the
 * caller's block and takes its answer mode and any queued fault from TerminalSimulation. It writes
 * the result fields back into the block, writes a slip where the real library leaves cheq.out, and
 * journals each call. In silent mode it only waits and journals, leaving the block unchanged.
 */
#include "ArcusSimulator.h"

#include "IngenicoBlock.h"
#include "IngenicoCheque.h"
#include "PlatformSettings.h"

#include <QDir>
#include <QJsonObject>
#include <QSaveFile>

namespace {

constexpr int Declined = 1;
constexpr int NoAnswer = -1;

QString titleOf(int operation)
{
    switch (operation) {
    case IngenicoBlock::Payment:
        return QStringLiteral("ОПЛАТА");
    case IngenicoBlock::Cancellation:
        return QStringLiteral("ОТМЕНА");
    case IngenicoBlock::Refund:
        return QStringLiteral("ВОЗВРАТ");
    case IngenicoBlock::Reconciliation:
        return QStringLiteral("СВЕРКА ИТОГОВ");
    default:
        return QStringLiteral("НЕИЗВЕСТНАЯ ОПЕРАЦИЯ");
    }
}

} // namespace

ArcusSimulator::ArcusSimulator(const QString& libraryDirectory, const QString& simulatorDirectory)
    : m_libraryDirectory(libraryDirectory), m_simulation(PlatformSettings::Arccom, simulatorDirectory)
{
}

int ArcusSimulator::processOw(char* data)
{
    // The block is worked on as a copy; it is copied back into the caller's buffer only after
    // every field is set.
    QByteArray block(data, BlockSize);
    const int operation = IngenicoBlock::operation(block);
    const QJsonObject arguments{{QStringLiteral("operation"), operation},
                                {QStringLiteral("amount"), IngenicoBlock::text(block, IngenicoBlock::Amount)},
                                {QStringLiteral("currency"), IngenicoBlock::text(block, IngenicoBlock::Currency)},
                                {QStringLiteral("rrn"), IngenicoBlock::text(block, IngenicoBlock::Rrn)}};
    SimulatorFiles& files = m_simulation.files();
    // Silent mode touches neither the block nor the slip; the caller just gets -1 after the wait.
    if (m_simulation.answer() == TerminalSimulation::Silent) {
        TerminalSimulation::waitSilently();
        files.journal(QStringLiteral("ProcessOw"), arguments, NoAnswer);
        return NoAnswer;
    }
    // Late mode delays only payments; other operations answer at once.
    if (operation == IngenicoBlock::Payment && m_simulation.answer() == TerminalSimulation::Late)
        TerminalSimulation::waitLate(m_simulation.lateMs());
    // A queued fault supplies both the code and the message; Decline applies only when there is no
    // fault, with code 1.
    const auto fault =
        m_simulation.takeFault(QStringLiteral("ProcessOw"), QStringLiteral("ProcessOw(%1)").arg(operation));
    int code = fault ? fault->code : 0;
    if (!fault && m_simulation.answer() == TerminalSimulation::Decline)
        code = Declined;
    const bool approved = code == 0;

    TerminalSimulation::Transaction transaction =
        m_simulation.nextTransaction(IngenicoBlock::text(block, IngenicoBlock::Amount).toLongLong());
    if (operation == IngenicoBlock::Refund)
        transaction.rrn = IngenicoBlock::text(block, IngenicoBlock::Rrn);
    IngenicoBlock::setText(block, IngenicoBlock::Terminal, transaction.terminal);
    IngenicoBlock::setText(block, IngenicoBlock::ResponseCode, approved ? QStringLiteral("00") : QStringLiteral("05"));
    IngenicoBlock::setText(block, IngenicoBlock::TextMessage,
                           approved ? QStringLiteral("ОДОБРЕНО")
                                    : (fault ? fault->description : QStringLiteral("ОТКАЗ")));
    // Card details are filled in only for an approved operation that is not a reconciliation.
    if (approved && operation != IngenicoBlock::Reconciliation) {
        IngenicoBlock::setText(block, IngenicoBlock::Pan, transaction.pan);
        IngenicoBlock::setText(block, IngenicoBlock::Rrn, transaction.rrn);
        IngenicoBlock::setText(block, IngenicoBlock::AuthCode, transaction.authCode);
    }
    std::copy(block.cbegin(), block.cend(), data);
    // A slip is written for declined operations too, marked as not approved.
    writeCheque(TerminalSimulation::slip(titleOf(operation), transaction, approved));
    files.journal(QStringLiteral("ProcessOw"), arguments, code);
    return code;
}

void ArcusSimulator::writeCheque(const QStringList& lines) const
{
    // The library writes into its own folder; without one there is nowhere to write.
    if (m_libraryDirectory.isEmpty() || !QDir(m_libraryDirectory).exists())
        return;
    // QSaveFile replaces the slip only on commit(), so a reader never sees half of it; if the file
    // cannot be opened, nothing is written.
    QSaveFile file(IngenicoCheque::fileName(m_libraryDirectory));
    if (!file.open(QIODevice::WriteOnly))
        return;
    // Lines end in CR LF, the last one included, in the local 8-bit encoding.
    file.write((lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLocal8Bit());
    file.commit();
}
