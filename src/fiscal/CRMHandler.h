#pragma once

#include "ActivityRecord.h"
#include "ConnectedHandler.h"
#include "CrmResult.h"

#include <functional>

#include <QDateTime>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QString>

class AbstractCRM;
class DeviceWorker;
class MarkingChecker;
struct MarkingCodeRequest;
struct DatabaseSet;

// The fiscal register's HTTP API: every path under "/api/printer/". Each route
// calls the register and answers its result as JSON with "is_offline"; HTTP
// 200 for error 0, 400 for error 400 and 500 for anything else. The register
// lives in a thread of its own (DeviceWorker): a route's register work runs
// there, one operation at a time, with a limit per kind of operation, and the
// response is completed when the register answers; the serving thread goes on
// serving meanwhile. A request while the register is at work gets the busy
// answer at once; one past its limit gets the timeout answer, and the late
// result is logged and kept for the diagnostics page.
// Until the first connectivity check has ended the register reports offline.
class CRMHandler : public ConnectedHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CRMHandler)

public:
    // Limits of the register's operations. A receipt of thousands of items takes
    // minutes on a slow printer; every limit stays under the server's own limit
    // for a deferred reply.
    static constexpr int QueryTimeoutMs = 30000;
    static constexpr int DocumentTimeoutMs = 120000;
    static constexpr int ReceiptTimeoutMs = 240000;
    // Opening the register at start (the driver's init()).
    static constexpr int OpenTimeoutMs = 60000;

    // `crm` may be null (no register configured: every request answers error 100).
    // A register made elsewhere (no parent) moves into a worker thread of the
    // handler's own and comes back when the handler goes.
    CRMHandler(AbstractCRM* crm, const DatabaseSet* databases, QObject* parent = nullptr);
    // The register already lives in `worker` (made there at start); not owned.
    CRMHandler(DeviceWorker* worker, AbstractCRM* crm, const DatabaseSet* databases, QObject* parent = nullptr);

    // Operator e-mail to operator name ("operators" of the register settings).
    void setOperators(const QMap<QString, QString>& operators) { m_operators = operators; }
    QMap<QString, QString> operators() const { return m_operators; }
    // Caps the limit of every register operation (0: the named limits alone);
    // a shop with a fast register may want to hear about a jam sooner.
    void setOperationLimitMs(int ms) { m_operationLimitMs = ms; }
    int limitFor(int namedLimitMs) const
    {
        return m_operationLimitMs > 0 ? qMin(m_operationLimitMs, namedLimitMs) : namedLimitMs;
    }

    // Never called from here: only in the register's thread, through worker().
    AbstractCRM* crm() const { return m_crm; }
    DeviceWorker* worker() const { return m_worker; }
    // Checks the codes of the permissive-mode groups; without one they answer error 1601.
    void setMarkingChecker(MarkingChecker* checker);
    MarkingChecker* markingChecker() const;

    // A page of the service's support site telling that the QR code was read.
    static QString qrTestUrl();

    // The register's last answer and last error as this handler sent them.
    const ActivityRecord& activity() const { return m_activity; }
    // Whether an operation runs on the register right now.
    bool isRegisterBusy() const;

    // Whether the register answers and its shift is open, as last asked.
    // Asking again happens in the register's thread when it is free; `asked`
    // is false until the first answer came.
    struct Probe
    {
        bool asked = false;
        bool connected = false;
        bool dayOpened = false;
        QString driver;
        // When the register last answered one of these questions (UTC).
        QDateTime at;
    };
    // The last answers, and the questions asked again when the register is free.
    Probe probe();
    // The last answers only.
    Probe lastProbe() const;

public slots:
    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

protected:
    // The name of the diagnostics probe's register operation.
    static inline const QString ProbeOperation = QStringLiteral("probe");
    // While the register answers the diagnostics probe, the request waits for it (its response
    // deferred) and is handled again once the register is free; false when nothing had to wait.
    bool waitBehindProbe(HttpRequest* request, HttpResponse* response);
    // The answer to a request while the register is not connected.
    static CrmResult notConnected();
    // The answer to a request that would drive the register while it is busy.
    static CrmResult busyResult();
    // The answer to a request whose register operation ran past its limit.
    static CrmResult timeoutResult();
    const DatabaseSet* databases() const { return m_databases; }
    // The result as the reply: its JSON form with "is_offline", indented.
    void sendResult(HttpResponse* response, const CrmResult& result) const;
    // Register work of a request: run in the register's thread.
    using RegisterWork = std::function<CrmResult(AbstractCRM* crm)>;
    // Defers `response` and completes it with what `work` answers in the
    // register's thread (or the timeout answer past `timeoutMs`); the busy
    // answer at once while another operation runs. `answered` sees the register's result first.
    void runOnRegister(HttpResponse* response, const QString& operation, int timeoutMs, RegisterWork work,
                       std::function<void(const CrmResult&)> answered = {});
    // What the register did after its caller was given the timeout answer: logged,
    // and kept for the diagnostics page.
    void recordLateResult(const QString& operation, const CrmResult& late) const;
    // In the register's thread: the register's answer to a request of `path`
    // (its connection checked first); the result of an unknown path is the refusal.
    CrmResult performOnRegister(const QString& path, int method, const QByteArray& body);

private:
    struct Route;
    static const QList<Route>& routes();
    static const Route* routeFor(const QString& path, int method);
    static CrmResult unknownCommand(const QString& method, const QString& url);
    // Who answers a "/api/printer/checkMarkedGoods" request: `answer` already (an
    // ill-formed one), the marking checker (the permissive-mode groups) or the register.
    enum class MarkingStep { Answered, Service, Register };
    // The request read into `check`; the step that answers it.
    MarkingStep prepareMarkingCheck(const QByteArray& body, MarkingCodeRequest* check, CrmResult* answer);
    // Defers `response` and completes it with the marking checker's answer.
    void checkWithService(HttpResponse* response, const MarkingCodeRequest& check);
    // "set_crm_options": the settings are written here, the register is told in its thread.
    bool prepareCrmOptions(const QByteArray& body, CrmResult* answer);
    void recordProbe(bool connected, const bool* dayOpened);

    CrmResult status(const QByteArray& body);
    CrmResult openShift(const QByteArray& body);
    CrmResult setOptions(const QByteArray& body);
    CrmResult setCrmOptions(const QByteArray& body);
    CrmResult sale(const QByteArray& body);
    CrmResult purchase(const QByteArray& body);
    CrmResult egaisSlipTest(const QByteArray& body);
    CrmResult services(const QByteArray& body);
    CrmResult refund(const QByteArray& body);
    CrmResult cashIn(const QByteArray& body);
    CrmResult cashOut(const QByteArray& body);
    CrmResult cash(const QByteArray& body, bool in);
    CrmResult zReport(const QByteArray& body);
    CrmResult xReport(const QByteArray& body);
    CrmResult paycard(const QByteArray& body);
    CrmResult correction(const QByteArray& body);
    CrmResult nonFiscal(const QByteArray& body);

    QPointer<AbstractCRM> m_crm;
    DeviceWorker* m_worker = nullptr;
    int m_operationLimitMs = 0;
    // The register's last good status, answered while it is at work.
    CrmResult m_lastStatus;
    QPointer<MarkingChecker> m_marking;
    const DatabaseSet* m_databases = nullptr;
    QMap<QString, QString> m_operators;
    // The register's last answers to "is it connected" and "is the shift open", written in its thread.
    mutable QMutex m_probeMutex;
    Probe m_probe;
    // Written by sendResult(), which is const towards the request's state only.
    mutable ActivityRecord m_activity;
};
