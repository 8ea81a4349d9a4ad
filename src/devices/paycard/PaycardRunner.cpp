#include "PaycardRunner.h"

#include "Log.h"
#include "TimedWait.h"

#include <QPointer>
#include <QThread>

// Lives in the terminal's thread and owns the terminal there.
class PaycardWorker final : public QObject
{
public:
    explicit PaycardWorker(PaycardRunner::Factory factory) : m_factory(std::move(factory)) {}

    bool create()
    {
        m_terminal = m_factory ? m_factory() : nullptr;
        if (!m_terminal)
            return false;
        m_terminal->setParent(this);
        return m_terminal->init();
    }

    AbstractPaycard::PayResult perform(const PaycardRunner::Operation& operation)
    {
        if (!m_terminal)
            return {};
        switch (operation.kind) {
        case PaycardRunner::Operation::Pay:
            return m_terminal->pay(operation.amount, operation.description, operation.email, operation.phone);
        case PaycardRunner::Operation::Refund:
            return m_terminal->refund(operation.amount, operation.rrn);
        case PaycardRunner::Operation::Cancel:
            return m_terminal->cancel(operation.transactionId);
        case PaycardRunner::Operation::Reconciliation:
            return m_terminal->reconciliationReport();
        }
        return {};
    }

    PaycardRunner::Information information() const
    {
        PaycardRunner::Information information;
        if (!m_terminal)
            return information;
        information.driverName = m_terminal->driverName();
        information.minPaymentAmount = m_terminal->minPaymentAmount();
        information.maxPaymentAmount = m_terminal->maxPaymentAmount();
        information.additionalInfo = m_terminal->additionalInfo();
        information.testEnviroment = m_terminal->testEnviroment();
        return information;
    }

private:
    PaycardRunner::Factory m_factory;
    AbstractPaycard* m_terminal = nullptr;
};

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

PaycardRunner::PaycardRunner(Factory factory, QObject* parent) : QObject(parent)
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("paycard"));
    m_worker = new PaycardWorker(std::move(factory));
    m_worker->moveToThread(m_thread);
    // The terminal goes with its worker, in its own thread.
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
}

PaycardRunner::~PaycardRunner()
{
    // A simulated dialogue that never ends gives up once asked to; a vendor's call cannot be cut short.
    m_thread->requestInterruption();
    m_thread->quit();
    if (m_thread->wait(JoinTimeoutMs)) {
        delete m_thread;
        return;
    }
    // Deleting a running thread aborts the process; the terminal's call is left to end with it.
    tWarning() << "Поток " << m_thread->objectName() << " не завершился за " << JoinTimeoutMs << " msec";
}

bool PaycardRunner::start()
{
    if (m_busy)
        return false;
    const quint64 id = post(false, [](PaycardWorker* worker, bool* ok) {
        *ok = worker->create();
        return AbstractPaycard::PayResult();
    });
    return waitFor(id) && m_ok;
}

PaycardRunner::Outcome PaycardRunner::run(const Operation& operation, AbstractPaycard::PayResult* result)
{
    if (m_busy)
        return Busy;
    const quint64 id = post(true, [operation](PaycardWorker* worker, bool*) { return worker->perform(operation); });
    if (!waitFor(id))
        return TimedOut;
    *result = m_result;
    return Finished;
}

quint64 PaycardRunner::runDetached(const Operation& operation)
{
    if (m_busy)
        return 0;
    const quint64 id = post(true, [operation](PaycardWorker* worker, bool*) { return worker->perform(operation); });
    m_detached.insert(id);
    return id;
}

quint64 PaycardRunner::post(bool operation, const Work& work)
{
    const quint64 id = ++m_lastId;
    m_busy = true;
    m_busySince = QDateTime::currentDateTime();
    QPointer<PaycardRunner> self(this);
    PaycardWorker* worker = m_worker;
    QMetaObject::invokeMethod(m_worker, [self, worker, id, operation, work] {
        bool ok = true;
        const AbstractPaycard::PayResult answer = work(worker, &ok);
        const Information information = worker->information();
        QMetaObject::invokeMethod(self, [self, id, ok, answer, information, operation] {
            if (self)
                self->accept(id, ok, answer, information, operation);
        });
    });
    return id;
}

bool PaycardRunner::waitFor(quint64 id)
{
    m_waitingFor = id;
    m_answered = false;
    TimedWait::until([this] { return m_answered; }, m_timeoutMs);
    m_waitingFor = 0;
    return m_answered;
}

void PaycardRunner::accept(quint64 id, bool ok, const AbstractPaycard::PayResult& result,
                           const Information& information, bool operation)
{
    m_busy = false;
    m_information = information;
    if (id == m_waitingFor) {
        m_answered = true;
        m_ok = ok;
        m_result = result;
        emit answered(id);
        return;
    }
    if (!operation)
        return;
    if (m_detached.remove(id)) {
        emit detachedResult(id, result);
        return;
    }
    tWarning() << "Платежный терминал ответил после истечения времени ожидания. Status: " << result.status;
    emit lateResult(result);
}
