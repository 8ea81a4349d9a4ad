/*
 * Serves the customer display's HTTP paths. handle() answers the information request itself and
 * passes clear and print to run(), which carries the work into the display's worker thread and
 * defers the response until a callback completes it. Every reply goes through answer(), so
 * m_activity holds each result the handler sent, and a late device answer is added to it as well.
 * The first constructor reads the display's identity before handing the display to a new worker;
 * the second takes a worker and identity that already exist.
 */
#include "CustomerDisplayHandler.h"

#include "AbstractCustomerDisplay.h"
#include "DeviceApiReply.h"
#include "DeviceWorker.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "PeripheralReply.h"

#include <QUrlQuery>

namespace {

const QString Base = QStringLiteral("/api/display/customer");
const QString Message = QStringLiteral("msg");

// Builds the reply body from a driver code; only Busy gets a human-readable description besides
// the number.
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
    // The worker exists even when no display is configured; run() and print() check m_display
    // first, so it is then never called.
    m_worker = new DeviceWorker(QStringLiteral("display"), this);
    if (!display)
        return;
    // Asked while the display is still in this thread; it is called only in its own from now on.
    m_identity = {{QStringLiteral("driver"), display->driver()},
                  {QStringLiteral("vendor"), display->vendor()},
                  {QStringLiteral("model"), display->model()}};
    m_worker->adopt(display);
}

CustomerDisplayHandler::CustomerDisplayHandler(DeviceWorker* worker, AbstractCustomerDisplay* display,
                                               const QJsonObject& identity, QObject* parent)
    : AbstractHttpHandler(parent), m_display(display), m_worker(worker), m_identity(identity)
{
}

// Turns the two-character sequences backslash-n and backslash-r into LF and CR; other backslashes
// are left alone, so backslash-t stays two characters.
QString CustomerDisplayHandler::unescape(QString message)
{
    message.replace(QLatin1String("\\n"), QLatin1String("\n"));
    message.replace(QLatin1String("\\r"), QLatin1String("\r"));
    return message;
}

bool CustomerDisplayHandler::canHandle(HttpRequest* request)
{
    // Claims the whole subtree, so an unknown path below Base still reaches handle() and is
    // answered as an unknown command.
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
    // The information request is answered for any method, with or without a trailing slash; clear
    // and print need GET, so a POST to .../clear falls to the unknown-command branch.
    if (path == Base || path == Base + QLatin1Char('/')) {
        tInfo() << "Информация о дисплее покупателя";
        answer(response, information());
    } else if (get && path == Base + QStringLiteral("/clear")) {
        tInfo() << "Сборс дисплея покупателя";
        run(response, QStringLiteral("clear"), [](AbstractCustomerDisplay* display) { return display->clear(); });
    } else if (get && path == Base + QStringLiteral("/print")) {
        tInfo() << "Вывод на дисплей покупателя";
        print(request, response);
    } else {
        tWarning() << "Неизвестная команда дисплею покупателя";
        answer(response, result(AbstractCustomerDisplay::UnknownCommand));
    }
}

// Notes before sending, so the activity record matches what the client received.
void CustomerDisplayHandler::answer(HttpResponse* response, const QJsonObject& body)
{
    PeripheralReply::note(m_activity, body);
    PeripheralReply::send(response, body, QStringLiteral("Ответ от дисплея покупателя: "));
}

void CustomerDisplayHandler::run(HttpResponse* response, const QString& operation,
                                 const std::function<int(AbstractCustomerDisplay*)>& work)
{
    // These two checks answer at once without deferring the response: a missing display, or a
    // worker already running an operation.
    if (!m_display) {
        answer(response, result(AbstractCustomerDisplay::NotConfigured));
        return;
    }
    if (m_worker->isBusy()) {
        answer(response, result(AbstractCustomerDisplay::Busy));
        return;
    }
    HttpResponder responder = response->defer();
    // Copied, so the timeout message reports the limit this call was started with even if
    // setTimeoutMs changes it meanwhile.
    const int timeoutMs = m_timeoutMs;
    const bool started = m_worker->call<AbstractCustomerDisplay>(
        operation, timeoutMs,
        [work](AbstractCustomerDisplay* display) {
            return display ? work(display) : int(AbstractCustomerDisplay::NotConfigured);
        },
        this,
        [this, responder, timeoutMs](DeviceWorker::Outcome outcome, int code) mutable {
            // On a timeout the reported code becomes WriteTimeout, whatever `code` held.
            if (outcome == DeviceWorker::Outcome::TimedOut) {
                tWarning() << "Дисплей покупателя не ответил за " << timeoutMs << " msec";
                code = AbstractCustomerDisplay::WriteTimeout;
            }
            // When the responder no longer holds a response, the result is still noted in the
            // activity record.
            if (HttpResponse* out = responder.response())
                answer(out, result(code));
            else
                PeripheralReply::note(m_activity, result(code));
            responder.complete();
        },
        [this, operation](int late) {
            // The front-end was told the display did not answer: its answer after all is for the log and the page.
            tWarning() << "Дисплей покупателя ответил после истечения времени ожидания (" << operation << "): error "
                       << late;
            m_activity.record(late == AbstractCustomerDisplay::Done,
                              QStringLiteral("поздний ответ дисплея (%1): error %2").arg(operation).arg(late));
        });
    // If the worker refused the call, the already deferred response is answered busy and completed
    // here.
    if (!started) {
        if (HttpResponse* out = responder.response())
            answer(out, result(AbstractCustomerDisplay::Busy));
        responder.complete();
    }
}

QJsonObject CustomerDisplayHandler::information() const
{
    // Without a display the body reports enabled false with error 0, so the information request
    // still succeeds.
    if (!m_display)
        return {{QStringLiteral("enabled"), false}, {QStringLiteral("error"), 0}};
    QJsonObject body = m_identity;
    body.insert(QStringLiteral("enabled"), true);
    body.insert(QStringLiteral("error"), 0);
    return body;
}

void CustomerDisplayHandler::print(const HttpRequest* request, HttpResponse* response)
{
    // Checked before the query, so a missing display wins over a missing msg.
    if (!m_display) {
        answer(response, result(AbstractCustomerDisplay::NotConfigured));
        return;
    }
    const QUrlQuery query(request->url());
    if (!query.hasQueryItem(Message)) {
        tWarning() << "Дисплею не передана строка";
        answer(response, result(AbstractCustomerDisplay::NoMessage));
        return;
    }
    // FullyDecoded percent-decodes first, so msg=a%5Cnb becomes a, backslash, n, b and then a line
    // break between a and b; a present but empty msg still runs, leaving only a cleared screen.
    const QString text = unescape(query.queryItemValue(Message, QUrl::FullyDecoded));
    tInfo() << "Строка: " << text;
    run(response, QStringLiteral("print"), [text](AbstractCustomerDisplay* display) { return display->print(text); });
}
