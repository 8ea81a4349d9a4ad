/*
 * Builds the support ZIP in memory. build() reads the stored secrets once and hands that list to
 * every piece, so each file is wiped of them before ZipWriter takes it. The pieces are the
 * diagnostics document, the settings file as stored and as readable text, the waiting upload
 * events, the devices' last results, the simulator files and the recent logs. Logs and journals
 * are read from their end only, so each costs at most MaxLogBytes, and each of their lines goes
 * through hideEmbedded before the whole text is wiped.
 */
#include "SupportBundle.h"

#include "ComponentSources.h"
#include "Diagnostics.h"
#include "LogHandler.h"
#include "SecretMask.h"
#include "Settings.h"
#include "SimulatorFiles.h"
#include "ZipWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QVariant>

namespace {

// Log files grow by the day; a file larger than this goes in as its last part.
constexpr qint64 MaxLogBytes = 32LL * 1024 * 1024;

// Keeps at most `limit` bytes from the file's end, so the first kept line may start mid-line. For
// a 40 MiB log with the 32 MiB limit, reading starts at the 8 MiB mark. A file that cannot be
// opened gives an empty array, which is still added as an empty entry.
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
    // hideEmbedded sees one line at a time, so a JSON member or URL broken across lines is not
    // matched as one. The wipe then runs over the rejoined text and finds a stored secret
    // anywhere.
    QList<QByteArray> lines = log.split('\n');
    for (QByteArray& line : lines)
        line = SecretMask::hideEmbedded(QString::fromUtf8(line)).toUtf8();
    return SecretMask::wipe(lines.join('\n'), secrets);
}

// Journals grow with every call; the bundle takes the last lines of each.
constexpr int JournalLines = 300;

// A trailing newline makes split yield a final empty element, which is dropped so it does not
// count as a line. For "a\nb\nc\n" with count 2, the parts are a, b, c and "". The empty one is
// dropped, b and c are kept, and the result is "b\nc\n". Empty input gives "\n".
QByteArray lastLines(const QByteArray& text, int count)
{
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.size() > count)
        lines = lines.mid(lines.size() - count);
    return lines.join('\n') + '\n';
}

// One setting's value as a person reads it.
QString readableValue(const QVariant& value)
{
    // Dispatches on the QVariant's stored type. String lists are joined with ", ", and variant
    // lists recurse item by item. A byte array, nested ones included, is shown only by its size,
    // so its bytes never reach the text.
    switch (static_cast<QMetaType::Type>(value.type())) {
    case QMetaType::QStringList:
        return value.toStringList().join(QStringLiteral(", "));
    case QMetaType::QByteArray:
        return QStringLiteral("<%1 байт>").arg(value.toByteArray().size());
    case QMetaType::QVariantList: {
        QStringList items;
        for (const QVariant& item : value.toList())
            items << readableValue(item);
        return items.join(QStringLiteral(", "));
    }
    default:
        break;
    }
    return value.toString();
}

} // namespace

namespace SupportBundle {

// Sorting allKeys() keeps each group's keys adjacent, so every group header is written once. Keys
// without a slash fall under [General]. Only the first slash splits group from name, so "a/b/c" is
// listed under [a] as "b/c".
QByteArray readableSettings(const QStringList& secrets)
{
    QSettings settings;
    QStringList keys = settings.allKeys();
    keys.sort();
    QString text = QStringLiteral("# %1\n# Настройки как их читает программа; значения секретов скрыты.\n")
                       .arg(settings.fileName());
    QString group;
    for (const QString& key : keys) {
        const int slash = key.indexOf(QLatin1Char('/'));
        const QString keyGroup = slash < 0 ? QStringLiteral("General") : key.left(slash);
        if (keyGroup != group) {
            group = keyGroup;
            text += QStringLiteral("\n[%1]\n").arg(group);
        }
        QString value = readableValue(settings.value(key));
        // An empty secret value stays empty rather than masked, so an unset secret still reads as
        // unset.
        if (SecretMask::isSecretKey(key) && !value.isEmpty())
            value = SecretMask::hiddenText();
        else
            value = SecretMask::hideEmbedded(value); // a password inside a JSON value or a URL
        // A value of several lines stays one entry: its line ends are shown, not followed.
        value.replace(QLatin1Char('\r'), QStringLiteral("\\r")).replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        text += (slash < 0 ? key : key.mid(slash + 1)) + QStringLiteral(" = ") + value + QLatin1Char('\n');
    }
    // The final wipe also catches a stored secret that sits under a key isSecretKey does not
    // recognise.
    return SecretMask::wipe(text.toUtf8(), secrets);
}

// For each entry of the document's "devices" array, writes the title and state, then a line each
// for details.last_answer and details.last_error, timed by the matching "_at" member. An empty or
// missing message writes no line. The device's own last_error appears as a separate line only when
// it differs from the details' one. Without a "devices" array the text is empty.
QByteArray lastResults(const QJsonObject& document)
{
    QString text;
    for (const QJsonValue& value : document.value(QStringLiteral("devices")).toArray()) {
        const QJsonObject device = value.toObject();
        const QJsonObject details = device.value(QStringLiteral("details")).toObject();
        text += device.value(QStringLiteral("title")).toString() + QStringLiteral(" (") +
                device.value(QStringLiteral("state")).toString() + QStringLiteral(")\n");
        const auto line = [&text, &details](const QString& label, const QString& what) {
            const QString said = details.value(what).toString();
            if (said.isEmpty())
                return;
            text += QStringLiteral("  %1 (%2): %3\n")
                        .arg(label, details.value(what + QStringLiteral("_at")).toString(), said);
        };
        line(QStringLiteral("последний ответ"), QStringLiteral("last_answer"));
        line(QStringLiteral("последняя ошибка"), QStringLiteral("last_error"));
        const QString reason = device.value(QStringLiteral("last_error")).toString();
        if (!reason.isEmpty() && reason != details.value(QStringLiteral("last_error")).toString())
            text += QStringLiteral("  причина: ") + reason + QLatin1Char('\n');
    }
    return text.toUtf8();
}

void addSimulatorJournals(ZipWriter& zip, const QString& directory, const QStringList& secrets)
{
    const QDir folder(directory);
    if (directory.isEmpty() || !folder.exists())
        return;
    const QFileInfoList files =
        folder.entryInfoList({QStringLiteral("*.jsonl"), QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QFileInfo& file : files) {
        // A journal's last lines (the register's tape, the terminal's slips); a state or faults file whole.
        QByteArray content = readTail(file.absoluteFilePath(), MaxLogBytes);
        if (file.suffix() == QLatin1String("jsonl"))
            content = lastLines(content, JournalLines);
        zip.add(QStringLiteral("simulators/") + file.fileName(), scrubLog(content, secrets), file.lastModified());
    }
}

// Day 0 is today, so LogDays of 3 yields today, yesterday and the day before, newest first.
QStringList logFileNames(const QDate& today)
{
    QStringList names;
    for (int day = 0; day < LogDays; ++day)
        names << LogHandler::fileNameFor(today.addDays(-day));
    return names;
}

QString simulatorDirectory()
{
    return Settings::instance().hasMembers() ? SimulatorFiles::defaultDirectory() : QString();
}

QByteArray build(const Diagnostics& diagnostics, const UploadQueueSource* queue, const QDate& today)
{
    // Read once so that every entry is wiped against the same list.
    const QStringList secrets = SecretMask::storedSecrets();
    ZipWriter zip;

    zip.add(QStringLiteral("diagnostics.json"),
            SecretMask::wipe(QJsonDocument(diagnostics.document()).toJson(QJsonDocument::Indented), secrets));

    // Whatever QSettings holds unwritten goes to the file first, so the copy is the current state.
    QSettings().sync();
    const QString settingsPath = Diagnostics::settingsFilePath();
    QFile settings(settingsPath);
    // If the stored file cannot be opened, no settings.conf entry is made. settings.txt below is
    // still built from QSettings.
    if (settings.open(QIODevice::ReadOnly)) {
        zip.add(QStringLiteral("settings/settings.conf"),
                SecretMask::wipe(SecretMask::settingsFile(settings.readAll()), secrets),
                QFileInfo(settingsPath).lastModified());
    }

    if (queue)
        zip.add(QStringLiteral("queue/waiting_events.json"), SecretMask::wipe(queue->waitingEventsJson(), secrets));

    zip.add(QStringLiteral("settings/settings.txt"), readableSettings(secrets));
    zip.add(QStringLiteral("devices/last_results.txt"), SecretMask::wipe(lastResults(diagnostics.document()), secrets));
    addSimulatorJournals(zip, simulatorDirectory(), secrets);

    const QString logDirectory = Diagnostics::logDirectory();
    const QStringList names = logFileNames(today);
    // Days without a log file are skipped. A refused add leaves the other entries in place.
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
