/*
 * Serves the scale's HTTP API: requests under the base path are claimed here and routed to a
 * description of the attached scale or to a weight reading. The scale's identity is captured once,
 * at construction, so the description never calls the scale. A weight reading is handed to the
 * DeviceWorker with a time limit, and the HTTP reply is deferred until the worker's callback
 * completes it. Every answer passes through answer() or note(), which turn the body into words
 * with answerText() and keep them in m_activity. A reply that arrives after the limit is only
 * written to that record.
 */
#include "ScaleHandler.h"

#include "AbstractScale.h"
#include "DeviceApiReply.h"
#include "DeviceWorker.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "PeripheralReply.h"

#include <QStringList>

namespace {

// canHandle claims every path under this base; handle() then answers only the exact base, the base
// with a trailing slash, and "/get".
const QString Base = QStringLiteral("/api/scale");
constexpr int NotConfigured = 100;
constexpr int UnknownCommand = 400;
constexpr int SignificantDigits = 6;

QString asText(double value)
{
    return QString::number(value, 'g', SignificantDigits);
}

// Weight and cost go out as text through asText(), while price stays a JSON number; answerText()
// reads them back in those same forms.
QJsonObject weightBody(const ScaleValue& value)
{
    return {{QStringLiteral("error"), value.error},
            {QStringLiteral("stable"), value.stable},
            {QStringLiteral("weight"), asText(value.weight)},
            {QStringLiteral("price"), value.price},
            {QStringLiteral("cost"), asText(value.cost)}};
}

} // namespace

ScaleHandler::ScaleHandler(AbstractScale* scale, QObject* parent) : AbstractHttpHandler(parent), m_scale(scale)
{
    // The worker is made even when there is no scale, so m_worker is set for either constructor;
    // weight() checks m_scale before it uses the worker.
    m_worker = new DeviceWorker(QStringLiteral("scale"), this);
    if (!scale)
        return;
    // Asked while the scale is still in this thread; it is called only in its own from now on.
    m_identity = {{QStringLiteral("driver"), scale->driver()},
                  {QStringLiteral("vendor"), scale->vendor()},
                  {QStringLiteral("model"), scale->model()}};
    m_worker->adopt(scale);
}

ScaleHandler::ScaleHandler(DeviceWorker* worker, AbstractScale* scale, const QJsonObject& identity, QObject* parent)
    : AbstractHttpHandler(parent), m_scale(scale), m_worker(worker), m_identity(identity)
{
}

bool ScaleHandler::canHandle(HttpRequest* request)
{
    // Unknown sub-paths are claimed too, so they get the error 400 answer from handle() rather
    // than falling to another handler.
    if (!PeripheralReply::isUnder(request->path(), Base))
        return false;
    tDebug() << "HTTP-запрос должен быть передан обработчику торговых весов";
    return true;
}

void ScaleHandler::handle(HttpRequest* request, HttpResponse* response)
{
    tDebug() << "Обработка запроса торговых весов";
    // Headers are set before the branch, so the unknown-command answer carries them as well.
    DeviceApiReply::setHeaders(response);
    const QString path = request->path();
    if (path == Base || path == Base + QLatin1Char('/')) {
        tInfo() << "Информация о весах";
        answer(response, information());
    } else if (path == Base + QStringLiteral("/get")) {
        tInfo() << "Получение веса";
        weight(response);
    } else {
        tWarning() << "Неизвестная команда весам";
        answer(response, {{QStringLiteral("error"), UnknownCommand}});
    }
}

// Each reply is recorded before it is sent, so the diagnostics record and the sent body always
// match.
void ScaleHandler::answer(HttpResponse* response, const QJsonObject& body)
{
    note(body);
    PeripheralReply::send(response, body, QStringLiteral("Ответ от весов: "));
}

void ScaleHandler::note(const QJsonObject& body)
{
    // Success means error 0; a body without "error" reads as 0 through toInt() and counts as
    // success.
    m_activity.record(body.value(QStringLiteral("error")).toInt() == 0, answerText(body));
}

QString ScaleHandler::answerText(const QJsonObject& body)
{
    // Checks run in this order: error, then a weight body, then an information body. {"error":100}
    // gives "ошибка 100: весы не настроены". A "description" in the body wins over the built-in
    // reasons.
    const int error = body.value(QStringLiteral("error")).toInt();
    if (error != 0) {
        QString reason = body.value(QStringLiteral("description")).toString();
        if (reason.isEmpty() && error == NotConfigured)
            reason = QStringLiteral("весы не настроены");
        if (reason.isEmpty() && error == UnknownCommand)
            reason = QStringLiteral("неизвестная команда");
        return QStringLiteral("ошибка %1").arg(error) + (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
    }
    // Weight and cost are read through toVariant() so the text made by asText() shows unchanged;
    // price is a number and is formatted again. For example, weight "0.5", stable, price 0 gives
    // "вес 0.5 кг, стабильный".
    if (body.contains(QStringLiteral("weight"))) {
        QString text = QStringLiteral("вес %1 кг, %2")
                           .arg(body.value(QStringLiteral("weight")).toVariant().toString(),
                                body.value(QStringLiteral("stable")).toBool() ? QStringLiteral("стабильный")
                                                                              : QStringLiteral("нестабильный"));
        const double price = body.value(QStringLiteral("price")).toDouble();
        if (price > 0)
            text += QStringLiteral(", цена %1, стоимость %2")
                        .arg(asText(price), body.value(QStringLiteral("cost")).toVariant().toString());
        return text;
    }
    // toBool(true) counts a missing "enabled" as enabled; only an explicit false reads as "not
    // connected".
    if (!body.value(QStringLiteral("enabled")).toBool(true))
        return QStringLiteral("весы не подключены");
    // trimmed() drops the space when one part is empty, so vendor "Shtrih" with no model gives
    // "Shtrih"; both empty leaves the bare "весы на связи".
    const QString name =
        QStringList{body.value(QStringLiteral("vendor")).toString(), body.value(QStringLiteral("model")).toString()}
            .join(QLatin1Char(' '))
            .trimmed();
    return QStringLiteral("весы на связи") + (name.isEmpty() ? QString() : QStringLiteral(": ") + name);
}

QJsonObject ScaleHandler::information() const
{
    // No scale is not an error here: error 0 is recorded as success and reads as "весы не
    // подключены".
    if (!m_scale)
        return {{QStringLiteral("enabled"), false}, {QStringLiteral("error"), 0}};
    QJsonObject body = m_identity;
    body.insert(QStringLiteral("enabled"), true);
    body.insert(QStringLiteral("error"), 0);
    return body;
}

void ScaleHandler::weight(HttpResponse* response)
{
    // The same fields as a real reading, all zero, so a client parses both answers the same way.
    if (!m_scale) {
        answer(response, {{QStringLiteral("error"), NotConfigured},
                          {QStringLiteral("stable"), false},
                          {QStringLiteral("weight"), 0},
                          {QStringLiteral("price"), 0},
                          {QStringLiteral("cost"), 0}});
        return;
    }
    // Shared by the three refusals: the worker is busy, the driver is busy, or the call did not
    // start.
    const auto busy = [this](HttpResponse* out) {
        tWarning() << "Весы заняты: выполняется другое взвешивание";
        QJsonObject body = weightBody(ScaleValue());
        body.insert(QStringLiteral("description"), QStringLiteral("Весы заняты: выполняется другое взвешивание."));
        answer(out, body);
    };
    // Checked before the reply is deferred, so this refusal is sent at once.
    if (m_worker->isBusy()) {
        busy(response);
        return;
    }
    // Carries the driver's own busy flag together with the value back from the worker's thread.
    struct Reading
    {
        bool busy = false;
        ScaleValue value;
    };
    HttpResponder responder = response->defer();
    // Copied so the log shows the limit this reading ran with, even if setTimeoutMs() is called
    // meanwhile.
    const int timeoutMs = m_timeoutMs;
    const bool started = m_worker->call<AbstractScale>(
        QStringLiteral("weight"), timeoutMs,
        [](AbstractScale* scale) {
            Reading reading;
            // A driver may still hold its line for a reading of its own.
            reading.busy = scale && scale->isBusy();
            // getWeight() runs only when the driver is idle; otherwise the default value goes back
            // with busy set.
            if (scale && !reading.busy)
                reading.value = scale->getWeight();
            return reading;
        },
        this,
        [this, responder, busy, timeoutMs](DeviceWorker::Outcome outcome, const Reading& reading) mutable {
            if (reading.busy) {
                // When the deferred response is no longer available, the busy refusal is neither
                // sent nor recorded.
                if (HttpResponse* out = responder.response())
                    busy(out);
                responder.complete();
                return;
            }
            const ScaleValue& value = reading.value;
            QJsonObject body = weightBody(value);
            // The timeout text is added to whatever value came back, so the client still gets
            // every weight field.
            if (outcome == DeviceWorker::Outcome::TimedOut) {
                tWarning() << "Весы не ответили за " << timeoutMs << " msec";
                body.insert(QStringLiteral("description"), QStringLiteral("Весы не ответили вовремя."));
            }
            // Without a response to write to, the answer is still recorded.
            if (HttpResponse* out = responder.response())
                answer(out, body);
            else
                note(body);
            responder.complete();
        },
        [this](const Reading& late) {
            // The cashier was told the scale did not answer: what it answered after all is for the log and the page.
            const QJsonObject body = weightBody(late.value);
            // The record keeps the "late" prefix, while the log line carries only the answer.
            const QString text = QStringLiteral("поздний ответ весов: ") + answerText(body);
            tWarning() << "Весы ответили после истечения времени ожидания: " << answerText(body);
            // Counts as success only when the driver was free and reported Ok.
            m_activity.record(!late.busy && late.value.error == ScaleValue::Ok, text);
        });
    // A call the worker would not start is answered like any other busy scale.
    if (!started) {
        if (HttpResponse* out = responder.response())
            busy(out);
        responder.complete();
    }
}
