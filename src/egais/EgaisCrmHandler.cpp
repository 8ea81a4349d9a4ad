/*
 * Adds the EGAIS step to the register's HTTP API. handle takes a POST to one of the two sale
 * paths, parses the sale and builds both ChequeV3 documents. When either document holds goods, it
 * defers the response and runs saleOnRegister as one operation in the register's worker thread;
 * answerSale later turns the resulting SaleOutcome into the reply. sendChequeToUtm uploads one
 * document, checks the UTM's answer and, when asked, prints the slip. Every other request, and any
 * sale with no EGAIS goods, goes to CRMHandler unchanged.
 */
#include "EgaisCrmHandler.h"

#include "AbstractCRM.h"
#include "BackendClient.h"
#include "DatabaseSet.h"
#include "DeviceApiReply.h"
#include "DeviceWorker.h"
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

// Only POST counts here, so a request of another method to the EGAIS path, which canHandle
// accepts, is passed to the inherited handler.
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

EgaisCrmHandler::EgaisCrmHandler(DeviceWorker* worker, AbstractCRM* crm, const DatabaseSet* databases, QObject* parent)
    : CRMHandler(worker, crm, databases, parent)
{
}

QUrl EgaisCrmHandler::utmUrlFrom(const QString& utmAddress)
{
    // "base" and "base/" both end up as "base/xml".
    QString address = utmAddress;
    if (!address.endsWith(QLatin1Char('/')))
        address += QLatin1Char('/');
    return QUrl(address + QStringLiteral("xml"));
}

bool EgaisCrmHandler::canHandle(HttpRequest* request)
{
    if (CRMHandler::canHandle(request)) {
        tDebug() << "HTTP-запрос должен быть передан обработчику ККМ (через ЕГАИС)";
        return true;
    }
    // The EGAIS-only path is claimed whatever its method; handle sorts out the method later.
    if (request->path() == EgaisSalePath) {
        tDebug() << "HTTP-запрос должен быть передан обработчику ККМ (для ЕГАИС)";
        return true;
    }
    return false;
}

int EgaisCrmHandler::chequeNumber() const
{
    const DatabaseSet* set = databases();
    // Without a database set the id source gets a null database; the number is one above the id it
    // returns.
    return GenerateReferencesId::getId(set ? set->dbSys : nullptr) + 1;
}

void EgaisCrmHandler::writeChequeHeader(QXmlStreamWriter& writer, const QJsonObject& sale) const
{
    EgaisCheque::writeHeader(writer, sale, Settings::instance().egais()->fsrarId(), chequeNumber());
}

void EgaisCrmHandler::sendError(HttpResponse* response, int status, int error, const QJsonObject& extra)
{
    // "error" is inserted last, so it replaces any "error" member of `extra`.
    QJsonObject body = extra;
    body.insert(QStringLiteral("error"), error);
    DeviceApiReply::setJson(response, status, body);
}

void EgaisCrmHandler::handle(HttpRequest* request, HttpResponse* response)
{
    tInfo() << "Обработка запроса ККМ через ЕГАИС";
    // A true result means the request needs nothing more from this handler.
    if (waitBehindProbe(request, response))
        return;
    // Without a register object the EGAIS step is skipped and the inherited handler answers.
    if (!isEgaisRoute(request) || !crm()) {
        CRMHandler::handle(request, response);
        return;
    }
    // A page of a foreign origin never gets here: the route table applies the origin rule to the register's route.
    DeviceApiReply::setHeaders(response);

    const QJsonDocument document = QJsonDocument::fromJson(request->body());
    // A body that is not an object with an "items" array is refused with code 100 before any
    // document is built.
    if (!document.isObject() || !document.object().value(QStringLiteral("items")).isArray()) {
        tCritical() << "Некорректный формат запроса продажи к ККМ";
        sendError(response, 500, MalformedSale);
        return;
    }
    const QJsonObject sale = document.object();
    tDebug() << "Sale data: " << QString::fromUtf8(document.toJson(QJsonDocument::Compact));

    // The sale number is read now, in the serving thread, and both documents carry the same one.
    const EgaisCheque::Documents documents =
        EgaisCheque::build(sale, Settings::instance().egais()->fsrarId(), chequeNumber());
    if (documents.malformedItem) {
        sendError(response, 500, MalformedSale);
        return;
    }
    tInfo() << "Alcohol " << documents.alcoholCount;
    tInfo() << "Beer " << documents.beerCount;
    // Nothing is uploaded, and the request is handled as if EGAIS were not there.
    if (documents.alcoholCount == 0 && documents.beerCount == 0) {
        tInfo() << "В чеке не найдена алкогольная продукция";
        CRMHandler::handle(request, response);
        return;
    }
    // A busy register is answered at once; if the worker still refuses the call below, that is
    // answered as busy too.
    if (isRegisterBusy()) {
        sendResult(response, busyResult());
        return;
    }
    // The UTM steps and the sale run in the register's thread as one operation: the register is held
    // from the first upload to the receipt, and the serving thread goes on serving.
    const bool printing = request->path() == PrinterSalePath;
    // The body and the method are copied out because the work runs in another thread after handle
    // has returned.
    const QByteArray body = request->body();
    const int method = request->method();
    HttpResponder responder = response->defer();
    // The responder can outlive the response: when it is gone there is no one to answer, but
    // complete() is still called.
    auto answer = [this, responder, printing](const SaleOutcome& outcome) mutable {
        HttpResponse* out = responder.response();
        if (out)
            answerSale(out, outcome, printing);
        responder.complete();
    };
    // The limit covers one receipt plus one default-length upload. When it runs out, the client
    // gets the timeout answer, and a result that arrives later is only logged and recorded.
    const bool started = worker()->call<AbstractCRM>(
        QStringLiteral("egais sale"), limitFor(CRMHandler::ReceiptTimeoutMs + UtmUpload::TimeoutMs),
        [this, sale, documents, printing, body, method](AbstractCRM*) {
            return saleOnRegister(sale, documents.alcohol, documents.beer, documents.alcoholCount, documents.beerCount,
                                  printing, body, method);
        },
        this,
        [answer](DeviceWorker::Outcome outcome, const SaleOutcome& result) mutable {
            if (outcome == DeviceWorker::Outcome::Finished) {
                answer(result);
                return;
            }
            // Any outcome other than Finished is answered as a timeout.
            SaleOutcome late;
            late.timedOut = true;
            answer(late);
        },
        [this](const SaleOutcome& late) {
            tWarning() << "Продажа через ЕГАИС завершилась после истечения времени ожидания: "
                       << late.sale.toLogString();
            recordLateResult(QStringLiteral("egais sale"), late.sale);
        });
    // The call did not start, so the client gets the busy answer.
    if (!started) {
        SaleOutcome busy;
        busy.busy = true;
        answer(busy);
    }
}

EgaisCrmHandler::SaleOutcome EgaisCrmHandler::saleOnRegister(const QJsonObject& sale, const QByteArray& alcohol,
                                                             const QByteArray& beer, int alcoholCount, int beerCount,
                                                             bool printing, const QByteArray& body, int method)
{
    SaleOutcome outcome;
    int& errorCode = outcome.errorCode;
    // This reads errorCode by reference, so it judges the code the latest upload left; only the
    // two slip QR codes are forgiven, and only with ignore_slip_error.
    const auto tolerated = [&] {
        return m_ignoreSlipError && (errorCode == SlipQrError || errorCode == SlipQrErrorAlt);
    };

    // Everything the register step would refuse is refused before the UTM hears of the sale:
    // a registration without its receipt cannot be taken back.
    if (printing) {
        // Only the printing path is checked, because the EGAIS-only path has no receipt to refuse.
        if (!crm()->isConnected()) {
            outcome.refusedBeforeUtm = true;
            outcome.sale = notConnected();
            return outcome;
        }
        const CrmResult refusal = ReceiptProcessor(crm(), databases(), operators()).check(body);
        if (refusal.error != CrmResult::Ok) {
            tWarning() << "Продажа не передана в ЕГАИС: " << refusal.toLogString();
            outcome.refusedBeforeUtm = true;
            outcome.sale = refusal;
            return outcome;
        }
    }

    if (alcoholCount > 0) {
        tInfo() << "Отправка запроса с алкоголем в ЕГАИС";
        QString answer;
        // The slip goes with the alcohol document only, and only on the printing path.
        const bool sent = sendChequeToUtm(sale, alcohol, &answer, &errorCode, printing);
        // The answer is kept even on failure; after an unreachable or refused upload it is empty.
        outcome.responses.append(answer);
        if (!sent && !tolerated()) {
            tCritical() << "Ошибка отправки запроса в ЕГАИС (алкоголь)";
            outcome.refused = true;
            return outcome;
        }
    }
    if (beerCount > 0) {
        tInfo() << "Отправка запроса с пивом в ЕГАИС";
        QString answer;
        // The beer document never prints a slip.
        const bool sent = sendChequeToUtm(sale, beer, &answer, &errorCode, false);
        outcome.responses.append(answer);
        if (!sent && !tolerated()) {
            tCritical() << "Ошибка отправки запроса в ЕГАИС (пиво)";
            outcome.refused = true;
            return outcome;
        }
    }
    // On the EGAIS-only path `sale` stays default, and the reply is built from errorCode instead.
    if (printing)
        outcome.sale = performOnRegister(PrinterSalePath, method, body);
    return outcome;
}

void EgaisCrmHandler::answerSale(HttpResponse* response, const SaleOutcome& outcome, bool printing)
{
    // Order matters: a busy or timed-out operation carries no other data, and a refusal before the
    // UTM carries only the register's result.
    if (outcome.busy || outcome.timedOut) {
        sendResult(response, outcome.busy ? busyResult() : timeoutResult());
        return;
    }
    if (outcome.refusedBeforeUtm) {
        sendResult(response, outcome.sale);
        return;
    }
    if (outcome.refused) {
        // A code of 0 after a refusal becomes the general EGAIS failure, 145.
        sendError(response, 500, outcome.errorCode == 0 ? EgaisFailed : outcome.errorCode,
                  {{ResponsesKey, outcome.responses}});
        return;
    }
    if (printing) {
        sendResult(response, outcome.sale);
    } else {
        // is_offline is the opposite of isOnline() at the time of the answer.
        DeviceApiReply::setJson(
            response, 200,
            QJsonObject{{QStringLiteral("error"), outcome.errorCode}, {QStringLiteral("is_offline"), !isOnline()}});
    }
    // The reply just written is read back and gets the UTM answers added; a body that is not a
    // JSON object is replaced by one that holds only "egais_responses".
    QJsonObject reply = QJsonDocument::fromJson(response->body()).object();
    reply.insert(ResponsesKey, outcome.responses);
    response->setBody(QJsonDocument(reply).toJson(QJsonDocument::Indented));
}

bool EgaisCrmHandler::sendChequeToUtm(const QJsonObject& sale, const QByteArray& xml, QString* answer, int* errorCode,
                                      bool printSlip)
{
    tInfo() << "Отправляю запрос в ЕГАИС " << QString::fromUtf8(xml);
    // setQuery replaces any query of the configured URL with type=ChequeV3.
    QUrl target = m_utmUrl;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("type"), QStringLiteral("ChequeV3"));
    target.setQuery(query);
    tInfo() << "Отправляю запрос в УТМ " << target.toString();
    // Its own client in the calling thread (the register's, for a sale).
    BackendClient client;
    const BackendReply reply =
        UtmUpload::post(client, target, xml, m_utmTimeoutMs > 0 ? m_utmTimeoutMs : UtmUpload::TimeoutMs);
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
        // A missing readable document, URL or sign each gives the same code, 148, and no slip is
        // printed.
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
        // Without a slip, the upload alone decides the result.
        if (!printSlip)
            return true;
        // Called in the register's thread (the sale's operation) or, in tests, where the register lives.
        return crm()->egaisSlip(EgaisCheque::slipLines(sale), utm.url, utm.sign, *errorCode).error == CrmResult::Ok;
    }

    // A timed-out reply never counts as a refusal, even with status 500; it falls through to the
    // unreachable case below.
    if (!reply.timedOut && reply.error == QNetworkReply::InternalServerError && reply.status == 500) {
        // The UTM refused the document; its error document is only logged.
        const UtmAnswer utm = UtmAnswer::read(reply.body);
        for (const QString& error : utm.errors)
            tInfo() << "XML ЕГАИС error " << error;
        if (!utm.version.isEmpty())
            tInfo() << "XML ЕГАИС ver " << utm.version;
        // The UTM answered, so the connection counts as working even though the document was
        // refused; `answer` is left untouched.
        emit utmConnectionSuccess();
        tWarning() << "Ошибка отправки запроса в УТМ";
        *errorCode = UtmRefused;
        return false;
    }

    // Every other failure, timeouts included, gives the unreachable code and the connection-error
    // signal.
    tWarning() << "Ошибка отправки запроса в УТМ";
    *errorCode = UtmUnreachable;
    emit utmConnectionError();
    return false;
}
