#include "PiritLib.h"

#include "PiritSimulator.h"
#include "PlatformComponent.h"

namespace PiritLib {

std::unique_ptr<PiritLibApi> createLibrary(QString* problem)
{
    auto opened = PlatformComponent::open<PiritLibApi>(
        PlatformSettings::PiritLib,
        [] { return std::make_unique<PiritSimulator>(SimulatorFiles(PlatformSettings::PiritLib)); },
        [](const QString& choice, QString* error) -> std::unique_ptr<PiritLibApi> {
            // The vendor's library is a Windows DLL; this build carries no binding to it.
            *error = QStringLiteral("библиотека PiritLib недоступна в этой сборке (\"%1\")").arg(choice);
            return nullptr;
        });
    if (!opened.component)
        *problem = opened.error;
    return std::move(opened.component);
}

} // namespace PiritLib
