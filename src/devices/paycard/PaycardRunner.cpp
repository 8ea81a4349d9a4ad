/*
 * Runs a card terminal driver inside its own DeviceWorker thread and reports the results back to
 * the owner's thread. start() builds and initialises the driver there through the factory. run(),
 * runDetached() and ask() each queue one call on the worker, which refuses while another call is
 * in progress. run() and runDetached() copy the driver's Information into m_information after each
 * answer, so it can be read without touching the busy terminal. An answer that arrives after the
 * timeout is delivered separately, as lateResult or detachedResult.
 */
#include "PaycardRunner.h"

#include "Log.h"
#include "DeviceWorker.h"

#include <QPointer>
#include <QThread>

namespace {

// A null terminal yields a default-constructed result; the trailing return covers a kind outside
// the enum.
AbstractPaycard::PayResult perform(AbstractPaycard* terminal, const PaycardRunner::Operation& operation)
{
    if (!terminal)
        return {};
    switch (operation.kind) {
    case PaycardRunner::Operation::Pay:
        return terminal->pay(operation.amount, operation.description, operation.email, operation.phone);
    case PaycardRunner::Operation::Refund:
        return terminal->refund(operation.amount, operation.rrn);
    case PaycardRunner::Operation::Cancel:
        return terminal->cancel(operation.transactionId);
    case PaycardRunner::Operation::Reconciliation:
        return terminal->reconciliationReport();
    }
    return {};
}

PaycardRunner::Information informationOf(AbstractPaycard* terminal)
{
    PaycardRunner::Information information;
    if (!terminal)
        return information;
    information.driverName = terminal->driverName();
    information.minPaymentAmount = terminal->minPaymentAmount();
    information.maxPaymentAmount = terminal->maxPaymentAmount();
    information.additionalInfo = terminal->additionalInfo();
    information.testEnviroment = terminal->testEnviroment();
    return information;
}

// Reconciliation breaks out of the switch, so it and any value outside the enum share the last
// return.
QString operationName(PaycardRunner::Operation::Kind kind)
{
    switch (kind) {
    case PaycardRunner::Operation::Pay:
        return QStringLiteral("pay");
    case PaycardRunner::Operation::Refund:
        return QStringLiteral("refund");
    case PaycardRunner::Operation::Cancel:
        return QStringLiteral("cancel");
    case PaycardRunner::Operation::Reconciliation:
        break;
    }
    return QStringLiteral("reconciliation");
}

} // namespace

// Only the fields this kind uses are set; the rest keep the Operation defaults.
PaycardRunner::Operation PaycardRunner::Operation::payment(double amount, const QString& description,
                                                           const QString& email, const QString& phone)
{
    Operation operation;
    operation.kind = Pay;
    operation.amount = amount;
    operation.description = description;
    operation.email = email;
    operation.phone = phone;
    return operation;
}

PaycardRunner::Operation PaycardRunner::Operation::refund(double amount, const QString& rrn)
{
    Operation operation;
    operation.kind = Refund;
    operation.amount = amount;
    operation.rrn = rrn;
    return operation;
}

PaycardRunner::Operation PaycardRunner::Operation::cancel(int transactionId)
{
    Operation operation;
    operation.kind = Cancel;
    operation.transactionId = transactionId;
    return operation;
}

PaycardRunner::Operation PaycardRunner::Operation::reconciliation()
{
    Operation operation;
    operation.kind = Reconciliation;
    return operation;
}

PaycardRunner::PaycardRunner(Factory factory, QObject* parent) : QObject(parent), m_factory(std::move(factory))
{
    // The worker is a child of the runner, so it lives exactly as long as the runner.
    m_worker = new DeviceWorker(QStringLiteral("paycard"), this);
}

PaycardRunner::~PaycardRunner()
{
    // The worker is stopped here, before Qt deletes the runner's children.
    m_worker->stop();
}

bool PaycardRunner::start()
{
    // A second start() is refused while a device exists or a call is running.
    if (m_worker->isBusy() || m_worker->hasDevice())
        return false;
    const Factory factory = m_factory;
    // Written in the terminal's thread before create() returns; read only after a successful one.
    auto information = std::make_shared<Information>();
    auto made = std::make_shared<AbstractPaycard*>(nullptr);
    const bool started = m_worker->create(
        [factory, information, made]() -> QObject* {
            AbstractPaycard* terminal = factory ? factory() : nullptr;
            if (!terminal)
                return nullptr;
            // A driver that fails init() is deleted in the worker thread and nullptr is returned,
            // so nothing is adopted.
            if (!terminal->init()) {
                delete terminal;
                return nullptr;
            }
            *information = informationOf(terminal);
            *made = terminal;
            return terminal;
        },
        m_timeoutMs);
    if (!started)
        return false;
    m_information = *information;
    // Comes from the terminal's thread whenever the driver hears of it, between operations as well.
    connect(*made, &AbstractPaycard::approvedAfterFailure, this, &PaycardRunner::approvedAfterFailure,
            Qt::QueuedConnection);
    return true;
}

// Information is read right after the operation, still in the worker thread, so the cached copy
// matches the terminal's state after this call.
PaycardRunner::Answer PaycardRunner::answerOf(AbstractPaycard* terminal, const Operation& operation)
{
    Answer answer;
    answer.result = perform(terminal, operation);
    answer.information = informationOf(terminal);
    return answer;
}

bool PaycardRunner::isBusy() const
{
    return m_worker->isBusy();
}

quint64 PaycardRunner::runDetached(const Operation& operation)
{
    // The id is committed only when the call starts, so a refused call uses no id and 0 never
    // names a run; the first started run gets 1.
    const quint64 id = m_lastDetached + 1;
    QPointer<PaycardRunner> self(this);
    // The QPointer drops answers that arrive after the runner is gone. The same deliver serves
    // both the finished and the late callback, so a timed-out run is reported once, when its late
    // answer comes.
    const auto deliver = [self, id](const Answer& answer) {
        if (!self)
            return;
        self->m_information = answer.information;
        emit self->detachedResult(id, answer.result);
    };
    const bool started = m_worker->call<AbstractPaycard>(
        operationName(operation.kind), m_timeoutMs,
        [operation](AbstractPaycard* terminal) { return answerOf(terminal, operation); }, this,
        [deliver](DeviceWorker::Outcome outcome, const Answer& answer) {
            // Past the limit the terminal's answer comes later, as the late result below.
            if (outcome == DeviceWorker::Outcome::Finished)
                deliver(answer);
        },
        deliver);
    if (!started)
        return 0;
    m_lastDetached = id;
    // m_busySince marks when the current call began; it is set only for calls the worker accepted.
    m_busySince = QDateTime::currentDateTime();
    return id;
}

bool PaycardRunner::run(const Operation& operation, QObject* context, Done done)
{
    QPointer<PaycardRunner> self(this);
    const bool started = m_worker->call<AbstractPaycard>(
        operationName(operation.kind), m_timeoutMs,
        [operation](AbstractPaycard* terminal) { return answerOf(terminal, operation); }, context,
        [self, done](DeviceWorker::Outcome outcome, const Answer& answer) {
            // On a timeout the caller gets a default result and the cache is left as it was; the
            // real answer comes later through the last callback.
            if (outcome == DeviceWorker::Outcome::TimedOut) {
                done(TimedOut, AbstractPaycard::PayResult());
                return;
            }
            if (self)
                self->m_information = answer.information;
            done(Finished, answer.result);
        },
        [self](const Answer& answer) {
            if (!self)
                return;
            // A late answer still refreshes the cache before lateResult is emitted.
            self->m_information = answer.information;
            tWarning() << "Платежный терминал ответил после истечения времени ожидания. Status: "
                       << answer.result.status;
            emit self->lateResult(answer.result);
        });
    if (started)
        m_busySince = QDateTime::currentDateTime();
    return started;
}

bool PaycardRunner::ask(const QString& name, const std::function<QJsonObject(AbstractPaycard*)>& work, QObject* context,
                        std::function<void(Outcome, const QJsonObject&)> done)
{
    // ask() has no late callback and does not refresh m_information; any worker outcome other than
    // Finished is reported as TimedOut.
    return m_worker->call<AbstractPaycard>(
        name, m_timeoutMs, [work](AbstractPaycard* terminal) { return work(terminal); }, context,
        [done](DeviceWorker::Outcome outcome, const QJsonObject& answer) {
            done(outcome == DeviceWorker::Outcome::Finished ? Finished : TimedOut, answer);
        });
}
