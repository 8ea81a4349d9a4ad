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

// What both services make of a code before its verdict: a text that is not a marking
// code (GS1: "01", the 14-digit GTIN, "21" and a serial number, then more elements
// after group separators) is refused, and the shop's panel can have the next code
// refused (a switch file the backend simulator writes into the simulators folder:
// {"refuse_next_code": true}; the first check that reads it clears it).
namespace MarkingCodes {

constexpr int NotAMarkingCode = 1;
constexpr int Refused = 2;
// The switch file's name in the simulators folder.
constexpr const char* SwitchFile = "marking.json";

bool looksLikeMarkingCode(const QString& code);
// True once after the switch was set; `directory` empty: never.
bool takeRefusal(const QString& directory);
// The verdict for `code` when one of the rules above refuses it.
bool refusal(const QString& code, const QString& directory, MarkingVerdict* verdict);

} // namespace MarkingCodes

// The shop's local marking module as the cash desk talks to it: every
// "/api/v2/" request needs Basic authentication with the configured user and
// password (401 otherwise); "/api/v2/status" tells the module's status,
// "/api/v2/init" with a non-empty token makes it "ready", and
// "/api/v2/cis/outCheck" answers the code of the first "cis_list" element
// with "code", "description", "reqId" and "reqTimestamp" (a verdict set per
// code, or code 0; a text that is not a marking code is refused, see MarkingCodes). The garbage mode answers outCheck
// with text that is not JSON; slowness and being down are the switches of Sim::HttpServer.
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
    // The simulators folder whose switch file can refuse the next code.
    void setSwitchDirectory(const QString& directory) { m_switchDirectory = directory; }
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
    QString m_switchDirectory;
    bool m_garbage = false;
    int m_checks = 0;
};

// The TS PIoT service: HTTPS (a certificate made at start), POST
// "/api/v3/codes/check" with {"codes": [{"cis": Base64 of the code}],
// "client_info": {...}} answered {"codesResponse": [{"code", "description",
// "reqId", "reqTimestamp"}]} for the first code (a verdict set per code text,
// or code 0; a text that is not a marking code is refused, see MarkingCodes). Modes: garbage (not JSON) and empty (no
// "codesResponse" element); slowness and being down are the switches of Sim::HttpServer.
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
    // The simulators folder whose switch file can refuse the next code.
    void setSwitchDirectory(const QString& directory) { m_switchDirectory = directory; }
    QList<Sim::Request> serviceRequests() const;
    void clear();

private:
    Sim::Reply check(const Sim::Request& request);
    void addControlRoutes();

    QHash<QString, MarkingVerdict> m_verdicts;
    QString m_switchDirectory;
    Mode m_mode = Mode::Ok;
    int m_checks = 0;
};
