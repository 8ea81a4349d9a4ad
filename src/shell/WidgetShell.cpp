#include "WidgetShell.h"

#include "Log.h"
#include "StartErrorDialog.h"

#include <QDesktopServices>

void WidgetShell::showStartError(const QString& title, const QString& message)
{
    auto* dialog = new StartErrorDialog(title, message);
    connect(dialog, &QDialog::rejected, this, &DesktopShell::quitRequested);
    connect(dialog, &QDialog::accepted, this, &DesktopShell::settingsRequested);
    dialog->show();
}

bool WidgetShell::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}
