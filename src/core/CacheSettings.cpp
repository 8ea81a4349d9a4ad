/*
 * Gives each POS id and application version a folder of its own under the user's cache location.
 */
#include "CacheSettings.h"

#include "Settings.h"

#include <QStandardPaths>

QString CacheSettings::cacheDirectory() const
{
    const TallyraSettings* tallyra = Settings::instance().tallyra();
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QLatin1Char('/') + tallyra->posId() +
           QLatin1Char('/') + tallyra->currentAppVersion();
}
