/*
 * Builds and parses the names of failed-save files, writes those files through DurableFile into
 * the cache's fail_requests folder, and moves unusable ones into its rejected subfolder. Each name
 * carries a random uuid, the request type, the client id and a cleaned outcome id, so
 * parseFileName can recover what newFileName put in.
 */
#include "FailFolder.h"

#include "DurableFile.h"
#include "Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

namespace {

constexpr int MaxOutcomeIdLength = 64;

QString safeOutcomeId(const QString& outcomeId)
{
    // The id is cut to 64 characters, then each character outside a-z, A-Z, 0-9, "." and "-"
    // becomes "-": "A/B 7" gives "A-B-7", and an "_" cannot add a fifth part to the name.
    QString safe = outcomeId.left(MaxOutcomeIdLength);
    for (QChar& c : safe) {
        const bool allowed =
            (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
            (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') || c == QLatin1Char('-');
        if (!allowed)
            c = QLatin1Char('-');
    }
    return safe;
}

} // namespace

namespace FailFolder {

QString path()
{
    return Settings::instance().cache()->cacheDirectory() + QStringLiteral("/fail_requests");
}

QString rejectedPath()
{
    return path() + QStringLiteral("/rejected");
}

QString newFileName(const OutcomeRequest& info)
{
    // Id128 writes the uuid as 32 lowercase hex digits with no braces or dashes, the form
    // isWellFormedName expects.
    return QUuid::createUuid().toString(QUuid::Id128) + QLatin1Char('_') + QString::number(info.type) +
           QLatin1Char('_') + info.clientId + QLatin1Char('_') + safeOutcomeId(info.outcomeId) +
           QStringLiteral(".json");
}

OutcomeRequest parseFileName(const QString& fileName)
{
    QString stem = fileName;
    const int dot = stem.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        stem.truncate(dot);
    // For "u_1_5_X.json" the stem "u_1_5_X" splits into u, 1, 5, X, giving a new sale for client 5
    // with outcome X; missing parts read as empty through value().
    const QStringList parts = (stem + QLatin1Char('_')).split(QLatin1Char('_'));
    OutcomeRequest info;
    info.type = parts.value(1) == QLatin1String("1") ? OutcomeRequest::Create : OutcomeRequest::Update;
    info.clientId = parts.value(2);
    info.outcomeId = parts.value(3);
    return info;
}

bool isWellFormedName(const QString& fileName)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{32}_(?:1_[0-9]+_[A-Za-z0-9.-]*|2_[0-9]+_[0-9]+)\\.json$"));
    return pattern.match(fileName).hasMatch();
}

QString write(const OutcomeRequest& info, const QByteArray& body, QString* error)
{
    const QString filePath = path() + QLatin1Char('/') + newFileName(info);
    return DurableFile::write(filePath, body, error) ? filePath : QString();
}

QString reject(const QString& filePath)
{
    const QString folder = rejectedPath();
    if (!QDir().mkpath(folder))
        return QString();
    const QString target = folder + QLatin1Char('/') + QFileInfo(filePath).fileName();
    // QFile::rename does not replace an existing file, so a file of the same name already in
    // rejected is removed first; the folder is then synced so the move reaches the disk.
    QFile::remove(target);
    if (!QFile::rename(filePath, target))
        return QString();
    DurableFile::syncDirectory(folder);
    return target;
}

} // namespace FailFolder
