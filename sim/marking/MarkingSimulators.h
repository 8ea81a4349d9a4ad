#pragma once

#include "SimHttpServer.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

// What both marking services answer for one code: the check's "code" and "description".
struct MarkingVerdict
{
    int code = 0;
    QString description = QStringLiteral("Проверка выполнена");
};

// The shop's local marking module as the cash desk talks to it: every
// "/api/v2/" request needs Basic authentication with the configured user and
// password (401 otherwise); "/api/v2/status" tells the module's status,
// "/api/v2/init" with a non-empty token makes it "ready", and
// "/api/v2/cis/outCheck" answers the code of the first "cis_list" element
// with "code", "description", "reqId" and "reqTimestamp" (a verdict set per
// code, or code 0). The garbage mode answers outCheck with text that is not
// JSON; slowness and being down are the switches of Sim::HttpServer.
//
// The command-line simulator is driven over HTTP under "/sim/lm":
//     GET  /sim/lm/requests   {"requests": [{"method", "path", "headers": {...}, "body"}]}
//     POST /sim/lm/verdict    {"cis": text, "code": n, "description": text}
//     POST /sim/lm/mode       {"mode": "ok"|"garbage"}
//     POST /sim/lm/status     {"status": text}
//     POST /sim/lm/delay      {"ms": n} before every "/api/v2/" answer
//     POST /sim/lm/clear      forgets recorded requests and verdicts
//
// Usage:
//     LocalModuleSimulator module;
//     module.listen();
//     Settings::instance().chz()->setLmPort(module.port());
class LocalModuleSimulator final : public Sim::HttpServer
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LocalModuleSimulator)

public:
    static constexpr const char* ControlPath = "/sim/lm";

    explicit LocalModuleSimulator(QObject* parent = nullptr);

    void setCredentials(const QString& user, const QString& password);
    void setStatus(const QString& status) { m_status = status; }
    QString status() const { return m_status; }
    void setVerdict(const QString& cis, const MarkingVerdict& verdict) { m_verdicts.insert(cis, verdict); }
    void setGarbage(bool garbage) { m_garbage = garbage; }
    // The tokens "/api/v2/init" received, oldest first.
    QStringList tokens() const { return m_tokens; }
    // Requests other than the "/sim/" control ones, oldest first.
    QList<Sim::Request> moduleRequests() const;
    void clear();

private:
    bool authorised(const Sim::Request& request) const;
    Sim::Reply outCheck(const Sim::Request& request);
    void addControlRoutes();

    QString m_user = QStringLiteral("admin");
    QString m_password = QStringLiteral("admin");
    QString m_status = QStringLiteral("not_configured");
    QHash<QString, MarkingVerdict> m_verdicts;
    QStringList m_tokens;
    bool m_garbage = false;
    int m_checks = 0;
};

// The TS PIoT service: HTTPS (a certificate made at start), POST
// "/api/v3/codes/check" with {"codes": [{"cis": Base64 of the code}],
// "client_info": {...}} answered {"codesResponse": [{"code", "description",
// "reqId", "reqTimestamp"}]} for the first code (a verdict set per code text,
// or code 0). Modes: garbage (not JSON) and empty (no "codesResponse"
// element); slowness and being down are the switches of Sim::HttpServer.
//
// The command-line simulator is driven over HTTPS under "/sim/tspiot":
//     GET  /sim/tspiot/requests, POST /sim/tspiot/verdict {"cis", "code", "description"},
//     POST /sim/tspiot/mode {"mode": "ok"|"garbage"|"empty"}, POST /sim/tspiot/delay {"ms": n},
//     POST /sim/tspiot/clear
//
// Usage:
//     TsPiotSimulator tspiot;
//     QVERIFY(tspiot.start());
class TsPiotSimulator final : public Sim::HttpServer
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TsPiotSimulator)

public:
    static constexpr const char* ControlPath = "/sim/tspiot";
    enum class Mode { Ok, Garbage, Empty };

    explicit TsPiotSimulator(QObject* parent = nullptr);

    // Makes the certificate and listens; `error` says why it could not.
    bool start(quint16 port = 0, QString* error = nullptr);
    void setVerdict(const QString& codeText, const MarkingVerdict& verdict) { m_verdicts.insert(codeText, verdict); }
    void setMode(Mode mode) { m_mode = mode; }
    QList<Sim::Request> serviceRequests() const;
    void clear();

private:
    Sim::Reply check(const Sim::Request& request);
    void addControlRoutes();

    QHash<QString, MarkingVerdict> m_verdicts;
    Mode m_mode = Mode::Ok;
    int m_checks = 0;
};
