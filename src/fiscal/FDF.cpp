/*
 * Turns an FDF version into its display text; Unknown and any value outside the enum both give
 * "Unknown".
 */
#include "FDF.h"

namespace FDF {

QString versionText(Version version)
{
    switch (version) {
    case Version_1_0_5:
        return QStringLiteral("1.0.5");
    case Version_1_1:
        return QStringLiteral("1.1");
    case Version_1_2:
        return QStringLiteral("1.2");
    case Unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

} // namespace FDF
