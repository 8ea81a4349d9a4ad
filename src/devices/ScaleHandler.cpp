#include "ScaleHandler.h"

#include "AbstractScale.h"
#include "DeviceApiReply.h"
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

} // namespace

ScaleHandler::ScaleHandler(AbstractScale* scale, QObject* parent) : AbstractHttpHandler(parent), m_scale(scale) {}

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
    QJsonObject body;
    if (path == Base || path == Base + QLatin1Char('/')) {
        tInfo() << "Информация о весах";
        body = information();
    } else if (path == Base + QStringLiteral("/get")) {
        tInfo() << "Получение веса";
        body = weight();
    } else {
        tWarning() << "Неизвестная команда весам";
        body = {{QStringLiteral("error"), UnknownCommand}};
    }
    PeripheralReply::note(m_activity, body);
    PeripheralReply::send(response, body, QStringLiteral("Ответ от весов: "));
}

QJsonObject ScaleHandler::information() const
{
    if (!m_scale)
        return {{QStringLiteral("enabled"), false}, {QStringLiteral("error"), 0}};
    return {{QStringLiteral("enabled"), true},
            {QStringLiteral("driver"), m_scale->driver()},
            {QStringLiteral("vendor"), m_scale->vendor()},
            {QStringLiteral("model"), m_scale->model()},
            {QStringLiteral("error"), 0}};
}

QJsonObject ScaleHandler::weight() const
{
    if (!m_scale) {
        return {{QStringLiteral("error"), NotConfigured},
                {QStringLiteral("stable"), false},
                {QStringLiteral("weight"), 0},
                {QStringLiteral("price"), 0},
                {QStringLiteral("cost"), 0}};
    }
    const bool busy = m_scale->isBusy();
    const ScaleValue value = busy ? ScaleValue() : m_scale->getWeight();
    QJsonObject body{{QStringLiteral("error"), value.error},
                     {QStringLiteral("stable"), value.stable},
                     {QStringLiteral("weight"), asText(value.weight)},
                     {QStringLiteral("price"), value.price},
                     {QStringLiteral("cost"), asText(value.cost)}};
    if (busy) {
        tWarning() << "Весы заняты: выполняется другое взвешивание";
        body.insert(QStringLiteral("description"), QStringLiteral("Весы заняты: выполняется другое взвешивание."));
    }
    return body;
}
