/*
 * Creates the scale driver chosen by the platform setting. PlatformComponent::open is given two
 * makers, one for the simulator and one for the vendor's control, and the second reports through
 * its problem text why it failed.
 */
#include "Scale45Factory.h"

#include "PlatformComponent.h"
#include "Scale45Simulator.h"

#ifdef Q_OS_WIN
#include "Scale45Control.h"
#endif

namespace Scale45Factory {

Scale45* create(QObject* parent, QString* error)
{
    auto opened = PlatformComponent::open<Scale45>(
        PlatformSettings::Scale45, [] { return std::make_unique<Scale45Simulator>(QString()); },
        [](const QString& choice, QString* problem) -> std::unique_ptr<Scale45> {
            // An empty choice falls back to the control's class id.
            const QString classId = choice.isEmpty() ? Scale45::classId() : choice;
#ifdef Q_OS_WIN
            auto control = std::make_unique<Scale45Control>(classId);
            if (control->isReady())
                return control;
            *problem = control->errorText();
#else
            *problem = QStringLiteral("Драйвер весов Штрих-М \"%1\" доступен только в Windows").arg(classId);
#endif
            return nullptr;
        });
    // On failure the error text is copied into the caller's string, so error must not be null.
    if (!opened.component) {
        *error = opened.error;
        return nullptr;
    }
    // Ownership leaves the unique_ptr and passes to the QObject parent, when one is given.
    Scale45* scale = opened.component.release();
    scale->setParent(parent);
    return scale;
}

} // namespace Scale45Factory
