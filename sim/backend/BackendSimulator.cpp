/*
 * Runs the simulated backend on top of Sim::HttpServer: the constructor registers the demo user
 * and one route per endpoint, and each route lambda turns a Sim::Request into a Sim::Reply through
 * the private helpers here. A login adds a random session to m_sessions, which the route sets of
 * other installers check through isSessionValid. The configuration document is either the one
 * stored by the setters or a default rebuilt on every read from the InstallerHost entries, so the
 * InstallerHost child must exist before the config is first read. Pages, and optionally the
 * session cookie, carry domain and secure attributes taken from the request's Host header.
 */
#include "BackendSimulator.h"

#include "BindingRoutes.h"
#include "EgaisRoutes.h"
#include "ShtrihmRoutes.h"
#include "FrontEndPages.h"
#include "InstallerHost.h"
#include "ReferenceRoutes.h"
#include "UploadRoutes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>

namespace {
// The wildcard token as it appears, still percent-encoded, in entries of the "static" list;
// isStaticPath splits entries on it.
const QString StaticWildcard = QStringLiteral("%7B%2A%7D");
const QByteArray HtmlContentType = "text/html; charset=UTF-8";
const QByteArray JsonContentType = "application/json; charset=UTF-8";
// Client-scoped page paths: the client number, then (where there is one) the POS segment.
const QString ClientFolderPattern = QStringLiteral("/id(\\d+)/addons/retail_tablet/");

// Client number from a client-scoped path, taken as the first capture of ClientFolderPattern; for
// "/id7/addons/retail_tablet/1/home.php" it gives 7, and a path without digits yields toInt()'s 0.
int clientOf(const QString& path)
{
    return Sim::captured(ClientFolderPattern + QStringLiteral(".*"), path, 1).toInt();
}

// Reads one query parameter, fully percent-decoded; a missing parameter gives an empty string,
// which the callers treat as "use the default POS".
QString queryItem(const Sim::Request& request, const QString& name)
{
    return QUrlQuery(request.query).queryItemValue(name, QUrl::FullyDecoded);
}

// "host" of a "Host" header ("127.0.0.1:18080", "[::1]:80", "backend.example").
QString hostName(const QByteArray& hostHeader)
{
    const QString host = QString::fromLatin1(hostHeader).trimmed();
    if (host.startsWith(QLatin1Char('[')))
        return host.mid(1, host.indexOf(QLatin1Char(']')) - 1);
    return host.section(QLatin1Char(':'), 0, 0);
}

// Session id from the system random source: four 32-bit words are 16 bytes, which hex-encode to 32
// characters.
QString newSession()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex());
}
} // namespace

// Registers the demo login, the login and config endpoints, the front-end pages and the route sets
// of the other installers; the InstallerHost is created as a child of this object and is later
// looked up by InstallerHost::of for the installer entries of the config document.
BackendSimulator::BackendSimulator(QObject* parent) : Sim::HttpServer(parent)
{
    setUser(QString::fromLatin1(DemoLogin), QString::fromLatin1(DemoPassword));
    addRoute("POST", QRegularExpression::escape(QString::fromLatin1(LoginPath)),
             [this](const Sim::Request& request) { return login(request); });
    addRoute("GET", QRegularExpression::escape(QString::fromLatin1(ConfigPath)),
             [this](const Sim::Request&) { return Sim::Reply::json(configDocument()); });
    addFrontEndRoutes();
    UploadRoutes::install(this);
    ReferenceRoutes::install(this);
    EgaisRoutes::install(this);
    ShtrihmRoutes::install(this);
    BindingRoutes::install(this);
    new InstallerHost(this);
}

void BackendSimulator::addFrontEndRoutes()
{
    addRoute("GET", QStringLiteral("/"),
             [this](const Sim::Request& request) { return page(FrontEnd::rootPage(), request); });
    addRoute("GET", QRegularExpression::escape(QString::fromLatin1(RegistrationPath)),
             [this](const Sim::Request& request) { return page(FrontEnd::registrationPage(), request); });
    addRoute("GET", QRegularExpression::escape(QString::fromLatin1(FrontEndLoginPath)),
             [this](const Sim::Request& request) {
                 // An explicit pos_id in the query wins; without it the login page is built for
                 // the default POS.
                 const QString pos = queryItem(request, QStringLiteral("pos_id"));
                 return page(FrontEnd::loginPage(m_clientNumber, pos.isEmpty() ? m_posId : pos), request);
             });
    addRoute("GET", ClientFolderPattern + QStringLiteral("enter\\.php"), [this](const Sim::Request& request) {
        // The pos_id goes through FrontEnd::safePosId before use; an empty result falls back to
        // m_posId, and the reply is a 302 to that POS's home page.
        const QString pos = FrontEnd::safePosId(queryItem(request, QStringLiteral("pos_id")));
        return redirect(FrontEnd::homePath(clientOf(request.path), pos.isEmpty() ? m_posId : pos));
    });
    addRoute("GET", ClientFolderPattern + QStringLiteral("logout\\.php"),
             [this](const Sim::Request&) { return redirect(QString::fromLatin1(FrontEndLoginPath)); });
    // Capture group 2 is the POS segment after the client folder; group 1 is the client number
    // that clientOf reads.
    addRoute("GET", ClientFolderPattern + QStringLiteral("([^/]+)/home\\.php"), [this](const Sim::Request& request) {
        const QString pos = Sim::captured(ClientFolderPattern + QStringLiteral("([^/]+)/home\\.php"), request.path, 2);
        return page(FrontEnd::homePage(clientOf(request.path), pos, staticVersion()), request);
    });
    addRoute("GET", ClientFolderPattern + QStringLiteral("([^/]+)/goods\\.php"), [this](const Sim::Request& request) {
        const QString pos = Sim::captured(ClientFolderPattern + QStringLiteral("([^/]+)/goods\\.php"), request.path, 2);
        return page(FrontEnd::goodsPage(clientOf(request.path), pos), request);
    });
    // The POS segment is optional here, so both "/id7/addons/retail_tablet/env" and
    // "/id7/addons/retail_tablet/1/env" reach environment().
    addRoute("GET", ClientFolderPattern + QStringLiteral("(?:[^/]+/)?env"),
             [this](const Sim::Request& request) { return environment(request); });

    for (const char* path : {ScriptPath, StyleSheetPath}) {
        addRoute("GET", QRegularExpression::escape(QString::fromLatin1(path)),
                 [this](const Sim::Request& request) { return staticFile(request); });
    }
    // Every request that no route matches ends in staticFile, which answers 404 unless the path is
    // in the configured "static" list.
    setFallback([this](const Sim::Request& request) { return staticFile(request); });
    InstallerHost::addInstallerRoute(this, nullptr);

    // baseUrl() is the simulator's own address, so the Location header is absolute.
    addRoute("GET", QRegularExpression::escape(QString::fromLatin1(RedirectToRootPath)),
             [this](const Sim::Request&) { return redirect(baseUrl().toString() + QLatin1Char('/')); });
    addRoute("GET", QRegularExpression::escape(QString::fromLatin1(RedirectToPagePath)), [this](const Sim::Request&) {
        return redirect(baseUrl().toString() + homePath() + QStringLiteral("?from=redirect"));
    });
    addRoute("*", QRegularExpression::escape(QString::fromLatin1(EchoPath)), [](const Sim::Request& request) {
        QJsonObject headers;
        // Repeated header names are merged into one member, their values joined with ", " in
        // arrival order; two Accept headers "a" and "b" give "a, b".
        for (const auto& header : request.headers) {
            const QString name = QString::fromLatin1(header.first);
            const QString value = QString::fromUtf8(header.second);
            headers.insert(name, headers.contains(name) ? headers.value(name).toString() + QStringLiteral(", ") + value
                                                        : value);
        }
        return Sim::Reply::json({{QStringLiteral("method"), QString::fromLatin1(request.method)},
                                 {QStringLiteral("path"), request.path},
                                 {QStringLiteral("query"), request.query},
                                 {QStringLiteral("headers"), headers},
                                 {QStringLiteral("body"), QString::fromUtf8(request.body)}});
    });
}

// An empty posId means the default POS; the client number always comes from m_clientNumber, as in
// envPath below.
QString BackendSimulator::homePath(const QString& posId) const
{
    return FrontEnd::homePath(m_clientNumber, posId.isEmpty() ? m_posId : posId);
}

QString BackendSimulator::envPath(const QString& posId) const
{
    return FrontEnd::envPath(m_clientNumber, posId.isEmpty() ? m_posId : posId);
}

QJsonObject BackendSimulator::envDocument(const QString& posId) const
{
    // client_id is "id" plus the client number, e.g. "id7"; pos_id is written as given, with no
    // fallback to m_posId.
    return {
        {QStringLiteral("client_id"), QStringLiteral("id") + QString::number(m_clientNumber)},
        {QStringLiteral("pos_id"), posId},
        {QStringLiteral("currency"), QStringLiteral("RUB")},
        {QStringLiteral("crpt_token"), m_crptToken},
    };
}

QString BackendSimulator::staticVersion() const
{
    // Goes through QVariant so that a numeric value also comes back as text; a missing member
    // gives an empty string.
    return configDocument().value(QStringLiteral("static_version")).toVariant().toString();
}

void BackendSimulator::setInstallerVersions(const QString& stable, const QString& preRelease)
{
    // Replaces the whole "installer" member: the stable entry, with the pre-release entry nested
    // under "unstable", both as InstallerHost builds them.
    const InstallerHost* installers = InstallerHost::of(this);
    QJsonObject installer = installers->entry(stable);
    installer.insert(QStringLiteral("unstable"), installers->entry(preRelease));
    setConfigValue(QStringLiteral("installer"), installer);
}

bool BackendSimulator::isStaticPath(const QString& path) const
{
    const QJsonArray entries = configDocument().value(QStringLiteral("static")).toArray();
    for (const QJsonValue& entry : entries) {
        // Each entry is split on the wildcard token, the literal pieces are regex-escaped and
        // rejoined with a one-segment class, and the whole pattern is anchored;
        // "/%7B%2A%7D/addons/retail_tablet/%7B%2A%7D/manifest.json" then matches
        // "/id7/addons/retail_tablet/1/manifest.json" but not a path with an extra segment or a
        // "%" inside a segment.
        QStringList pieces = entry.toString().split(StaticWildcard);
        for (QString& piece : pieces)
            piece = QRegularExpression::escape(piece);
        // A variable segment is an account or a POS: letters, digits, "_" and "-", nothing encoded.
        const QRegularExpression pattern(
            QRegularExpression::anchoredPattern(pieces.join(QStringLiteral("[A-Za-z0-9_-]+"))));
        // An empty entry is skipped, because its anchored pattern would match only the empty path.
        if (!entry.toString().isEmpty() && pattern.match(path).hasMatch())
            return true;
    }
    return false;
}

Sim::Reply BackendSimulator::staticFile(const Sim::Request& request) const
{
    const QString& path = request.path;
    const QString version = staticVersion();
    // The script and style sheet are checked before the method, so they are answered for any
    // method that reaches here, with the static version in their content.
    if (path == QLatin1String(ScriptPath))
        return Sim::Reply::text(FrontEnd::script(version), 200, "application/javascript; charset=UTF-8");
    if (path == QLatin1String(StyleSheetPath))
        return Sim::Reply::text(FrontEnd::styleSheet(version), 200, "text/css; charset=UTF-8");
    // Other listed paths answer only GET and HEAD; anything else, listed or not, gets 404.
    const bool readable = request.method == "GET" || request.method == "HEAD";
    if (!readable || !isStaticPath(path))
        return Sim::Reply::error(404);
    // A listed ".json" path gets a small JSON document echoing the path and version; any other
    // listed path gets a one-line text body naming both.
    if (path.endsWith(QLatin1String(".json"))) {
        return Sim::Reply::json({{QStringLiteral("name"), QStringLiteral("Велтис.маркет")},
                                 {QStringLiteral("path"), path},
                                 {QStringLiteral("static_version"), version}});
    }
    return Sim::Reply::text("static file " + path.toUtf8() + ", version " + version.toUtf8() + '\n');
}

Sim::Reply BackendSimulator::environment(const Sim::Request& request) const
{
    // The capture is empty when the path has no POS segment, and the default POS is used then.
    QString pos = Sim::captured(ClientFolderPattern + QStringLiteral("([^/]+)/env"), request.path, 2);
    if (pos.isEmpty())
        pos = m_posId;
    const QByteArray json = QJsonDocument(envDocument(pos)).toJson(QJsonDocument::Compact);
    // The body is the gzip of the same compact JSON, while the Content-Encoding header gives the
    // client no hint of it, so a client has to recognise the gzip bytes itself.
    if (!m_envCompressed)
        return Sim::Reply::text(json, 200, JsonContentType);
    // The real backend sends the compressed bytes as they are and says so.
    Sim::Reply reply = Sim::Reply::text(Sim::gzip(json), 200, JsonContentType);
    reply.setHeader("Content-Encoding", "none");
    return reply;
}

Sim::Reply BackendSimulator::page(const QByteArray& html, const Sim::Request& request) const
{
    Sim::Reply reply = Sim::Reply::text(html, 200, HtmlContentType);
    // The cookie reads "tallyra_lang=ru; domain=<host>; path=/; secure;", the attributes coming
    // from cookieAttributes.
    reply.addHeader("Set-Cookie", QByteArray(PageCookieName) + "=ru;" + cookieAttributes(request));
    return reply;
}

Sim::Reply BackendSimulator::redirect(const QString& location) const
{
    // An empty HTML body with status 302; the target goes only into the Location header.
    Sim::Reply reply = Sim::Reply::text(QByteArray(), 302, HtmlContentType);
    reply.setHeader("Location", location.toUtf8());
    return reply;
}

// " domain=<host>; path=/; secure;": the middleware of the cash desk removes the
// domain and the first "secure;" so the browser keeps the cookie on the local origin.
QByteArray BackendSimulator::cookieAttributes(const Sim::Request& request) const
{
    // The domain is the host of the request's Host header with the port removed; without that
    // header the simulator's own host is used.
    QString domain = hostName(request.header("Host"));
    if (domain.isEmpty())
        domain = baseUrl().host();
    return " domain=" + domain.toLatin1() + "; path=/; secure;";
}

void BackendSimulator::setUser(const QString& login, const QString& password)
{
    // Inserting an existing login replaces its password.
    m_users.insert(login, password);
}

void BackendSimulator::removeUser(const QString& login)
{
    m_users.remove(login);
}

void BackendSimulator::clearUsers()
{
    m_users.clear();
}

QJsonObject BackendSimulator::loginUrls() const
{
    // Paths are server-relative and scoped by the current client number, e.g.
    // "/id7/webapi/shop_list.php"; pos_list keeps the wildcard token, and the two EGAIS templates
    // come from the EgaisRoutes installed on this simulator.
    const QString client = QStringLiteral("/id") + QString::number(m_clientNumber);
    return {
        {QStringLiteral("ccm_pos_env"), client + QStringLiteral("/webapi/ccm/pos_env.php")},
        {QStringLiteral("ccm_pos_set"), client + QStringLiteral("/webapi/ccm/pos_set.php")},
        {QStringLiteral("pos_list"), client + QStringLiteral("/webapi/%7B%2A%7D/pos_list.php")},
        {QStringLiteral("shop_list"), client + QStringLiteral("/webapi/shop_list.php")},
        {QStringLiteral("egais_events"), EgaisRoutes::of(this)->eventsUrlTemplate()},
        {QStringLiteral("egais_events_from_egais"), EgaisRoutes::of(this)->answerUrlTemplate()},
    };
}

void BackendSimulator::dropSessions()
{
    // Invalidates every session at once, so session-guarded routes answer 401 until the next
    // login.
    m_sessions.clear();
    m_lastSession.clear();
}

QJsonObject BackendSimulator::configDocument() const
{
    // m_configSet separates a document that was set, even an empty one, from none; without one the
    // default is rebuilt on each call.
    return m_configSet ? m_config : defaultConfigDocument();
}

void BackendSimulator::setConfigDocument(const QJsonObject& document)
{
    m_config = document;
    m_configSet = true;
}

void BackendSimulator::setConfigValue(const QString& key, const QJsonValue& value)
{
    // Starts from the current document, so the first call freezes a copy of the default into
    // m_config; later changes to the default, such as other installer entries, no longer show
    // until resetConfigDocument.
    QJsonObject document = configDocument();
    document.insert(key, value);
    setConfigDocument(document);
}

void BackendSimulator::resetConfigDocument()
{
    m_config = QJsonObject();
    m_configSet = false;
}

QJsonObject BackendSimulator::defaultConfigDocument() const
{
    // The installer entries follow the build's own version: released is TALLYRA_VERSION, and the
    // pre-release is the same with "-rc1" appended.
    const QString released = QStringLiteral(TALLYRA_VERSION);
    const QString preRelease = released + QStringLiteral("-rc1");
    const InstallerHost* installers = InstallerHost::of(this);
    QJsonObject installer = installers->entry(released);
    installer.insert(QStringLiteral("unstable"), installers->entry(preRelease));
    return {
        {QStringLiteral("static_version"), QString::fromLatin1(DefaultStaticVersion)},
        {QStringLiteral("static"),
         QJsonArray{QStringLiteral("/tallyra_common/dktapp/off/static/app.js"),
                    QStringLiteral("/tallyra_common/dktapp/off/static/app.css"),
                    QStringLiteral("/%7B%2A%7D/addons/retail_tablet/%7B%2A%7D/manifest.json")}},
        {QStringLiteral("help"),
         QJsonObject{{QStringLiteral("index"), QStringLiteral("https://help.tallyra.ru/desk/offline.html")}}},
        {QStringLiteral("installer"), installer},
        {QStringLiteral("preload"), QJsonArray{QStringLiteral("/%7B%2A%7D/addons/retail_tablet/%7B%2A%7D/home.php"),
                                               QStringLiteral("/%7B%2A%7D/addons/retail_tablet/%7B%2A%7D/goods.php")}},
        {QStringLiteral("shtrihm"),
         QJsonObject{{QStringLiteral("urls"),
                      QJsonObject{{QStringLiteral("data"), QStringLiteral("/{client}/dktapp/shtrihm/{pos}/data")}}}}},
    };
}

Sim::Reply BackendSimulator::login(const Sim::Request& request)
{
    // The body must be a JSON object whose login and password are both strings, otherwise 400; an
    // unknown login or a wrong password gives 403.
    bool isObject = false;
    const QJsonObject credentials = request.jsonObject(&isObject);
    const QJsonValue login = credentials.value(QStringLiteral("login"));
    const QJsonValue password = credentials.value(QStringLiteral("password"));
    if (!isObject || !login.isString() || !password.isString())
        return Sim::Reply::error(400, QStringLiteral("Ожидается JSON с полями login и password"));

    const auto user = m_users.constFind(login.toString());
    if (user == m_users.constEnd() || user.value() != password.toString())
        return Sim::Reply::error(403, QStringLiteral("Неверный логин или пароль"));

    // Each successful login adds a new session without removing older ones, so earlier session
    // cookies stay valid until dropSessions.
    m_lastSession = newSession();
    m_sessions.insert(m_lastSession);
    Sim::Reply reply = Sim::Reply::json({{QStringLiteral("urls"), loginUrls()}});
    // With secure cookies the header reads "session=<id>; domain=<host>; path=/; secure;
    // HttpOnly", else only "session=<id>; path=/".
    if (m_secureCookies)
        reply.addHeader("Set-Cookie",
                        "session=" + m_lastSession.toLatin1() + ";" + cookieAttributes(request) + " HttpOnly");
    else
        reply.addHeader("Set-Cookie", "session=" + m_lastSession.toLatin1() + "; path=/");
    return reply;
}
