/*
 * Builds the PiritLibApi that the platform setting selects: either the simulator over its files or
 * the vendor library loaded from the chosen path. When neither can be made, `problem` says why.
 */
#include "PiritLib.h"

#include "PiritLibrary.h"
#include "PiritSimulator.h"
#include "PlatformComponent.h"

namespace PiritLib {

std::unique_ptr<PiritLibApi> createLibrary(QString* problem)
{
    auto opened = PlatformComponent::open<PiritLibApi>(
        PlatformSettings::PiritLib,
        [] { return std::make_unique<PiritSimulator>(SimulatorFiles(PlatformSettings::PiritLib)); },
        [](const QString& choice, QString* error) -> std::unique_ptr<PiritLibApi> {
            auto library = std::make_unique<PiritLibrary>(choice);
            // A library that fails to load is discarded, and its error text is handed back
            // instead.
            if (library->isReady())
                return library;
            *error = library->errorText();
            return nullptr;
        });
    if (!opened.component)
        *problem = opened.error;
    return std::move(opened.component);
}

} // namespace PiritLib
