#include "Scale45Factory.h"

#include "PlatformSettings.h"
#include "Scale45Simulator.h"
#include "Settings.h"

#ifdef Q_OS_WIN
#include "Scale45Control.h"
#endif

namespace Scale45Factory {

Scale45* create(QObject* parent, QString* error)
{
    PlatformSettings* platform = Settings::instance().platform();
    if (platform->usesSimulator(PlatformSettings::Scale45))
        return new Scale45Simulator(QString(), parent);
    const QString choice = platform->choice(PlatformSettings::Scale45);
#ifdef Q_OS_WIN
    auto* control = new Scale45Control(choice.isEmpty() ? Scale45::classId() : choice, parent);
    if (control->isReady())
        return control;
    *error = control->errorText();
    delete control;
    return nullptr;
#else
    *error = QStringLiteral("Драйвер весов Штрих-М \"%1\" доступен только в Windows")
                 .arg(choice.isEmpty() ? Scale45::classId() : choice);
    return nullptr;
#endif
}

} // namespace Scale45Factory
