#include "ClassicFr.h"

#include "ClassicFrSimulator.h"
#include "Settings.h"

namespace ClassicFr {

std::unique_ptr<ClassicFrApi> createLibrary(QString* problem)
{
    const PlatformSettings* platform = Settings::instance().platform();
    if (platform->usesSimulator(PlatformSettings::ClassicFrDrv))
        return std::make_unique<ClassicFrSimulator>(SimulatorFiles(PlatformSettings::ClassicFrDrv));
    // The vendor's component is a Windows COM server; this build carries no binding to it.
    *problem = QStringLiteral("библиотека classic_fr_drv_ng недоступна в этой сборке (\"%1\")")
                   .arg(platform->choice(PlatformSettings::ClassicFrDrv));
    return nullptr;
}

} // namespace ClassicFr
