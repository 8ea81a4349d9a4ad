#pragma once

#include <QObject>
#include <QString>

// The members of the Shtrih scale driver (the "Scale45" control of the scale
// maker) that this system uses, as an interface of ours: a simulator stands
// behind it wherever the vendor's control does not exist.
class Scale45 : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Scale45)

public:
    // The control's class id.
    static QString classId() { return QStringLiteral("{dcd43ee6-b38d-11d3-9de1-0000e8dbedce}"); }

    explicit Scale45(QObject* parent = nullptr) : QObject(parent) {}

    virtual bool DeviceEnabled() = 0;
    virtual void setDeviceEnabled(bool enabled) = 0;
    // The text of the last call's result.
    virtual QString ResultDescription() = 0;
    // Kilograms, as of the last ReadWeight().
    virtual double Weight() = 0;
    virtual bool NonStable() = 0;
    virtual int DeviceCount() = 0;
    virtual QString CurrentDeviceName() = 0;
    virtual int CurrentDeviceIndex() = 0;
    virtual int CurrentDeviceNumber() = 0;

    // Both return the driver's result code, 0 for success.
    virtual int ReadWeight() = 0;
    // The driver's own device settings dialog.
    virtual int ShowProperties() = 0;
};
