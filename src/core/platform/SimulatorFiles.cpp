/*
 * Keeps one simulator's state, call journal and planned faults as files in one directory, named
 * from the component key. State and faults are whole JSON objects rewritten through QSaveFile,
 * while the journal is appended one line at a time. Faults are read from disk again on every
 * query, so a test or support engineer can edit the file between calls and the next takeFault()
 * sees the change.
 */
#include "SimulatorFiles.h"

#include "Log.h"
#include "Settings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace {

QJsonObject readObject(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as an empty object without a warning; only content that
    // is not a JSON object is logged.
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        tWarning() << "Симулятор: файл " << path << " не содержит JSON-объекта, он не учитывается";
        return QJsonObject();
    }
    return document.object();
}

bool writeObject(const QString& path, const QJsonObject& object)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(object).toJson(QJsonDocument::Indented));
    // commit() replaces the target only when every write succeeded; otherwise the old file stays
    // as it was.
    return file.commit();
}

} // namespace

SimulatorFiles::SimulatorFiles(const QString& key, const QString& directory)
    : m_key(key), m_directory(directory.isEmpty() ? defaultDirectory() : directory)
{
    // Creates the directory up front so the first save or journal line does not fail on a missing
    // path; a failure here is not reported.
    QDir().mkpath(m_directory);
}

QString SimulatorFiles::defaultDirectory()
{
    return Settings::instance().cache()->cacheDirectory() + QStringLiteral("/simulators");
}

QString SimulatorFiles::path(const QString& suffix) const
{
    // For example, key "fptr10" with suffix ".faults.json" gives "<directory>/fptr10.faults.json".
    return m_directory + QLatin1Char('/') + m_key + suffix;
}

QString SimulatorFiles::statePath() const
{
    return path(QStringLiteral(".json"));
}

QString SimulatorFiles::journalPath() const
{
    return path(QStringLiteral(".jsonl"));
}

QString SimulatorFiles::faultsPath() const
{
    return path(QStringLiteral(".faults.json"));
}

QJsonObject SimulatorFiles::loadState() const
{
    return readObject(statePath());
}

bool SimulatorFiles::saveState(const QJsonObject& state) const
{
    const bool saved = writeObject(statePath(), state);
    if (!saved)
        tWarning() << "Симулятор: не удаётся сохранить состояние в " << statePath();
    return saved;
}

namespace {

// The plan of `call` in a faults file's object, when it is a usable one.
std::optional<QJsonObject> planOf(const QJsonObject& faults, const QString& call)
{
    const QJsonValue entry = faults.value(call);
    // An absent call, or an entry that is not an object, means no fault and is not logged.
    if (!entry.isObject())
        return std::nullopt;
    const QJsonObject plan = entry.toObject();
    if (!plan.value(QLatin1String("code")).isDouble()) {
        tWarning() << "Симулятор: у сбоя " << call << " нет числового \"code\", он не учитывается";
        return std::nullopt;
    }
    const QJsonValue times = plan.value(QLatin1String("times"));
    // A "times" of zero or less disables the plan; a missing or non-numeric "times" leaves it
    // unlimited.
    if (times.isDouble() && times.toInt() <= 0)
        return std::nullopt;
    return plan;
}

SimulatorFiles::Fault faultOf(const QJsonObject& plan)
{
    return {plan.value(QLatin1String("code")).toInt(), plan.value(QLatin1String("description")).toString()};
}

} // namespace

std::optional<SimulatorFiles::Fault> SimulatorFiles::plannedFault(const QString& call) const
{
    // Checking for the file first avoids opening it when no faults are planned at all.
    if (!QFile::exists(faultsPath()))
        return std::nullopt;
    const std::optional<QJsonObject> plan = planOf(readObject(faultsPath()), call);
    return plan ? std::optional<Fault>(faultOf(*plan)) : std::nullopt;
}

bool SimulatorFiles::planFaults(const QStringList& calls, const std::optional<Fault>& fault) const
{
    // Starts from the current file so the plans of calls not in `calls` are kept; plans written
    // here carry no "times", so they hold until removed.
    QJsonObject faults = readObject(faultsPath());
    for (const QString& call : calls) {
        if (fault)
            faults.insert(call, QJsonObject{{QStringLiteral("code"), fault->code},
                                            {QStringLiteral("description"), fault->description}});
        else
            faults.remove(call);
    }
    // The file is written even when nothing changed, for example when removing plans that did not
    // exist.
    return writeObject(faultsPath(), faults);
}

std::optional<SimulatorFiles::Fault> SimulatorFiles::takeFault(const QString& call) const
{
    if (!QFile::exists(faultsPath()))
        return std::nullopt;
    QJsonObject faults = readObject(faultsPath());
    const std::optional<QJsonObject> found = planOf(faults, call);
    if (!found)
        return std::nullopt;
    const QJsonObject plan = *found;
    const QJsonValue times = plan.value(QLatin1String("times"));
    // Only a counted plan changes the file: with "times": 2 the file keeps the plan with "times":
    // 1, and the next take removes the entry while still returning the fault.
    if (times.isDouble()) {
        const int left = times.toInt();
        if (left == 1) {
            faults.remove(call);
        } else {
            QJsonObject counted = plan;
            counted.insert(QStringLiteral("times"), left - 1);
            faults.insert(call, counted);
        }
        // The fault is returned whether or not this write succeeds.
        writeObject(faultsPath(), faults);
    }
    return faultOf(plan);
}

void SimulatorFiles::journal(const QString& call, const QJsonValue& arguments, const QJsonValue& result) const
{
    QFile file(journalPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        tWarning() << "Симулятор: не удаётся дописать журнал " << journalPath();
        return;
    }
    const QJsonObject line{{QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs)},
                           {QStringLiteral("call"), call},
                           {QStringLiteral("arguments"), arguments},
                           {QStringLiteral("result"), result}};
    // Compact JSON has no line breaks, so each call stays on exactly one line, which readJournal()
    // relies on.
    file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

void SimulatorFiles::printed(const QStringList& lines) const
{
    if (!lines.isEmpty())
        journal(QString::fromLatin1(PrintedCall),
                QJsonObject{{QStringLiteral("lines"), QJsonArray::fromStringList(lines)}}, 0);
}

QList<QJsonObject> SimulatorFiles::readJournal() const
{
    QList<QJsonObject> lines;
    QFile file(journalPath());
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    while (!file.atEnd()) {
        // Lines that do not parse as an object, such as a blank line or a partly written last one,
        // are skipped.
        const QJsonDocument line = QJsonDocument::fromJson(file.readLine());
        if (line.isObject())
            lines << line.object();
    }
    return lines;
}
