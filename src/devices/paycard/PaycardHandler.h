#pragma once

#include "AbstractPaycard.h"
#include "ActivityRecord.h"
#include "ConnectedHandler.h"
#include "PaycardRunner.h"

#include <QJsonObject>

class AbstractCRM;

// The card payment API under "/api/paycard": GET the terminal's information;
// POST "pay", "cancel", "refund" and "reconciliationReport" run the terminal
// (in its own thread, through the runner) and print its slip on the register.
// While one terminal operation runs, another is answered as busy.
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

    // Either may be null: no terminal (every operation answers error 100), no
    // register (slips are not printed). Neither is owned.
    PaycardHandler(PaycardRunner* terminal, AbstractCRM* crm, QObject* parent = nullptr);

    PaycardRunner* terminal() const { return m_terminal; }

    // The terminal's last answer and last error as this handler sent them, in words.
    const ActivityRecord& activity() const { return m_activity; }
    // A reply in words: "выполнено, операция 17, RRN 123", "ошибка 1: Отказ".
    static QString answerText(const QJsonObject& body);

public slots:
    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

private:
    // Each answers the body; a null object means the empty reply of a reconciliation.
    QJsonObject information() const;
    QJsonObject pay(const HttpRequest* request);
    QJsonObject cancel(const HttpRequest* request);
    QJsonObject refund(const HttpRequest* request);
    QJsonObject reconciliationReport();

    // The answer when there is no terminal or the body is not a JSON object (then read into `object`);
    // empty when the operation may go ahead.
    QJsonObject refusal(const HttpRequest* request, QJsonObject* object) const;
    // The operation in the terminal's thread; a wait that runs out is logged.
    PaycardRunner::Outcome run(const PaycardRunner::Operation& operation, AbstractPaycard::PayResult* result);
    void printTerminalSlip(const AbstractPaycard::PayResult& result);
    void finish(HttpResponse* response, QJsonObject body) const;

    PaycardRunner* m_terminal = nullptr;
    AbstractCRM* m_crm = nullptr;
    mutable ActivityRecord m_activity;
};
