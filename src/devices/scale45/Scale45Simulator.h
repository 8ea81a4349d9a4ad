#pragma once

#include "Scale45.h"
#include "SimulatorFiles.h"

#include <QJsonObject>

// The Shtrih scale driver played by a simulated scale. Its state file holds what
// the scale shows ("weight" in kilograms, "non_stable") and the driver's device
// list ("devices": [{"name", "number"}], "current_device"); every call is
// journalled under the member's name, and a fault planned for that name makes
// the call fail with the fault's code and description.
class Scale45Simulator final : public Scale45
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Scale45Simulator)

public:
    static constexpr int DeviceDisabledCode = -1;

    // `directory` empty: the simulators' folder in the cache directory.
    explicit Scale45Simulator(const QString& directory = QString(), QObject* parent = nullptr);

    const SimulatorFiles& files() const { return m_files; }

    bool DeviceEnabled() override;
    void setDeviceEnabled(bool enabled) override;
    QString ResultDescription() override { return m_resultDescription; }
    double Weight() override { return m_weight; }
    bool NonStable() override { return m_nonStable; }
    int DeviceCount() override;
    QString CurrentDeviceName() override;
    int CurrentDeviceIndex() override;
    int CurrentDeviceNumber() override;
    int ReadWeight() override;
    int ShowProperties() override;

private:
    QJsonObject currentDevice() const;
    // Takes a planned fault of `call`: its code, 0 when none; sets the result description.
    int faultOf(const QString& call);
    void succeed();

    SimulatorFiles m_files;
    QJsonObject m_state;
    bool m_enabled = false;
    double m_weight = 0;
    bool m_nonStable = false;
    QString m_resultDescription;
};
