/*
 * Plays the Shtrih scale driver from a state file. The constructor loads the state, seeding it
 * with an empty scale when there is none; ReadWeight reloads it, so a test can change the weight
 * between reads. The enabled flag lives only in memory and starts false, so ReadWeight fails with
 * DeviceDisabledCode until setDeviceEnabled(true). Planned faults are taken through faultOf, which
 * also sets the result description, and every call is journalled with its outcome.
 */
#include "Scale45Simulator.h"

#include "PlatformSettings.h"

#include <QJsonArray>

namespace {

// The result description after a successful call.
const QString NoErrors = QStringLiteral("Ошибок нет");

// A scale as it comes out of the box: nothing on it, one device set up.
QJsonObject initialState()
{
    return {{QStringLiteral("weight"), 0.0},
            {QStringLiteral("non_stable"), false},
            {QStringLiteral("devices"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Весы Штрих-М")},
                                                               {QStringLiteral("number"), 1}}}},
            {QStringLiteral("current_device"), 0}};
}

} // namespace

Scale45Simulator::Scale45Simulator(const QString& directory, QObject* parent)
    : Scale45(parent), m_files(PlatformSettings::Scale45, directory)
{
    m_state = m_files.loadState();
    // A missing or empty state file is seeded and saved, so later reads find a device list.
    if (m_state.isEmpty()) {
        m_state = initialState();
        m_files.saveState(m_state);
    }
}

// The fault is used up by being taken, so it fails only the next call with that name.
int Scale45Simulator::faultOf(const QString& call)
{
    const auto fault = m_files.takeFault(call);
    if (!fault)
        return 0;
    m_resultDescription = fault->description;
    return fault->code;
}

void Scale45Simulator::succeed()
{
    m_resultDescription = NoErrors;
}

bool Scale45Simulator::DeviceEnabled()
{
    m_files.journal(QStringLiteral("DeviceEnabled"), QJsonValue(), m_enabled);
    return m_enabled;
}

void Scale45Simulator::setDeviceEnabled(bool enabled)
{
    const int code = faultOf(QStringLiteral("setDeviceEnabled"));
    // A failed call leaves the enabled flag as it was, and the result description is the fault's.
    if (code == 0) {
        m_enabled = enabled;
        succeed();
    }
    m_files.journal(QStringLiteral("setDeviceEnabled"), enabled, code);
}

int Scale45Simulator::ReadWeight()
{
    // The scale's reading is taken afresh: a test may have put something on it.
    const QJsonObject stored = m_files.loadState();
    // An empty stored state keeps the last one held in memory.
    if (!stored.isEmpty())
        m_state = stored;
    int code = faultOf(QStringLiteral("ReadWeight"));
    // A planned fault is checked before the disabled state, so its code wins.
    if (code == 0 && !m_enabled) {
        code = DeviceDisabledCode;
        m_resultDescription = QStringLiteral("Устройство не включено");
    }
    // On failure the previous reading stays, and the journal records it together with the code.
    if (code == 0) {
        m_weight = m_state.value(QStringLiteral("weight")).toDouble();
        m_nonStable = m_state.value(QStringLiteral("non_stable")).toBool();
        succeed();
    }
    m_files.journal(QStringLiteral("ReadWeight"), QJsonValue(),
                    QJsonObject{{QStringLiteral("code"), code},
                                {QStringLiteral("weight"), m_weight},
                                {QStringLiteral("non_stable"), m_nonStable}});
    return code;
}

int Scale45Simulator::ShowProperties()
{
    // No dialog to show here: the device list stays as the state file has it.
    const int code = faultOf(QStringLiteral("ShowProperties"));
    if (code == 0)
        succeed();
    m_files.journal(QStringLiteral("ShowProperties"), QJsonValue(), code);
    return code;
}

QJsonObject Scale45Simulator::currentDevice() const
{
    const QJsonArray devices = m_state.value(QStringLiteral("devices")).toArray();
    const int index = m_state.value(QStringLiteral("current_device")).toInt();
    // An index out of range gives an empty object, so the name reads as empty and the number as 0.
    return index >= 0 && index < devices.size() ? devices.at(index).toObject() : QJsonObject();
}

int Scale45Simulator::DeviceCount()
{
    // The device list comes from the state held in memory, so a change to the file shows only
    // after construction or after a ReadWeight.
    const int count = m_state.value(QStringLiteral("devices")).toArray().size();
    m_files.journal(QStringLiteral("DeviceCount"), QJsonValue(), count);
    return count;
}

QString Scale45Simulator::CurrentDeviceName()
{
    const QString name = currentDevice().value(QStringLiteral("name")).toString();
    m_files.journal(QStringLiteral("CurrentDeviceName"), QJsonValue(), name);
    return name;
}

int Scale45Simulator::CurrentDeviceIndex()
{
    const int index = m_state.value(QStringLiteral("current_device")).toInt();
    m_files.journal(QStringLiteral("CurrentDeviceIndex"), QJsonValue(), index);
    return index;
}

int Scale45Simulator::CurrentDeviceNumber()
{
    const int number = currentDevice().value(QStringLiteral("number")).toInt();
    m_files.journal(QStringLiteral("CurrentDeviceNumber"), QJsonValue(), number);
    return number;
}
