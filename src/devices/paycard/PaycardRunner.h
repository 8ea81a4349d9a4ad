#pragma once

#include "AbstractPaycard.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

class DeviceWorker;

// The payment terminal in a thread of its own (a DeviceWorker). A terminal
// dialogue blocks for as long as the cardholder takes, so the terminal object
// is created, set up, called and destroyed only in that thread; the caller
// hears the answer later, in its own thread, and keeps serving meanwhile. One
// operation at a time: a second one while the first runs is refused as busy,
// and stays refused until the terminal really answers, even when the caller
// was told the limit had passed (the late result then comes as lateResult()).
//
// Usage:
//     auto* runner = new PaycardRunner([] { return new IngenicoPaycard; }, owner);
//     if (!runner->start())                  // at start-up, before anything is served
//         ... the terminal cannot be used ...
//     const bool started = runner->run(PaycardRunner::Operation::payment(12.5, {}, {}, {}), this,
//         [](PaycardRunner::Outcome outcome, const AbstractPaycard::PayResult& result) { ... });
//     if (!started)
//         ... busy ...
class PaycardRunner final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PaycardRunner)

public:
    // Makes the terminal; called in the terminal's thread, which then owns it.
    using Factory = std::function<AbstractPaycard*()>;

    // A terminal dialogue may take a PIN, a signature and the bank's answer.
    static constexpr int DefaultTimeoutMs = 180000;
    // How long quitting waits for a terminal call that is still running.
    static constexpr int JoinTimeoutMs = 5000;

    struct Operation
    {
        enum Kind { Pay, Refund, Cancel, Reconciliation };
        Kind kind = Pay;
        double amount = 0;
        QString description;
        QString email;
        QString phone;
        QString rrn;
        int transactionId = 0;

        static Operation payment(double amount, const QString& description, const QString& email, const QString& phone);
        static Operation refund(double amount, const QString& rrn);
        static Operation cancel(int transactionId);
        static Operation reconciliation();
    };

    // What the terminal tells without a dialogue; read after init() and after every operation.
    struct Information
    {
        QString driverName;
        double minPaymentAmount = 0;
        double maxPaymentAmount = 0;
        QJsonObject additionalInfo;
        bool testEnviroment = false;
    };

    enum Outcome { Finished, Busy, TimedOut };
    using Done = std::function<void(Outcome outcome, const AbstractPaycard::PayResult& result)>;

    explicit PaycardRunner(Factory factory, QObject* parent = nullptr);
    // Stops the thread, waiting at most JoinTimeoutMs for a running terminal call.
    ~PaycardRunner() override;

    int timeoutMs() const { return m_timeoutMs; }
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

    // Creates the terminal in its thread and calls init(), waiting for it
    // without an event loop (start-up only); false when it fails, when the
    // factory makes nothing or when init() does not end within the limit.
    bool start();

    bool isBusy() const;
    // Runs the operation in the terminal's thread; `done` comes later in this
    // thread (with a failed result on TimedOut) unless `context` has gone.
    // False at once while another operation runs.
    bool run(const Operation& operation, QObject* context, Done done);
    // Runs `work` on the terminal in its thread (a question that is not an
    // operation, such as the PayMe reader search); same rules as run().
    bool ask(const QString& name, const std::function<QJsonObject(AbstractPaycard*)>& work, QObject* context,
             std::function<void(Outcome outcome, const QJsonObject& answer)> done);

    // Starts `operation` without anyone waiting for it: its answer comes by detachedResult() with the
    // returned id, whenever the terminal gives it (past the limit as well). 0, and nothing started,
    // while the terminal is busy.
    quint64 runDetached(const Operation& operation);
    // When the call the terminal is busy with began; null while it is idle.
    QDateTime busySince() const { return isBusy() ? m_busySince : QDateTime(); }

    Information information() const { return m_information; }
    DeviceWorker* worker() const { return m_worker; }

signals:
    // An operation whose wait ran out finished after all (its slip is still due).
    void lateResult(const AbstractPaycard::PayResult& result);
    // An operation started by runDetached() has finished.
    void detachedResult(quint64 id, const AbstractPaycard::PayResult& result);
    // The terminal approved a payment after it had itself answered that payment as failed
    // (AbstractPaycard::approvedAfterFailure()); the terminal may be idle or busy meanwhile.
    void approvedAfterFailure(const AbstractPaycard::PayResult& result);

private:
    struct Answer
    {
        AbstractPaycard::PayResult result;
        Information information;
        bool ok = true;
    };
    // The operation done in the terminal's thread, with what the terminal tells afterwards.
    static Answer answerOf(AbstractPaycard* terminal, const Operation& operation);

    DeviceWorker* m_worker = nullptr;
    Factory m_factory;
    int m_timeoutMs = DefaultTimeoutMs;
    QDateTime m_busySince;
    quint64 m_lastDetached = 0;
    Information m_information;
};
