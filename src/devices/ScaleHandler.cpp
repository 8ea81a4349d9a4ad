#include "ScaleHandler.h"

#include "AbstractScale.h"
#include "DeviceApiReply.h"
#include "DeviceWorker.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "PeripheralReply.h"

namespace {

const QString Base = QStringLiteral("/api/scale");
constexpr int NotConfigured = 100;
constexpr int UnknownCommand = 400;
constexpr int SignificantDigits = 6;

QString asText(double value)
{
    return QString::number(value, 'g', SignificantDigits);
}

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
    if (!PeripheralReply::isUnder(request->path(), Base))
        return false;
    tDebug() << "HTTP-запрос должен быть передан обработчику торговых весов";
    return true;
}

void ScaleHandler::handle(HttpRequest* request, HttpResponse* response)
{
    tDebug() << "Обработка запроса торговых весов";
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

void ScaleHandler::answer(HttpResponse* response, const QJsonObject& body)
{
    PeripheralReply::note(m_activity, body);
    PeripheralReply::send(response, body, QStringLiteral("Ответ от весов: "));
}

QJsonObject ScaleHandler::information() const
{
    if (!m_scale)
        return {{QStringLiteral("enabled"), false}, {QStringLiteral("error"), 0}};
    QJsonObject body = m_identity;
    body.insert(QStringLiteral("enabled"), true);
    body.insert(QStringLiteral("error"), 0);
    return body;
}

void ScaleHandler::weight(HttpResponse* response)
{
    if (!m_scale) {
        answer(response, {{QStringLiteral("error"), NotConfigured},
                          {QStringLiteral("stable"), false},
                          {QStringLiteral("weight"), 0},
                          {QStringLiteral("price"), 0},
                          {QStringLiteral("cost"), 0}});
        return;
    }
    const auto busy = [this](HttpResponse* out) {
        tWarning() << "Весы заняты: выполняется другое взвешивание";
        QJsonObject body = weightBody(ScaleValue());
        body.insert(QStringLiteral("description"), QStringLiteral("Весы заняты: выполняется другое взвешивание."));
        answer(out, body);
    };
    if (m_worker->isBusy()) {
        busy(response);
        return;
    }
    struct Reading
    {
        bool busy = false;
        ScaleValue value;
    };
    HttpResponder responder = response->defer();
    const bool started = m_worker->call<AbstractScale>(
        QStringLiteral("weight"), ReadTimeoutMs,
        [](AbstractScale* scale) {
            Reading reading;
            // A driver may still hold its line for a reading of its own.
            reading.busy = scale && scale->isBusy();
            if (scale && !reading.busy)
                reading.value = scale->getWeight();
            return reading;
        },
        this,
        [this, responder, busy](DeviceWorker::Outcome outcome, const Reading& reading) mutable {
            if (reading.busy) {
                if (HttpResponse* out = responder.response())
                    busy(out);
                responder.complete();
                return;
            }
            const ScaleValue& value = reading.value;
            QJsonObject body = weightBody(value);
            if (outcome == DeviceWorker::Outcome::TimedOut) {
                tWarning() << "Весы не ответили за " << ReadTimeoutMs << " msec";
                body.insert(QStringLiteral("description"), QStringLiteral("Весы не ответили вовремя."));
            }
            if (HttpResponse* out = responder.response())
                answer(out, body);
            else
                PeripheralReply::note(m_activity, body);
            responder.complete();
        });
    if (!started) {
        if (HttpResponse* out = responder.response())
            busy(out);
        responder.complete();
    }
}
