/*
 * Implements both marking-service simulators on top of Sim::HttpServer, plus the code rules they
 * share. Each check takes the first code in the request. A verdict set for that exact code wins;
 * otherwise MarkingCodes::refusal may refuse it, and if it does not, the default verdict (code 0)
 * is answered. Every answer gets a per-simulator reqId counter. Control routes under each
 * ControlPath read the recorded requests, set verdicts, modes and delays, and clear. The request
 * listing leaves those control calls out. The local module also checks Basic authentication and
 * keeps a status and the received init tokens.
 */
#include "MarkingSimulators.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

// Sent with status 200 and an HTML content type, so a client has to notice the body is not JSON
// instead of relying on an HTTP error status.
const QByteArray Garbage = QByteArrayLiteral("<html><body>Service Unavailable</body></html>");

// The reqId comes from the caller's counter, e.g. number 3 gives "sim-3". The timestamp is
// milliseconds since the epoch, written as a JSON number.
QJsonObject answerFor(const MarkingVerdict& verdict, int number)
{
    return QJsonObject{{QStringLiteral("code"), verdict.code},
                       {QStringLiteral("description"), verdict.description},
                       {QStringLiteral("reqId"), QStringLiteral("sim-%1").arg(number)},
                       {QStringLiteral("reqTimestamp"), double(QDateTime::currentMSecsSinceEpoch())}};
}

// Header names are lowercased, so two headers differing only in case collapse into one key, and
// the later one wins. Bodies are decoded as UTF-8 text.
QJsonArray requestsAsJson(const QList<Sim::Request>& requests)
{
    QJsonArray list;
    for (const Sim::Request& request : requests) {
        QJsonObject headers;
        for (const auto& header : request.headers)
            headers.insert(QString::fromLatin1(header.first).toLower(), QString::fromUtf8(header.second));
        list.append(QJsonObject{{QStringLiteral("method"), QString::fromLatin1(request.method)},
                                {QStringLiteral("path"), request.path},
                                {QStringLiteral("headers"), headers},
                                {QStringLiteral("body"), QString::fromUtf8(request.body)}});
    }
    return list;
}

// This is a prefix match: with controlPath "/sim/lm", "/sim/lm/verdict" is dropped and
// "/api/v2/status" is kept.
QList<Sim::Request> outsideControl(const QList<Sim::Request>& all, const char* controlPath)
{
    QList<Sim::Request> result;
    for (const Sim::Request& request : all) {
        if (!request.path.startsWith(QLatin1String(controlPath)))
            result.append(request);
    }
    return result;
}

// A missing "code" reads as 0 through toInt. The default description is kept unless the object has
// a "description" key.
MarkingVerdict verdictOf(const QJsonObject& object)
{
    MarkingVerdict verdict;
    verdict.code = object.value(QStringLiteral("code")).toInt();
    if (object.contains(QStringLiteral("description")))
        verdict.description = object.value(QStringLiteral("description")).toString();
    return verdict;
}

// The single reply shared by every control route that only acknowledges a change.
const Sim::Reply Done = Sim::Reply::json(QJsonObject{{QStringLiteral("ok"), true}});

} // namespace

namespace MarkingCodes {

// The pattern is anchored at both ends. It needs "01", exactly 14 digits, "21", then at least one
// character other than the group separator. After that, optionally, a separator and anything at
// all; DotMatchesEverything lets that tail contain line breaks. Example: "0104600000000000215abc"
// matches, but "0104600000000000" has no "21" element and fails.
bool looksLikeMarkingCode(const QString& code)
{
    static const QRegularExpression gs1(QStringLiteral("^01[0-9]{14}21[^\\x1d]+(\\x1d.*)?$"),
                                        QRegularExpression::DotMatchesEverythingOption);
    return gs1.match(code).hasMatch();
}

// A missing or unreadable file, or text that does not parse as a JSON object, all give an empty
// object and therefore false. When the flag is true, the file is rewritten with the flag cleared
// and other keys kept, so the next call returns false.
bool takeRefusal(const QString& directory)
{
    if (directory.isEmpty())
        return false;
    QFile file(QDir(directory).filePath(QLatin1String(SwitchFile)));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
    // The same QFile object is reopened afterwards in truncate mode to write the cleared flag, so
    // it is closed first.
    file.close();
    if (!state.value(QStringLiteral("refuse_next_code")).toBool())
        return false;
    state.insert(QStringLiteral("refuse_next_code"), false);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(state).toJson(QJsonDocument::Compact));
    return true;
}

// The format rule runs first, so a text that is not a marking code never uses up the one-shot
// switch. When neither rule applies, this returns false and leaves *verdict untouched, so the
// caller's default verdict stands.
bool refusal(const QString& code, const QString& directory, MarkingVerdict* verdict)
{
    if (!looksLikeMarkingCode(code)) {
        *verdict = {NotAMarkingCode, QStringLiteral("Код не является кодом маркировки")};
        return true;
    }
    if (takeRefusal(directory)) {
        *verdict = {Refused, QStringLiteral("Код маркировки не прошёл проверку: товар выведен из оборота")};
        return true;
    }
    return false;
}

} // namespace MarkingCodes

LocalModuleSimulator::LocalModuleSimulator(QObject* parent) : Sim::HttpServer(parent)
{
    // A single wildcard route serves every "/api/v2/" path, so authentication is checked first. An
    // unauthenticated request to an unknown path therefore gets 401 rather than 404.
    addRoute("*", QStringLiteral("/api/v2/.*"), [this](const Sim::Request& request) {
        if (!authorised(request))
            return Sim::Reply::json(QJsonObject{{QStringLiteral("code"), 401},
                                                {QStringLiteral("description"), QStringLiteral("Unauthorized")}},
                                    401);
        if (request.path == QLatin1String("/api/v2/status") && request.method == "GET")
            return Sim::Reply::json(QJsonObject{{QStringLiteral("status"), m_status}});
        if (request.path == QLatin1String("/api/v2/init") && request.method == "POST") {
            const QString token = request.jsonObject().value(QStringLiteral("token")).toString();
            // The token is recorded before the emptiness check, so tokens() also lists rejected
            // init attempts.
            m_tokens.append(token);
            if (token.isEmpty())
                return Sim::Reply::json(QJsonObject{{QStringLiteral("code"), 400},
                                                    {QStringLiteral("description"), QStringLiteral("No token")}},
                                        400);
            m_status = QStringLiteral("ready");
            return Sim::Reply::json(QJsonObject{{QStringLiteral("code"), 0}});
        }
        if (request.path == QLatin1String("/api/v2/cis/outCheck") && request.method == "POST")
            return outCheck(request);
        // Reached by authenticated requests to any other "/api/v2/" path, or to a known path with
        // the wrong method.
        return Sim::Reply::error(404);
    });
    addControlRoutes();
}

void LocalModuleSimulator::setCredentials(const QString& user, const QString& password)
{
    m_user = user;
    m_password = password;
}

QList<Sim::Request> LocalModuleSimulator::moduleRequests() const
{
    return outsideControl(requestLog(), ControlPath);
}

void LocalModuleSimulator::clear()
{
    clearRequestLog();
    m_verdicts.clear();
    m_tokens.clear();
    m_garbage = false;
}

bool LocalModuleSimulator::authorised(const Sim::Request& request) const
{
    // Built from the current credentials on every request, so setCredentials affects the next
    // request. Example: admin and admin give "Basic YWRtaW46YWRtaW4=".
    const QByteArray expected = "Basic " + (m_user + QLatin1Char(':') + m_password).toUtf8().toBase64();
    return request.header("Authorization") == expected;
}

Sim::Reply LocalModuleSimulator::outCheck(const Sim::Request& request)
{
    if (m_garbage)
        return Sim::Reply::text(Garbage, 200, "text/html");
    const QJsonArray list = request.jsonObject().value(QStringLiteral("cis_list")).toArray();
    const QString cis = list.first().toObject().value(QStringLiteral("cis")).toString();
    // A verdict set for this exact code takes precedence over both refusal rules, and in that case
    // the switch file is not read, so the switch is not consumed.
    MarkingVerdict verdict = m_verdicts.value(cis);
    if (!m_verdicts.contains(cis))
        MarkingCodes::refusal(cis, m_switchDirectory, &verdict);
    // m_checks is not reset by clear(), so reqId values keep increasing for the whole life of the
    // simulator.
    QJsonObject answer = answerFor(verdict, ++m_checks);
    answer.insert(QStringLiteral("codes"), QJsonArray{QJsonObject{{QStringLiteral("cis"), cis}}});
    return Sim::Reply::json(answer);
}

void LocalModuleSimulator::addControlRoutes()
{
    const QString control = QLatin1String(ControlPath);
    addRoute("GET", control + QStringLiteral("/requests"), [this](const Sim::Request&) {
        return Sim::Reply::json(QJsonObject{{QStringLiteral("requests"), requestsAsJson(moduleRequests())}});
    });
    addRoute("POST", control + QStringLiteral("/verdict"), [this](const Sim::Request& request) {
        const QJsonObject object = request.jsonObject();
        setVerdict(object.value(QStringLiteral("cis")).toString(), verdictOf(object));
        return Done;
    });
    addRoute("POST", control + QStringLiteral("/mode"), [this](const Sim::Request& request) {
        // Any mode text other than "garbage", including a missing one, switches garbage mode off.
        m_garbage = request.jsonObject().value(QStringLiteral("mode")).toString() == QLatin1String("garbage");
        return Done;
    });
    addRoute("POST", control + QStringLiteral("/delay"), [this](const Sim::Request& request) {
        // The delay is attached only to the "/api/v2/" pattern, so the control routes still answer
        // without it.
        setPathDelay(QStringLiteral("/api/v2/.*"), request.jsonObject().value(QStringLiteral("ms")).toInt());
        return Done;
    });
    addRoute("POST", control + QStringLiteral("/status"), [this](const Sim::Request& request) {
        m_status = request.jsonObject().value(QStringLiteral("status")).toString();
        return Done;
    });
    addRoute("POST", control + QStringLiteral("/clear"), [this](const Sim::Request&) {
        clear();
        return Done;
    });
}

TsPiotSimulator::TsPiotSimulator(QObject* parent) : Sim::HttpServer(parent)
{
    addRoute("POST", QStringLiteral("/api/v3/codes/check"),
             [this](const Sim::Request& request) { return check(request); });
    addControlRoutes();
}

bool TsPiotSimulator::start(quint16 port, QString* error)
{
    // If no certificate could be made, this returns before listening, and nothing is served.
    const QSslConfiguration tls = Sim::selfSignedTls(error);
    if (tls.localCertificate().isNull())
        return false;
    setTlsConfiguration(tls);
    if (listen(port))
        return true;
    if (error)
        *error = errorString();
    return false;
}

QList<Sim::Request> TsPiotSimulator::serviceRequests() const
{
    return outsideControl(requestLog(), ControlPath);
}

void TsPiotSimulator::clear()
{
    clearRequestLog();
    m_verdicts.clear();
    m_mode = Mode::Ok;
}

Sim::Reply TsPiotSimulator::check(const Sim::Request& request)
{
    if (m_mode == Mode::Garbage)
        return Sim::Reply::text(Garbage, 200, "text/html");
    if (m_mode == Mode::Empty)
        return Sim::Reply::json(QJsonObject{{QStringLiteral("codesResponse"), QJsonArray()}});
    const QJsonArray codes = request.jsonObject().value(QStringLiteral("codes")).toArray();
    // The "cis" value is Base64 of the code, so it is decoded before lookup. Verdicts are keyed by
    // the decoded text, e.g. "MDEw" looks up "010".
    const QByteArray code =
        QByteArray::fromBase64(codes.first().toObject().value(QStringLiteral("cis")).toString().toLatin1());
    const QString text = QString::fromLatin1(code);
    MarkingVerdict verdict = m_verdicts.value(text);
    if (!m_verdicts.contains(text))
        MarkingCodes::refusal(text, m_switchDirectory, &verdict);
    const QJsonObject answer = answerFor(verdict, ++m_checks);
    return Sim::Reply::json(QJsonObject{{QStringLiteral("codesResponse"), QJsonArray{answer}}});
}

void TsPiotSimulator::addControlRoutes()
{
    const QString control = QLatin1String(ControlPath);
    addRoute("GET", control + QStringLiteral("/requests"), [this](const Sim::Request&) {
        return Sim::Reply::json(QJsonObject{{QStringLiteral("requests"), requestsAsJson(serviceRequests())}});
    });
    addRoute("POST", control + QStringLiteral("/verdict"), [this](const Sim::Request& request) {
        const QJsonObject object = request.jsonObject();
        setVerdict(object.value(QStringLiteral("cis")).toString(), verdictOf(object));
        return Done;
    });
    addRoute("POST", control + QStringLiteral("/mode"), [this](const Sim::Request& request) {
        const QString mode = request.jsonObject().value(QStringLiteral("mode")).toString();
        // Any unrecognised mode text falls back to Ok.
        m_mode = mode == QLatin1String("garbage") ? Mode::Garbage
                 : mode == QLatin1String("empty") ? Mode::Empty
                                                  : Mode::Ok;
        return Done;
    });
    addRoute("POST", control + QStringLiteral("/delay"), [this](const Sim::Request& request) {
        setPathDelay(QStringLiteral("/api/v3/.*"), request.jsonObject().value(QStringLiteral("ms")).toInt());
        return Done;
    });
    addRoute("POST", control + QStringLiteral("/clear"), [this](const Sim::Request&) {
        clear();
        return Done;
    });
}
