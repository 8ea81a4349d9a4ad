#pragma once

#include "ActivityRecord.h"
#include "ConnectedHandler.h"
#include "CrmResult.h"

#include <QMap>
#include <QPointer>
#include <QString>

class AbstractCRM;
class MarkingChecker;
struct DatabaseSet;

// The fiscal register's HTTP API: every path under "/api/printer/". Each route
// calls the register and answers its result as JSON with "is_offline"; HTTP
// 200 for error 0, 400 for error 400 and 500 for anything else. Register calls
// may take seconds and keep the event loop running, so other requests are
// served meanwhile; a second request that would drive the register while one
// is still at work is turned away rather than interleaved with it.
// Until the first connectivity check has ended the register reports offline.
class CRMHandler : public ConnectedHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CRMHandler)

public:
    // `crm` may be null (no register configured: every request answers error 100).
    CRMHandler(AbstractCRM* crm, const DatabaseSet* databases, QObject* parent = nullptr);

    // Operator e-mail to operator name ("operators" of the register settings).
    void setOperators(const QMap<QString, QString>& operators) { m_operators = operators; }
    QMap<QString, QString> operators() const { return m_operators; }
    AbstractCRM* crm() const { return m_crm; }
    // Checks the codes of the permissive-mode groups; without one they answer error 1601.
    void setMarkingChecker(MarkingChecker* checker);
    MarkingChecker* markingChecker() const;

    // A page of the service's support site telling that the QR code was read.
    static QString qrTestUrl();

    // The register's last answer and last error as this handler sent them.
    const ActivityRecord& activity() const { return m_activity; }
    // Whether a route is driving the register right now (its waits serve other requests).
    bool isRegisterBusy() const { return m_registerBusy; }

    // Whether the register answers and its shift is open, asked under the same
    // hold as a route's work; while the register is busy nothing is asked and
    // `asked` is false.
    struct Probe
    {
        bool asked = false;
        bool connected = false;
        bool dayOpened = false;
    };
    Probe probe();

public slots:
    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

protected:
    // Marks the register busy for the life of the scope (a derived handler's
    // own register work, such as the EGAIS step before a sale).
    class RegisterHold final
    {
    public:
        explicit RegisterHold(CRMHandler& handler) : m_flag(handler.m_registerBusy) { m_flag = true; }
        ~RegisterHold() { m_flag = false; }
        Q_DISABLE_COPY_MOVE(RegisterHold)

    private:
        bool& m_flag;
    };

    // The answer to a request that would drive the register while it is busy.
    static CrmResult busyResult();
    const DatabaseSet* databases() const { return m_databases; }
    // The handling of handle(); `registerHeld`: the caller holds the register
    // (RegisterHold) for this very request, so it is not turned away as busy.
    void respond(HttpRequest* request, HttpResponse* response, bool registerHeld);
    // The result as the reply: its JSON form with "is_offline", indented.
    void sendResult(HttpResponse* response, const CrmResult& result) const;
    // "/api/printer/checkMarkedGoods".
    virtual CrmResult checkMarkedGoods(const QByteArray& body);

private:
    struct Route;
    static const QList<Route>& routes();
    CrmResult dispatch(const HttpRequest* request, bool registerHeld);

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
    CrmResult checkMarkedGoodsRoute(const QByteArray& body);
    CrmResult nonFiscal(const QByteArray& body);

    QPointer<AbstractCRM> m_crm;
    QPointer<MarkingChecker> m_marking;
    const DatabaseSet* m_databases = nullptr;
    QMap<QString, QString> m_operators;
    // Set while a route drives the register; requests served inside its waits see it.
    bool m_registerBusy = false;
    // Written by sendResult(), which is const towards the request's state only.
    mutable ActivityRecord m_activity;
};
