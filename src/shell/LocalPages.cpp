/*
 * Builds the URLs of the local HTTP server's own pages from the stored settings. Only the
 * diagnostics page fixes the loopback address; the start page uses host().
 */
#include "LocalPages.h"

#include "Settings.h"

namespace LocalPages {

QString host()
{
    const QString address = Settings::instance().httpServer()->address();
    return address == QLatin1String("0.0.0.0") ? QStringLiteral("localhost") : address;
}

QUrl startPage()
{
    Settings& settings = Settings::instance();
    QUrl url(settings.appServer()->startPageUrl(settings.tallyra()->posId()));
    url.setScheme(QStringLiteral("http"));
    url.setHost(host());
    url.setPort(settings.httpServer()->port());
    return url;
}

QUrl diagnostics()
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(Settings::instance().httpServer()->port());
    url.setPath(QStringLiteral("/diagnostics"));
    return url;
}

} // namespace LocalPages
