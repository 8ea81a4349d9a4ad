/*
 * Reads a Shtrih-M scale through its Scale45 driver. getWeight() enables the device, then reads up
 * to twice, 500 ms apart, and stops at the first stable reading. m_busy guards against a second
 * reading starting from the event loop that runs during the pause. connectScale() checks the
 * connection by enabling the device and logging one reading. openSettings() uses a driver object
 * of its own, apart from any scale.
 */
#include "ShtrihScale.h"

#include "Log.h"
#include "Scale45.h"
#include "Scale45Factory.h"
#include "TimedWait.h"

#include <QScopedValueRollback>

ShtrihScale::ShtrihScale(Scale45* driver, QObject* parent) : AbstractScale(parent), m_driver(driver)
{
    // Reparented so the driver is deleted with the scale and moves with it between threads.
    if (m_driver)
        m_driver->setParent(this);
}

bool ShtrihScale::enableDevice()
{
    if (!m_driver)
        return false;
    m_driver->setDeviceEnabled(true);
    // Success is judged by the state the driver reports after the call, not by the call itself.
    if (m_driver->DeviceEnabled())
        return true;
    tWarning() << "Ошибка подключения к весам: " << m_driver->ResultDescription();
    return false;
}

ScaleValue ShtrihScale::getWeight()
{
    ScaleValue value;
    // Another reading runs (this call came from inside its pause): the driver is its own.
    if (m_busy || !m_driver)
        return value;
    // Clears m_busy again on every way out of the method.
    const QScopedValueRollback<bool> busy(m_busy, true);
    // The result is not checked; the reading goes ahead either way.
    enableDevice();
    for (int reading = 1; reading <= Readings; ++reading) {
        const int code = m_driver->ReadWeight();
        // What the driver does not give (price, cost) stays at zero; a reading the
        // driver reports as failed is no reading.
        value = ScaleValue();
        if (code == 0) {
            value.weight = m_driver->Weight();
            value.stable = !m_driver->NonStable();
            value.error = ScaleValue::Ok;
        } else {
            tWarning() << "Ошибка чтения веса Штрих-М: " << code << " " << m_driver->ResultDescription();
        }
        tInfo() << "Получено значение весов Штрих-М " << (value.stable ? "true" : "false") << " " << value.weight;
        // An unstable first reading leads to one 500 ms pause and a second reading, which is
        // returned whether or not it is stable.
        if (value.stable || reading == Readings)
            break;
        TimedWait::pause(ReadingPauseMs);
    }
    return value;
}

bool ShtrihScale::connectScale(const QString& portName, int baudRate)
{
    if (!enableDevice()) {
        tCritical() << "Не могу подключиться к весам Штрих-М";
        return false;
    }
    tInfo() << "Подключение к весам Штрих-М " << portName << " " << baudRate << " установлено.";
    tInfo() << "Текущий вес: " << getWeight().weight;
    return true;
}

void ShtrihScale::openSettings()
{
    QString error;
    // No parent, so the deleteLater() below is what frees it.
    Scale45* control = Scale45Factory::create(nullptr, &error);
    if (!control) {
        tWarning() << error;
        return;
    }
    control->ShowProperties();
    tInfo() << "Устройств: " << control->DeviceCount();
    tInfo() << "Текущее устройство: " << control->CurrentDeviceName() << " " << control->CurrentDeviceIndex() << " "
            << control->CurrentDeviceNumber();
    control->deleteLater();
}
