#include "PaymeSdk.h"

#include "Log.h"
#include "PaymeSimulator.h"
#include "PlatformSettings.h"
#include "Settings.h"

#ifdef Q_OS_WIN
#include "PaymeComSdk.h"
#endif

#include <QMutex>

#include <memory>

PaymeSdk* PaymeSdk::shared()
{
    // Never released before exit: the SDK keeps its login for the whole run.
    static QMutex mutex;
    static std::unique_ptr<PaymeSdk> sdk;
    QMutexLocker locker(&mutex);
    if (sdk)
        return sdk.get();
    PlatformSettings* platform = Settings::instance().platform();
    if (platform->usesSimulator(PlatformSettings::PaymeSdk)) {
        sdk = std::make_unique<PaymeSimulator>();
        return sdk.get();
    }
#ifdef Q_OS_WIN
    auto com = std::make_unique<PaymeComSdk>(platform->choice(PlatformSettings::PaymeSdk));
    if (com->isReady())
        sdk = std::move(com);
    else
        tCritical() << com->errorText();
#else
    tCritical() << "PayMe SDK доступен только в Windows";
#endif
    return sdk.get();
}
