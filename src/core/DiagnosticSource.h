#pragma once

#include <QJsonObject>
#include <QString>

// What a component shows on the diagnostics page: whether it is switched on,
// how it is doing, its last error and whatever else helps support staff, as
// JSON. A component (or a small adapter beside it) implements this and is
// registered with the diagnostics collector at start; the page lists every
// registered source, so a new device appears there by implementing this alone.
//
// Calls come from the thread that serves HTTP; an implementation answers from
// what it has recorded and never waits for its device or the network.
class DiagnosticSource
{
public:
    // How the page marks a component.
    enum class State { Ok, Warning, Error, Off };

    virtual ~DiagnosticSource() = default;

    // A stable key ("register", "scale"): the JSON's and the tests' handle.
    virtual QString name() const = 0;
    // What the page calls it ("ККТ", "Весы").
    virtual QString title() const = 0;
    virtual bool enabled() const = 0;
    virtual State state() const = 0;
    // Empty when there was none.
    virtual QString lastError() const = 0;
    virtual QJsonObject details() const = 0;

    // "ok", "warning", "error" or "off".
    static QString stateText(State state)
    {
        switch (state) {
        case State::Ok:
            return QStringLiteral("ok");
        case State::Warning:
            return QStringLiteral("warning");
        case State::Error:
            return QStringLiteral("error");
        case State::Off:
            break;
        }
        return QStringLiteral("off");
    }
};
