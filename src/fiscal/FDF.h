#pragma once

#include <QObject>
#include <QString>

// Versions of the fiscal data format ("ФФД") a register works in.
namespace FDF {
Q_NAMESPACE

enum Version { Version_1_0_5 = 2, Version_1_1 = 3, Version_1_2 = 4, Unknown = 255 };
Q_ENUM_NS(Version)

// "1.0.5", "1.1", "1.2" or "Unknown".
QString versionText(Version version);

} // namespace FDF
