#pragma once

#include "SimulatorFiles.h"

#include <QString>
#include <QStringList>

// What the three terminal simulators share: the simulator files of their
// component, the cardholder's answer to the next dialogue (the state's
// "answer": "approve" (default), "decline", "signature" (PayMe asks for a
// signature, then approves) or "silent" (the terminal never answers)), the
// transaction counter kept across restarts and the slip a terminal prints.
//
// Usage (inside a simulator call):
//     TerminalSimulation simulation(PlatformSettings::Arccom);
//     if (simulation.answer() == TerminalSimulation::Silent)
//         TerminalSimulation::waitSilently();
//     const TerminalSimulation::Transaction t = simulation.nextTransaction(amount);
class TerminalSimulation final
{
public:
    enum Answer { Approve, Decline, Signature, Silent };

    struct Transaction
    {
        int number = 0;
        qint64 amount = 0;
        QString terminal;
        QString pan;
        QString rrn;
        QString authCode;
    };

    explicit TerminalSimulation(const QString& key, const QString& directory = QString());

    SimulatorFiles& files() { return m_files; }
    // Read afresh from the state file, so a test may change it between calls.
    Answer answer() const;
    // A new transaction number (and the RRN and code made from it), kept in the state.
    Transaction nextTransaction(qint64 amountKopecks);

    // The slip of an operation ("ОПЛАТА", "ВОЗВРАТ", ...), approved or declined.
    static QStringList slip(const QString& title, const Transaction& transaction, bool approved);
    // Blocks like a terminal nobody answers: until the thread is asked to quit,
    // at most SilentLimitMs (a simulator never waits forever either).
    static void waitSilently();
    static constexpr int SilentLimitMs = 600000;

private:
    SimulatorFiles m_files;
};
