/*
 * Wraps a simulator's files: each method builds a fresh SimulatorFiles from the key and folder,
 * then reads or rewrites the faults, state or journal on disk, so nothing is cached between calls.
 * Journal positions are indices into the list of entries. A test can therefore note size() and
 * later look only at entries appended since.
 */
#include "SimulatorJournal.h"

#include <QFile>
#include <QJsonDocument>

// This is a read-modify-write. A missing or unreadable faults file starts from an empty object,
// and a second fault for the same call replaces the first.
void SimulatorJournal::planFault(const QString& call, int code, const QString& description, int times) const
{
    QJsonObject faults;
    QFile existing(files().faultsPath());
    if (existing.open(QIODevice::ReadOnly))
        faults = QJsonDocument::fromJson(existing.readAll()).object();
    existing.close();
    QJsonObject fault{{"code", code}, {"description", description}};
    // A zero or negative `times` writes no count at all.
    if (times > 0)
        fault.insert("times", times);
    faults.insert(call, fault);
    QFile file(files().faultsPath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(faults).toJson());
}

void SimulatorJournal::clearFaults() const
{
    QFile::remove(files().faultsPath());
}

void SimulatorJournal::clear() const
{
    QFile::remove(files().statePath());
    QFile::remove(files().journalPath());
    QFile::remove(files().faultsPath());
}

int SimulatorJournal::size() const
{
    return files().readJournal().size();
}

QStringList SimulatorJournal::callsSince(int from) const
{
    QStringList calls;
    const QList<QJsonObject> journal = files().readJournal();
    for (int i = from; i < journal.size(); ++i)
        calls << journal.at(i).value("call").toString();
    return calls;
}

QList<QJsonValue> SimulatorJournal::allArguments(const QString& call, int from) const
{
    QList<QJsonValue> arguments;
    const QList<QJsonObject> journal = files().readJournal();
    for (int i = from; i < journal.size(); ++i) {
        if (journal.at(i).value("call").toString() == call)
            arguments << journal.at(i).value("arguments");
    }
    return arguments;
}

QJsonValue SimulatorJournal::lastArguments(const QString& call, int from) const
{
    const QList<QJsonValue> arguments = allArguments(call, from);
    // When no entry matches, the result is a null value.
    return arguments.isEmpty() ? QJsonValue() : arguments.last();
}

QJsonObject SimulatorJournal::state() const
{
    return files().loadState();
}

void SimulatorJournal::setState(const QJsonObject& state) const
{
    files().saveState(state);
}
