/*
 * Puts the vendor's Scale45 ActiveX control behind the Scale45 interface. The QAxObject is created
 * once in the constructor; the driver's properties are read through property() and its methods run
 * through dynamicCall, each QVariant converted to the interface's type.
 */
#include "Scale45Control.h"

#include <QAxObject>
#include <QVariant>

Scale45Control::Scale45Control(const QString& control, QObject* parent)
    : Scale45(parent), m_control(control), m_object(std::make_unique<QAxObject>(control))
{
}

Scale45Control::~Scale45Control() = default;

bool Scale45Control::isReady() const
{
    return !m_object->isNull();
}

QString Scale45Control::errorText() const
{
    return QStringLiteral("Не удаётся создать драйвер весов Штрих-М \"%1\"").arg(m_control);
}

bool Scale45Control::DeviceEnabled()
{
    return m_object->property("DeviceEnabled").toBool();
}

void Scale45Control::setDeviceEnabled(bool enabled)
{
    // Sets the driver's property; the driver's own result text is then read through
    // ResultDescription.
    m_object->setProperty("DeviceEnabled", enabled);
}

QString Scale45Control::ResultDescription()
{
    return m_object->property("ResultDescription").toString();
}

double Scale45Control::Weight()
{
    return m_object->property("Weight").toDouble();
}

bool Scale45Control::NonStable()
{
    return m_object->property("NonStable").toBool();
}

int Scale45Control::DeviceCount()
{
    return m_object->property("DeviceCount").toInt();
}

QString Scale45Control::CurrentDeviceName()
{
    return m_object->property("CurrentDeviceName").toString();
}

int Scale45Control::CurrentDeviceIndex()
{
    return m_object->property("CurrentDeviceIndex").toInt();
}

int Scale45Control::CurrentDeviceNumber()
{
    return m_object->property("CurrentDeviceNumber").toInt();
}

int Scale45Control::ReadWeight()
{
    // Weight and NonStable read the control's properties, which reflect the last ReadWeight, so
    // ReadWeight must come first.
    return m_object->dynamicCall("ReadWeight()").toInt();
}

int Scale45Control::ShowProperties()
{
    return m_object->dynamicCall("ShowProperties()").toInt();
}
