#pragma once

#include "SimulatorFiles.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

// Reading and planning one simulator's files from a test: its journal, its
// state and its faults.
//
// Usage (the simulators folder of this process's settings, or the one given):
//     SimulatorJournal sim(PlatformSettings::PiritLib);
//     sim.planFault("libAddPayment", 8);
//     const int from = sim.size();
//     ... drive the register ...
//     QCOMPARE(sim.callsSince(from), expected);
class SimulatorJournal final
{
public:
    explicit SimulatorJournal(const QString& key, const QString& directory = QString())
        : m_key(key), m_directory(directory)
    {
    }

    // Makes `call` fail with `code` (`times` times; always when not positive).
    void planFault(const QString& call, int code, const QString& description = QString(), int times = -1) const;
    void clearFaults() const;
    // Empties the state, journal and faults.
    void clear() const;

    int size() const;
    QStringList callsSince(int from) const;
    // The arguments of the last journalled `call` (an object or an array), since line `from`.
    QJsonValue lastArguments(const QString& call, int from = 0) const;
    QList<QJsonValue> allArguments(const QString& call, int from = 0) const;
    QJsonObject state() const;
    void setState(const QJsonObject& state) const;

private:
    SimulatorFiles files() const { return SimulatorFiles(m_key, m_directory); }

    QString m_key;
    QString m_directory;
};
