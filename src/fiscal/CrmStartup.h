#pragma once

#include <QString>

class AbstractCRM;
class QObject;

// Choosing, creating and opening the register at start.
//
// Usage (start-up routine):
//     const CrmStartup::Outcome opened = CrmStartup::open(this);
//     if (opened.failed)
//         startError(opened.errorTitle, opened.errorMessage);   // and stop
//     else if (opened.crm && !opened.trayTitle.isEmpty())
//         shell->showTrayMessage(opened.trayTitle, opened.trayMessage, opened.trayMsecs);
namespace CrmStartup {

// Values of the "driver" setting; 2, 3 and 4 are not assigned.
enum Driver { None = 0, Emulator = 1, Pirit = 5, ShtrihMClassic = 6, Atol10 = 7 };

// Pirit, Shtrih-M and ATOL 10 by their values; everything else is the emulator.
Driver chooseDriver(uint settingValue);

struct Outcome
{
    // The opened register; null when the register is disabled or could not be opened.
    AbstractCRM* crm = nullptr;
    Driver driver = None;
    // The register could not be opened: start-up stops with this error.
    bool failed = false;
    QString errorTitle;
    QString errorMessage;
    // A tray notice to show after a successful open (the emulator's), empty otherwise.
    QString trayTitle;
    QString trayMessage;
    int trayMsecs = 0;
};

// Reads "cash_register_machine": nothing when "crm_enabled" is false ("Модуль ККМ
// отключён"), otherwise the chosen driver, configured and opened, owned by `parent`.
// A driver that fails to open is deleted and reported in the outcome.
Outcome open(QObject* parent);

} // namespace CrmStartup
