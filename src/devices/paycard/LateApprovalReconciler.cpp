/*
 * Watches a PaycardRunner's late answers and cancels late approvals of payments the front-end was
 * told had failed. lateResult() and approvedAfterFailure() both feed lateAnswer(), which starts a
 * detached cancel through cancel(). cancelAnswered() matches the runner's detachedResult by call
 * id. The single-shot m_overdue timer runs for the runner's timeout, and if it fires first,
 * cancelOverdue() records a problem. Problems take increasing ids from m_lastProblemId and are
 * written by save() to the file set by keepIn(). m_cancel holds a single cancel, so a new one
 * replaces the one being tracked.
 */
#include "LateApprovalReconciler.h"

#include "Log.h"
#include "PaycardRunner.h"

#include <QTimer>

namespace {

QString rubles(qint64 kopecks)
{
    // Formats kopecks as rubles with two-digit kopecks: 12345 gives "123.45", and 5 gives "0.05".
    return QStringLiteral("%1.%2").arg(kopecks / 100).arg(kopecks % 100, 2, 10, QLatin1Char('0'));
}

} // namespace

LateApprovalReconciler::LateApprovalReconciler(PaycardRunner* terminal, QObject* parent)
    : QObject(parent), m_terminal(terminal), m_overdue(new QTimer(this))
{
    m_overdue->setSingleShot(true);
    connect(m_overdue, &QTimer::timeout, this, &LateApprovalReconciler::cancelOverdue);
    // With no runner, only the timer is wired. A later cancel() then gets call 0 and records a
    // problem at once.
    if (!m_terminal)
        return;
    connect(m_terminal, &PaycardRunner::lateResult, this, &LateApprovalReconciler::lateResult);
    connect(m_terminal, &PaycardRunner::approvedAfterFailure, this, &LateApprovalReconciler::approvedAfterFailure);
    connect(m_terminal, &PaycardRunner::detachedResult, this, &LateApprovalReconciler::cancelAnswered);
}

void LateApprovalReconciler::paymentTimedOut(double amount)
{
    // The flag stays set until the next lateResult() consumes it, whatever that result answers.
    m_paymentPending = true;
    m_pendingAmount = amount;
}

bool LateApprovalReconciler::keepIn(const QString& path)
{
    // The path is stored before reading, so later saves go to this file even when the read fails.
    m_path = path;
    PaycardProblemFile::Contents kept;
    QString error;
    const bool read = PaycardProblemFile::read(path, &kept, &error);
    if (!read)
        tCritical() << "Не удалось прочитать список неразобранных платежей картой " << path << ": " << error;
    for (const Problem& problem : qAsConst(kept.problems))
        tWarning() << "Не разобран платеж картой, одобренный после истечения времени ожидания. Сумма: "
                   << rubles(problem.amount) << ", RRN: " << problem.rrn;
    // Problems recorded before (normally none: this is called at start) follow those of the earlier run.
    m_lastProblemId = qMax(m_lastProblemId, kept.lastId);
    const bool merged = !m_problems.isEmpty();
    // For example, if the file's lastId is 7 and memory holds problems 1 and 2, they become 8 and
    // 9. A running cancel that pointed at 2 now points at 9.
    for (Problem problem : qAsConst(m_problems)) {
        const int id = ++m_lastProblemId;
        if (m_cancel.problem == problem.id)
            m_cancel.problem = id;
        problem.id = id;
        kept.problems << problem;
    }
    m_problems = kept.problems;
    // The file is saved only when in-memory problems were merged; otherwise it already holds
    // exactly this list.
    if (merged)
        save();
    if (!m_problems.isEmpty())
        emit problemsChanged();
    return read;
}

bool LateApprovalReconciler::acknowledge(int id)
{
    for (int i = 0; i < m_problems.size(); ++i) {
        if (m_problems.at(i).id != id)
            continue;
        const Problem problem = m_problems.takeAt(i);
        tInfo() << "Проблема с поздно одобренным платежом отмечена как разобранная. RRN: " << problem.rrn;
        if (m_cancel.problem == id)
            m_cancel.problem = 0;
        save();
        emit problemsChanged();
        return true;
    }
    return false;
}

void LateApprovalReconciler::lateResult(const AbstractPaycard::PayResult& result)
{
    // The pending flag is taken by the first late answer, so any later answers only have their
    // slips printed.
    const bool payment = m_paymentPending;
    m_paymentPending = false;
    lateAnswer(result, payment);
}

void LateApprovalReconciler::approvedAfterFailure(const AbstractPaycard::PayResult& result)
{
    lateAnswer(result, true);
}

void LateApprovalReconciler::lateAnswer(const AbstractPaycard::PayResult& result, bool undo)
{
    // A late decline is not undone; its slip is still printed.
    if (undo && result.status == AbstractPaycard::Success) {
        tCritical() << "Платеж картой одобрен после истечения времени ожидания, отменяю его. Сумма: "
                    << rubles(result.amount) << ", RRN: " << result.rrn << ", ID транзакции: " << result.transactionId;
        // The cancel first: the terminal works on it while the register prints the approval's slip.
        cancel(result);
    }
    logSlip(result);
    emit slipDue(result);
}

void LateApprovalReconciler::cancel(const AbstractPaycard::PayResult& payment)
{
    Cancel started;
    started.payment = payment;
    started.approvedAt = QDateTime::currentDateTime();
    started.call =
        m_terminal ? m_terminal->runDetached(PaycardRunner::Operation::cancel(payment.transactionId.toInt())) : 0;
    if (started.call == 0) {
        record(started, QStringLiteral("Терминал занят, отмена не начата"));
        return;
    }
    m_cancel = started;
    // m_terminal is not null here, because a nonzero call id required it.
    m_overdue->start(m_terminal->timeoutMs());
}

void LateApprovalReconciler::cancelAnswered(quint64 call, const AbstractPaycard::PayResult& result)
{
    // Answers to other detached calls, or to a cancel that has since been replaced, are ignored.
    if (call != m_cancel.call)
        return;
    m_overdue->stop();
    const Cancel done = m_cancel;
    // m_cancel is reset before the timer or anything else can act on it. From here on, only `done`
    // describes this cancel.
    m_cancel = Cancel();
    tInfo() << "Отмена поздно одобренного платежа: result.status: " << result.status;
    logSlip(result);
    emit slipDue(result);
    if (result.status == AbstractPaycard::Success) {
        tWarning() << "Платеж, одобренный после истечения времени ожидания, отменен. RRN: " << done.payment.rrn;
        // The terminal did answer after all: the problem recorded at the limit is settled.
        if (done.problem != 0)
            acknowledge(done.problem);
        return;
    }
    // If cancelOverdue() already recorded a problem, the refusal adds no second one.
    if (done.problem == 0)
        record(done, QStringLiteral("Терминал не отменил платеж (код %1)").arg(result.status));
}

void LateApprovalReconciler::cancelOverdue()
{
    // Nothing happens when no cancel is running, or when this one already has its problem.
    if (m_cancel.call == 0 || m_cancel.problem != 0)
        return;
    m_cancel.problem = record(
        m_cancel,
        QStringLiteral("Терминал не ответил на отмену за %1 msec").arg(m_terminal ? m_terminal->timeoutMs() : 0));
}

int LateApprovalReconciler::record(const Cancel& cancel, const QString& reason)
{
    Problem problem;
    // The id is drawn before saving, so the file's lastId always covers the new problem.
    problem.id = ++m_lastProblemId;
    problem.amount = cancel.payment.amount;
    problem.rrn = cancel.payment.rrn;
    problem.transactionId = cancel.payment.transactionId;
    problem.approvedAt = cancel.approvedAt;
    problem.text = QStringLiteral("Оплата картой %1 руб. (RRN %2) одобрена после истечения времени ожидания и не "
                                  "отменена: %3. Верните деньги покупателю или отмените оплату на терминале.")
                       .arg(rubles(problem.amount), problem.rrn, reason);
    tCritical() << "Не удалось отменить платеж, одобренный после истечения времени ожидания. Сумма: "
                << rubles(problem.amount) << ", RRN: " << problem.rrn << ". " << reason;
    m_problems << problem;
    save();
    emit problemsChanged();
    return problem.id;
}

void LateApprovalReconciler::save()
{
    // Before keepIn() is called, problems live in memory only.
    if (m_path.isEmpty())
        return;
    PaycardProblemFile::Contents kept;
    kept.problems = m_problems;
    kept.lastId = m_lastProblemId;
    QString error;
    // A failed write is only logged; the problems stay in memory.
    if (!PaycardProblemFile::write(m_path, kept, &error))
        tCritical() << "Не удалось сохранить список неразобранных платежей картой " << m_path << ": " << error;
}

void LateApprovalReconciler::logSlip(const AbstractPaycard::PayResult& result)
{
    tInfo() << "Слип-чек платежного терминала:";
    for (const QString& line : result.lines)
        tInfo() << line;
}
