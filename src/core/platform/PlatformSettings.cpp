/*
 * Defines the component keys of the "platform" settings group and reads and writes each key's
 * choice, falling back to a default that depends on the platform.
 */
#include "PlatformSettings.h"

const QString PlatformSettings::Fptr10 = QStringLiteral("fptr10");
const QString PlatformSettings::ClassicFrDrv = QStringLiteral("classic_fr_drv");
const QString PlatformSettings::PiritLib = QStringLiteral("piritlib");
const QString PlatformSettings::Arccom = QStringLiteral("arccom");
const QString PlatformSettings::Sbrf = QStringLiteral("sbrf");
const QString PlatformSettings::PaymeSdk = QStringLiteral("payme_sdk");
const QString PlatformSettings::Scale45 = QStringLiteral("scale45");
const QString PlatformSettings::Simulator = QStringLiteral("simulator");

PlatformSettings::PlatformSettings(QObject* parent) : SettingsGroup(QStringLiteral("platform"), parent) {}

QStringList PlatformSettings::keys()
{
    // Simulator is not a key but a value that any key's choice may hold.
    return {Fptr10, ClassicFrDrv, PiritLib, Arccom, Sbrf, PaymeSdk, Scale45};
}

QString PlatformSettings::defaultChoice()
{
#ifdef Q_OS_WIN
    // Empty on Windows stands for the vendor's default name of the real component, so
    // usesSimulator() is false there unless a key is set to "simulator".
    return QString();
#else
    return Simulator;
#endif
}

QString PlatformSettings::choice(const QString& key) const
{
    return readAs<QString>(key, defaultChoice());
}

void PlatformSettings::setChoice(const QString& key, const QString& value)
{
    write(key, value);
}
