#include "TallyraSettings.h"

QUrl TallyraSettings::ccmPosSetUrl() const
{
    QString pattern = ccmPosSetUrlPattern();
    const QString clientMark = QStringLiteral("%7B%2A%7D");
    const QString posMark = QStringLiteral("%7B%2A%2A%7D");
    int at = pattern.indexOf(clientMark);
    if (at >= 0)
        pattern.replace(at, clientMark.size(), clientId());
    at = pattern.indexOf(posMark);
    if (at >= 0)
        pattern.replace(at, posMark.size(), posId());
    return QUrl(pattern);
}
