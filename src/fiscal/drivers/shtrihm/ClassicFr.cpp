#include "ClassicFr.h"

#include "ClassicFrSimulator.h"
#include "PlatformComponent.h"

namespace ClassicFr {

std::unique_ptr<ClassicFrApi> createLibrary(QString* problem)
{
    auto opened = PlatformComponent::open<ClassicFrApi>(
        PlatformSettings::ClassicFrDrv,
        [] { return std::make_unique<ClassicFrSimulator>(SimulatorFiles(PlatformSettings::ClassicFrDrv)); },
        [](const QString& choice, QString* error) -> std::unique_ptr<ClassicFrApi> {
            // The vendor's component is a Windows COM server; this build carries no binding to it.
            *error = QStringLiteral("библиотека classic_fr_drv_ng недоступна в этой сборке (\"%1\")").arg(choice);
            return nullptr;
        });
    if (!opened.component)
        *problem = opened.error;
    return std::move(opened.component);
}

} // namespace ClassicFr
