#include "ScaleHandler.h"

#include "AbstractScale.h"
#include "DeviceApiReply.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "PeripheralReply.h"

#include <QStringList>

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
    const int error = body.value(QStringLiteral("error")).toInt();
    m_activity.record(error == 0, answerText(body));
    PeripheralReply::send(response, body, QStringLiteral("Ответ от весов: "));
}

QString ScaleHandler::answerText(const QJsonObject& body)
{
    const int error = body.value(QStringLiteral("error")).toInt();
    if (error != 0) {
        QString reason = body.value(QStringLiteral("description")).toString();
        if (reason.isEmpty() && error == NotConfigured)
            reason = QStringLiteral("весы не настроены");
        if (reason.isEmpty() && error == UnknownCommand)
            reason = QStringLiteral("неизвестная команда");
        return QStringLiteral("ошибка %1").arg(error) + (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
    }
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
    if (!body.value(QStringLiteral("enabled")).toBool(true))
        return QStringLiteral("весы не подключены");
    const QString name =
        QStringList{body.value(QStringLiteral("vendor")).toString(), body.value(QStringLiteral("model")).toString()}
            .join(QLatin1Char(' '))
            .trimmed();
    return QStringLiteral("весы на связи") + (name.isEmpty() ? QString() : QStringLiteral(": ") + name);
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
