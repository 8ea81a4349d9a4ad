/*
 * Drives the tray icon. The constructor builds the context menu, whose entries emit the class's
 * signals, and hides the work entries and the update entry until they are asked for. The
 * connectivity slots swap in the logo icon and a state tooltip, and skip the message on the first
 * report. Every message passes through this class's showMessage, which drops earlier click
 * handlers, so only the update offer links a click to appUpdate.
 */
#include "TrayIcon.h"

#include "ShellResources.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMenu>

TrayIcon::TrayIcon(QObject* parent) : QSystemTrayIcon(parent)
{
    // The icon paths ":/images/..." resolve only after the static library's resources are
    // registered.
    initShellResources();
    setToolTip(QCoreApplication::applicationName());
    setIcon(QIcon(QStringLiteral(":/images/no-icon.png")));

    m_menu = new QMenu;
    m_settings = m_menu->addAction(QStringLiteral("Настройки"), this, &TrayIcon::openSettingsDialog);
    m_browser = m_menu->addAction(QStringLiteral("Открыть в браузере"), this, &TrayIcon::openBrowser);
    m_references = m_menu->addAction(QStringLiteral("Обновить справочники"), this, &TrayIcon::referencesUpdate);
    m_menu->addAction(QStringLiteral("Удаленное управление"), this, &TrayIcon::runLiteManager);
    m_menu->addAction(QStringLiteral("Помощь"), this, &TrayIcon::openHelp);
    m_menu->addAction(QStringLiteral("Диагностика"), this, &TrayIcon::openDiagnostics);
    m_menu->addSeparator();
    m_appUpdate = m_menu->addAction(QStringLiteral("Обновить приложение"), this, &TrayIcon::appUpdate);
    m_menu->addSeparator();
    // The version line is disabled, so it reads as information and cannot be clicked.
    m_menu->addAction(QStringLiteral("Версия: ") + QCoreApplication::applicationVersion())->setEnabled(false);
    m_menu->addAction(QStringLiteral("Выход"), this, &TrayIcon::quitApplication);
    setContextMenu(m_menu);

    // The update entry stays hidden until showAppUpdateAction or showAppUpdateMessage;
    // hideWorkActions hides settings, browser and references until showAllActions.
    m_appUpdate->setVisible(false);
    hideWorkActions();
    connect(this, &QSystemTrayIcon::activated, this, &TrayIcon::reason);
}

TrayIcon::~TrayIcon()
{
    // A context menu is not owned by the icon.
    delete m_menu;
}

QAction* TrayIcon::action(const QString& text) const
{
    // Compares each top-level entry's text exactly and returns the first match in menu order.
    const QList<QAction*> actions = m_menu->actions();
    for (QAction* each : actions) {
        if (each->text() == text)
            return each;
    }
    return nullptr;
}

void TrayIcon::reportConnectivity(const QString& state, const QString& title, const QString& message,
                                  QSystemTrayIcon::MessageIcon icon)
{
    setIcon(QIcon(QStringLiteral(":/images/logo.png")));
    setToolTip(QCoreApplication::applicationName() + QStringLiteral(": ") + state);
    // The first result after start only sets icon and tooltip: there is no change to tell.
    if (m_firstReport) {
        m_firstReport = false;
        return;
    }
    // From the second report on, each call shows its balloon for MessageMsecs (10 s).
    showMessage(title, message, icon, MessageMsecs);
}

void TrayIcon::inetConnected()
{
    reportConnectivity(QStringLiteral("онлайн"), QStringLiteral("Связь восстановлена"),
                       QStringLiteral("Соединение с интернетом восстановлено"), QSystemTrayIcon::Information);
}

void TrayIcon::inetDisconnected()
{
    reportConnectivity(QStringLiteral("нет связи"), QStringLiteral("Потеря связи"),
                       QStringLiteral("Потеря связи с интернетом"), QSystemTrayIcon::Critical);
}

void TrayIcon::showAppUpdateAction()
{
    m_appUpdate->setVisible(true);
}

void TrayIcon::showAppUpdateMessage()
{
    showAppUpdateAction();
    showMessage(QStringLiteral("Доступно обновление"),
                QStringLiteral("Доступна новая версия приложения. Кликните на это сообщение, чтобы обновить сейчас "
                               "или закройте его, чтобы обновить позже."),
                QSystemTrayIcon::Information, UpdateMessageMsecs);
    // This is connected after showMessage because showMessage drops every earlier messageClicked
    // connection; in the other order a click would do nothing.
    connect(this, &QSystemTrayIcon::messageClicked, this, &TrayIcon::appUpdate);
}

void TrayIcon::showMessage(const QString& title, const QString& msg, QSystemTrayIcon::MessageIcon icon, int msecs)
{
    // Only the message shown last decides what a click does: a plain message does nothing.
    disconnect(this, &QSystemTrayIcon::messageClicked, nullptr, nullptr);
    QSystemTrayIcon::showMessage(title, msg, icon, msecs);
    // Emitted after the balloon is requested, with the same title, text and duration.
    emit messageShown(title, msg, msecs);
}

void TrayIcon::showAllActions()
{
    for (QAction* each : {m_settings, m_browser, m_references})
        each->setVisible(true);
}

void TrayIcon::hideWorkActions()
{
    for (QAction* each : {m_settings, m_browser, m_references})
        each->setVisible(false);
}

void TrayIcon::disableReferencesUpdate()
{
    m_references->setEnabled(false);
}

void TrayIcon::enabledReferencesUpdate()
{
    m_references->setEnabled(true);
}

void TrayIcon::reason(QSystemTrayIcon::ActivationReason reason)
{
    // Only a plain click (Trigger) pops the menu at the cursor; this slot ignores double-clicks
    // and other reasons.
    if (reason == QSystemTrayIcon::Trigger)
        m_menu->popup(QCursor::pos());
}
