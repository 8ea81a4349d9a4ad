#include "OriginRule.h"

#include "DeviceApiReply.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "Settings.h"
#include "SettingsGroup.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QUrl>

namespace {

// "http_server/allowed_hosts": host names, besides this computer's own, under
// which "/api/" and the diagnostics page are served.
class AllowedHostsSetting final : public SettingsGroup
{
public:
    AllowedHostsSetting() : SettingsGroup(QStringLiteral("http_server")) {}

    TALLYRA_SETTING(QStringList, allowedHosts, setAllowedHosts, "allowed_hosts", QStringList())
};

// Scheme, host and port of an origin, the port filled in from the scheme when
// the origin names none; empty for anything that is not an http(s) origin.
QString originKey(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty())
        return QString();
    int defaultPort = -1;
    if (scheme == QLatin1String("http"))
        defaultPort = 80;
    else if (scheme == QLatin1String("https"))
        defaultPort = 443;
    else
        return QString();
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(url.port(defaultPort));
}

QString ownOrigin(const QString& host, int port)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port);
    return originKey(url);
}

// The hosts under which a browser may have loaded a page of this server.
QStringList ownHosts()
{
    QStringList hosts = {QStringLiteral("localhost"), QStringLiteral("127.0.0.1")};
    const QString address = Settings::instance().httpServer()->address();
    const QHostAddress listenAddress(address);
    if (listenAddress == QHostAddress::Any || listenAddress == QHostAddress::AnyIPv4 ||
        listenAddress == QHostAddress::AnyIPv6) {
        // Listening on every interface: the page may come from any address of this computer.
        const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
        for (const QHostAddress& own : addresses)
            hosts.append(own.toString());
    } else if (!address.isEmpty()) {
        hosts.append(address);
    }
    return hosts;
}

} // namespace

namespace OriginRule {

bool isCrossSite(const HttpRequest* request)
{
    return request->header(QStringLiteral("Sec-Fetch-Site"))
               .trimmed()
               .compare(QLatin1String("cross-site"), Qt::CaseInsensitive) == 0;
}

bool isHostAllowed(const HttpRequest* request)
{
    // Programs other than browsers may leave the header out; a browser always sends it.
    if (!request->hasHeader(QStringLiteral("Host")))
        return true;
    QString host = request->url().host().toLower();
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    if (host.isEmpty())
        return false;
    QStringList hosts = ownHosts();
    hosts << QStringLiteral("::1") << QHostInfo::localHostName();
    const QStringList allowed = AllowedHostsSetting().allowedHosts();
    for (const QString& entry : allowed)
        hosts.append(entry.trimmed());
    for (const QString& own : qAsConst(hosts)) {
        if (!own.isEmpty() && own.compare(host, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool isAllowed(const HttpRequest* request)
{
    // An image, a link or a form of a foreign page may come without "Origin"; the
    // browser still tells that it was sent by another site.
    if (!request->hasHeader(QStringLiteral("Origin")))
        return !isCrossSite(request);
    const QString origin = originKey(QUrl(request->header(QStringLiteral("Origin")), QUrl::StrictMode));
    if (origin.isEmpty())
        return false;

    QList<int> ports = {Settings::instance().httpServer()->port()};
    if (request->localPort() != 0)
        ports.append(request->localPort());
    const QStringList hosts = ownHosts();
    for (const int port : qAsConst(ports)) {
        for (const QString& host : hosts) {
            if (ownOrigin(host, port) == origin)
                return true;
        }
    }

    if (originKey(Settings::instance().appServer()->baseUrl()) == origin)
        return true;

    const QStringList allowed = Settings::instance().httpServer()->allowedOrigins();
    for (const QString& entry : allowed) {
        if (originKey(QUrl(entry.trimmed())) == origin)
            return true;
    }
    return false;
}

void setAllowedHosts(const QStringList& hosts)
{
    AllowedHostsSetting().setAllowedHosts(hosts);
}

void refuse(const HttpRequest* request, HttpResponse* response)
{
    tWarning() << "Запрос с чужого источника отклонён: " << request->header(QStringLiteral("Origin")).left(200) << " "
               << request->header(QStringLiteral("Host")).left(200) << " " << request->path().left(200);
    const QJsonObject refusal{{QStringLiteral("error"), 403}};
    // A refused page must not be allowed to read even the refusal.
    response->removeHeader(QStringLiteral("Access-Control-Allow-Origin"));
    response->removeHeader(QStringLiteral("Access-Control-Allow-Headers"));
    if (DeviceApiReply::isApiPath(request)) {
        DeviceApiReply::setJson(response, 403, refusal);
        return;
    }
    response->setJson(403, QJsonDocument(refusal), QJsonDocument::Indented);
}

} // namespace OriginRule
