#include "PiritLib.h"

#include "PiritSimulator.h"
#include "Settings.h"

namespace PiritLib {

std::unique_ptr<PiritLibApi> createLibrary(QString* problem)
{
    const PlatformSettings* platform = Settings::instance().platform();
    if (platform->usesSimulator(PlatformSettings::PiritLib))
        return std::make_unique<PiritSimulator>(SimulatorFiles(PlatformSettings::PiritLib));
    // The vendor's library is a Windows DLL; this build carries no binding to it.
    *problem = QStringLiteral("библиотека PiritLib недоступна в этой сборке (\"%1\")")
                   .arg(platform->choice(PlatformSettings::PiritLib));
    return nullptr;
}

} // namespace PiritLib
