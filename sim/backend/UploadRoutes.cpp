/*
 * Records the document uploads a cash desk's event queue sends to a backend simulator and answers
 * them the way the backend would. install() makes the object a child of the simulator and
 * registers routes on it: one POST route per UploadPaths entry under the client prefix, a GET
 * route for the shift status, and control routes under ControlPath. Every upload handler builds
 * its normal reply and then passes it through record(). record() takes the first matching rule
 * from m_rules, which may replace the reply or delay it, logs the upload in m_uploads with its
 * final status, and emits uploadReceived.
 */
#include "UploadRoutes.h"

#include "BackendSimulator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrlQuery>

namespace {

// Any digits are accepted, so uploads are recorded whatever client number the request names.
const QString Client = QStringLiteral("/id([0-9]+)");

struct UploadPath
{
    const char* kind;
    const char* pattern;
};

// The paths of the event queue's pushes, after the client prefix.
const UploadPath UploadPaths[] = {
    {"outcome", "/store/outcomeedit(null|[0-9]+)\\.php"},
    {"outcome_pay", "/store/outcomepay[0-9]+\\.php"},
    {"outcome_comment", "/store/outcomecomment[0-9]+\\.php"},
    {"return", "/store/returnineditnull\\.php"},
    {"cost", "/fin/editnull\\.php"},
    {"client_create", "/partner/editnull\\.php"},
    {"shift_open", "/addons/retail_tablet/open\\.php"},
    {"shift_close", "/addons/retail_tablet/close\\.php"},
};

// Anchored, so a rule must match the whole path: "/id7/store/outcomepay.*" matches
// "/id7/store/outcomepay3.php", but "/store/outcomepay.*" does not.
QRegularExpression wholePath(const QString& pattern)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern));
}

// "result" is inserted last, so it overwrites a "result" key that `extra` already has.
Sim::Reply ok(const QJsonObject& extra = QJsonObject())
{
    QJsonObject body = extra;
    body.insert(QStringLiteral("result"), QStringLiteral("ok"));
    return Sim::Reply::json(body);
}

} // namespace

// Bodies that are not JSON, or are a JSON array, give an empty object.
QJsonObject UploadRoutes::Upload::json() const
{
    return QJsonDocument::fromJson(body).object();
}

UploadRoutes::UploadRoutes(BackendSimulator* backend) : QObject(backend) {}

// The constructor parents the object to the backend before the routes are added; of() finds it
// through that parent link.
UploadRoutes* UploadRoutes::install(BackendSimulator* backend)
{
    auto* routes = new UploadRoutes(backend);
    routes->addRoutes(backend);
    routes->addControlRoutes(backend);
    return routes;
}

// Looks only at direct children and returns null if install() was never called on this backend.
UploadRoutes* UploadRoutes::of(const BackendSimulator* backend)
{
    return backend->findChild<UploadRoutes*>(QString(), Qt::FindDirectChildrenOnly);
}

QList<UploadRoutes::Upload> UploadRoutes::uploadsOfKind(const QString& kind) const
{
    QList<Upload> result;
    for (const Upload& upload : m_uploads) {
        if (upload.kind == kind)
            result.append(upload);
    }
    return result;
}

// Uploads refused by a rule, or with 401 or 400, are left out. An empty kind keeps every kind.
QList<UploadRoutes::Upload> UploadRoutes::accepted(const QString& kind) const
{
    QList<Upload> result;
    for (const Upload& upload : m_uploads) {
        if (upload.status == 200 && (kind.isEmpty() || upload.kind == kind))
            result.append(upload);
    }
    return result;
}

void UploadRoutes::addRoutes(BackendSimulator* backend)
{
    // For example, "return" becomes "/id([0-9]+)/store/returnineditnull\\.php".
    for (const UploadPath& path : UploadPaths)
        addUpload(backend, QString::fromLatin1(path.kind), Client + QString::fromLatin1(path.pattern));

    backend->addRoute("GET", Client + QStringLiteral("/retail/shift_status\\.php"),
                      [this](const Sim::Request& request) {
                          // The "id" query item; it is empty when absent. The reply always says
                          // the shift is open, and record() lets a rule refuse or delay this
                          // answer as well.
                          const QString pos = QUrlQuery(request.query).queryItemValue(QStringLiteral("id"));
                          return record(QStringLiteral("shift_status"), request,
                                        Sim::Reply::json({{QStringLiteral("id"), m_shiftId},
                                                          {QStringLiteral("pos_id"), pos},
                                                          {QStringLiteral("is_open"), true}}));
                      });
}

void UploadRoutes::addUpload(BackendSimulator* backend, const QString& kind, const QString& pathPattern)
{
    backend->addRoute("POST", pathPattern, [this, kind](const Sim::Request& request) {
        // A missing session cookie is checked before the body. Both refusals still go through
        // record(), so they are logged, and a matching rule's status replaces them.
        if (request.cookie(QStringLiteral("session")).isEmpty())
            return record(kind, request, Sim::Reply::error(401, QStringLiteral("Требуется авторизация")));
        bool isObject = false;
        request.jsonObject(&isObject);
        if (!isObject)
            return record(kind, request, Sim::Reply::error(400, QStringLiteral("Ожидается JSON-объект")));
        if (kind == QLatin1String("outcome")) {
            // "outcomeeditnull.php" creates a document and takes the next id, starting at 1000.
            // Otherwise the id is read from the path: "outcomeedit42.php" gives section "42.php",
            // chopped(4) gives "42", and the id is 42.
            const bool created = request.path.endsWith(QLatin1String("null.php"));
            const int id =
                created ? m_nextOutcomeId++ : request.path.section(QStringLiteral("outcomeedit"), 1).chopped(4).toInt();
            return record(kind, request, ok({{QStringLiteral("id"), id}}));
        }
        return record(kind, request, ok());
    });
}

// Rules are tried in the order they were added. A rule applies when the whole path matches and, if
// bodyContains is set, the raw body holds its UTF-8 bytes. A positive count drops by one per use,
// and the rule is removed when it reaches 0. Counts of 0 or below never count down, so such rules
// apply for ever.
UploadRoutes::Rule UploadRoutes::takeRule(const Sim::Request& request)
{
    for (int i = 0; i < m_rules.size(); ++i) {
        Rule& rule = m_rules[i];
        if (!wholePath(rule.pathPattern).match(request.path).hasMatch())
            continue;
        if (!rule.bodyContains.isEmpty() && !request.body.contains(rule.bodyContains.toUtf8()))
            continue;
        // Copied before the decrement and removal, because removeAt invalidates `rule`.
        const Rule taken = rule;
        if (rule.times > 0 && --rule.times == 0)
            m_rules.removeAt(i);
        return taken;
    }
    // The default rule has status 0 and delay 0, so record() leaves the reply as it is.
    return Rule();
}

Sim::Reply UploadRoutes::record(const QString& kind, const Sim::Request& request, Sim::Reply reply)
{
    const Rule rule = takeRule(request);
    // A rule's status replaces the whole reply with an error, but its delay adds to any delay the
    // reply already carries.
    if (rule.status > 0)
        reply = Sim::Reply::error(rule.status, QStringLiteral("Отказ по правилу симулятора"));
    reply.delayMs += rule.delayMs;

    Upload upload;
    upload.kind = kind;
    upload.method = QString::fromLatin1(request.method);
    upload.path = request.path;
    upload.session = request.cookie(QStringLiteral("session"));
    // The status is taken after the rule is applied, so accepted() sees refusals made by rules.
    upload.status = reply.status;
    upload.body = request.body;
    m_uploads.append(upload);
    emit uploadReceived(kind, request.path);
    return reply;
}

Sim::Reply UploadRoutes::uploadsDocument() const
{
    QJsonArray list;
    for (const Upload& upload : m_uploads) {
        list.append(QJsonObject{{QStringLiteral("kind"), upload.kind},
                                {QStringLiteral("method"), upload.method},
                                {QStringLiteral("path"), upload.path},
                                {QStringLiteral("session"), upload.session},
                                {QStringLiteral("status"), upload.status},
                                {QStringLiteral("body"), upload.json()}});
    }
    return Sim::Reply::json({{QStringLiteral("uploads"), list}});
}

void UploadRoutes::addControlRoutes(BackendSimulator* backend)
{
    // Escaped so the control prefix matches literally inside the route patterns.
    const QString control = QRegularExpression::escape(QString::fromLatin1(ControlPath));
    backend->addRoute("GET", control, [this](const Sim::Request&) { return uploadsDocument(); });
    backend->addRoute("POST", control + QStringLiteral("/clear"), [this](const Sim::Request&) {
        clear();
        return ok();
    });
    backend->addRoute("POST", control + QStringLiteral("/rules"), [this](const Sim::Request& request) {
        bool isObject = false;
        const QJsonObject json = request.jsonObject(&isObject);
        const QString pattern = json.value(QStringLiteral("path")).toString();
        // The pattern is only checked for validity here. It is anchored later by takeRule.
        if (!isObject || pattern.isEmpty() || !QRegularExpression(pattern).isValid())
            return Sim::Reply::error(400, QStringLiteral("Ожидается {\"path\": regex, ...}"));
        // Absent fields give an empty "contains", status 0, delay 0 and times -1 (for ever).
        addRule({pattern, json.value(QStringLiteral("contains")).toString(),
                 json.value(QStringLiteral("status")).toInt(), json.value(QStringLiteral("delay_ms")).toInt(),
                 json.value(QStringLiteral("times")).toInt(-1)});
        return ok();
    });
    backend->addRoute("POST", control + QStringLiteral("/rules/clear"), [this](const Sim::Request&) {
        clearRules();
        return ok();
    });
    backend->addRoute("POST", control + QStringLiteral("/shift"), [this](const Sim::Request& request) {
        // A missing or non-numeric id sets the shift id to 0.
        setShiftId(request.jsonObject().value(QStringLiteral("id")).toInt());
        return ok();
    });
}
