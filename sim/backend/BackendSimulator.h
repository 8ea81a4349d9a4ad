#pragma once

#include "SimHttpServer.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>

// The cloud backend as far as the cash desk talks to it: login with a session
// cookie, the configuration document of the cash-desk service (versions
// settable), the static files it lists, the installer it names, and a small web
// front-end: the start page (login form), enter and logout redirects, the home
// and goods pages of a POS, the environment document with the marking-service
// token (optionally gzip-compressed as the real backend sends it), two test
// redirects (to "/" and to a backend page) and an echo of any request. Pages
// set a cookie with " domain=...;" and "secure;" attributes, as the real backend
// does; setSecureCookies() gives the session cookie the same attributes.
//
// Further endpoints are added with addRoute(); isSessionValid() tells a route
// whether the request's "session" cookie came from a login here. Slowness,
// errors and being down are the switches of Sim::HttpServer.
//
// Usage:
//     BackendSimulator backend;
//     backend.listen();
//     Settings::instance().appServer()->setScheme(QStringLiteral("http"));
//     Settings::instance().appServer()->setHost(backend.hostAndPort());
class BackendSimulator final : public Sim::HttpServer
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackendSimulator)

public:
    static constexpr const char* LoginPath = "/webapi/login.php";
    static constexpr const char* ConfigPath = "/tallyra_common/dktapp/off/config";
    static constexpr const char* DemoLogin = "demo";
    static constexpr const char* DemoPassword = "demo";
    static constexpr int DefaultClientNumber = 7;
    static constexpr const char* DefaultPosId = "1";
    static constexpr const char* DefaultStaticVersion = "2024.06.1";
    static constexpr const char* DefaultCrptToken = "3f0c2a9e-5b7d-4e61-a8c4-2d9f6b1e7a30";
    static constexpr const char* FrontEndLoginPath = "/addons/retail_tablet/login.php";
    static constexpr const char* RegistrationPath = "/registration";
    static constexpr const char* ScriptPath = "/tallyra_common/dktapp/off/static/app.js";
    static constexpr const char* StyleSheetPath = "/tallyra_common/dktapp/off/static/app.css";
    // 302 to the backend's "/" and 302 to the home page of the POS (with a query).
    static constexpr const char* RedirectToRootPath = "/sim/redirect/root";
    static constexpr const char* RedirectToPagePath = "/sim/redirect/page";
    // Any method: {"method", "path", "query", "headers": {name: value}, "body"}.
    static constexpr const char* EchoPath = "/sim/echo";
    // The cookie the pages set, with the domain and secure attributes.
    static constexpr const char* PageCookieName = "tallyra_lang";

    explicit BackendSimulator(QObject* parent = nullptr);

    void setUser(const QString& login, const QString& password);
    void removeUser(const QString& login);
    void clearUsers();
    QStringList users() const { return m_users.keys(); }

    // The number in the client-scoped paths ("/id7/...").
    void setClientNumber(int number) { m_clientNumber = number; }
    int clientNumber() const { return m_clientNumber; }
    // The POS the enter page leads to when the request names none.
    void setPosId(const QString& posId) { m_posId = posId; }
    QString posId() const { return m_posId; }
    // Paths of the POS pages of this client.
    QString homePath(const QString& posId = QString()) const;
    QString envPath(const QString& posId = QString()) const;

    // The session cookie of a login gets " domain=<host>;" and "secure;" like the page cookie.
    void setSecureCookies(bool on) { m_secureCookies = on; }
    bool secureCookies() const { return m_secureCookies; }

    // The environment document: {"client_id", "pos_id", "crpt_token", ...}; an empty
    // token is sent as "". Compressed: the body is gzip (1F 8B 08) with "Content-Encoding: none".
    void setCrptToken(const QString& token) { m_crptToken = token; }
    QString crptToken() const { return m_crptToken; }
    void setEnvCompressed(bool on) { m_envCompressed = on; }
    bool envCompressed() const { return m_envCompressed; }
    QJsonObject envDocument(const QString& posId) const;
    // The "urls" object of a successful login.
    QJsonObject loginUrls() const;

    bool isSessionValid(const QString& session) const { return !session.isEmpty() && m_sessions.contains(session); }
    QString lastSession() const { return m_lastSession; }
    void dropSessions();

    // The document served at ConfigPath: the one set, or the default one built on the simulator's own address.
    QJsonObject configDocument() const;
    void setConfigDocument(const QJsonObject& document);
    // Sets one member of the current document.
    void setConfigValue(const QString& key, const QJsonValue& value);
    void resetConfigDocument();
    QJsonObject defaultConfigDocument() const;
    // "static_version" of the served document; the static files carry it in their first line.
    void setStaticVersion(const QString& version) { setConfigValue(QStringLiteral("static_version"), version); }
    QString staticVersion() const;
    // The published installer versions (and their download URLs on this simulator).
    void setInstallerVersions(const QString& stable, const QString& preRelease);
    // The content served for a path of the "static" list (wildcards "%7B%2A%7D" match one segment).
    bool isStaticPath(const QString& path) const;

private:
    void addFrontEndRoutes();
    Sim::Reply login(const Sim::Request& request);
    Sim::Reply staticFile(const Sim::Request& request) const;
    Sim::Reply environment(const Sim::Request& request) const;
    Sim::Reply page(const QByteArray& html, const Sim::Request& request) const;
    Sim::Reply redirect(const QString& location) const;
    QByteArray cookieAttributes(const Sim::Request& request) const;

    QHash<QString, QString> m_users;
    QSet<QString> m_sessions;
    QString m_lastSession;
    int m_clientNumber = DefaultClientNumber;
    QString m_posId = QString::fromLatin1(DefaultPosId);
    QString m_crptToken = QString::fromLatin1(DefaultCrptToken);
    bool m_envCompressed = false;
    bool m_secureCookies = false;
    QJsonObject m_config;
    bool m_configSet = false;
};
