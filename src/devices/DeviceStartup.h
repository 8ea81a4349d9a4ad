#pragma once

#include <QString>

class DeviceWorker;
class AbstractHttpHandler;
class QObject;

// Creating the scale, the payment terminal and the customer display at start, as the settings ask,
// each with its HTTP handler (a handler without a device when it is disabled).
//
// Usage (start-up routine):
//     const DeviceStartup::Outcome scale = DeviceStartup::openScale(this);
//     if (scale.failed)
//         startError(scale.errorTitle, scale.errorMessage);   // and stop
//     else
//         server.addHandler(scale.handler);
namespace DeviceStartup {

// Values of "scale/scale_type".
enum ScaleType { CasScaleType = 1, ShtrihScaleType = 2 };

struct Outcome
{
    // The handler to register; null when start-up must stop.
    AbstractHttpHandler* handler = nullptr;
    bool failed = false;
    QString errorTitle;
    QString errorMessage;
};

// The device objects are owned by `owner`; the handler gets its parent when registered.
Outcome openScale(QObject* owner);
Outcome openCustomerDisplay(QObject* owner);
// The terminal runs in a thread of its own (PaycardRunner, owned by `owner`);
// its slips are printed on the register in `registerWorker` (may be null).
Outcome openPaycard(QObject* owner, DeviceWorker* registerWorker);

} // namespace DeviceStartup
