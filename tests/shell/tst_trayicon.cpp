/*
 * Checks the tray icon's menu: its order and texts, which entries are visible or enabled in each
 * state, the connectivity messages with the tooltip, and that each entry emits its own signal.
 * Actions are looked up by their visible text through tray.action, so renaming an entry means
 * changing these tables too. Popups are observed through the messageShown signal, and the update
 * signal must come only from a click on the update message.
 */
#include "ShellTestSupport.h"
#include "TrayIcon.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>

class TestTrayIcon : public QObject
{
    Q_OBJECT

private slots:
    void menuInOrder();
    void workActionsShownAfterStart();
    void firstConnectivityReportSilent_data();
    void firstConnectivityReportSilent();
    void onlyTheUpdateMessageStartsTheUpdate();
    void menuActionsEmit_data();
    void menuActionsEmit();
};

void TestTrayIcon::menuInOrder()
{
    TrayIcon tray;
    QStringList texts;
    const QList<QAction*> actions = tray.menu()->actions();
    // Separators are recorded as a dash so that the expected list can show where they fall between
    // the entries.
    for (QAction* action : actions)
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    const QStringList expected{"Настройки",
                               "Открыть в браузере",
                               "Обновить справочники",
                               "Удаленное управление",
                               "Помощь",
                               "Диагностика",
                               "-",
                               "Обновить приложение",
                               "-",
                               "Версия: " + QCoreApplication::applicationVersion(),
                               "Выход"};
    QCOMPARE(texts, expected);
    // The version entry's text is built from the application version at run time, and the entry is
    // shown disabled, as a label rather than a command.
    QVERIFY(!tray.action(QStringLiteral("Версия: ") + QCoreApplication::applicationVersion())->isEnabled());
    QCOMPARE(tray.toolTip(), QCoreApplication::applicationName());
    QVERIFY(!tray.icon().isNull());
}

void TestTrayIcon::workActionsShownAfterStart()
{
    TrayIcon tray;
    const QStringList work{"Настройки", "Открыть в браузере", "Обновить справочники"};
    // On a fresh tray the three work entries and the update entry start hidden, while exit is
    // visible from the beginning.
    for (const QString& text : work)
        QVERIFY2(!tray.action(text)->isVisible(), qPrintable(text));
    QVERIFY(!tray.action(QStringLiteral("Обновить приложение"))->isVisible());
    QVERIFY(tray.action(QStringLiteral("Выход"))->isVisible());

    tray.showAllActions();
    for (const QString& text : work)
        QVERIFY2(tray.action(text)->isVisible(), qPrintable(text));
    // disableReferencesUpdate and enabledReferencesUpdate change whether the references entry can
    // be chosen; they are called here while the work entries are shown.
    tray.disableReferencesUpdate();
    QVERIFY(!tray.action(QStringLiteral("Обновить справочники"))->isEnabled());
    tray.enabledReferencesUpdate();
    QVERIFY(tray.action(QStringLiteral("Обновить справочники"))->isEnabled());
    // hideWorkActions hides the three work entries again; showAppUpdateAction then reveals the
    // update entry by itself, with the work entries still hidden.
    tray.hideWorkActions();
    for (const QString& text : work)
        QVERIFY2(!tray.action(text)->isVisible(), qPrintable(text));
    tray.showAppUpdateAction();
    QVERIFY(tray.action(QStringLiteral("Обновить приложение"))->isVisible());
}

void TestTrayIcon::firstConnectivityReportSilent_data()
{
    QTest::addColumn<QString>("reports"); // "+" connected, "-" disconnected, in order
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("toolTip");
    // The first report after creation sets the tooltip but shows no message, whichever state it
    // reports; only the reports after it show messages.
    QTest::newRow("online at start") << "+" << QStringList() << "Велтис.маркет: онлайн";
    QTest::newRow("offline at start") << "-" << QStringList() << "Велтис.маркет: нет связи";
    QTest::newRow("lost after start") << "+-" << QStringList{"Потеря связи/Потеря связи с интернетом"}
                                      << "Велтис.маркет: нет связи";
    // For the sequence -+-, the first minus is silent, the plus shows the restored message and the
    // last minus shows the lost one; the tooltip follows the last report.
    QTest::newRow("back after start") << "-+-"
                                      << QStringList{"Связь восстановлена/Соединение с интернетом восстановлено",
                                                     "Потеря связи/Потеря связи с интернетом"}
                                      << "Велтис.маркет: нет связи";
}

void TestTrayIcon::firstConnectivityReportSilent()
{
    QFETCH(QString, reports);
    QFETCH(QStringList, messages);
    QFETCH(QString, toolTip);
    TrayIcon tray;
    QStringList shown;
    // The lambda requires every message to stay up for 10000 ms, and records title and text joined
    // by a slash, the form the data table uses.
    connect(&tray, &TrayIcon::messageShown, this, [&](const QString& title, const QString& message, int msecs) {
        QCOMPARE(msecs, 10000);
        shown << title + QLatin1Char('/') + message;
    });
    // Each character is one report, taken in order: a plus calls inetConnected and any other
    // character calls inetDisconnected.
    for (const QChar report : reports)
        report == QLatin1Char('+') ? tray.inetConnected() : tray.inetDisconnected();
    QCOMPARE(shown, messages);
    QCOMPARE(tray.toolTip(), toolTip);
}

void TestTrayIcon::onlyTheUpdateMessageStartsTheUpdate()
{
    TrayIcon tray;
    QSignalSpy updates(&tray, &TrayIcon::appUpdate);
    QSignalSpy shown(&tray, &TrayIcon::messageShown);

    // The update message stays up for 120000 ms and also makes the update entry visible; a click
    // on it must emit appUpdate once.
    tray.showAppUpdateMessage();
    QVERIFY(tray.action(QStringLiteral("Обновить приложение"))->isVisible());
    QCOMPARE(shown.last().at(0).toString(), QStringLiteral("Доступно обновление"));
    QCOMPARE(shown.last().at(2).toInt(), 120000);
    emit tray.messageClicked();
    QCOMPARE(updates.count(), 1);

    // A plain message shown after it: a click on it does nothing.
    tray.inetConnected();
    tray.inetDisconnected();
    emit tray.messageClicked();
    QCOMPARE(updates.count(), 1);
    tray.showMessage(QStringLiteral("Тестовая ККМ"), QStringLiteral("Используется тестовая ККМ."));
    emit tray.messageClicked();
    QCOMPARE(updates.count(), 1);
}

void TestTrayIcon::menuActionsEmit_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("signal");
    // Signals are stored as SIGNAL() strings so that one data column can hold signals of different
    // names, each handed to QSignalSpy as a string.
    QTest::newRow("settings") << "Настройки" << QByteArray(SIGNAL(openSettingsDialog()));
    QTest::newRow("browser") << "Открыть в браузере" << QByteArray(SIGNAL(openBrowser()));
    QTest::newRow("references") << "Обновить справочники" << QByteArray(SIGNAL(referencesUpdate()));
    QTest::newRow("remote help") << "Удаленное управление" << QByteArray(SIGNAL(runLiteManager()));
    QTest::newRow("help") << "Помощь" << QByteArray(SIGNAL(openHelp()));
    QTest::newRow("diagnostics") << "Диагностика" << QByteArray(SIGNAL(openDiagnostics()));
    QTest::newRow("update") << "Обновить приложение" << QByteArray(SIGNAL(appUpdate()));
    QTest::newRow("quit") << "Выход" << QByteArray(SIGNAL(quitApplication()));
}

void TestTrayIcon::menuActionsEmit()
{
    QFETCH(QString, action);
    QFETCH(QByteArray, signal);
    TrayIcon tray;
    // If the tray has no signal with this signature the spy cannot connect, its count stays 0 and
    // the comparison below fails.
    QSignalSpy spy(&tray, signal.constData());
    // trigger() emits the action's triggered signal as a click on the menu would, without the menu
    // ever being shown.
    tray.action(action)->trigger();
    QCOMPARE(spy.count(), 1);
}

TALLYRA_WIDGET_TEST_MAIN(TestTrayIcon)
#include "tst_trayicon.moc"
