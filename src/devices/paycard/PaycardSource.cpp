/*
 * Reports the payment terminal's condition to diagnostics by reading the handler's PaycardRunner
 * and its late-approval reconciler on every call, keeping no state of its own beyond the optional
 * answers source. The checks rank in a fixed order: off without a terminal, error while
 * unacknowledged late approvals remain, warning while a call outlives its limit, and otherwise
 * whatever the answers source says. details() starts from the answers' details and adds the
 * terminal's own fields and one entry per problem.
 */
#include "PaycardSource.h"

#include "ActivityRecord.h"
#include "LateApprovalReconciler.h"
#include "PaycardHandler.h"
#include "PaycardRunner.h"

#include <QJsonArray>

PaycardSource::PaycardSource(PaycardHandler* handler, std::unique_ptr<DiagnosticSource> answers)
    : m_handler(handler), m_answers(std::move(answers))
{
}

bool PaycardSource::enabled() const
{
    return m_handler && m_handler->terminal();
}

bool PaycardSource::overdue() const
{
    // When switched off, the invalid time makes the next line false before it touches terminal(),
    // which may be null then. Example: a limit of 180000, busy since 10:00:00 and now 10:03:01
    // gives 181000 ms, so the call is overdue.
    const QDateTime since = enabled() ? m_handler->terminal()->busySince() : QDateTime();
    return since.isValid() && since.msecsTo(QDateTime::currentDateTime()) > m_handler->terminal()->timeoutMs();
}

DiagnosticSource::State PaycardSource::state() const
{
    if (!enabled())
        return State::Off;
    if (!m_handler->lateApprovals()->problems().isEmpty())
        return State::Error;
    if (overdue())
        return State::Warning;
    return m_answers ? m_answers->state() : State::Ok;
}

QString PaycardSource::lastError() const
{
    if (!enabled())
        return QString();
    const QList<LateApprovalReconciler::Problem> problems = m_handler->lateApprovals()->problems();
    // Only the most recent problem's text is shown here; details() lists them all.
    if (!problems.isEmpty())
        return problems.constLast().text;
    if (overdue())
        return QStringLiteral("Терминал не ответил за %1 msec и занят с %2: новые операции получают ответ «занят»")
            .arg(m_handler->terminal()->timeoutMs())
            .arg(m_handler->terminal()->busySince().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
    return m_answers ? m_answers->lastError() : QString();
}

QJsonObject PaycardSource::details() const
{
    if (!enabled())
        return {};
    PaycardRunner* terminal = m_handler->terminal();
    const QDateTime since = terminal->busySince();
    // Keys inserted below replace any of the same name that came from the answers source.
    QJsonObject details = m_answers ? m_answers->details() : QJsonObject();
    details.insert(QStringLiteral("driver"), terminal->information().driverName);
    details.insert(QStringLiteral("busy"), since.isValid());
    details.insert(QStringLiteral("busy_since"), ActivityRecord::timeText(since));
    details.insert(QStringLiteral("timeout_ms"), terminal->timeoutMs());
    if (overdue())
        details.insert(QStringLiteral("note"), QStringLiteral("Терминал не отвечает: операция идёт дольше лимита"));
    QJsonArray problems;
    for (const LateApprovalReconciler::Problem& problem : m_handler->lateApprovals()->problems()) {
        problems.append(
            QJsonObject{{QStringLiteral("id"), problem.id},
                        {QStringLiteral("amount"), problem.amount / 100.0},
                        {QStringLiteral("rrn"), problem.rrn},
                        {QStringLiteral("transaction_id"), problem.transactionId},
                        {QStringLiteral("at"), ActivityRecord::timeText(problem.approvedAt)},
                        {QStringLiteral("text"), problem.text},
                        {QStringLiteral("acknowledge"),
                         QJsonObject{{QStringLiteral("path"), QString::fromLatin1(PaycardHandler::AcknowledgePath)},
                                     {QStringLiteral("body"), QJsonObject{{QStringLiteral("problem"), problem.id}}}}}});
    }
    details.insert(QStringLiteral("problems"), problems);
    return details;
}
