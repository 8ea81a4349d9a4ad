#pragma once

#include "AbstractPaycard.h"
#include "PaycardProblemFile.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class PaycardRunner;
class QTimer;

// Undoes card payments that the terminal approved after the front-end was told
// they failed. When the wait for a payment runs out, the front-end gets error
// 101 and the cashier takes the money again; an approval that arrives later
// would charge the customer twice, so it is cancelled through the terminal at
// once (the same cancel the till sends after a failed receipt). Every slip of
// it (the late approval, the cancel) is handed on for printing and logged. A
// cancel that the terminal refuses, or does not answer within the limit, leaves
// a problem (amount, RRN, time) for the diagnostics page until someone
// acknowledges it; with a file to keep them in (keepIn()), problems survive a
// restart until then. A late answer to anything other than a payment only has
// its slip printed, as before. A driver that ends its own wait and hears the
// approval later (PayMe) reports it as approvedAfterFailure(), which is undone
// the same way whenever it comes.
//
// Usage (the card payment handler, in the terminal's owner thread):
//     auto* late = new LateApprovalReconciler(runner, this);
//     connect(late, &LateApprovalReconciler::slipDue, this, &Handler::printTerminalSlip);
//     late->keepIn(dataFolder + "/" + PaycardProblemFile::FileName);
//     if (runner->run(payment, &result) == PaycardRunner::TimedOut)
//         late->paymentTimedOut(amount);
class LateApprovalReconciler final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LateApprovalReconciler)

public:
    using Problem = PaycardProblem;

    explicit LateApprovalReconciler(PaycardRunner* terminal, QObject* parent = nullptr);

    // The wait for a payment of `amount` rubles ran out: its late approval, if it comes, is undone.
    void paymentTimedOut(double amount);

    // Keeps the problems in the file at `path` from now on, starting with those it holds
    // (left by an earlier run). False when the file cannot be read (logged; the problems
    // recorded from now on are still kept there).
    bool keepIn(const QString& path);

    // Payments charged and not cancelled, oldest first, until acknowledged.
    QList<Problem> problems() const { return m_problems; }
    // Removes the problem; false when there is none with that id (already acknowledged).
    bool acknowledge(int id);

signals:
    // A terminal slip to print on the register.
    void slipDue(const AbstractPaycard::PayResult& result);
    void problemsChanged();

private:
    struct Cancel
    {
        quint64 call = 0;
        AbstractPaycard::PayResult payment;
        QDateTime approvedAt;
        // The problem recorded when the cancel outlived the limit; 0 while there is none.
        int problem = 0;
    };

    void lateResult(const AbstractPaycard::PayResult& result);
    void approvedAfterFailure(const AbstractPaycard::PayResult& result);
    // A late answer of the terminal; `undo`: it answers a payment the front-end was told had failed.
    void lateAnswer(const AbstractPaycard::PayResult& result, bool undo);
    void cancel(const AbstractPaycard::PayResult& payment);
    void cancelAnswered(quint64 call, const AbstractPaycard::PayResult& result);
    void cancelOverdue();
    int record(const Cancel& cancel, const QString& text);
    void save();
    static void logSlip(const AbstractPaycard::PayResult& result);

    QPointer<PaycardRunner> m_terminal;
    QTimer* m_overdue = nullptr;
    // Set by paymentTimedOut() until the terminal's late answer comes.
    bool m_paymentPending = false;
    double m_pendingAmount = 0;
    Cancel m_cancel;
    QList<Problem> m_problems;
    int m_lastProblemId = 0;
    // Where the problems are kept; empty: in memory only.
    QString m_path;
};
