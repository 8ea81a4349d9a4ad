/*
 * Chooses and makes the SDK implementation through the platform settings: the simulator, or on
 * Windows the COM wrapper, which is returned only when its COM object was created.
 */
#include "PaymeSdk.h"

#include "PaymeSimulator.h"
#include "PlatformComponent.h"

#ifdef Q_OS_WIN
#include "PaymeComSdk.h"
#endif

std::unique_ptr<PaymeSdk> PaymeSdk::create(QString* error)
{
    auto opened = PlatformComponent::open<PaymeSdk>(
        PlatformSettings::PaymeSdk, [] { return std::make_unique<PaymeSimulator>(); },
        [](const QString& choice, QString* problem) -> std::unique_ptr<PaymeSdk> {
#ifdef Q_OS_WIN
            auto com = std::make_unique<PaymeComSdk>(choice);
            if (com->isReady())
                return com;
            *problem = com->errorText();
#else
            Q_UNUSED(choice)
            *problem = PlatformComponent::unavailableHere(QStringLiteral("PayMe SDK"));
#endif
            return nullptr;
        });
    // error is written only on failure, so it must be non-null then.
    if (!opened.component)
        *error = opened.error;
    return std::move(opened.component);
}
