#pragma once

#include "SettingsGroup.h"

// Which implementation reaches each vendor component (driver library, COM
// server, ActiveX control): the value "simulator" selects our simulator, any
// other value names the real component (a library path; empty for the vendor's
// default name). Outside Windows the vendors' components do not exist, so the
// simulators are the default there.
//
// Usage:
//     PlatformSettings* platform = Settings::instance().platform();
//     if (platform->usesSimulator(PlatformSettings::Fptr10))
//         ... SimulatorFiles files(PlatformSettings::Fptr10) ...
//     else
//         ... LibraryLoader library(platform->choice(PlatformSettings::Fptr10), "fptr10") ...
class PlatformSettings final : public SettingsGroup
{
    Q_OBJECT
public:
    explicit PlatformSettings(QObject* parent = nullptr);

    // The keys of the group, one per component.
    static const QString Fptr10;       // ATOL driver library 10
    static const QString ClassicFrDrv; // Shtrih-M driver library
    static const QString PiritLib;     // Pirit library
    static const QString Arccom;       // Ingenico Arcus2 library
    static const QString Sbrf;         // Sberbank terminal server
    static const QString PaymeSdk;     // PayMe SDK
    static const QString Scale45;      // Shtrih scale driver

    static const QString Simulator;

    static QStringList keys();
    // "simulator" on every platform but Windows, empty on Windows.
    static QString defaultChoice();

    // The stored value of `key`, or the default.
    QString choice(const QString& key) const;
    void setChoice(const QString& key, const QString& value);
    bool usesSimulator(const QString& key) const { return choice(key) == Simulator; }
};
