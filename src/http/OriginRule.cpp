#include "OriginRule.h"

#include "DeviceApiReply.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "Settings.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QUrl>

namespace {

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

bool isAllowed(const HttpRequest* request)
{
    if (!request->hasHeader(QStringLiteral("Origin")))
        return true;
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

void refuse(const HttpRequest* request, HttpResponse* response)
{
    tWarning() << "Запрос с чужого источника отклонён: " << request->header(QStringLiteral("Origin")).left(200) << " "
               << request->path().left(200);
    const QJsonObject refusal{{QStringLiteral("error"), 403}};
    if (DeviceApiReply::isApiPath(request)) {
        DeviceApiReply::setHeaders(response);
        DeviceApiReply::setJson(response, 403, refusal);
        return;
    }
    response->setJson(403, QJsonDocument(refusal), QJsonDocument::Indented);
}

} // namespace OriginRule
