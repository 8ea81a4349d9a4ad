#pragma once

#include "AbstractPaycard.h"
#include "ActivityRecord.h"
#include "ConnectedHandler.h"
#include "CrmRecords.h"
#include "PaycardRunner.h"

#include <QJsonObject>
#include <QList>

#include <functional>

class AbstractCRM;
class DeviceWorker;
class LateApprovalReconciler;

// The card payment API under "/api/paycard": GET the terminal's information;
// POST "pay", "cancel", "refund" and "reconciliationReport" run the terminal
// (in its own thread, through the runner) and print its slip on the register
// (in the register's thread, as one register operation of its own, so a slip
// never lands inside an open receipt; a slip due while the register is at work
// waits until it is free). The reply is completed once the terminal answered
// and its slip was printed; the serving thread goes on serving meanwhile.
// While one terminal operation runs, another is answered as busy. A payment
// the terminal approves after its wait ran out is cancelled (LateApprovalReconciler);
// POST "acknowledge" {"problem": id} clears a problem that left on the diagnostics page.
class PaycardHandler final : public ConnectedHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PaycardHandler)

public:
    static constexpr int NotConfigured = 100;
    static constexpr int BadJson = 401;
    static constexpr int MissingArgument = 402;
    static constexpr int BelowMinimum = 403;
    static constexpr int AboveMaximum = 404;
    static constexpr int UnknownCommand = 400;
    static constexpr int OperationFailed = 1;
    static constexpr int Busy = 409;
    static constexpr const char* AcknowledgePath = "/api/paycard/acknowledge";

    // Either may be null: no terminal (every operation answers error 100), no
    // register (slips are not printed). Neither is owned. A register made
    // elsewhere (no parent) moves into a worker thread of the handler's own.
    PaycardHandler(PaycardRunner* terminal, AbstractCRM* crm, QObject* parent = nullptr);
    // The register lives in `registerWorker` (may be null); not owned.
    PaycardHandler(PaycardRunner* terminal, DeviceWorker* registerWorker, QObject* parent = nullptr);

    PaycardRunner* terminal() const { return m_terminal; }
    // Null without a terminal.
    LateApprovalReconciler* lateApprovals() const { return m_lateApprovals; }

    // The terminal's last answer and last error as this handler sent them, in words.
    const ActivityRecord& activity() const { return m_activity; }
    // A reply in words: "выполнено, операция 17, RRN 123", "ошибка 1: Отказ".
    static QString answerText(const QJsonObject& body);

public slots:
    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

private:
    // The reply's body from the terminal's answer; a null object means the empty reply of a reconciliation.
    using Reply = std::function<QJsonObject(PaycardRunner::Outcome outcome, const AbstractPaycard::PayResult& result)>;

    // Each answers at once (a refusal) or starts the operation and answers later.
    QJsonObject information() const;
    void pay(const HttpRequest* request, HttpResponse* response);
    void cancel(const HttpRequest* request, HttpResponse* response);
    void refund(const HttpRequest* request, HttpResponse* response);
    void reconciliationReport(HttpResponse* response);
    QJsonObject acknowledge(const HttpRequest* request);

    // The answer when there is no terminal or the body is not a JSON object (then read into `object`);
    // empty when the operation may go ahead.
    QJsonObject refusal(const HttpRequest* request, QJsonObject* object) const;
    // Runs the operation in the terminal's thread and completes the response with `reply`, after the
    // terminal's slip; busy at once while another operation runs. A wait that runs out is logged.
    void run(HttpResponse* response, const PaycardRunner::Operation& operation, const Reply& reply);
    // Prints the slip in the register's thread, then calls `then` (at once when the slip has to wait).
    void printTerminalSlip(const AbstractPaycard::PayResult& result, const std::function<void()>& then = {});
    void printSlip(const PaycardSlip& slip, const std::function<void()>& then);
    void printWaitingSlip();
    void finish(HttpResponse* response, QJsonObject body) const;

    PaycardRunner* m_terminal = nullptr;
    DeviceWorker* m_register = nullptr;
    // Slips due while the register was at work, printed once it is free.
    QList<PaycardSlip> m_waitingSlips;
    LateApprovalReconciler* m_lateApprovals = nullptr;
    mutable ActivityRecord m_activity;
};
