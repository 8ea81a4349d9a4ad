#include "PaycardHandler.h"

#include "AbstractCRM.h"
#include "DeviceApiReply.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "PaycardRunner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>

namespace {

const QString Base = QStringLiteral("/api/paycard");
const QString PayPath = QStringLiteral("/api/paycard/pay");
const QString CancelPath = QStringLiteral("/api/paycard/cancel");
const QString RefundPath = QStringLiteral("/api/paycard/refund");
const QString ReconciliationPath = QStringLiteral("/api/paycard/reconciliationReport");
const QString BusyText = QStringLiteral("Платежный терминал занят: выполняется другая операция.");

QJsonObject error(int code)
{
    return {{QStringLiteral("error"), code}};
}

QJsonObject notConfigured()
{
    tWarning() << "Платежная система не подключена";
    return error(PaycardHandler::NotConfigured);
}

QJsonObject busy()
{
    tWarning() << BusyText;
    return {{QStringLiteral("error"), PaycardHandler::Busy}, {QStringLiteral("description"), BusyText}};
}

QJsonObject additionalOf(const AbstractPaycard::PayResult& result)
{
    QJsonObject additional;
    for (auto it = result.additional.cbegin(); it != result.additional.cend(); ++it)
        additional.insert(it.key(), it.value());
    return additional;
}

} // namespace

PaycardHandler::PaycardHandler(PaycardRunner* terminal, AbstractCRM* crm, QObject* parent)
    : ConnectedHandler(true, parent), m_terminal(terminal), m_crm(crm)
{
    // A dialogue that outlived its wait still hands the customer the terminal's slip.
    if (m_terminal)
        connect(m_terminal, &PaycardRunner::lateResult, this, &PaycardHandler::printTerminalSlip);
}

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
    QJsonObject body;
    if (get && (path == Base || path == Base + QLatin1Char('/'))) {
        body = information();
    } else if (post && (path == PayPath || path == PayPath + QLatin1Char('/'))) {
        body = pay(request);
    } else if (post && path.startsWith(CancelPath)) {
        body = cancel(request);
    } else if (post && path.startsWith(RefundPath)) {
        body = refund(request);
    } else if (post && path.startsWith(ReconciliationPath)) {
        body = reconciliationReport();
        if (body.isEmpty()) {
            // The reconciliation's slip is the answer; the front-end expects no body.
            response->setStatusCode(200);
            return;
        }
    } else {
        tWarning() << "Неизвестная команда обработчику платежных карт";
        body = error(UnknownCommand);
    }
    finish(response, body);
}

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

void PaycardHandler::finish(HttpResponse* response, QJsonObject body) const
{
    body.insert(QStringLiteral("is_offline"), !isOnline());
    if (m_terminal)
        body.insert(QStringLiteral("acquiring"), m_terminal->information().driverName);
    const int code = body.value(QStringLiteral("error")).toInt();
    const int status = code == UnknownCommand ? 400 : code != 0 ? 500 : 200;
    m_activity.record(code == 0, answerText(body));
    const QJsonDocument document(body);
    response->setJson(status, document, QJsonDocument::Indented);
    tDebug() << "Ответ от обработчика платежных карт: " << QString::fromUtf8(document.toJson(QJsonDocument::Indented));
}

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

QJsonObject PaycardHandler::pay(const HttpRequest* request)
{
    tInfo() << "Проведение платежа картой";
    QJsonObject object;
    const QJsonObject refused = refusal(request, &object);
    if (!refused.isEmpty())
        return refused;
    const QJsonValue amountValue = object.value(QStringLiteral("amount"));
    if (!amountValue.isDouble()) {
        tWarning() << "Не указана сумма оплаты";
        return error(MissingArgument);
    }
    const double amount = amountValue.toDouble();
    const PaycardRunner::Information information = m_terminal->information();
    if (information.minPaymentAmount > amount) {
        tWarning() << "Сумма оплаты меньше, чем возможно данным способом";
        return error(BelowMinimum);
    }
    if (amount > information.maxPaymentAmount) {
        tWarning() << "Сумма оплаты больше, чем возможно данным способом";
        return error(AboveMaximum);
    }
    const QString description = object.value(QStringLiteral("description")).toString();
    const QString email = object.value(QStringLiteral("email")).toString();
    const QString phone = object.value(QStringLiteral("phone")).toString();
    tInfo() << "Провожу оплату картой";
    tInfo() << "Сумма: " << amount;
    tInfo() << "Описание: " << description;
    tInfo() << "E-mail " << email;
    tInfo() << "Телефон: " << phone;

    AbstractPaycard::PayResult result;
    const PaycardRunner::Outcome outcome =
        run(PaycardRunner::Operation::payment(amount, description, email, phone), &result);
    if (outcome == PaycardRunner::Busy)
        return busy();
    tInfo() << "Платеж проведен. Status: " << result.status;
    if (outcome == PaycardRunner::Finished)
        printTerminalSlip(result);

    const QJsonObject additional = additionalOf(result);
    const bool testEnviroment = m_terminal->information().testEnviroment;
    if (result.status != AbstractPaycard::Success) {
        tWarning() << "Ошибка проведения платежа картой";
        return {{QStringLiteral("error"), result.status},
                {QStringLiteral("test_enviroment"), testEnviroment},
                {QStringLiteral("additional"), additional}};
    }
    tInfo() << "Transaction ID: " << result.transactionId;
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
}

QJsonObject PaycardHandler::cancel(const HttpRequest* request)
{
    tInfo() << "Отмена платежа картой";
    QJsonObject object;
    const QJsonObject refused = refusal(request, &object);
    if (!refused.isEmpty())
        return refused;
    // Digits only; anything else (a number, a word) reads as 0.
    const int id = object.value(QStringLiteral("transaction_id")).toString().toInt();
    tInfo() << "Провожу отмену оплаты картой";
    tInfo() << "ID транзакции: " << id;
    AbstractPaycard::PayResult result;
    const PaycardRunner::Outcome outcome = run(PaycardRunner::Operation::cancel(id), &result);
    if (outcome == PaycardRunner::Busy)
        return busy();
    if (outcome == PaycardRunner::Finished)
        printTerminalSlip(result);
    tInfo() << "Платеж отменен. result.status: " << result.status;
    if (result.status == AbstractPaycard::Success)
        return error(0);
    tWarning() << "Ошибка отмены платежа картой: " << result.status;
    return error(OperationFailed);
}

QJsonObject PaycardHandler::refund(const HttpRequest* request)
{
    tInfo() << "Отмена платежа картой";
    QJsonObject object;
    const QJsonObject refused = refusal(request, &object);
    if (!refused.isEmpty())
        return refused;
    const QJsonValue rrnValue = object.value(QStringLiteral("transaction_rrn"));
    if (!rrnValue.isString()) {
        tWarning() << "Не передан RRN транзакции.";
        return error(MissingArgument);
    }
    const QString rrn = rrnValue.toString();
    const double amount = object.value(QStringLiteral("amount")).toDouble();
    tInfo() << "Провожу возврат на карту";
    tInfo() << "RRN транзакции: " << rrn;
    tInfo() << "Сумма транзакции: " << amount;
    AbstractPaycard::PayResult result;
    const PaycardRunner::Outcome outcome = run(PaycardRunner::Operation::refund(amount, rrn), &result);
    if (outcome == PaycardRunner::Busy)
        return busy();
    if (outcome == PaycardRunner::Finished)
        printTerminalSlip(result);
    tInfo() << "Запрос на возврат сделан. result.status: " << result.status;
    if (result.status == AbstractPaycard::Success)
        return {{QStringLiteral("error"), 0}, {QStringLiteral("lines"), QJsonArray::fromStringList(result.lines)}};
    tWarning() << "Ошибка возврата на карту: " << result.status;
    for (const QString& line : qAsConst(result.lines))
        tWarning() << line;
    return error(OperationFailed);
}

QJsonObject PaycardHandler::reconciliationReport()
{
    tInfo() << "Сверка итогов.";
    if (!m_terminal)
        return notConfigured();
    tInfo() << "Провожу сверку итогов.";
    AbstractPaycard::PayResult result;
    const PaycardRunner::Outcome outcome = run(PaycardRunner::Operation::reconciliation(), &result);
    // Nothing was done: that is not the empty answer of a reconciliation.
    if (outcome == PaycardRunner::Busy)
        return busy();
    if (outcome == PaycardRunner::Finished)
        printTerminalSlip(result);
    return {};
}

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

PaycardRunner::Outcome PaycardHandler::run(const PaycardRunner::Operation& operation,
                                           AbstractPaycard::PayResult* result)
{
    const PaycardRunner::Outcome outcome = m_terminal->run(operation, result);
    // The terminal's silence counts as a failed operation (the result keeps its failure status).
    if (outcome == PaycardRunner::TimedOut)
        tWarning() << "Платежный терминал не ответил за " << m_terminal->timeoutMs() << " msec";
    return outcome;
}

void PaycardHandler::printTerminalSlip(const AbstractPaycard::PayResult& result)
{
    if (!m_crm)
        return;
    PaycardSlip slip;
    slip.amount = result.amount;
    slip.authCode = result.authCode;
    slip.rrn = result.rrn;
    slip.terminal = result.terminal;
    slip.pan = result.pan;
    slip.cardHolder = result.cardHolder;
    slip.chequeNumber = result.chequeNumber;
    slip.additional = result.additional.values();
    slip.lines = result.lines;
    if (m_crm->paycardSlip(slip).error == 0)
        tInfo() << "Печать слип-чека платежного терминала прошла успешно.";
    else
        tInfo() << "Печать слип-чека платежного терминала не удалась!";
}
