/*
 * Turns the backend settings into addresses and a TLS configuration. splitHost() separates an
 * optional port from the "host" setting, port() falls back to the scheme's default, and baseUrl()
 * and registrationUrl() build on both. The TLS configuration adds the certificates of an extra PEM
 * file, read through a process-wide cache keyed by path and modification time.
 */
#include "AppServerSettings.h"

#include "Log.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMutex>

namespace {
// Splits "name:port" or "[v6-address]:port"; the port is -1 when the host carries none.
// A bare IPv6 address ("::1") has several colons and carries no port.
QPair<QString, int> splitHost(const QString& host)
{
    QString name = host;
    QString portText;
    if (host.startsWith(QLatin1Char('['))) {
        const int close = host.indexOf(QLatin1Char(']'));
        // Without a closing bracket the whole text stays the name.
        if (close < 0)
            return {host, -1};
        name = host.mid(1, close - 1);
        if (host.midRef(close + 1).startsWith(QLatin1Char(':')))
            portText = host.mid(close + 2);
    } else if (host.count(QLatin1Char(':')) == 1) {
        const int colon = host.indexOf(QLatin1Char(':'));
        name = host.left(colon);
        portText = host.mid(colon + 1);
    }
    bool ok = false;
    const int port = portText.toInt(&ok);
    // A port that is not numeric or lies outside 1..65535 is dropped, though the name still loses
    // the suffix: "host:abc" gives ("host", -1).
    if (ok && port > 0 && port < 65536)
        return {name, port};
    return {name, -1};
}
} // namespace

int AppServerSettings::port() const
{
    const int explicitPort = splitHost(host()).second;
    if (explicitPort > 0)
        return explicitPort;
    // "example:8443" gives 8443; with no port, every scheme other than "https" gets 80.
    return scheme() == QLatin1String("https") ? 443 : 80;
}

QUrl AppServerSettings::baseUrl() const
{
    QUrl url;
    url.setScheme(scheme());
    url.setHost(splitHost(host()).first);
    url.setPort(port());
    return url;
}

QUrl AppServerSettings::registrationUrl() const
{
    QUrl url = baseUrl();
    url.setPath(QStringLiteral("/register.php"));
    return url;
}

QString AppServerSettings::startPageUrl(const QString& posId) const
{
    const QString index = indexUrl();
    if (posId.isEmpty())
        return index;
    // The appended '#' guarantees at least two pieces, so at(1) exists: "/login.php" becomes
    // "/login.php?pos_id=7" and "/a#b" becomes "/a?pos_id=7#b"; text after a second '#' is
    // dropped.
    const QStringList pieces = (index + QLatin1Char('#')).split(QLatin1Char('#'));
    QString result = pieces.at(0) + QStringLiteral("?pos_id=") + posId;
    if (!pieces.at(1).isEmpty())
        result += QLatin1Char('#') + pieces.at(1);
    return result;
}

QSslConfiguration AppServerSettings::sslConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(verifyPeer() ? QSslSocket::VerifyPeer : QSslSocket::VerifyNone);
    const QList<QSslCertificate> extra = extraCaCertificates();
    if (!extra.isEmpty())
        configuration.addCaCertificates(extra);
    return configuration;
}

QList<QSslCertificate> AppServerSettings::extraCaCertificates() const
{
    const QString path = caCertificates();
    if (path.isEmpty())
        return {};
    // Every request asks: the file is read again only when it changed.
    static QMutex mutex;
    static QString cachedPath;
    static QDateTime cachedStamp;
    static QList<QSslCertificate> cached;
    const QFileInfo file(path);
    // A missing file gives an invalid stamp that compares equal on the next call, so its empty
    // result and warning are not repeated.
    const QDateTime stamp = file.lastModified();
    // The statics are shared by every caller, so they are compared and replaced only under the
    // mutex.
    QMutexLocker lock(&mutex);
    if (path == cachedPath && stamp == cachedStamp)
        return cached;
    cachedPath = path;
    cachedStamp = stamp;
    cached = QSslCertificate::fromPath(path, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    if (cached.isEmpty())
        tWarning() << "Нет сертификатов в файле доверенных сертификатов " << path;
    else
        tInfo() << "Доверенные сертификаты сервера: " << path << " (" << cached.size() << ")";
    return cached;
}
