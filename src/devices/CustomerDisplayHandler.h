#pragma once

#include "AbstractHttpHandler.h"
#include "ActivityRecord.h"

#include <QJsonObject>

#include <functional>

class AbstractCustomerDisplay;
class DeviceWorker;
class HttpRequest;

// The customer display's HTTP API: "/api/display/customer" tells which display
// is attached, GET ".../clear" blanks it and GET ".../print?msg=..." shows a text
// ("\n" and "\r" written as backslash escapes become line breaks). Every driver
// result is the "error" of an HTTP 200 reply; only an unknown command is HTTP 400.
// The display lives in a thread of its own (DeviceWorker): printing and
// clearing run there with a limit, the reply is completed when they end, and
// a request while one runs is answered busy at once. Past the limit the reply
// says the display did not answer; its answer after all is logged and kept for
// the diagnostics page.
class CustomerDisplayHandler final : public AbstractHttpHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CustomerDisplayHandler)

public:
    // A print or a clear waits at most this long for the display.
    static constexpr int WriteTimeoutMs = 10000;

    // `display` may be null (no display configured: clear and print answer error 100).
    // A display made here (no parent) moves into a worker thread of the handler's own.
    explicit CustomerDisplayHandler(AbstractCustomerDisplay* display, QObject* parent = nullptr);
    // The display lives in `worker` already; `identity` is what it said about itself there. Not owned.
    CustomerDisplayHandler(DeviceWorker* worker, AbstractCustomerDisplay* display, const QJsonObject& identity,
                           QObject* parent = nullptr);

    // The limit of a print or a clear: WriteTimeoutMs unless set lower.
    int timeoutMs() const { return m_timeoutMs; }
    void setTimeoutMs(int ms) { m_timeoutMs = ms > 0 ? qMin(ms, WriteTimeoutMs) : WriteTimeoutMs; }

    // Never called from here: only in the display's thread, through worker().
    AbstractCustomerDisplay* display() const { return m_display; }
    DeviceWorker* worker() const { return m_worker; }
    QJsonObject identity() const { return m_identity; }

    // The text of "msg" with its backslash escapes turned into line breaks.
    static QString unescape(QString message);

    // The device's last answer and last error as this handler sent them.
    const ActivityRecord& activity() const { return m_activity; }

public slots:
    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

private:
    QJsonObject information() const;
    void print(const HttpRequest* request, HttpResponse* response);
    // Runs `work` on the display in its thread and answers its result.
    void run(HttpResponse* response, const QString& operation,
             const std::function<int(AbstractCustomerDisplay*)>& work);
    void answer(HttpResponse* response, const QJsonObject& body);

    AbstractCustomerDisplay* m_display = nullptr;
    DeviceWorker* m_worker = nullptr;
    QJsonObject m_identity;
    int m_timeoutMs = WriteTimeoutMs;
    ActivityRecord m_activity;
};
