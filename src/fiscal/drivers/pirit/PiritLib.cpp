#include "PiritLib.h"

#include "PiritLibrary.h"
#include "PiritSimulator.h"
#include "Settings.h"

namespace PiritLib {

std::unique_ptr<PiritLibApi> createLibrary(QString* problem)
{
    const PlatformSettings* platform = Settings::instance().platform();
    if (platform->usesSimulator(PlatformSettings::PiritLib))
        return std::make_unique<PiritSimulator>(SimulatorFiles(PlatformSettings::PiritLib));
    auto library = std::make_unique<PiritLibrary>(platform->choice(PlatformSettings::PiritLib));
    if (!library->isReady()) {
        *problem = library->errorText();
        return nullptr;
    }
    return library;
}

} // namespace PiritLib
