/*
 * Serves the card payment HTTP API by turning each request into a terminal operation and a JSON
 * reply. handle() routes by method and path. pay, cancel and refund first pass refusal(), which
 * needs a terminal and a JSON object body, then check their arguments and hand an operation and a
 * reply builder to run(). run() defers the HTTP response, lets the PaycardRunner execute the
 * operation, prints the terminal's slip through the register's DeviceWorker, and only then
 * completes the response via finish(). finish() stamps the shared fields, picks the HTTP status
 * and records the answer in m_activity; slips the busy register cannot take wait in
 * m_waitingSlips.
 */
#include "PaycardHandler.h"

#include "AbstractCRM.h"
#include "CrmRecords.h"
#include "CRMHandler.h"
#include "DeviceApiReply.h"
#include "DeviceWorker.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "LateApprovalReconciler.h"
#include "Log.h"
#include "PaycardArguments.h"
#include "PaycardRunner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>

namespace {

// The exact base path; canHandle() also accepts anything beneath it after a slash.
const QString Base = QStringLiteral("/api/paycard");
const QString PayPath = QStringLiteral("/api/paycard/pay");
const QString CancelPath = QStringLiteral("/api/paycard/cancel");
const QString RefundPath = QStringLiteral("/api/paycard/refund");
const QString ReconciliationPath = QStringLiteral("/api/paycard/reconciliationReport");
const QString BusyText = QStringLiteral("Платежный терминал занят: выполняется другая операция.");

// Refusals and most replies carry only this key; finish() maps the code to an HTTP status, with 0
// meaning success.
QJsonObject error(int code)
{
    return {{QStringLiteral("error"), code}};
}

QJsonObject notConfigured()
{
    tWarning() << "Платежная система не подключена";
    return error(PaycardHandler::NotConfigured);
}

// Busy is the one refusal that also carries a description, so the front-end can show why it was
// turned away.
QJsonObject busy()
{
    tWarning() << BusyText;
    return {{QStringLiteral("error"), PaycardHandler::Busy}, {QStringLiteral("description"), BusyText}};
}

// Copies each key and value of the result's additional map into a JSON object for the reply's
// "additional" field.
QJsonObject additionalOf(const AbstractPaycard::PayResult& result)
{
    QJsonObject additional;
    for (auto it = result.additional.cbegin(); it != result.additional.cend(); ++it)
        additional.insert(it.key(), it.value());
    return additional;
}

} // namespace

// Delegates with a null worker so the terminal wiring of the other constructor runs exactly once.
// The register worker is made here afterwards, which is why its idle signal is connected here and
// not there. Without a CRM there is no register and slips are skipped.
PaycardHandler::PaycardHandler(PaycardRunner* terminal, AbstractCRM* crm, QObject* parent)
    : PaycardHandler(terminal, static_cast<DeviceWorker*>(nullptr), parent)
{
    if (!crm)
        return;
    m_register = new DeviceWorker(QStringLiteral("register"), this);
    m_register->adopt(crm);
    connect(m_register, &DeviceWorker::idle, this, &PaycardHandler::printWaitingSlip);
}

PaycardHandler::PaycardHandler(PaycardRunner* terminal, DeviceWorker* registerWorker, QObject* parent)
    : ConnectedHandler(true, parent), m_terminal(terminal), m_register(registerWorker)
{
    // A dialogue that outlived its wait still hands the customer the terminal's slip, and a
    // payment approved after the front-end was told it failed is cancelled.
    if (m_terminal) {
        // The front-end was told the terminal did not answer: what it answered after all is kept for the page.
        connect(m_terminal, &PaycardRunner::lateResult, this, [this](const AbstractPaycard::PayResult& result) {
            // Only the Success status counts as done; any other status is recorded as an error
            // with its number, e.g. status 5 gives "поздний ответ терминала: ошибка 5".
            const bool ok = result.status == AbstractPaycard::Success;
            QString text = QStringLiteral("поздний ответ терминала: ") +
                           (ok ? QStringLiteral("выполнено") : QStringLiteral("ошибка %1").arg(result.status));
            if (!result.rrn.isEmpty())
                text += QStringLiteral(", RRN ") + result.rrn;
            m_activity.record(ok, text);
        });
        // m_lateApprovals exists only when there is a terminal; pay() and acknowledge() call it
        // without a null check because refusal() stops both first when m_terminal is null.
        m_lateApprovals = new LateApprovalReconciler(m_terminal, this);
        connect(m_lateApprovals, &LateApprovalReconciler::slipDue, this,
                [this](const AbstractPaycard::PayResult& result) { printTerminalSlip(result); });
    }
    // Each time the register goes idle one queued slip is printed, so a backlog drains one slip
    // per idle signal.
    if (m_register)
        connect(m_register, &DeviceWorker::idle, this, &PaycardHandler::printWaitingSlip);
}

// Accepts exactly "/api/paycard" or any path starting with "/api/paycard/"; the pattern is
// anchored over the whole path, so "/api/paycards" is rejected.
bool PaycardHandler::canHandle(HttpRequest* request)
{
    static const QRegularExpression under(QRegularExpression::anchoredPattern(QStringLiteral("/api/paycard/.*")),
                                          QRegularExpression::DotMatchesEverythingOption);
    const QString path = request->path();
    if (path != Base && !under.match(path).hasMatch())
        return false;
    tDebug() << "HTTP-запрос должен быть передан обработчику платежных карт";
    return true;
}

void PaycardHandler::handle(HttpRequest* request, HttpResponse* response)
{
    tDebug() << "Обработка запроса платежных карт";
    // Headers go on before any branch, so the pre-flight answer below carries them as well.
    DeviceApiReply::setHeaders(response);
    const int method = request->method();
    if (method == HttpRequest::HTTP_OPTIONS) {
        // A pre-flight needs a success status, or the browser drops the request that follows.
        response->setStatusCode(200);
        return;
    }
    const QString path = request->path();
    const bool get = method == HttpRequest::HTTP_GET;
    const bool post = method == HttpRequest::HTTP_POST;
    // GET and pay accept only an optional trailing slash, while cancel, refund and reconciliation
    // match by prefix: "/api/paycard/cancel/17" reaches cancel(), but "/api/paycard/pay/17" falls
    // through to UnknownCommand. Acknowledge must match exactly.
    if (get && (path == Base || path == Base + QLatin1Char('/'))) {
        finish(response, information());
    } else if (post && (path == PayPath || path == PayPath + QLatin1Char('/'))) {
        pay(request, response);
    } else if (post && path.startsWith(CancelPath)) {
        cancel(request, response);
    } else if (post && path.startsWith(RefundPath)) {
        refund(request, response);
    } else if (post && path == QLatin1String(PaycardHandler::AcknowledgePath)) {
        finish(response, acknowledge(request));
    } else if (post && path.startsWith(ReconciliationPath)) {
        reconciliationReport(response);
    } else {
        tWarning() << "Неизвестная команда обработчику платежных карт";
        finish(response, error(UnknownCommand));
    }
}

// A nonzero error wins: its description follows a colon and the transaction fields are ignored. On
// success the id and RRN go through QVariant, so a numeric id such as 17 and a string id both read
// as text; empty parts are left out.
QString PaycardHandler::answerText(const QJsonObject& body)
{
    const int code = body.value(QStringLiteral("error")).toInt();
    const QString description = body.value(QStringLiteral("description")).toString();
    if (code != 0)
        return QStringLiteral("ошибка %1").arg(code) +
               (description.isEmpty() ? QString() : QStringLiteral(": ") + description);
    QStringList parts{QStringLiteral("выполнено")};
    const QString id = body.value(QStringLiteral("transaction_id")).toVariant().toString();
    if (!id.isEmpty())
        parts << QStringLiteral("операция ") + id;
    const QString rrn = body.value(QStringLiteral("transaction_rrn")).toVariant().toString();
    if (!rrn.isEmpty())
        parts << QStringLiteral("RRN ") + rrn;
    if (!description.isEmpty())
        parts << description;
    return parts.join(QStringLiteral(", "));
}

// Every reply, refusals included, passes here, so each one gets the online state and the
// terminal's driver name and is recorded in m_activity. The body is taken by value, so these
// additions never reach the caller's object.
void PaycardHandler::finish(HttpResponse* response, QJsonObject body) const
{
    body.insert(QStringLiteral("is_offline"), !isOnline());
    if (m_terminal)
        body.insert(QStringLiteral("acquiring"), m_terminal->information().driverName);
    const int code = body.value(QStringLiteral("error")).toInt();
    // UnknownCommand gives HTTP 400, any other nonzero code 500 (so BadJson 401 or BelowMinimum
    // 403 also become 500), and 0 gives 200.
    const int status = code == UnknownCommand ? 400 : code != 0 ? 500 : 200;
    m_activity.record(code == 0, answerText(body));
    const QJsonDocument document(body);
    response->setJson(status, document, QJsonDocument::Indented);
    tDebug() << "Ответ от обработчика платежных карт: " << QString::fromUtf8(document.toJson(QJsonDocument::Indented));
}

// Without a terminal the API is reported as disabled, not as an error, so error stays 0.
QJsonObject PaycardHandler::information() const
{
    tInfo() << "Информация о платежах картами";
    if (!m_terminal)
        return {{QStringLiteral("enabled"), false}, {QStringLiteral("error"), 0}};
    // Read when the terminal last answered, so a payment in progress does not hold this up.
    const PaycardRunner::Information information = m_terminal->information();
    return {{QStringLiteral("enabled"), true},
            {QStringLiteral("test_enviroment"), information.testEnviroment},
            {QStringLiteral("min_payment_amount"), information.minPaymentAmount},
            {QStringLiteral("max_payment_amount"), information.maxPaymentAmount},
            {QStringLiteral("error"), 0},
            {QStringLiteral("additional"), information.additionalInfo}};
}

void PaycardHandler::pay(const HttpRequest* request, HttpResponse* response)
{
    tInfo() << "Проведение платежа картой";
    QJsonObject object;
    const QJsonObject refused = refusal(request, &object);
    if (!refused.isEmpty())
        return finish(response, refused);
    const QJsonValue amountValue = object.value(QStringLiteral("amount"));
    // Only a JSON number counts; a string such as "100" or a missing key gives MissingArgument.
    if (!amountValue.isDouble()) {
        tWarning() << "Не указана сумма оплаты";
        return finish(response, error(MissingArgument));
    }
    const double amount = amountValue.toDouble();
    const PaycardRunner::Information information = m_terminal->information();
    // The bounds come from the terminal's cached information and both are inclusive: with min 1
    // and max 100000, amounts of exactly 1 and 100000 go through.
    if (information.minPaymentAmount > amount) {
        tWarning() << "Сумма оплаты меньше, чем возможно данным способом";
        return finish(response, error(BelowMinimum));
    }
    if (amount > information.maxPaymentAmount) {
        tWarning() << "Сумма оплаты больше, чем возможно данным способом";
        return finish(response, error(AboveMaximum));
    }
    const QString description = object.value(QStringLiteral("description")).toString();
    const QString email = object.value(QStringLiteral("email")).toString();
    const QString phone = object.value(QStringLiteral("phone")).toString();
    tInfo() << "Провожу оплату картой";
    tInfo() << "Сумма: " << amount;
    tInfo() << "Описание: " << description;
    tInfo() << "E-mail " << email;
    tInfo() << "Телефон: " << phone;

    run(response, PaycardRunner::Operation::payment(amount, description, email, phone),
        [this, amount](PaycardRunner::Outcome outcome, const AbstractPaycard::PayResult& result) -> QJsonObject {
            // Error 101 goes to the front-end now: an approval that comes later must not stand.
            if (outcome == PaycardRunner::TimedOut)
                m_lateApprovals->paymentTimedOut(amount);
            tInfo() << "Платеж проведен. Status: " << result.status;
            const QJsonObject additional = additionalOf(result);
            const bool testEnviroment = m_terminal->information().testEnviroment;
            // The terminal's status is passed through unchanged as the error code, so the
            // front-end sees the terminal's own number with an HTTP error status.
            if (result.status != AbstractPaycard::Success) {
                tWarning() << "Ошибка проведения платежа картой";
                return {{QStringLiteral("error"), result.status},
                        {QStringLiteral("test_enviroment"), testEnviroment},
                        {QStringLiteral("additional"), additional}};
            }
            tInfo() << "Transaction ID: " << result.transactionId;
            // Card data and slip lines go back only on success; this body is built after the slip
            // was printed or queued by run().
            return {{QStringLiteral("error"), 0},
                    {QStringLiteral("transaction_id"), result.transactionId},
                    {QStringLiteral("pan"), result.pan},
                    {QStringLiteral("transaction_rrn"), result.rrn},
                    {QStringLiteral("auth_code"), result.authCode},
                    {QStringLiteral("cvm"), result.cvm},
                    {QStringLiteral("card_holder"), result.cardHolder},
                    {QStringLiteral("terminal"), result.terminal},
                    {QStringLiteral("test_enviroment"), testEnviroment},
                    {QStringLiteral("additional"), additional},
                    {QStringLiteral("lines"), QJsonArray::fromStringList(result.lines)}};
        });
}

void PaycardHandler::cancel(const HttpRequest* request, HttpResponse* response)
{
    tInfo() << "Отмена платежа картой";
    QJsonObject object;
    const QJsonObject refused = refusal(request, &object);
    if (!refused.isEmpty())
        return finish(response, refused);
    const QJsonValue idValue = object.value(QStringLiteral("transaction_id"));
    // PaycardArguments decides what counts as a valid id; the rejected value is echoed into the
    // log as compact JSON cut to 100 characters, so an oversized field cannot flood the log.
    const std::optional<int> checkedId = PaycardArguments::transactionId(idValue);
    if (!checkedId) {
        tWarning() << "Некорректный ID транзакции: "
                   << QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("transaction_id"), idValue}})
                                            .toJson(QJsonDocument::Compact))
                          .left(100);
        return finish(response, error(MissingArgument));
    }
    const int id = *checkedId;
    tInfo() << "Провожу отмену оплаты картой";
    tInfo() << "ID транзакции: " << id;
    run(response, PaycardRunner::Operation::cancel(id),
        [](PaycardRunner::Outcome, const AbstractPaycard::PayResult& result) {
            tInfo() << "Платеж отменен. result.status: " << result.status;
            if (result.status == AbstractPaycard::Success)
                return error(0);
            tWarning() << "Ошибка отмены платежа картой: " << result.status;
            return error(OperationFailed);
        });
}

void PaycardHandler::refund(const HttpRequest* request, HttpResponse* response)
{
    tInfo() << "Отмена платежа картой";
    QJsonObject object;
    const QJsonObject refused = refusal(request, &object);
    if (!refused.isEmpty())
        return finish(response, refused);
    const QJsonValue rrnValue = object.value(QStringLiteral("transaction_rrn"));
    // The RRN must be a JSON string; a numeric RRN is refused rather than converted.
    if (!rrnValue.isString()) {
        tWarning() << "Не передан RRN транзакции.";
        return finish(response, error(MissingArgument));
    }
    const QString rrn = rrnValue.toString();
    const std::optional<double> checkedAmount = PaycardArguments::refundAmount(object.value(QStringLiteral("amount")));
    if (!checkedAmount) {
        tWarning() << "Некорректная сумма возврата";
        return finish(response, error(MissingArgument));
    }
    const double amount = *checkedAmount;
    tInfo() << "Провожу возврат на карту";
    tInfo() << "RRN транзакции: " << rrn;
    tInfo() << "Сумма транзакции: " << amount;
    run(response, PaycardRunner::Operation::refund(amount, rrn),
        [](PaycardRunner::Outcome, const AbstractPaycard::PayResult& result) -> QJsonObject {
            tInfo() << "Запрос на возврат сделан. result.status: " << result.status;
            if (result.status == AbstractPaycard::Success)
                return {{QStringLiteral("error"), 0},
                        {QStringLiteral("lines"), QJsonArray::fromStringList(result.lines)}};
            tWarning() << "Ошибка возврата на карту: " << result.status;
            // A failure reply carries no slip lines, so they are written to the log to keep the
            // terminal's explanation.
            for (const QString& line : qAsConst(result.lines))
                tWarning() << line;
            return error(OperationFailed);
        });
}

// Skips refusal() because it reads no body, so it checks for the terminal itself.
void PaycardHandler::reconciliationReport(HttpResponse* response)
{
    tInfo() << "Сверка итогов.";
    if (!m_terminal)
        return finish(response, notConfigured());
    tInfo() << "Провожу сверку итогов.";
    // The reconciliation's slip is the answer; the front-end expects no body.
    run(response, PaycardRunner::Operation::reconciliation(),
        [](PaycardRunner::Outcome, const AbstractPaycard::PayResult&) { return QJsonObject(); });
}

// Returns its body instead of finishing, so handle() sends it through finish(). It never runs the
// terminal, only tells the reconciler.
QJsonObject PaycardHandler::acknowledge(const HttpRequest* request)
{
    QJsonObject object;
    const QJsonObject refused = refusal(request, &object);
    if (!refused.isEmpty())
        return refused;
    const QJsonValue problem = object.value(QStringLiteral("problem"));
    // The problem id must be a JSON number; anything else gives MissingArgument.
    if (!problem.isDouble())
        return error(MissingArgument);
    // Twice is the same as once: the page may send it again before it has refreshed.
    m_lateApprovals->acknowledge(problem.toInt());
    return error(0);
}

// The terminal check comes first, so without a terminal the answer is error 100 even for a
// malformed body. An empty body or a JSON array is not an object and gives BadJson; `object` is
// written only on success.
QJsonObject PaycardHandler::refusal(const HttpRequest* request, QJsonObject* object) const
{
    if (!m_terminal)
        return notConfigured();
    const QJsonDocument document = QJsonDocument::fromJson(request->body());
    if (!document.isObject()) {
        tWarning() << "Не могу распарсить JSON";
        return error(BadJson);
    }
    *object = document.object();
    return {};
}

// The busy check answers synchronously, before the response is deferred. After defer() the
// response must be completed through `responder` on every path: finished, timed out or never
// started.
void PaycardHandler::run(HttpResponse* response, const PaycardRunner::Operation& operation, const Reply& reply)
{
    if (m_terminal->isBusy())
        return finish(response, busy());
    HttpResponder responder = response->defer();
    auto answer = [this, responder, reply](PaycardRunner::Outcome outcome,
                                           const AbstractPaycard::PayResult& result) mutable {
        const QJsonObject body = reply(outcome, result);
        // The responder may no longer have a response to write to; complete() is still called so
        // the deferral is closed.
        if (HttpResponse* out = responder.response()) {
            // An empty body from `reply` is the reconciliation case: only headers and status 200.
            if (body.isEmpty()) {
                DeviceApiReply::setHeaders(out);
                out->setStatusCode(200);
            } else {
                finish(out, body);
            }
        }
        responder.complete();
    };
    const int timeoutMs = m_terminal->timeoutMs();
    const bool started = m_terminal->run(
        operation, this,
        [this, answer, timeoutMs](PaycardRunner::Outcome outcome, const AbstractPaycard::PayResult& result) mutable {
            // A run that did not finish skips slip printing and answers at once.
            if (outcome != PaycardRunner::Finished) {
                // The terminal's silence counts as a failed operation (the result keeps its failure status).
                tWarning() << "Платежный терминал не ответил за " << timeoutMs << " msec";
                answer(outcome, result);
                return;
            }
            // On a finished run the reply waits for the slip: the continuation runs after the
            // register printed it, or at once when the slip was queued, so the HTTP answer never
            // waits on a busy register.
            printTerminalSlip(result, [answer, outcome, result]() mutable { answer(outcome, result); });
        });
    // The worker can still refuse the call after isBusy() returned false. The response is already
    // deferred, so the busy answer has to go through the responder.
    if (!started) {
        const QJsonObject refused = busy();
        if (HttpResponse* out = responder.response())
            finish(out, refused);
        responder.complete();
    }
}

// Without a register the continuation runs at once, so replies never wait on printing.
void PaycardHandler::printTerminalSlip(const AbstractPaycard::PayResult& result, const std::function<void()>& then)
{
    if (!m_register) {
        if (then)
            then();
        return;
    }
    PaycardSlip slip;
    slip.amount = result.amount;
    slip.authCode = result.authCode;
    slip.rrn = result.rrn;
    slip.terminal = result.terminal;
    slip.pan = result.pan;
    slip.cardHolder = result.cardHolder;
    slip.chequeNumber = result.chequeNumber;
    // Only the values of the additional map reach the slip; its keys are dropped.
    slip.additional = result.additional.values();
    slip.lines = result.lines;
    printSlip(slip, then);
}

void PaycardHandler::printSlip(const PaycardSlip& slip, const std::function<void()>& then)
{
    // A missing CRM in the worker counts as error -1, so the completion logs a failure. `then`
    // runs whatever the print outcome.
    const bool started = m_register->call<AbstractCRM>(
        QStringLiteral("paycard slip"), CRMHandler::DocumentTimeoutMs,
        [slip](AbstractCRM* crm) { return crm ? crm->paycardSlip(slip).error : -1; }, this,
        [then](DeviceWorker::Outcome outcome, int error) {
            if (outcome == DeviceWorker::Outcome::Finished && error == 0)
                tInfo() << "Печать слип-чека платежного терминала прошла успешно.";
            else
                tInfo() << "Печать слип-чека платежного терминала не удалась!";
            if (then)
                then();
        });
    if (started)
        return;
    // The register is printing something else (a receipt may be open): the slip follows it.
    tInfo() << "ККТ занята: слип-чек платежного терминала будет напечатан после текущей операции";
    // The slip is queued and `then` runs at once, so the reply does not wait; printWaitingSlip()
    // picks the slip up on a later idle signal.
    m_waitingSlips.append(slip);
    if (then)
        then();
}

// Prints the oldest queued slip only while the register is free, one per call; the rest wait for
// later idle signals.
void PaycardHandler::printWaitingSlip()
{
    if (m_waitingSlips.isEmpty() || !m_register || m_register->isBusy())
        return;
    printSlip(m_waitingSlips.takeFirst(), {});
}
