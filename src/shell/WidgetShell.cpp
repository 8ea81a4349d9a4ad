/*
 * Implements the desktop shell with widgets: the tray icon, the launcher window, the settings
 * dialog, the start-error dialog and the app updater. The signals of the tray and the launcher are
 * forwarded to DesktopShell's request signals, and the shell's notifications are passed on to the
 * tray or the launcher. The launcher is made on first use, and only one settings dialog is open at
 * a time, held in m_settingsDialog.
 */
#include "WidgetShell.h"

#include "AppAPI.h"
#include "AppUpdater.h"
#include "Launcher.h"
#include "Log.h"
#include "SettingsDialogNew.h"
#include "StartErrorDialog.h"
#include "TrayIcon.h"

#include <QDesktopServices>

WidgetShell::WidgetShell(QObject* parent) : DesktopShell(parent)
{
    m_tray = new TrayIcon(this);
    // Shown at once, so the menu is available before any start-up step finishes.
    m_tray->show();
    connect(m_tray, &TrayIcon::quitApplication, this, &DesktopShell::quitRequested);
    connect(m_tray, &TrayIcon::openSettingsDialog, this, &DesktopShell::settingsDialogRequested);
    connect(m_tray, &TrayIcon::openBrowser, this, &DesktopShell::browserRequested);
    connect(m_tray, &TrayIcon::openHelp, this, &DesktopShell::helpRequested);
    connect(m_tray, &TrayIcon::runLiteManager, this, &DesktopShell::remoteHelpRequested);
    connect(m_tray, &TrayIcon::appUpdate, this, &DesktopShell::appUpdateRequested);
    connect(m_tray, &TrayIcon::referencesUpdate, this, &DesktopShell::referencesUpdateRequested);
    connect(m_tray, &TrayIcon::openDiagnostics, this, &DesktopShell::diagnosticsRequested);
}

WidgetShell::~WidgetShell()
{
    // launcher() creates it with no parent given, so it is freed here.
    delete m_launcher;
    delete m_settingsDialog;
}

Launcher* WidgetShell::launcher()
{
    if (m_launcher)
        return m_launcher;
    // Created on first use. hideLauncher does nothing before that, while goodsUpdateInProgress and
    // the other launcher notifications create the window without showing it.
    m_launcher = new Launcher;
    connect(m_launcher, &Launcher::openSettingsDialog, this, &DesktopShell::settingsDialogRequested);
    connect(m_launcher, &Launcher::openBrowser, this, &DesktopShell::browserRequested);
    connect(m_launcher, &Launcher::openHelp, this, &DesktopShell::helpRequested);
    connect(m_launcher, &Launcher::referencesUpdate, this, &DesktopShell::referencesUpdateRequested);
    connect(m_launcher, &Launcher::openDiagnostics, this, &DesktopShell::diagnosticsRequested);
    // The launcher's results of a references update go straight to the AppStatus singleton's
    // setters.
    AppStatus* status = &AppStatus::instance();
    connect(m_launcher, &Launcher::setReferencesUpdateResultCode, status, &AppStatus::setReferencesUpdateResultCode);
    connect(m_launcher, &Launcher::setReferencesUpdateResultDescription, status,
            &AppStatus::setReferencesUpdateResultDescription);
    return m_launcher;
}

void WidgetShell::showTrayMessage(const QString& title, const QString& message, int msecs)
{
    // Passes the message to the base class first, then shows it as an information balloon for
    // msecs.
    DesktopShell::showTrayMessage(title, message, msecs);
    m_tray->showMessage(title, message, QSystemTrayIcon::Information, msecs);
}

void WidgetShell::showStartError(const QString& title, const QString& message)
{
    // The dialog sets WA_DeleteOnClose itself, so it is not kept here. Exit becomes quitRequested
    // and Settings becomes settingsRequested.
    auto* dialog = new StartErrorDialog(title, message);
    connect(dialog, &QDialog::rejected, this, &DesktopShell::quitRequested);
    connect(dialog, &QDialog::accepted, this, &DesktopShell::settingsRequested);
    dialog->show();
}

bool WidgetShell::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

void WidgetShell::showLauncher()
{
    Launcher* window = launcher();
    // Raising and activating after showing brings a window that is already open behind others to
    // the front.
    window->showMaximized();
    window->raise();
    window->activateWindow();
}

void WidgetShell::hideLauncher()
{
    if (m_launcher)
        m_launcher->hide();
}

void WidgetShell::hideWorkActions()
{
    m_tray->hideWorkActions();
}

void WidgetShell::showAllActions()
{
    m_tray->showAllActions();
}

void WidgetShell::showAppUpdateAction()
{
    m_tray->showAppUpdateAction();
}

void WidgetShell::showAppUpdateMessage()
{
    m_tray->showAppUpdateMessage();
}

void WidgetShell::goodsUpdateInProgress()
{
    launcher()->goodsUpdateInProgress();
}

void WidgetShell::disableReferencesUpdate()
{
    m_tray->disableReferencesUpdate();
}

void WidgetShell::enableReferencesUpdate()
{
    m_tray->enabledReferencesUpdate();
}

void WidgetShell::setGoodsLastUpdate(const QDateTime& lastUpdate)
{
    launcher()->setGoodsLastUpdate(lastUpdate);
}

void WidgetShell::egaisConnectionError()
{
    launcher()->egaisConnectionError();
}

void WidgetShell::egaisConnectionSuccess()
{
    launcher()->egaisConnectionSuccess();
}

void WidgetShell::inetConnected()
{
    m_tray->inetConnected();
}

void WidgetShell::inetDisconnected()
{
    m_tray->inetDisconnected();
}

bool WidgetShell::openSettingsDialog(int index)
{
    // One dialog at a time: a second request brings the open one forward.
    if (!m_settingsDialog) {
        auto* dialog = new SettingsDialogNew(m_appApi);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Without this, closing the dialog while it is the last visible window could quit the
        // application, because the tray icon is not a window.
        dialog->setAttribute(Qt::WA_QuitOnClose, false);
        connect(dialog, &QDialog::accepted, this, &DesktopShell::settingsDialogAccepted);
        connect(dialog, &QDialog::rejected, this, &DesktopShell::settingsDialogRejected);
        m_settingsDialog = dialog;
    }
    // A negative index keeps the page the dialog already shows; openPage falls back to the first
    // page for indices past the end.
    if (index >= 0)
        m_settingsDialog->openPage(index);
    m_settingsDialog->show();
    m_settingsDialog->raise();
    m_settingsDialog->activateWindow();
    return true;
}

void WidgetShell::updateLMChZStatus(const QString& status)
{
    // The update is dropped when no settings dialog is open.
    if (m_settingsDialog)
        m_settingsDialog->updateLMChZStatus(status);
}

bool WidgetShell::startAppUpdate(const QUrl& installerUrl, const QString& sha256)
{
    // Each call makes a new updater parented to the shell, and its outcome is reported through the
    // three update signals. The method always returns true.
    auto* updater = new AppUpdater(this);
    connect(updater, &AppUpdater::canceled, this, &DesktopShell::appUpdateCanceled);
    connect(updater, &AppUpdater::error, this, &DesktopShell::appUpdateFailed);
    connect(updater, &AppUpdater::finished, this, &DesktopShell::appUpdateFinished);
    updater->startDownload(installerUrl, sha256);
    return true;
}

void WidgetShell::disconnectAppUpdate()
{
    // Cuts only the tray's appUpdate forwarding: after this, clicks on the update entry or on the
    // update message no longer reach appUpdateRequested.
    disconnect(m_tray, &TrayIcon::appUpdate, this, &DesktopShell::appUpdateRequested);
}
