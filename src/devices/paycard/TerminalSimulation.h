#pragma once

#include "SimulatorFiles.h"

#include <QString>
#include <QStringList>

// What the three terminal simulators share: the simulator files of their
// component, the cardholder's answer to the next dialogue (the state's
// "answer": "approve" (default), "decline", "signature" (PayMe asks for a
// signature, then approves), "silent" (the terminal never answers) or "late"
// (a payment is approved only after the state's "late_ms", LateDefaultMs by
// default: past the desk's default limit; other operations answer at once)), the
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
    enum Answer { Approve, Decline, Signature, Silent, Late };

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
    // The fault planned for the narrower `specific` key (a call with its argument, such as
    // "NFun(4000)") if any, else the one planned for `call` as the journal names it ("NFun").
    std::optional<SimulatorFiles::Fault> takeFault(const QString& call, const QString& specific) const;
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
    // How long a "late" payment takes: the state's "late_ms", or LateDefaultMs.
    int lateMs() const;
    static constexpr int LateDefaultMs = 190000;
    // Blocks like a terminal whose cardholder takes `ms`, ending early when the thread is asked to quit.
    static void waitLate(int ms);

private:
    SimulatorFiles m_files;
};
