#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

// The three files of one component's simulator, under "<cache directory>/simulators/":
//   <key>.json         the device's state, kept across calls and restarts;
//   <key>.jsonl        one JSON line per call received: time, call, arguments, result
//                      (the paper tape and the support engineer's record; what the device
//                      prints by itself comes as a "printed" line, see printed());
//   <key>.faults.json  read before each call: {"<call>": {"code": n, "description": text,
//                      "times": k}} makes that call fail k times (always without "times").
// Tests of the drivers write and read exactly these files.
//
// Usage (inside a simulator):
//     SimulatorFiles files(PlatformSettings::Fptr10);
//     QJsonObject state = files.loadState();
//     if (const auto fault = files.takeFault("libfptr_open")) {
//         files.journal("libfptr_open", args, fault->code);
//         return fail(fault->code, fault->description);
//     }
//     ... change the state ...
//     files.saveState(state);
//     files.journal("libfptr_open", args, 0);
class SimulatorFiles final
{
public:
    struct Fault
    {
        int code = 0;
        QString description;
    };

    // `directory` empty: "<cache directory>/simulators", created when missing.
    explicit SimulatorFiles(const QString& key, const QString& directory = QString());

    // "<cache directory>/simulators" of the current settings.
    static QString defaultDirectory();

    QString key() const { return m_key; }
    QString statePath() const;
    QString journalPath() const;
    QString faultsPath() const;

    // The stored state; an empty object when there is none or it cannot be read.
    QJsonObject loadState() const;
    // Replaces the state file whole (never leaves half a file behind).
    bool saveState(const QJsonObject& state) const;

    // The fault planned for `call`, if any; a fault with "times" counts down in the
    // file and disappears after its last use.
    std::optional<Fault> takeFault(const QString& call) const;
    // The fault planned for `call`, if any, without using it up.
    std::optional<Fault> plannedFault(const QString& call) const;
    // With a fault: each of `calls` fails with it from now on (a support engineer's or a
    // test's switch); without one, their plans are removed. Other calls' plans stay.
    bool planFaults(const QStringList& calls, const std::optional<Fault>& fault) const;

    void journal(const QString& call, const QJsonValue& arguments, const QJsonValue& result) const;
    // What the device prints by itself, with no call asking for each line (a register's
    // stored header before a receipt and its trailer after one), as one journal line
    // {"call": PrintedCall, "arguments": {"lines": [...]}, "result": 0}. Nothing for no lines.
    static constexpr const char* PrintedCall = "printed";
    void printed(const QStringList& lines) const;
    // Every journal line so far, oldest first (tests and support tools).
    QList<QJsonObject> readJournal() const;

private:
    QString path(const QString& suffix) const;

    QString m_key;
    QString m_directory;
};
