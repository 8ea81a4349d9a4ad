#include "DeskProcess.h"
#include "LogCapture.h"
#include "PlatformSettings.h"
#include "Settings.h"
#include "SettingsDialogNew.h"
#include "ShellTestSupport.h"
#include "SimulatorFiles.h"
#include "SimulatorJournal.h"

#include <QJsonObject>
#include <QPushButton>

// The settings dialog's test print against the built program: the request goes
// through the program's own server to its register (the ATOL simulator), whose
// journal is the paper tape.
class TestSettingsDialogE2e final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void testPrintReachesTheRegister();

private:
    QStringList journalCalls() const;

    DeskProcess m_desk;
    int m_port = 0;
};

void TestSettingsDialogE2e::initTestCase()
{
    m_port = DeskProcess::freePort();
    m_desk.setDefaultBinding(m_port);
    m_desk.setSetting("cash_register_machine/crm_enabled", true);
    m_desk.setSetting("cash_register_machine/driver", 7);
    m_desk.setSetting("crm_atol_10/device_settings", R"({"Model": 500, "Port": 2})");
    QVERIFY(m_desk.start());
    QVERIFY(m_desk.waitForListening(m_port, 30000));
}

void TestSettingsDialogE2e::cleanupTestCase()
{
    QCOMPARE(m_desk.stop(), 0);
}

QStringList TestSettingsDialogE2e::journalCalls() const
{
    // The program's own simulator files, in its home.
    return SimulatorJournal(PlatformSettings::Fptr10, m_desk.cacheDirectory() + "/simulators").callsSince(0);
}

void TestSettingsDialogE2e::testPrintReachesTheRegister()
{
    // The dialog of this process asks the program on the port it listens on, the way it asks its own.
    Settings::instance().httpServer()->setAddress(QStringLiteral("127.0.0.1"));
    Settings::instance().httpServer()->setPort(m_port);
    QVERIFY(!journalCalls().contains("libfptr_print_barcode"));
    LogCapture log;
    SettingsDialogNew dialog(nullptr);
    ShellTest::MessageBoxCloser closer;
    dialog.findChild<QPushButton*>("testPrintButton")->click();
    QCOMPARE(closer.texts(), QStringList("Велтис.маркет: QR-код напечатан успешно."));
    QVERIFY(log.contains("QR code testing successful"));
    const QStringList calls = journalCalls();
    QVERIFY2(calls.contains("libfptr_print_barcode"), qPrintable(calls.join(',')));
    QVERIFY2(calls.contains("libfptr_end_nonfiscal_document"), qPrintable(calls.join(',')));
}

TALLYRA_WIDGET_TEST_MAIN(TestSettingsDialogE2e)
#include "tst_settingsdialog_e2e.moc"
