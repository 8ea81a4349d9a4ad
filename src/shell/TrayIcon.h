#pragma once

#include <QSystemTrayIcon>

class QAction;
class QMenu;

// The tray icon: whether the backend is reachable (icon and tooltip; a message
// on every change but the first report after start), the menu of application
// commands, and the offer of a new version whose message click starts the update.
class TrayIcon final : public QSystemTrayIcon
{
    Q_OBJECT

public:
    static constexpr int MessageMsecs = 10000;
    static constexpr int UpdateMessageMsecs = 120000;

    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    QMenu* menu() const { return m_menu; }
    // The menu entry with that text, or nullptr.
    QAction* action(const QString& text) const;

signals:
    void quitApplication();
    void openSettingsDialog();
    void openBrowser();
    void openHelp();
    void runLiteManager();
    void appUpdate();
    void referencesUpdate();
    void openDiagnostics();
    // Every message the icon shows (for the log and for tests).
    void messageShown(const QString& title, const QString& msg, int msecs);

public slots:
    void inetConnected();
    void inetDisconnected();
    void showAppUpdateAction();
    void showAppUpdateMessage();
    void showMessage(const QString& title, const QString& msg,
                     QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information, int msecs = MessageMsecs);
    void showAllActions();
    void hideWorkActions();
    void disableReferencesUpdate();
    void enabledReferencesUpdate();

protected slots:
    void reason(QSystemTrayIcon::ActivationReason reason);

private:
    void reportConnectivity(const QString& state, const QString& title, const QString& message,
                            QSystemTrayIcon::MessageIcon icon);

    QMenu* m_menu = nullptr;
    QAction* m_settings = nullptr;
    QAction* m_browser = nullptr;
    QAction* m_references = nullptr;
    QAction* m_appUpdate = nullptr;
    bool m_firstReport = true;
};
