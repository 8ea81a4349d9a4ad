/*
 * Writes each tray message to the log instead of showing it.
 */
#include "DesktopShell.h"

#include "Log.h"

void DesktopShell::showTrayMessage(const QString& title, const QString& message, int)
{
    tInfo() << "Уведомление: " << title << ". " << message;
}
