#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

class AppAPI;

// What the application object asks of the desktop: tray messages, the start
// error dialog, the browser. The widget shell shows them; the headless shell
// (servers, tests) writes them to the log instead.
class DesktopShell : public QObject
{
    Q_OBJECT

public:
    explicit DesktopShell(QObject* parent = nullptr) : QObject(parent) {}

    virtual bool isHeadless() const = 0;
    // Until the tray icon exists a tray message is a log line.
    virtual void showTrayMessage(const QString& title, const QString& message, int msecs = 10000);
    // Shows the start error; emits settingsRequested() or quitRequested() on the user's choice.
    virtual void showStartError(const QString& title, const QString& message) = 0;
    virtual bool openUrl(const QUrl& url) = 0;
    // The launcher and the tray icon; nothing to show without them.
    virtual void showLauncher() {}
    virtual void hideWorkActions() {}
    virtual void showAllActions() {}
    virtual void showAppUpdateAction() {}
    virtual void showAppUpdateMessage() {}
    // The goods update as the launcher and the tray icon show it; nothing to show without them.
    virtual void goodsUpdateInProgress() {}
    virtual void disableReferencesUpdate() {}
    virtual void enableReferencesUpdate() {}
    virtual void setGoodsLastUpdate(const QDateTime& lastUpdate) { Q_UNUSED(lastUpdate) }
    // The state of the shop's UTM as the launcher shows it; nothing to show without it.
    virtual void egaisConnectionError() {}
    virtual void egaisConnectionSuccess() {}
    // Connectivity as the tray icon shows it.
    virtual void inetConnected() {}
    virtual void inetDisconnected() {}
    // While an update or quitting runs: the launcher goes away.
    virtual void hideLauncher() {}
    // The settings dialog (at that page when index >= 0); its outcome comes as
    // settingsDialogAccepted() or settingsDialogRejected(). False without one.
    virtual bool openSettingsDialog(int index)
    {
        Q_UNUSED(index)
        return false;
    }
    // The backend login the settings dialog reports with (the application's own).
    virtual void setAppApi(AppAPI* api) { Q_UNUSED(api) }
    // The marking module's status, as the open settings dialog shows it.
    virtual void updateLMChZStatus(const QString& status) { Q_UNUSED(status) }
    // Downloads and starts the installer; the outcome comes as appUpdateCanceled(),
    // appUpdateFailed() or appUpdateFinished(). False when the shell cannot update.
    virtual bool startAppUpdate(const QUrl& installerUrl, const QString& sha256)
    {
        Q_UNUSED(installerUrl)
        Q_UNUSED(sha256)
        return false;
    }
    // The tray icon stops offering the update it offered.
    virtual void disconnectAppUpdate() {}

signals:
    void settingsRequested();
    void quitRequested();
    // The user's commands from the tray menu and the launcher.
    void settingsDialogRequested();
    void browserRequested();
    void helpRequested();
    void remoteHelpRequested();
    void appUpdateRequested();
    void referencesUpdateRequested();
    void diagnosticsRequested();
    void settingsDialogAccepted();
    void settingsDialogRejected();
    void appUpdateCanceled();
    void appUpdateFailed();
    void appUpdateFinished();
};
