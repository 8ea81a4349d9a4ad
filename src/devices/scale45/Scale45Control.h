#pragma once

#include "Scale45.h"

#include <memory>

class QAxObject;

// The vendor's Scale45 ActiveX control behind our interface (Windows only).
class Scale45Control final : public Scale45
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Scale45Control)

public:
    // `control`: a class id or program id of the control.
    explicit Scale45Control(const QString& control, QObject* parent = nullptr);
    ~Scale45Control() override;

    bool isReady() const;
    QString errorText() const;

    bool DeviceEnabled() override;
    void setDeviceEnabled(bool enabled) override;
    QString ResultDescription() override;
    double Weight() override;
    bool NonStable() override;
    int DeviceCount() override;
    QString CurrentDeviceName() override;
    int CurrentDeviceIndex() override;
    int CurrentDeviceNumber() override;
    int ReadWeight() override;
    int ShowProperties() override;

private:
    QString m_control;
    std::unique_ptr<QAxObject> m_object;
};
