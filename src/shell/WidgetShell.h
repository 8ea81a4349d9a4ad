#pragma once

#include "AppAPI.h"
#include "DesktopShell.h"

#include <QPointer>

class Launcher;
class SettingsDialogNew;
class TrayIcon;

// The desktop shell with windows: the tray icon (shown at once, so start errors
// and connectivity can be told), the launcher window, the dialogs and the updater.
class WidgetShell final : public DesktopShell
{
    Q_OBJECT

public:
    explicit WidgetShell(QObject* parent = nullptr);
    ~WidgetShell() override;

    bool isHeadless() const override { return false; }
    void showTrayMessage(const QString& title, const QString& message, int msecs = 10000) override;
    void showStartError(const QString& title, const QString& message) override;
    bool openUrl(const QUrl& url) override;
    void showLauncher() override;
    void hideLauncher() override;
    void hideWorkActions() override;
    void showAllActions() override;
    void showAppUpdateAction() override;
    void showAppUpdateMessage() override;
    void goodsUpdateInProgress() override;
    void disableReferencesUpdate() override;
    void enableReferencesUpdate() override;
    void setGoodsLastUpdate(const QDateTime& lastUpdate) override;
    void egaisConnectionError() override;
    void egaisConnectionSuccess() override;
    void inetConnected() override;
    void inetDisconnected() override;
    bool openSettingsDialog(int index) override;
    void setAppApi(AppAPI* api) override { m_appApi = api; }
    void updateLMChZStatus(const QString& status) override;
    bool startAppUpdate(const QUrl& installerUrl, const QString& sha256) override;
    void disconnectAppUpdate() override;

    TrayIcon* trayIcon() const { return m_tray; }
    // Made on first use: its web view loads the local start page, which only answers once the server listens.
    Launcher* launcher();

private:
    TrayIcon* m_tray = nullptr;
    Launcher* m_launcher = nullptr;
    QPointer<SettingsDialogNew> m_settingsDialog;
    QPointer<AppAPI> m_appApi;
};
