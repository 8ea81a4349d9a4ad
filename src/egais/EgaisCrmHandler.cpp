#include "EgaisCrmHandler.h"

#include "AbstractCRM.h"
#include "BackendClient.h"
#include "DatabaseSet.h"
#include "DeviceApiReply.h"
#include "EgaisCheque.h"
#include "GenerateReferencesId.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "ReceiptProcessor.h"
#include "Settings.h"
#include "UtmAnswer.h"
#include "UtmUpload.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QXmlStreamWriter>

namespace {

const QString PrinterSalePath = QStringLiteral("/api/printer/sale");
const QString EgaisSalePath = QStringLiteral("/api/egais/sale");
const QString ResponsesKey = QStringLiteral("egais_responses");

bool isEgaisRoute(const HttpRequest* request)
{
    const QString path = request->path();
    return request->method() == HttpRequest::HTTP_POST && (path == PrinterSalePath || path == EgaisSalePath);
}

} // namespace

EgaisCrmHandler::EgaisCrmHandler(AbstractCRM* crm, const DatabaseSet* databases, QObject* parent)
    : CRMHandler(crm, databases, parent)
{
}

QUrl EgaisCrmHandler::utmUrlFrom(const QString& utmAddress)
{
    QString address = utmAddress;
    if (!address.endsWith(QLatin1Char('/')))
        address += QLatin1Char('/');
    return QUrl(address + QStringLiteral("xml"));
}

BackendClient* EgaisCrmHandler::client()
{
    if (!m_client)
        m_client = new BackendClient(this);
    return m_client;
}

bool EgaisCrmHandler::canHandle(HttpRequest* request)
{
    if (CRMHandler::canHandle(request)) {
        tDebug() << "HTTP-запрос должен быть передан обработчику ККМ (через ЕГАИС)";
        return true;
    }
    if (request->path() == EgaisSalePath) {
        tDebug() << "HTTP-запрос должен быть передан обработчику ККМ (для ЕГАИС)";
        return true;
    }
    return false;
}

int EgaisCrmHandler::chequeNumber() const
{
    const DatabaseSet* set = databases();
    return GenerateReferencesId::getId(set ? set->dbSys : nullptr) + 1;
}

void EgaisCrmHandler::writeChequeHeader(QXmlStreamWriter& writer, const QJsonObject& sale) const
{
    EgaisCheque::writeHeader(writer, sale, Settings::instance().egais()->fsrarId(), chequeNumber());
}

void EgaisCrmHandler::sendError(HttpResponse* response, int status, int error, const QJsonObject& extra)
{
    QJsonObject body = extra;
    body.insert(QStringLiteral("error"), error);
    DeviceApiReply::setJson(response, status, body);
}

void EgaisCrmHandler::handle(HttpRequest* request, HttpResponse* response)
{
    tInfo() << "Обработка запроса ККМ через ЕГАИС";
    if (!isEgaisRoute(request) || !crm()) {
        CRMHandler::handle(request, response);
        return;
    }
    // A page of a foreign origin never gets here: the route table applies the origin rule to the register's route.
    DeviceApiReply::setHeaders(response);

    const QJsonDocument document = QJsonDocument::fromJson(request->body());
    if (!document.isObject() || !document.object().value(QStringLiteral("items")).isArray()) {
        tCritical() << "Некорректный формат запроса продажи к ККМ";
        sendError(response, 500, MalformedSale);
        return;
    }
    const QJsonObject sale = document.object();
    tDebug() << "Sale data: " << QString::fromUtf8(document.toJson(QJsonDocument::Compact));

    const EgaisCheque::Documents documents =
        EgaisCheque::build(sale, Settings::instance().egais()->fsrarId(), chequeNumber());
    if (documents.malformedItem) {
        sendError(response, 500, MalformedSale);
        return;
    }
    tInfo() << "Alcohol " << documents.alcoholCount;
    tInfo() << "Beer " << documents.beerCount;
    if (documents.alcoholCount == 0 && documents.beerCount == 0) {
        tInfo() << "В чеке не найдена алкогольная продукция";
        CRMHandler::handle(request, response);
        return;
    }
    if (isRegisterBusy()) {
        sendResult(response, busyResult());
        return;
    }
    // Everything the register step would refuse is refused before the UTM hears of the sale:
    // a registration without its receipt cannot be taken back.
    if (request->path() == PrinterSalePath) {
        if (!crm()->isConnected()) {
            respond(request, response, false);
            return;
        }
        const CrmResult refusal = ReceiptProcessor(crm(), databases(), operators()).check(request->body());
        if (refusal.error != CrmResult::Ok) {
            tWarning() << "Продажа не передана в ЕГАИС: " << refusal.toLogString();
            sendResult(response, refusal);
            return;
        }
    }
    const RegisterHold hold(*this);
    handleSale(request, response, sale, documents.alcohol, documents.beer, documents.alcoholCount, documents.beerCount);
}

void EgaisCrmHandler::handleSale(HttpRequest* request, HttpResponse* response, const QJsonObject& sale,
                                 const QByteArray& alcohol, const QByteArray& beer, int alcoholCount, int beerCount)
{
    const bool printing = request->path() == PrinterSalePath;
    int errorCode = 0;
    QJsonArray responses;
    const auto tolerated = [&] {
        return m_ignoreSlipError && (errorCode == SlipQrError || errorCode == SlipQrErrorAlt);
    };
    const auto refuse = [&] {
        sendError(response, 500, errorCode == 0 ? EgaisFailed : errorCode, {{ResponsesKey, responses}});
    };

    if (alcoholCount > 0) {
        tInfo() << "Отправка запроса с алкоголем в ЕГАИС";
        QString answer;
        const bool sent = sendChequeToUtm(sale, alcohol, &answer, &errorCode, printing);
        responses.append(answer);
        if (!sent && !tolerated()) {
            tCritical() << "Ошибка отправки запроса в ЕГАИС (алкоголь)";
            refuse();
            return;
        }
    }
    if (beerCount > 0) {
        tInfo() << "Отправка запроса с пивом в ЕГАИС";
        QString answer;
        const bool sent = sendChequeToUtm(sale, beer, &answer, &errorCode, false);
        responses.append(answer);
        if (!sent && !tolerated()) {
            tCritical() << "Ошибка отправки запроса в ЕГАИС (пиво)";
            refuse();
            return;
        }
    }

    if (printing) {
        respond(request, response, true);
    } else {
        DeviceApiReply::setJson(
            response, 200,
            QJsonObject{{QStringLiteral("error"), errorCode}, {QStringLiteral("is_offline"), !isOnline()}});
    }
    QJsonObject reply = QJsonDocument::fromJson(response->body()).object();
    reply.insert(ResponsesKey, responses);
    response->setBody(QJsonDocument(reply).toJson(QJsonDocument::Indented));
}

bool EgaisCrmHandler::sendChequeToUtm(const QJsonObject& sale, const QByteArray& xml, QString* answer, int* errorCode,
                                      bool printSlip)
{
    tInfo() << "Отправляю запрос в ЕГАИС " << QString::fromUtf8(xml);
    QUrl target = m_utmUrl;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("type"), QStringLiteral("ChequeV3"));
    target.setQuery(query);
    tInfo() << "Отправляю запрос в УТМ " << target.toString();
    const BackendReply reply =
        UtmUpload::post(*client(), target, xml, m_utmTimeoutMs > 0 ? m_utmTimeoutMs : UtmUpload::TimeoutMs);
    tInfo() << "Получен ответ от УТМ. Error: " << BackendClient::errorName(reply.error)
            << ", status code: " << reply.status;

    if (reply.ok()) {
        *answer = QString::fromUtf8(reply.body);
        tInfo() << *answer;
        emit utmConnectionSuccess();
        const UtmAnswer utm = UtmAnswer::read(reply.body);
        if (!utm.url.isEmpty())
            tInfo() << "XML ЕГАИС url " << utm.url;
        if (!utm.sign.isEmpty())
            tInfo() << "XML ЕГАИС sign " << utm.sign;
        if (!utm.version.isEmpty())
            tInfo() << "XML ЕГАИС ver " << utm.version;
        if (!utm.xmlError.isEmpty()) {
            tWarning() << "Ошибка при чтении XML ЕГАИС " << utm.xmlError;
            *errorCode = UtmAnswerUnreadable;
            return false;
        }
        if (utm.url.isEmpty()) {
            tWarning() << "Не найден URL кода ЕГАИС";
            *errorCode = UtmAnswerUnreadable;
            return false;
        }
        if (utm.sign.isEmpty()) {
            tWarning() << "Не найдена цифровая подпись ЕГАИС";
            *errorCode = UtmAnswerUnreadable;
            return false;
        }
        if (!printSlip)
            return true;
        return crm()->egaisSlip(EgaisCheque::slipLines(sale), utm.url, utm.sign, *errorCode).error == CrmResult::Ok;
    }

    if (!reply.timedOut && reply.error == QNetworkReply::InternalServerError && reply.status == 500) {
        // The UTM refused the document; its error document is only logged.
        const UtmAnswer utm = UtmAnswer::read(reply.body);
        for (const QString& error : utm.errors)
            tInfo() << "XML ЕГАИС error " << error;
        if (!utm.version.isEmpty())
            tInfo() << "XML ЕГАИС ver " << utm.version;
        emit utmConnectionSuccess();
        tWarning() << "Ошибка отправки запроса в УТМ";
        *errorCode = UtmRefused;
        return false;
    }

    tWarning() << "Ошибка отправки запроса в УТМ";
    *errorCode = UtmUnreachable;
    emit utmConnectionError();
    return false;
}
