#include "AppServerSettings.h"

namespace {
// Splits "name:port"; the port is -1 when the host carries none.
QPair<QString, int> splitHost(const QString& host)
{
    const int colon = host.lastIndexOf(QLatin1Char(':'));
    if (colon > 0 && !host.contains(QLatin1Char(']'), Qt::CaseSensitive)) {
        bool ok = false;
        const int port = host.mid(colon + 1).toInt(&ok);
        if (ok && port > 0 && port < 65536)
            return {host.left(colon), port};
    }
    return {host, -1};
}
} // namespace

int AppServerSettings::port() const
{
    const int explicitPort = splitHost(host()).second;
    if (explicitPort > 0)
        return explicitPort;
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
    return configuration;
}
