#pragma once

#include "AbstractPaycard.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class QThread;
class PaycardWorker;

// The payment terminal in a thread of its own. A terminal dialogue blocks for
// as long as the cardholder takes, so the terminal object is created, set up
// and called only in that thread; the caller (the HTTP serving thread) waits
// for the answer in a local event loop with a time limit and keeps serving
// meanwhile. One operation at a time: a second one while the first runs is
// refused as busy, and stays refused until the terminal really answers, even
// when the caller stopped waiting at the limit.
//
// Usage:
//     auto* runner = new PaycardRunner([] { return new IngenicoPaycard; }, owner);
//     if (!runner->start())
//         ... the terminal cannot be used ...
//     AbstractPaycard::PayResult result;
//     switch (runner->run(PaycardRunner::Operation::payment(12.5, {}, {}, {}), &result)) { ... }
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

    explicit PaycardRunner(Factory factory, QObject* parent = nullptr);
    // Stops the thread, waiting at most JoinTimeoutMs for a running terminal call.
    ~PaycardRunner() override;

    int timeoutMs() const { return m_timeoutMs; }
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

    // Creates the terminal in its thread and calls init(); false when it fails,
    // when the factory makes nothing or when init() does not end within the limit.
    bool start();

    bool isBusy() const { return m_busy; }
    Outcome run(const Operation& operation, AbstractPaycard::PayResult* result);

    // Starts `operation` without waiting for it: its answer comes by detachedResult() with the
    // returned id. 0, and nothing started, while the terminal is busy.
    quint64 runDetached(const Operation& operation);
    // When the call the terminal is busy with began; null while it is idle.
    QDateTime busySince() const { return m_busy ? m_busySince : QDateTime(); }

    Information information() const { return m_information; }

signals:
    // An operation whose wait ran out finished after all (its slip is still due).
    void lateResult(const AbstractPaycard::PayResult& result);
    // An operation started by runDetached() has finished.
    void detachedResult(quint64 id, const AbstractPaycard::PayResult& result);
    // Internal: the terminal's thread has answered call `id`.
    void answered(quint64 id);

private:
    // Runs in the terminal's thread; sets `ok` false when the terminal failed to start.
    using Work = std::function<AbstractPaycard::PayResult(PaycardWorker* worker, bool* ok)>;

    // Hands `work` to the terminal's thread; its answer comes back to accept(). Returns the call's id.
    quint64 post(bool operation, const Work& work);
    void accept(quint64 id, bool ok, const AbstractPaycard::PayResult& result, const Information& information,
                bool operation);
    bool waitFor(quint64 id);

    QThread* m_thread = nullptr;
    PaycardWorker* m_worker = nullptr;
    int m_timeoutMs = DefaultTimeoutMs;
    bool m_busy = false;
    QDateTime m_busySince;
    QSet<quint64> m_detached;
    quint64 m_lastId = 0;
    // The call being waited for and its answer, once it came.
    quint64 m_waitingFor = 0;
    bool m_answered = false;
    bool m_ok = false;
    AbstractPaycard::PayResult m_result;
    Information m_information;
};
