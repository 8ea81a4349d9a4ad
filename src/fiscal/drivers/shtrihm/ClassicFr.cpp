/*
 * Chooses the Shtrih-M driver implementation through `PlatformComponent`, given a simulator
 * factory and a factory for the vendor library. The vendor factory exists only in builds with the
 * SDK binding; otherwise it fails with a text naming the choice and how to build one.
 */
#include "ClassicFr.h"

#include "ClassicFrSimulator.h"
#include "PlatformComponent.h"

#ifdef TALLYRA_SHTRIHM_SDK_BINDING
#include "ClassicFrLibrary.h"
#endif

namespace ClassicFr {

std::unique_ptr<ClassicFrApi> createLibrary(QString* problem)
{
    auto opened = PlatformComponent::open<ClassicFrApi>(
        PlatformSettings::ClassicFrDrv,
        [] { return std::make_unique<ClassicFrSimulator>(SimulatorFiles(PlatformSettings::ClassicFrDrv)); },
        [](const QString& choice, QString* error) -> std::unique_ptr<ClassicFrApi> {
#ifdef TALLYRA_SHTRIHM_SDK_BINDING
            // Linked at build time: the system finds classic_fr_drv_ng the usual way.
            Q_UNUSED(choice)
            Q_UNUSED(error)
            return std::make_unique<ClassicFrLibrary>();
#else
            *error = noBindingText(choice);
            return nullptr;
#endif
        });
    // `problem` is written only on failure, and must then be non-null.
    if (!opened.component)
        *problem = opened.error;
    return std::move(opened.component);
}

QString noBindingText(const QString& choice)
{
    return QStringLiteral("в этой сборке нет привязки к библиотеке Штрих-М classic_fr_drv_ng (\"%1\"): её класс "
                          "classic_interface связывается только при сборке; соберите с "
                          "-DTALLYRA_SHTRIHM_SDK=<папка SDK Штрих-М с classic_interface.h и библиотекой "
                          "classic_fr_drv_ng> или выберите \"simulator\"")
        .arg(choice);
}

// Decided at compile time by the same macro that selects the vendor factory.
bool hasBinding()
{
#ifdef TALLYRA_SHTRIHM_SDK_BINDING
    return true;
#else
    return false;
#endif
}

} // namespace ClassicFr
