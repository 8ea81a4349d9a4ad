#include "SupportBundle.h"

#include "ComponentSources.h"
#include "Diagnostics.h"
#include "LogHandler.h"
#include "SecretMask.h"
#include "ZipWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSettings>

namespace {

// Log files grow by the day; a file larger than this goes in as its last part.
constexpr qint64 MaxLogBytes = 32LL * 1024 * 1024;

QByteArray readTail(const QString& path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    if (file.size() > limit)
        file.seek(file.size() - limit);
    return file.readAll();
}

// Each line of a log with the values of secret members and parameters hidden, then the stored secrets wiped.
QByteArray scrubLog(const QByteArray& log, const QStringList& secrets)
{
    QList<QByteArray> lines = log.split('\n');
    for (QByteArray& line : lines)
        line = SecretMask::hideEmbedded(QString::fromUtf8(line)).toUtf8();
    return SecretMask::wipe(lines.join('\n'), secrets);
}

} // namespace

namespace SupportBundle {

QStringList logFileNames(const QDate& today)
{
    QStringList names;
    for (int day = 0; day < LogDays; ++day)
        names << LogHandler::fileNameFor(today.addDays(-day));
    return names;
}

QByteArray build(const Diagnostics& diagnostics, const UploadQueueSource* queue, const QDate& today)
{
    const QStringList secrets = SecretMask::storedSecrets();
    ZipWriter zip;

    zip.add(QStringLiteral("diagnostics.json"),
            SecretMask::wipe(QJsonDocument(diagnostics.document()).toJson(QJsonDocument::Indented), secrets));

    // Whatever QSettings holds unwritten goes to the file first, so the copy is the current state.
    QSettings().sync();
    const QString settingsPath = Diagnostics::settingsFilePath();
    QFile settings(settingsPath);
    if (settings.open(QIODevice::ReadOnly)) {
        zip.add(QStringLiteral("settings/settings.conf"),
                SecretMask::wipe(SecretMask::settingsFile(settings.readAll()), secrets),
                QFileInfo(settingsPath).lastModified());
    }

    if (queue)
        zip.add(QStringLiteral("queue/waiting_events.json"), SecretMask::wipe(queue->waitingEventsJson(), secrets));

    const QString logDirectory = Diagnostics::logDirectory();
    const QStringList names = logFileNames(today);
    for (const QString& name : names) {
        const QString path = logDirectory + QLatin1Char('/') + name;
        if (!QFileInfo::exists(path))
            continue;
        zip.add(QStringLiteral("logs/") + name, scrubLog(readTail(path, MaxLogBytes), secrets),
                QFileInfo(path).lastModified());
    }
    return zip.finish();
}

} // namespace SupportBundle
