/*
 * Serves the HTTP requests under /api/printer/ for the single fiscal register. handle() looks up
 * the path and method in a fixed route table and checks or prepares in the serving thread what
 * needs no register. It then runs the route's member through the DeviceWorker, which lets one
 * register operation run at a time and limits the wait for it. Every answer leaves through
 * sendResult(), which turns a CrmResult into JSON, an HTTP status and an entry of the activity
 * record. The handler keeps the last successful status for requests that arrive while the register
 * is busy, plus a mutex-guarded probe snapshot of the connection and shift state.
 */
#include "CRMHandler.h"

#include "AbstractCRM.h"
#include "DeviceApiReply.h"
#include "DeviceWorker.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "JsonFields.h"
#include "Log.h"
#include "MarkingChecker.h"
#include "ReceiptProcessor.h"
#include "ReceiptRequest.h"
#include "RegisterCommon.h"
#include "Settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>

#include <limits>

namespace {

// Upper bound of the range checks on amounts and sums, so any non-negative int passes.
constexpr int MaxInt = std::numeric_limits<int>::max();
// Fixed signature handed to the driver together with the test URL; it is used only by
// egaisSlipTest().
const QString EgaisSlipSign = QStringLiteral("2377619478FEFFDC");
// Two refusal texts: this one is used by cash() and prepareCrmOptions(), IllFormedRequest by
// paycard(), correction(), nonFiscal() and the marking code check.
const QString MalformedRequest = QStringLiteral("Неправильно сформирован запрос.");
const QString IllFormedRequest = QStringLiteral("Неправильно составлен запрос.");

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

// The body as a JSON object; false for anything else.
bool parseObject(const QByteArray& body, QJsonObject* object)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    *object = document.object();
    return true;
}

// Takes the result by value and overwrites its error and description, so any description it was
// built with is lost, then logs it as a warning. notConnected(), for example, builds an Ok result
// and ends up with GeneralFailure.
CrmResult refused(CrmResult result, int error, const QString& description)
{
    result.error = error;
    result.description = description;
    tWarning() << result.toLogString();
    return result;
}

// QJsonValue::toInt gives 0 when the field is missing or not an integral number; callers that must
// tell these apart check the field with JsonFields first.
int intOf(const QJsonObject& object, const char* name)
{
    return object.value(key(name)).toInt();
}

// Only Ok maps to 200 and BadRequest to 400; every other code, NotConfigured and GeneralFailure
// included, answers 500.
int httpStatusFor(int error)
{
    if (error == CrmResult::Ok)
        return 200;
    if (error == CrmResult::BadRequest)
        return 400;
    return 500;
}

// The elements of a non-fiscal document; false when an element to print is ill-formed.
bool readNonFiscalItems(const QJsonArray& array, AbstractCRM::NonFiscalItems* items)
{
    // A non-object element reads as an empty object, so its type is empty and it is only logged as
    // unknown. Unknown types and non-QR barcodes are skipped; only bad data in a text or QR
    // element fails the whole array.
    for (const QJsonValue& value : array) {
        const QJsonObject element = value.toObject();
        const QString type = element.value(key("type")).toString();
        const QJsonValue data = element.value(key("data"));
        if (type == QLatin1String("text")) {
            if (!JsonFields::isOptionalStringArray(data))
                return false;
            items->append(QSharedPointer<AbstractCRM::Text>::create(JsonFields::toStrings(data)));
        } else if (type == QLatin1String("barcode")) {
            const QString barcodeType = element.value(key("barcodeType")).toString();
            if (barcodeType != QLatin1String("QR")) {
                tWarning() << "Неизвестный тип штрихкода: " << barcodeType;
                continue;
            }
            if (!JsonFields::isOptionalByteArray(data))
                return false;
            items->append(QSharedPointer<AbstractCRM::Barcode>::create(JsonFields::toBytes(data)));
        } else {
            tWarning() << "Неизвестный тип: " << type;
        }
    }
    return true;
}

// Header or trailer lines of the register; false when a line is ill-formed.
bool readClicheLines(const QJsonValue& value, QList<ClicheLine>* lines)
{
    // A missing or non-array value reads as an empty array, so an absent header or trailer gives
    // no lines and true.
    const QJsonArray array = value.toArray();
    for (const QJsonValue& element : array) {
        if (!element.isObject())
            return false;
        const QJsonObject object = element.toObject();
        if (!JsonFields::isOptionalInt(object, key("line")))
            return false;
        ClicheLine line;
        // An absent line number becomes 0; a text or width that is not a string becomes empty.
        line.line = intOf(object, "line");
        line.text = object.value(key("text")).toString();
        line.width = object.value(key("width")).toString();
        lines->append(line);
    }
    return true;
}

// What the diagnostics page shows of a result: its message, its code unless the message names
// it already ("Ошибка печати чека (1025)"), and its description when there is one.
QString activityText(const CrmResult& result)
{
    // With error 1025 and message "Ошибка печати чека (1025)" the code is found and the message
    // stays as it is; with message "Ошибка" the text becomes "Ошибка (1025)". The final trimmed()
    // turns an empty message's " (0)" into "(0)".
    const QString code = QLatin1Char('(') + QString::number(result.error) + QLatin1Char(')');
    QString text = result.message.contains(code) ? result.message : result.message + QLatin1Char(' ') + code;
    if (!result.description.isEmpty())
        text += QStringLiteral(": ") + result.description;
    return text.trimmed();
}

} // namespace

// One row of the route table: the exact path, whether GET is allowed besides POST, how the request
// is logged, the member that does the work on the register and the limit for the wait.
struct CRMHandler::Route
{
    QString path;
    bool acceptsGet = false;
    // Routes that print or change the register's state run one at a time.
    bool drivesRegister = true;
    QtMsgType logLevel = QtDebugMsg;
    // Empty: nothing logged.
    QString logText;
    // Appends the raw request body to the log line; only sale and purchase set it.
    bool logBody = false;
    // Null only for checkMarkedGoods, which handle() serves by its own branch.
    CrmResult (CRMHandler::*action)(const QByteArray& body) = nullptr;
    // Rows that leave the timeout out get DocumentTimeoutMs; status, purchase, services and
    // checkMarkedGoods use QueryTimeoutMs, and the receipt routes use ReceiptTimeoutMs.
    int timeoutMs = DocumentTimeoutMs;
};

// Built on first call and never changed, so the pointers that routeFor() returns stay valid. Paths
// must match exactly, which is why open-shift is listed both with and without the trailing slash.
// Only status, z-report and x-report accept GET.
const QList<CRMHandler::Route>& CRMHandler::routes()
{
    static const QString api = QStringLiteral("/api/printer/");
    static const QList<Route> table = {
        {api + "status", true, false, QtInfoMsg, QStringLiteral("Получаю статус ККМ"), false, &CRMHandler::status,
         QueryTimeoutMs},
        {api + "open-shift", false, true, QtInfoMsg, QStringLiteral("Получен запрос на открытие смены"), false,
         &CRMHandler::openShift},
        {api + "open-shift/", false, true, QtInfoMsg, QStringLiteral("Получен запрос на открытие смены"), false,
         &CRMHandler::openShift},
        {api + "set_options", false, true, QtInfoMsg, QStringLiteral("Устанавливаю настройки ККМ (при закрытой смене)"),
         false, &CRMHandler::setOptions},
        {api + "set_crm_options", false, true, QtDebugMsg, QStringLiteral("Устанавливаю настройки ККМ"), false,
         &CRMHandler::setCrmOptions},
        {api + "sale", false, true, QtDebugMsg, QStringLiteral("Выполняю продажу (приход)"), true, &CRMHandler::sale,
         ReceiptTimeoutMs},
        {api + "purchase", false, false, QtDebugMsg, QStringLiteral("Выполняю покупку (расход)"), true,
         &CRMHandler::purchase, QueryTimeoutMs},
        {api + "egais-slip-test", false, true, QtDebugMsg, QStringLiteral("Печатаю egais-slip-test"), false,
         &CRMHandler::egaisSlipTest},
        {api + "services", false, false, QtDebugMsg, QString(), false, &CRMHandler::services, QueryTimeoutMs},
        {api + "refund", false, true, QtDebugMsg, QStringLiteral("Выполняю возврат"), false, &CRMHandler::refund,
         ReceiptTimeoutMs},
        {api + "cash-in", false, true, QtDebugMsg, QStringLiteral("Выполняю cash-in"), false, &CRMHandler::cashIn},
        {api + "cash-out", false, true, QtDebugMsg, QStringLiteral("Выполняю cash-out"), false, &CRMHandler::cashOut},
        {api + "z-report", true, true, QtDebugMsg, QStringLiteral("Печатаю z-отчет"), false, &CRMHandler::zReport},
        {api + "x-report", true, true, QtDebugMsg, QStringLiteral("Печатаю x-отчет"), false, &CRMHandler::xReport},
        {api + "paycard", false, true, QtDebugMsg, QStringLiteral("Выполняю печать чека для банковской карты"), false,
         &CRMHandler::paycard},
        {api + "correction", false, true, QtDebugMsg, QStringLiteral("Выполняю печать чека коррекции"), false,
         &CRMHandler::correction, ReceiptTimeoutMs},
        {api + "checkMarkedGoods", false, true, QtDebugMsg, QStringLiteral("Выполняю проверку маркированного товара."),
         false, nullptr, QueryTimeoutMs},
        {api + "nonfiscal", false, true, QtDebugMsg, QStringLiteral("Выполняю печать нефискального документа."), false,
         &CRMHandler::nonFiscal},
    };
    return table;
}

// Creates a worker of its own, parented to the handler, and hands it the register when there is
// one; with no register handle() answers every request as not configured.
CRMHandler::CRMHandler(AbstractCRM* crm, const DatabaseSet* databases, QObject* parent)
    : ConnectedHandler(false, parent), m_crm(crm), m_databases(databases)
{
    m_worker = new DeviceWorker(QStringLiteral("register"), this);
    if (crm)
        m_worker->adopt(crm);
}

// Uses a worker created elsewhere and does not adopt the register into it.
CRMHandler::CRMHandler(DeviceWorker* worker, AbstractCRM* crm, const DatabaseSet* databases, QObject* parent)
    : ConnectedHandler(false, parent), m_crm(crm), m_worker(worker), m_databases(databases)
{
}

void CRMHandler::setMarkingChecker(MarkingChecker* checker)
{
    m_marking = checker;
}

MarkingChecker* CRMHandler::markingChecker() const
{
    return m_marking;
}

// The link that the test slip prints as its QR code.
QString CRMHandler::qrTestUrl()
{
    return QStringLiteral("https://tallyra.ru/help/egais-qr-code-ok");
}

bool CRMHandler::canHandle(HttpRequest* request)
{
    // Anchored, so the whole path must begin with the prefix; DotMatchesEverythingOption lets the
    // rest contain line breaks too.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("/api/printer/.*")),
                                            QRegularExpression::DotMatchesEverythingOption);
    if (!pattern.match(request->path()).hasMatch())
        return false;
    tDebug() << "HTTP-запрос должен быть передан обработчику ККМ";
    return true;
}

bool CRMHandler::waitBehindProbe(HttpRequest* request, HttpResponse* response)
{
    // Only a running probe is waited for; any other busy operation falls through to handle(),
    // which answers busy.
    if (!m_worker || !m_worker->isBusy() || m_worker->runningOperation() != ProbeOperation)
        return false;
    // The diagnostics probe takes a moment of the register: a request of the front-end goes once it is
    // done instead of being turned away as busy. It runs on a response of its own, copied over when ready.
    tDebug() << "ККТ отвечает на проверку состояния: запрос ждёт её окончания";
    // The request may be destroyed before the register is idle, hence the QPointer; deferring
    // keeps the outer response open meanwhile.
    const QPointer<HttpRequest> held(request);
    HttpResponder outer = response->defer();
    // Kept on the heap so the lambda can disconnect itself on the first idle signal and free the
    // handle; otherwise every later idle would serve the request again.
    auto* once = new QMetaObject::Connection;
    *once = connect(m_worker, &DeviceWorker::idle, this, [this, held, outer, once]() mutable {
        disconnect(*once);
        delete once;
        // With the request or the connection gone, the deferral is still completed so nothing is
        // left waiting.
        if (!held || !outer.response()) {
            outer.complete();
            return;
        }
        auto* inner = new HttpResponse(this);
        auto pass = [outer, inner]() mutable {
            if (HttpResponse* out = outer.response()) {
                out->setStatusCode(inner->statusCode());
                const QMap<QString, QString> headers = inner->headers();
                for (auto it = headers.cbegin(); it != headers.cend(); ++it)
                    out->setHeader(it.key(), it.value());
                out->setBody(inner->body());
            }
            outer.complete();
            inner->deleteLater();
        };
        // Re-enters handle() with the worker idle, so the request is routed as usual and answers
        // either at once or when its own register work completes.
        handle(held, inner);
        // An answer that handle() already gave is copied over at once; otherwise the copy waits
        // for the inner response's completed signal.
        if (inner->isReady())
            pass();
        else
            connect(inner, &HttpResponse::completed, this, pass);
    });
    return true;
}

void CRMHandler::handle(HttpRequest* request, HttpResponse* response)
{
    tDebug() << "Обработка запроса ККМ";
    if (waitBehindProbe(request, response))
        return;
    // Set before any branch, so the refusals and the OPTIONS answer carry these headers too.
    DeviceApiReply::setHeaders(response);
    if (request->method() == HttpRequest::HTTP_OPTIONS) {
        tInfo() << "Тип HTTP запроса - OPTIONS. Пропускаю запрос.";
        // A pre-flight needs a success status, or the browser drops the request that follows.
        response->setStatusCode(200);
        return;
    }
    // No register configured: answered at once with NotConfigured and HTTP 500, without touching
    // the worker.
    if (!m_crm) {
        sendResult(response, refused(CrmResult(CrmResult::Ok, QStringLiteral("Ошибка печати на ККТ."),
                                               QStringLiteral("Запрос не обработан корректно.")),
                                     CrmResult::NotConfigured, QStringLiteral("Соединение с ККТ не настроено.")));
        return;
    }
    const Route* route = routeFor(request->path(), request->method());
    // An unknown path, or a method the route does not accept such as GET on sale, still takes the
    // register for a connection check. A disconnected register therefore reports that instead of
    // an unknown command.
    if (!route) {
        // Asked like any request: a register that is not connected says so first.
        const QString methodText = request->methodText();
        const QString url = request->url().toString();
        runOnRegister(response, request->path(), QueryTimeoutMs, [this, methodText, url](AbstractCRM* crm) {
            const bool connected = crm && crm->isConnected();
            recordProbe(connected, nullptr);
            if (!connected)
                return notConnected();
            return unknownCommand(methodText, url);
        });
        return;
    }
    if (!route->logText.isEmpty()) {
        const QString line =
            route->logBody ? route->logText + QLatin1Char(' ') + QString::fromUtf8(request->body()) : route->logText;
        if (route->logLevel == QtInfoMsg)
            tInfo() << line;
        else
            tDebug() << line;
    }
    // Turned away before anything is done here (settings written, a marking module asked).
    if (m_worker->isBusy()) {
        // The front-end asks the status while a receipt prints: it gets the register's last one.
        if (route->action == &CRMHandler::status && m_lastStatus.rawReply.isObject()) {
            tDebug() << "ККТ занята: отвечаю последним статусом";
            sendResult(response, m_lastStatus);
            return;
        }
        sendResult(response, busyResult());
        return;
    }
    const QByteArray body = request->body();
    CrmResult answer;
    // Marking code check: an ill-formed body is refused at once, a permissive-mode group goes to
    // the marking service, and any other code is asked of the register after a connection check.
    if (!route->action) {
        MarkingCodeRequest check;
        const MarkingStep step = prepareMarkingCheck(body, &check, &answer);
        if (step == MarkingStep::Answered) {
            sendResult(response, answer);
            return;
        }
        if (step == MarkingStep::Service) {
            checkWithService(response, check);
            return;
        }
        runOnRegister(response, route->path, route->timeoutMs, [this, check](AbstractCRM* crm) {
            const bool connected = crm && crm->isConnected();
            recordProbe(connected, nullptr);
            if (!connected)
                return notConnected();
            return crm->checkMarkingCode(check);
        });
        return;
    }
    // The settings are written here, before the register work, and a malformed body is refused
    // without calling the register.
    if (route->action == &CRMHandler::setCrmOptions && !prepareCrmOptions(body, &answer)) {
        sendResult(response, answer);
        return;
    }
    // Only path, method and body are captured; performOnRegister() looks the route up again when
    // the work runs.
    const QString path = route->path;
    const int method = request->method();
    const bool status = route->action == &CRMHandler::status;
    runOnRegister(
        response, path, route->timeoutMs,
        [this, path, method, body](AbstractCRM*) { return performOnRegister(path, method, body); },
        [this, status](const CrmResult& result) {
            // Only a successful status is cached, so a failed one never replaces the last good
            // answer served while the register is busy.
            if (status && result.error == CrmResult::Ok)
                m_lastStatus = result;
        });
}

// The first row with the same path wins. POST is allowed on every route and GET only where
// acceptsGet is set; any other method matches nothing.
const CRMHandler::Route* CRMHandler::routeFor(const QString& path, int method)
{
    for (const Route& route : routes()) {
        if (route.path != path)
            continue;
        if (method != HttpRequest::HTTP_POST && !(route.acceptsGet && method == HttpRequest::HTTP_GET))
            continue;
        return &route;
    }
    return nullptr;
}

// Built as Ok and turned by refused() into GeneralFailure with the not-connected description,
// which also logs it.
CrmResult CRMHandler::notConnected()
{
    return refused(CrmResult(CrmResult::Ok, QStringLiteral("Ошибка печати на ККТ."),
                             QStringLiteral("Запрос не обработан корректно.")),
                   CrmResult::GeneralFailure, QStringLiteral("ККТ не подключен."));
}

CrmResult CRMHandler::unknownCommand(const QString& method, const QString& url)
{
    tWarning() << "Запрос: " << method << " " << url;
    return refused(CrmResult(CrmResult::Ok, QStringLiteral("Ошибка печати на ККТ."),
                             QStringLiteral("Запрос не обработан корректно.")),
                   CrmResult::BadRequest, QStringLiteral("Неизвестная обработчику команда для ККТ"));
}

void CRMHandler::runOnRegister(HttpResponse* response, const QString& operation, int timeoutMs, RegisterWork work,
                               std::function<void(const CrmResult&)> answered)
{
    // Also covers callers that did not check busy before, such as the unknown-route branch of
    // handle().
    if (m_worker->isBusy()) {
        sendResult(response, busyResult());
        return;
    }
    // Deferred so the serving thread returns while the register works; the responder completes the
    // HTTP answer later.
    HttpResponder responder = response->defer();
    // When the client's response is already gone, the result still reaches the activity record,
    // which sendResult() would otherwise have written.
    auto answer = [this, responder](const CrmResult& result) mutable {
        if (HttpResponse* out = responder.response())
            sendResult(out, result);
        else
            m_activity.record(result.error == CrmResult::Ok || result.error == CrmResult::NonFiscalPrinted,
                              result.toLogString());
        responder.complete();
    };
    // A finished result goes first to the `answered` hook and then to the client. Any other
    // outcome answers timeoutResult(), and whatever the register does afterwards arrives through
    // the late callback.
    const bool started = m_worker->call<AbstractCRM>(
        operation, limitFor(timeoutMs), std::move(work), this,
        [answer, answered](DeviceWorker::Outcome outcome, const CrmResult& result) mutable {
            const bool finished = outcome == DeviceWorker::Outcome::Finished;
            if (finished && answered)
                answered(result);
            answer(finished ? result : timeoutResult());
        },
        [this, operation](const CrmResult& late) { recordLateResult(operation, late); });
    // The worker declined to start the call, so the client is told the register is busy.
    if (!started)
        answer(busyResult());
}

void CRMHandler::recordLateResult(const QString& operation, const CrmResult& late) const
{
    // The cashier was told the register did not answer: what it did after all is for the log and the page.
    tWarning() << "ККТ ответила после истечения времени ожидания (" << operation << "): " << late.toLogString();
    // Counts as success for Ok and NonFiscalPrinted, the same rule sendResult() uses.
    m_activity.record(late.error == CrmResult::Ok || late.error == CrmResult::NonFiscalPrinted,
                      QStringLiteral("Поздний ответ ККТ (%1): %2").arg(operation, late.toLogString()));
}

// Runs inside the register work. A route or member missing here gives BadRequest; otherwise the
// register is asked whether it is connected before the route's member gets the body.
CrmResult CRMHandler::performOnRegister(const QString& path, int method, const QByteArray& body)
{
    const Route* route = routeFor(path, method);
    if (!route || !route->action || !m_crm)
        return CrmResult(CrmResult::BadRequest, QStringLiteral("Ошибка печати на ККТ."),
                         QStringLiteral("Неизвестная обработчику команда для ККТ"));
    const bool connected = m_crm->isConnected();
    recordProbe(connected, nullptr);
    if (!connected)
        return notConnected();
    return (this->*route->action)(body);
}

// False without a worker as well as when the worker is idle.
bool CRMHandler::isRegisterBusy() const
{
    return m_worker && m_worker->isBusy();
}

void CRMHandler::recordProbe(bool connected, const bool* dayOpened)
{
    // Locked because it is written from register work and read by lastProbe(). Without a shift
    // state, the last known one is kept while connected and set to false when not.
    QMutexLocker locker(&m_probeMutex);
    m_probe.asked = true;
    m_probe.at = QDateTime::currentDateTimeUtc();
    m_probe.connected = connected;
    if (dayOpened)
        m_probe.dayOpened = *dayOpened;
    else if (!connected)
        m_probe.dayOpened = false;
}

CRMHandler::Probe CRMHandler::probe()
{
    // Starts a background probe only when there is a register and the worker is idle, then returns
    // the snapshot from before at once. This probe's findings appear only in later calls, and its
    // outcome callback ignores the result.
    if (m_crm && !m_worker->isBusy()) {
        m_worker->call<AbstractCRM>(
            ProbeOperation, QueryTimeoutMs,
            [this](AbstractCRM* crm) {
                const bool connected = crm && crm->isConnected();
                // The shift state is asked only of a connected register.
                const bool dayOpened = connected && crm->isDayOpened();
                const QString driver = crm ? crm->driverName() : QString();
                recordProbe(connected, &dayOpened);
                QMutexLocker locker(&m_probeMutex);
                m_probe.driver = driver;
                return 0;
            },
            this, [](DeviceWorker::Outcome, int) {});
    }
    return lastProbe();
}

CRMHandler::Probe CRMHandler::lastProbe() const
{
    QMutexLocker locker(&m_probeMutex);
    return m_probe;
}

CrmResult CRMHandler::busyResult()
{
    return refused(CrmResult(CrmResult::Ok, QStringLiteral("Ошибка печати на ККТ."), QString()),
                   CrmResult::GeneralFailure, QStringLiteral("ККТ занята: выполняется другая операция."));
}

// Same shape as busyResult(); the operation may still finish, and recordLateResult() then logs
// what it did.
CrmResult CRMHandler::timeoutResult()
{
    return refused(CrmResult(CrmResult::Ok, QStringLiteral("Ошибка печати на ККТ."), QString()),
                   CrmResult::GeneralFailure,
                   QStringLiteral("ККТ не ответила вовремя: операция ещё выполняется, её итог будет в журнале."));
}

void CRMHandler::sendResult(HttpResponse* response, const CrmResult& result) const
{
    QJsonDocument document = result.toJson();
    // is_offline is added only when the result's JSON is an object; the HTTP status comes from
    // httpStatusFor() and the body is indented JSON.
    if (document.isObject()) {
        QJsonObject object = document.object();
        object.insert(QStringLiteral("is_offline"), !isOnline());
        document.setObject(object);
    }
    tDebug() << "Ответ ККТ: " << QString::fromUtf8(document.toJson(QJsonDocument::Compact));
    const bool ok = result.error == CrmResult::Ok || result.error == CrmResult::NonFiscalPrinted;
    m_activity.record(ok, activityText(result));
    response->setStatusCode(httpStatusFor(result.error));
    response->setBody(document.toJson(QJsonDocument::Indented));
}

// Runs only after performOnRegister() found the register connected, hence recordProbe(true, ...)
// with the shift state read here. The JSON reports error 0 and travels in rawReply.
CrmResult CRMHandler::status(const QByteArray& body)
{
    Q_UNUSED(body)
    const QVariantMap additional = m_crm->additionalInfo();
    const UnsentDocuments unsent = m_crm->unsentDocuments();

    QJsonObject notPushed{{QStringLiteral("count"), unsent.count}};
    // first_doc_date is added only when there are unsent documents; a negative count means the
    // driver failed and is logged, while the count itself is still reported.
    if (unsent.count > 0)
        notPushed.insert(QStringLiteral("first_doc_date"),
                         unsent.firstDocDate.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
    else if (unsent.count < 0)
        tWarning() << "Ошибка получения количества неотправленных чеков в ОФД " << unsent.count;

    QJsonObject status;
    status.insert(QStringLiteral("error"), 0);
    status.insert(QStringLiteral("driver"), m_crm->driverName());
    status.insert(QStringLiteral("54fz"), m_crm->is54Fz());
    status.insert(QStringLiteral("not_push_ofd_doc"), notPushed);
    const bool dayOpened = m_crm->isDayOpened();
    recordProbe(true, &dayOpened);
    status.insert(QStringLiteral("day_opened"), dayOpened);
    status.insert(QStringLiteral("shift_exceed_24h"), m_crm->shiftExceed24h());
    status.insert(QStringLiteral("rec"), QStringLiteral("normal"));
    status.insert(QStringLiteral("item_post_pre_line"), m_crm->itemPostPreLine());
    status.insert(QStringLiteral("document_lines"),
                  QJsonObject{{QStringLiteral("header"), m_crm->headerLineCount()},
                              {QStringLiteral("trailer"), m_crm->trailerLineCount()}});
    status.insert(QStringLiteral("line_length"), m_crm->lineLength());
    status.insert(QStringLiteral("item_max_length"), m_crm->itemMaxLength());
    // Reports the same driver value as item_max_length.
    status.insert(QStringLiteral("description_length"), m_crm->itemMaxLength());
    status.insert(QStringLiteral("message_max_length"), m_crm->messageMaxLength());
    status.insert(QStringLiteral("quantity_decimal_places"), m_crm->quantityDecimalPlaces());
    QJsonObject additionalObject;
    for (auto it = additional.cbegin(); it != additional.cend(); ++it)
        additionalObject.insert(it.key(), QJsonValue::fromVariant(it.value()));
    status.insert(QStringLiteral("additional"), additionalObject);
    status.insert(QStringLiteral("ccm_info"), m_crm->ccmInfo());
    status.insert(QStringLiteral("force_slip_print"), true);

    CrmResult result;
    result.rawReply = QJsonDocument(status);
    return result;
}

CrmResult CRMHandler::openShift(const QByteArray& body)
{
    Q_UNUSED(body)
    CrmResult result(CrmResult::GeneralFailure, QStringLiteral("Открытие смены"),
                     QStringLiteral("Запрос не обработан корректно"));
    // The cashier name is fixed here. A nonzero code keeps GeneralFailure and puts the code into
    // the message, so code 5 gives a message ending in "(5)".
    const int code = m_crm->openShift(QStringLiteral("Кассир"));
    if (code != 0) {
        result.message = QStringLiteral("Открытие смены завершилось с ошибкой (%1)").arg(code);
        return result;
    }
    return CrmResult(CrmResult::Ok, QStringLiteral("Открытие смены успешно"), QString());
}

CrmResult CRMHandler::setOptions(const QByteArray& body)
{
    CrmResult result;
    result.message = QStringLiteral("Ошибка установки клише");
    // Cliche lines may be set only while the shift is closed; this is checked before the body is
    // read.
    if (m_crm->isDayOpened())
        return refused(result, CrmResult::BadRequest,
                       QStringLiteral("Попытка установить настройки ККТ при открытой смене"));

    QJsonObject request;
    QList<ClicheLine> header;
    QList<ClicheLine> trailer;
    if (!parseObject(body, &request) || !request.value(key("lines")).isObject())
        return refused(result, CrmResult::BadRequest, QStringLiteral("Неправильно сформирован запрос"));
    const QJsonObject lines = request.value(key("lines")).toObject();
    if (!readClicheLines(lines.value(key("header")), &header) ||
        !readClicheLines(lines.value(key("trailer")), &trailer))
        return refused(result, CrmResult::BadRequest, QStringLiteral("Неправильно сформирован запрос"));
    return m_crm->setOptions(header, trailer);
}

bool CRMHandler::prepareCrmOptions(const QByteArray& body, CrmResult* answer)
{
    CrmResult result;
    result.message = QStringLiteral("Ошибка установки настроек ККТ");
    QJsonObject request;
    // Anything but an object would clear the cashier's name and the auto-encashment setting.
    if (!parseObject(body, &request)) {
        *answer = refused(result, CrmResult::BadRequest, MalformedRequest);
        return false;
    }
    CRMSettings* settings = Settings::instance().crm();
    // Fields of a wrong type count as absent: {"operator_name": 5} clears the name, and
    // auto-encashment is on only for a literal true.
    const QJsonValue operatorName = request.value(key("operator_name"));
    const QJsonValue autoEncashment = request.value(key("auto_encashment"));
    settings->setOperatorName(operatorName.isString() ? operatorName.toString() : QString());
    settings->setAutoEncashment(autoEncashment.isBool() && autoEncashment.toBool());
    settings->writeCached();
    settings->sync();
    return true;
}

CrmResult CRMHandler::setCrmOptions(const QByteArray& body)
{
    // The settings were written by prepareCrmOptions() in the serving thread.
    Q_UNUSED(body)
    return m_crm->setCrmOptions();
}

CrmResult CRMHandler::sale(const QByteArray& body)
{
    // A new ReceiptProcessor for each request, given the register, the databases and m_operators.
    return ReceiptProcessor(m_crm, m_databases, m_operators).sale(body);
}

CrmResult CRMHandler::purchase(const QByteArray& body)
{
    Q_UNUSED(body)
    return CrmResult(CrmResult::GeneralFailure, QStringLiteral("Ошибка печати чека покупки"),
                     QStringLiteral("Не реализовано."));
}

CrmResult CRMHandler::egaisSlipTest(const QByteArray& body)
{
    Q_UNUSED(body)
    int errorCode = 0;
    // Prints two fixed lines and a QR code built from qrTestUrl() and EgaisSlipSign, and answers
    // with the driver's result.
    return m_crm->egaisSlip({QStringLiteral("Проверка печати QR-кода"), QStringLiteral("Ниже должен быть QR-код:")},
                            qrTestUrl(), EgaisSlipSign, errorCode);
}

CrmResult CRMHandler::services(const QByteArray& body)
{
    Q_UNUSED(body)
    return CrmResult(CrmResult::BadRequest, QStringLiteral("Ошибка печати на ККТ."), QStringLiteral("Не реализовано."));
}

CrmResult CRMHandler::refund(const QByteArray& body)
{
    return ReceiptProcessor(m_crm, m_databases, m_operators).refund(body);
}

CrmResult CRMHandler::cashIn(const QByteArray& body)
{
    return cash(body, true);
}

CrmResult CRMHandler::cashOut(const QByteArray& body)
{
    return cash(body, false);
}

CrmResult CRMHandler::cash(const QByteArray& body, bool in)
{
    CrmResult result;
    result.message = in ? QStringLiteral("Ошибка печати чека внесения") : QStringLiteral("Ошибка печати чека изъятия");
    QJsonObject request;
    // amount must be an integer from 0 to MaxInt; the cashier comes from
    // ReceiptRequest::cashierFor() with m_operators.
    if (!parseObject(body, &request) || !JsonFields::isInt(request.value(key("amount")), 0, MaxInt))
        return refused(result, CrmResult::BadRequest, MalformedRequest);
    const int amount = intOf(request, "amount");
    const QString cashier = ReceiptRequest::cashierFor(request, m_operators);
    return in ? m_crm->cashIn(amount, cashier) : m_crm->cashOut(amount, cashier);
}

CrmResult CRMHandler::zReport(const QByteArray& body)
{
    Q_UNUSED(body)
    CrmResult result;
    result.message = QStringLiteral("Ошибка печати Z-отчета");
    // Only an open shift gets a Z-report. Otherwise the register is not called, and the result
    // carries the message and description set here.
    if (m_crm->isDayOpened())
        return m_crm->zReport(QString());
    result.description = QStringLiteral("Попытка снять Z-отчёт при закрытой смене");
    tWarning() << result.toLogString();
    return result;
}

CrmResult CRMHandler::xReport(const QByteArray& body)
{
    Q_UNUSED(body)
    return m_crm->xReport(QString());
}

CrmResult CRMHandler::paycard(const QByteArray& body)
{
    CrmResult result;
    result.message = QStringLiteral("Ошибка печати слип-чека терминала оплаты");
    QJsonObject request;
    // amount is required. additional and lines may be absent but must be string arrays when
    // present, and every other field becomes empty when absent or not a string.
    if (!parseObject(body, &request) || !JsonFields::isInt(request.value(key("amount")), 0, MaxInt) ||
        !JsonFields::isOptionalStringArray(request.value(key("additional"))) ||
        !JsonFields::isOptionalStringArray(request.value(key("lines"))))
        return refused(result, CrmResult::BadRequest, IllFormedRequest);
    PaycardSlip slip;
    slip.amount = intOf(request, "amount");
    slip.authCode = request.value(key("auth_code")).toString();
    slip.rrn = request.value(key("rrn")).toString();
    slip.terminal = request.value(key("terminal")).toString();
    slip.pan = request.value(key("pan")).toString();
    slip.cardHolder = request.value(key("card_holder")).toString();
    slip.chequeNumber = request.value(key("cheque_number")).toString();
    slip.additional = JsonFields::toStrings(request.value(key("additional")));
    slip.lines = JsonFields::toStrings(request.value(key("lines")));
    return m_crm->paycardSlip(slip);
}

CrmResult CRMHandler::correction(const QByteArray& body)
{
    CrmResult result;
    result.message = QStringLiteral("Ошибка печати чека коррекции");
    QJsonObject request;
    // summ must be a JSON number; the named sums and the two codes are optional integers, the sums
    // non-negative, and an absent one becomes 0.
    if (!parseObject(body, &request) || !request.value(key("summ")).isDouble())
        return refused(result, CrmResult::BadRequest, IllFormedRequest);
    static const char* const sums[] = {"summ_cash",    "summ_cashless", "summ_tax_18",   "summ_tax_10",
                                       "summ_tax_118", "summ_tax_110",  "summ_tax_none", "summ_tax_0"};
    bool wellFormed =
        JsonFields::isOptionalInt(request, key("initiated_by")) && JsonFields::isOptionalInt(request, key("type"));
    for (const char* name : sums)
        wellFormed = wellFormed && JsonFields::isOptionalInt(request, key(name), 0, MaxInt);
    if (!wellFormed)
        return refused(result, CrmResult::BadRequest, IllFormedRequest);

    CorrectionData data;
    data.type = intOf(request, "type");
    // Only corrections of income and of expense exist; a register must never be handed another
    // kind. The refusal is the drivers' own answer (error 500 and their two-line text).
    if (data.type != CorrectionData::Income && data.type != CorrectionData::Expense)
        return RegisterCommon::unknownCorrection(data.type);
    data.initiatedBy = intOf(request, "initiated_by");
    data.sumCash = intOf(request, "summ_cash");
    data.sumCashless = intOf(request, "summ_cashless");
    data.sumTax18 = intOf(request, "summ_tax_18");
    data.sumTax10 = intOf(request, "summ_tax_10");
    data.sumTax118 = intOf(request, "summ_tax_118");
    data.sumTax110 = intOf(request, "summ_tax_110");
    data.sumTaxNone = intOf(request, "summ_tax_none");
    data.sumTax0 = intOf(request, "summ_tax_0");
    data.description = request.value(key("description")).toString();
    data.reasonDoc = request.value(key("reason_doc")).toString();
    // Parsed as dd-MM-yyyy; an absent date or one in another format gives an invalid QDate.
    data.reasonDocDate =
        QDate::fromString(request.value(key("reason_doc_date")).toString(), QStringLiteral("dd-MM-yyyy"));
    data.operatorPassword = request.value(key("operator_password")).toString();
    return m_crm->correction(data);
}

// Three outcomes: Answered with *answer set for an ill-formed body, Service when the group is in
// permissiveModeGroups(), and Register otherwise; *out is set only in the last two.
CRMHandler::MarkingStep CRMHandler::prepareMarkingCheck(const QByteArray& body, MarkingCodeRequest* out,
                                                        CrmResult* answer)
{
    tDebug() << "Проверка КМ.";
    tDebug() << "Данные: " << QString::fromUtf8(body);
    CrmResult result;
    result.message = QStringLiteral("Ошибка проверки КМ.");
    QJsonObject request;
    if (!parseObject(body, &request) || !request.value(key("marked_good")).isObject()) {
        *answer = refused(result, CrmResult::BadRequest, IllFormedRequest);
        return MarkingStep::Answered;
    }
    const QJsonObject good = request.value(key("marked_good")).toObject();
    // Both code fields are optional byte arrays; measurement_units must fit 0..255 and quantity
    // must be non-negative when present.
    if (!JsonFields::isOptionalByteArray(good.value(key("marking_code"))) ||
        !JsonFields::isOptionalByteArray(good.value(key("cis"))) ||
        !JsonFields::isOptionalInt(good, key("measurement_units"), 0, 255) ||
        !JsonFields::isOptionalInt(good, key("quantity"), 0, MaxInt)) {
        *answer = refused(result, CrmResult::BadRequest, IllFormedRequest);
        return MarkingStep::Answered;
    }

    MarkingCodeRequest check;
    check.refund = request.value(key("refund")).toBool();
    check.group = good.value(key("marking_group")).toString();
    check.code = JsonFields::toBytes(good.value(key("marking_code")));
    tDebug() << "MC bytes: " << QString::fromLatin1(check.code.toHex());
    const QByteArray cis = JsonFields::toBytes(good.value(key("cis")));
    check.codeText = QString::fromLatin1(cis);
    tDebug() << "CIS bytes: " << QString::fromLatin1(cis.toHex());
    tDebug() << "CIS string: " << check.codeText;
    // Unit and quantity are set only when present, so MarkingCodeRequest keeps its own defaults
    // otherwise.
    if (good.contains(key("measurement_units")))
        check.measurementUnit = static_cast<MeasurementUnit>(intOf(good, "measurement_units"));
    if (good.contains(key("quantity")))
        check.quantity = intOf(good, "quantity");
    const QJsonValue fractional = good.value(key("fractional_quantity"));
    // Fractional only when fractional_quantity is a string; any other type gives false and an
    // empty text.
    check.fractional = fractional.isString();
    check.fractionalQuantity = fractional.toString();
    tDebug() << "Маркированный товар: Group: " << check.group << " MC: " << QString::fromLatin1(check.code);
    tDebug() << "Группы РР: " << permissiveModeGroups().join(QStringLiteral(", "));

    *out = check;
    if (permissiveModeGroups().contains(check.group))
        return MarkingStep::Service;
    tDebug() << "Проверка КМ через ОИСМ.";
    return MarkingStep::Register;
}

void CRMHandler::checkWithService(HttpResponse* response, const MarkingCodeRequest& check)
{
    // Without a checker the answer is MarkingChecker::notConfigured(), sent at once.
    if (!m_marking) {
        sendResult(response, MarkingChecker::notConfigured());
        return;
    }
    // The service answers by a callback; the serving thread goes on serving meanwhile.
    HttpResponder responder = response->defer();
    // The result is sent only if the response still exists, and the responder is completed either
    // way.
    m_marking->check(check, this, [this, responder](const CrmResult& result) mutable {
        if (HttpResponse* out = responder.response())
            sendResult(out, result);
        responder.complete();
    });
}

CrmResult CRMHandler::nonFiscal(const QByteArray& body)
{
    CrmResult result;
    result.message = QStringLiteral("Ошибка печати нефискального документа.");
    QJsonObject request;
    AbstractCRM::NonFiscalItems items;
    // nonfiscal must be an array. A text or QR element with bad data refuses the whole document,
    // so the register prints nothing.
    if (!parseObject(body, &request) || !request.value(key("nonfiscal")).isArray() ||
        !readNonFiscalItems(request.value(key("nonfiscal")).toArray(), &items))
        return refused(result, CrmResult::BadRequest, IllFormedRequest);
    return m_crm->nonFiscal(items);
}
