/*
 * Checks the start error dialog: its fixed modal size and texts, a settings button that stays
 * hidden until the additional checkbox is ticked, deletion on close, and which button gives which
 * dialog result. Each case finds the children by object name, so the names message, settings,
 * additional and exit are part of what the dialog must keep.
 */
#include "ShellTestSupport.h"
#include "StartErrorDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>

class TestStartErrorDialog : public QObject
{
    Q_OBJECT

private slots:
    void advancedShowsSettings();
    void buttonsCloseTheDialog_data();
    void buttonsCloseTheDialog();
};

void TestStartErrorDialog::advancedShowsSettings()
{
    auto* dialog = new StartErrorDialog(QStringLiteral("Ошибка"),
                                        QStringLiteral("Необходимо привязать приложение к точке продаж."));
    // QPointer clears itself when the dialog is destroyed, which lets the test observe the
    // deletion after close without touching a dangling pointer.
    QPointer<StartErrorDialog> guard(dialog);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QVERIFY(dialog->isModal());
    // The size is compared exactly with 457 by 109, so any change to the dialog's layout, texts or
    // fonts shows up here first.
    QCOMPARE(dialog->size(), QSize(457, 109));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Ошибка"));
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("message"))->alignment(), Qt::AlignCenter);
    auto* settings = dialog->findChild<QPushButton*>(QStringLiteral("settings"));
    auto* additional = dialog->findChild<QCheckBox*>(QStringLiteral("additional"));
    QCOMPARE(additional->text(), QStringLiteral("Для опытных пользователей"));
    QVERIFY(!settings->isVisible());
    QVERIFY(!ShellTest::saveScreenshot(dialog, QStringLiteral("start_error_dialog")).isEmpty());
    // Each click toggles the checkbox, so the first click must show the settings button and the
    // second must hide it again.
    additional->click();
    QVERIFY(settings->isVisible());
    QCOMPARE(settings->text(), QStringLiteral("Настройки"));
    QVERIFY(!ShellTest::saveScreenshot(dialog, QStringLiteral("start_error_dialog_advanced")).isEmpty());
    additional->click();
    QVERIFY(!settings->isVisible());
    dialog->close();
    // Deleted when closed.
    QTRY_VERIFY(guard.isNull());
}

void TestStartErrorDialog::buttonsCloseTheDialog_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");
    QTest::newRow("exit rejects") << "exit" << int(QDialog::Rejected);
    QTest::newRow("settings accepts") << "settings" << int(QDialog::Accepted);
}

void TestStartErrorDialog::buttonsCloseTheDialog()
{
    QFETCH(QString, button);
    QFETCH(int, result);
    auto* dialog = new StartErrorDialog(QStringLiteral("Ошибка БД"), QStringLiteral("Не удаётся подключиться к БД"));
    QSignalSpy finished(dialog, &QDialog::finished);
    dialog->show();
    // The checkbox is ticked first because the settings button stays hidden until it is; both rows
    // press their button in that same state.
    dialog->findChild<QCheckBox*>(QStringLiteral("additional"))->setChecked(true);
    dialog->findChild<QPushButton*>(button)->click();
    // finished must fire exactly once, carrying the result code: exit gives Rejected (0) and
    // settings gives Accepted (1).
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), result);
}

TALLYRA_WIDGET_TEST_MAIN(TestStartErrorDialog)
#include "tst_starterrordialog.moc"
