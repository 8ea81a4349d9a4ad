#include "CustomerDisplayHandler.h"

#include "AbstractCustomerDisplay.h"
#include "DeviceApiReply.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "PeripheralReply.h"

#include <QUrlQuery>

namespace {

const QString Base = QStringLiteral("/api/display/customer");
const QString Message = QStringLiteral("msg");

QJsonObject result(int code)
{
    QJsonObject body{{QStringLiteral("error"), code}};
    if (code == AbstractCustomerDisplay::Busy)
        body.insert(QStringLiteral("description"),
                    QStringLiteral("Дисплей покупателя занят: выполняется другая операция."));
    return body;
}

} // namespace

CustomerDisplayHandler::CustomerDisplayHandler(AbstractCustomerDisplay* display, QObject* parent)
    : AbstractHttpHandler(parent), m_display(display)
{
}

QString CustomerDisplayHandler::unescape(QString message)
{
    message.replace(QLatin1String("\\n"), QLatin1String("\n"));
    message.replace(QLatin1String("\\r"), QLatin1String("\r"));
    return message;
}

bool CustomerDisplayHandler::canHandle(HttpRequest* request)
{
    if (!PeripheralReply::isUnder(request->path(), Base))
        return false;
    tDebug() << "HTTP-запрос должен быть передан обработчику дисплея покупателя";
    return true;
}

void CustomerDisplayHandler::handle(HttpRequest* request, HttpResponse* response)
{
    DeviceApiReply::setHeaders(response);
    const QString path = request->path();
    const bool get = request->method() == HttpRequest::HTTP_GET;
    QJsonObject body;
    if (path == Base || path == Base + QLatin1Char('/')) {
        tInfo() << "Информация о дисплее покупателя";
        body = information();
    } else if (get && path == Base + QStringLiteral("/clear")) {
        tInfo() << "Сборс дисплея покупателя";
        body = clear();
    } else if (get && path == Base + QStringLiteral("/print")) {
        tInfo() << "Вывод на дисплей покупателя";
        body = print(request);
    } else {
        tWarning() << "Неизвестная команда дисплею покупателя";
        body = result(AbstractCustomerDisplay::UnknownCommand);
    }
    PeripheralReply::note(m_activity, body);
    PeripheralReply::send(response, body, QStringLiteral("Ответ от дисплея покупателя: "));
}

QJsonObject CustomerDisplayHandler::information() const
{
    if (!m_display)
        return {{QStringLiteral("enabled"), false}, {QStringLiteral("error"), 0}};
    return {{QStringLiteral("enabled"), true},
            {QStringLiteral("driver"), m_display->driver()},
            {QStringLiteral("vendor"), m_display->vendor()},
            {QStringLiteral("model"), m_display->model()},
            {QStringLiteral("error"), 0}};
}

QJsonObject CustomerDisplayHandler::clear() const
{
    if (!m_display)
        return result(AbstractCustomerDisplay::NotConfigured);
    return result(m_display->clear());
}

QJsonObject CustomerDisplayHandler::print(const HttpRequest* request) const
{
    if (!m_display)
        return result(AbstractCustomerDisplay::NotConfigured);
    const QUrlQuery query(request->url());
    if (!query.hasQueryItem(Message)) {
        tWarning() << "Дисплею не передана строка";
        return result(AbstractCustomerDisplay::NoMessage);
    }
    const QString text = unescape(query.queryItemValue(Message, QUrl::FullyDecoded));
    tInfo() << "Строка: " << text;
    return result(m_display->print(text));
}
