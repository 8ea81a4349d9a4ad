#pragma once

#include "SimHttp.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class BackendSimulator;

// The backend's document uploads as the cash desk's event queue sends them:
// sales ("/id<N>/store/outcomeeditnull.php", ".../outcomeedit<n>.php"),
// payments, comments, returns, cash expenses, new buyers, shift opening and
// closing, and the shift status the shift close asks for first
// ("/id<N>/retail/shift_status.php?id=<pos>"). Every upload is recorded with
// its session cookie and body. Uploads without a session cookie are refused
// (401), as the real backend does.
//
// Switches for failure tests: rules that refuse (a status) or delay chosen
// uploads, chosen by a path pattern and optionally by a text the body must
// contain, for a number of times or for ever.
//
// The command-line simulator is driven over HTTP under "/sim/uploads":
//     GET  /sim/uploads                 {"uploads": [{"kind", "method", "path", "session", "status", "body"}]}
//     POST /sim/uploads/clear           forgets the recorded uploads
//     POST /sim/uploads/rules           {"path": regex, "contains": text, "status": n, "delay_ms": n, "times": n}
//     POST /sim/uploads/rules/clear     removes every rule
//     POST /sim/uploads/shift           {"id": n}: the shift id the status reports
//
// Usage:
//     BackendSimulator backend;                 // installs the routes itself
//     UploadRoutes* uploads = UploadRoutes::of(&backend);
//     uploads->addRule({QStringLiteral("/id7/store/outcomepay.*"), QString(), 500});
//     ... uploads->uploadsOfKind(QStringLiteral("outcome")) ...
class UploadRoutes final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadRoutes)

public:
    static constexpr const char* ControlPath = "/sim/uploads";

    struct Upload
    {
        // "outcome", "outcome_pay", "outcome_comment", "return", "cost", "client_create",
        // "shift_open", "shift_close", "shift_status".
        QString kind;
        QString method;
        QString path;
        QString session;
        int status = 0;
        QByteArray body;
        QJsonObject json() const;
    };

    struct Rule
    {
        QString pathPattern;
        // Empty: any body.
        QString bodyContains;
        // Refuse with this status (0: answer normally).
        int status = 0;
        int delayMs = 0;
        // How many uploads the rule applies to; -1 for ever.
        int times = -1;
    };

    // Adds the routes to the simulator; the object is its child.
    static UploadRoutes* install(BackendSimulator* backend);
    static UploadRoutes* of(const BackendSimulator* backend);

    QList<Upload> uploads() const { return m_uploads; }
    QList<Upload> uploadsOfKind(const QString& kind) const;
    // Uploads that were answered 200.
    QList<Upload> accepted(const QString& kind = QString()) const;
    void clear() { m_uploads.clear(); }

    void addRule(const Rule& rule) { m_rules.append(rule); }
    void clearRules() { m_rules.clear(); }

    void setShiftId(int id) { m_shiftId = id; }
    int shiftId() const { return m_shiftId; }

signals:
    void uploadReceived(const QString& kind, const QString& path);

private:
    explicit UploadRoutes(BackendSimulator* backend);

    void addRoutes(BackendSimulator* backend);
    void addUpload(BackendSimulator* backend, const QString& kind, const QString& pathPattern);
    void addControlRoutes(BackendSimulator* backend);
    Sim::Reply record(const QString& kind, const Sim::Request& request, Sim::Reply reply);
    // The first rule that applies (its count taken), or a rule that changes nothing.
    Rule takeRule(const Sim::Request& request);
    Sim::Reply uploadsDocument() const;

    QList<Upload> m_uploads;
    QList<Rule> m_rules;
    int m_shiftId = 1;
    int m_nextOutcomeId = 1000;
};
