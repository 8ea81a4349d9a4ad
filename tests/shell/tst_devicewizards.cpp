/*
 * Drives each device wizard of the settings dialog as a user would and checks what it starts with,
 * when it can be finished and what it stores. Data-driven tests pair a dialog page with control
 * values, which fill() sets by object name, and with Reading entries whose lambdas query the
 * Settings singleton once the wizard has been accepted. init() resets the settings before every
 * test, and many tests seed the store first, because a wizard loads its fields from the store on
 * restart(). Tests that open vendor windows work through simulator files and call journals, and
 * they wait with QTRY macros because those windows run on worker threads.
 */
#include "DeviceWizards.h"
#include "FaultsHold.h"
#include "LogCapture.h"
#include "PlatformSettings.h"
#include "Settings.h"
#include "SettingsDialogNew.h"
#include "ShellTestSupport.h"
#include "SimulatorFiles.h"
#include "SimulatorJournal.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>

#include <functional>
#include <memory>

using Page = SettingsDialogNew::Page;
// Registers the page enum with the meta-type system so it can be a QTest data column and be read
// back with QFETCH.
Q_DECLARE_METATYPE(SettingsDialogNew::Page)

namespace {

// What a component reads through its own settings accessor after the wizard finished.
struct Reading
{
    // Label printed in the failure message when the reading does not match.
    QString what;
    // Run only after the wizard has finished, so it sees what the store holds at that moment
    // rather than when the row was built.
    std::function<QVariant()> read;
    // Compared with read() using QVariant equality.
    QVariant expected;
};
using Readings = QVector<Reading>;

// Shorthand for the singleton; the lambdas in the data rows call it when they run, not when the
// row is built.
Settings& settings()
{
    return Settings::instance();
}

// Sets the controls of a wizard page by object name, as a user would.
void fill(QWidget* wizard, const QVariantMap& values)
{
    // Each key is an object name that findChild searches for recursively under the wizard, so
    // controls on any of its pages can be set.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        QWidget* control = wizard->findChild<QWidget*>(it.key());
        // A missing control fails the test with its name; QVERIFY2 returns only from fill(), but
        // the test is already marked failed.
        QVERIFY2(control, qPrintable(it.key()));
        // Combo boxes are set by their text, so the value must match an item exactly; spin boxes
        // take the value as int, check boxes as bool, and any other widget type fails the test.
        if (auto* combo = qobject_cast<QComboBox*>(control))
            combo->setCurrentText(it.value().toString());
        else if (auto* edit = qobject_cast<QLineEdit*>(control))
            edit->setText(it.value().toString());
        else if (auto* spin = qobject_cast<QSpinBox*>(control))
            spin->setValue(it.value().toInt());
        else if (auto* check = qobject_cast<QCheckBox*>(control))
            check->setChecked(it.value().toBool());
        else
            QFAIL(qPrintable(it.key()));
    }
}

} // namespace

// Registers the vector of readings as a data column type; it sits after the namespace, where
// Reading is complete.
Q_DECLARE_METATYPE(Readings)

// The device wizards inside the settings dialog: what each page starts with,
// when it can be finished, and that what it stores is what the components read.
class TestDeviceWizards : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void connectingStoresWhatComponentsRead_data();
    void connectingStoresWhatComponentsRead();
    void secretsAreStoredEnciphered_data();
    void secretsAreStoredEnciphered();
    void egaisAddressIsParsed_data();
    void egaisAddressIsParsed();
    void scaleRefuses1200_data();
    void scaleRefuses1200();
    void registerDriverList_data();
    void registerDriverList();
    void serviceFieldsShownOnlyWhileConnected_data();
    void serviceFieldsShownOnlyWhileConnected();
    void fieldsSurviveARestartOfTheWizard();
    void paymeReaderSearch();
    void paymeWithoutReaderIsIncomplete();
    void atolDriverSettings();
    void shtrihScaleSettingsWindow();
    void heldVendorWindowHoldsNoDialog_data();
    void heldVendorWindowHoldsNoDialog();
};

// Runs before each test function, so no test sees values that another test stored.
void TestDeviceWizards::init()
{
    TestSupport::resetSettings();
}

// Each row names a dialog page, the controls to set on its device page and what the components
// must read afterwards; for example, the scales row enters the speed as the text "4800" and
// expects the scale accessor to report 4800 and type 2u.
void TestDeviceWizards::connectingStoresWhatComponentsRead_data()
{
    QTest::addColumn<Page>("page");
    QTest::addColumn<QVariantMap>("controls");
    QTest::addColumn<Readings>("readings");

    // Apart from the chosen values, the register row expects connecting to empty the operator list
    // that the test seeds.
    QTest::newRow("register") << Page::Crm
                              << QVariantMap{{"crm_driver", "АТОЛ v10"}, {"crm_code_cash", 3}, {"crm_code_card", 5}}
                              << Readings{{"crm_enabled", [] { return settings().crm()->crmEnabled(); }, true},
                                          {"driver", [] { return settings().crm()->driver(); }, 7u},
                                          {"code_cash", [] { return settings().crm()->codeCash(); }, 3},
                                          {"code_card", [] { return settings().crm()->codeCard(); }, 5},
                                          {"operators emptied", [] { return settings().crm()->operators().isEmpty(); },
                                           true}};
    // The reader id and name are not filled here: the test seeds r-1 and its name beforehand, and
    // saving must keep them.
    QTest::newRow("PayMe") << Page::Paycard
                           << QVariantMap{{"paycard_acquiring", "PayMe"},
                                          {"paycard_payme_login", "shop@example"},
                                          {"paycard_payme_password", "s3cret"},
                                          {"paycard_payme_test_env", true}}
                           << Readings{{"paycard_enabled", [] { return settings().paycard()->paycardEnabled(); }, true},
                                       {"acquiring", [] { return settings().paycard()->acquiring(); }, "PayMe"},
                                       {"login", [] { return settings().paycard()->paymeLogin(); }, "shop@example"},
                                       {"password", [] { return settings().paycard()->paymePassword(); }, "s3cret"},
                                       {"test env", [] { return settings().paycard()->paymeTestEnv(); }, true},
                                       {"reader id", [] { return settings().paycard()->paymeDeviceId(); }, "r-1"},
                                       {"reader", [] { return settings().paycard()->paymeDeviceName(); }, "Ридер 1"}};
    QTest::newRow("Ingenico")
        << Page::Paycard
        << QVariantMap{{"paycard_acquiring", "Ingenico (Arcus2)"},
                       {"ingenico_cur_code", "933"},
                       {"ingenico_lib_path", "D:/Arcus2"}}
        << Readings{{"acquiring", [] { return settings().paycard()->acquiring(); }, "Ingenico (Arcus2)"},
                    {"code", [] { return settings().paycard()->ingenicoCurrencyCode(); }, "933"},
                    {"path", [] { return settings().paycard()->ingenicoArcuslibPath(); }, "D:/Arcus2"}};
    QTest::newRow("Sberbank") << Page::Paycard << QVariantMap{{"paycard_acquiring", "Сбербанк"}}
                              << Readings{{"acquiring", [] { return settings().paycard()->acquiring(); }, "Сбербанк"}};
    QTest::newRow("scales, Shtrih")
        << Page::Scale
        << QVariantMap{{"driver_combobox", "Штрих-М"}, {"scale_port", "/dev/ttyUSB0"}, {"scale_boud_rate", "4800"}}
        << Readings{{"scale_enabled", [] { return settings().scale()->scaleEnabled(); }, true},
                    {"type", [] { return settings().scale()->scaleType(); }, 2u},
                    {"port", [] { return settings().scale()->port(); }, "/dev/ttyUSB0"},
                    {"speed", [] { return settings().scale()->baudRate(); }, 4800}};
    // Only the type is read, to show that a different driver choice gives type 1u.
    QTest::newRow("scales, CAS") << Page::Scale
                                 << QVariantMap{{"driver_combobox", "CAS"},
                                                {"scale_port", "COM2"},
                                                {"scale_boud_rate", "9600"}}
                                 << Readings{{"type", [] { return settings().scale()->scaleType(); }, 1u}};
    QTest::newRow("customer display")
        << Page::Display << QVariantMap{{"customer_display_port", "COM7"}, {"customer_display_baud_rate", "57600"}}
        << Readings{{"enabled", [] { return settings().customerDisplay()->customerDisplayEnabled(); }, true},
                    {"port", [] { return settings().customerDisplay()->portName(); }, "COM7"},
                    {"speed", [] { return settings().customerDisplay()->baudRate(); }, 57600}};
    QTest::newRow("TS PIoT") << Page::TSPIoT << QVariantMap{{"tspiot_host", "10.0.0.3"}, {"tspiot_port", "51402"}}
                             << Readings{{"enabled", [] { return settings().chz()->tspiotEnabled(); }, true},
                                         {"host", [] { return settings().chz()->tspiotHost(); }, "10.0.0.3"},
                                         {"port", [] { return settings().chz()->tspiotPort(); }, 51402}};
    QTest::newRow("marking module") << Page::LMChZ
                                    << QVariantMap{{"lm_chz_host", "lm.local"},
                                                   {"lm_chz_port", "5996"},
                                                   {"lm_chz_login", "admin"},
                                                   {"lm_chz_password", "pa55"}}
                                    << Readings{{"enabled", [] { return settings().chz()->lmEnabled(); }, true},
                                                {"host", [] { return settings().chz()->lmHost(); }, "lm.local"},
                                                {"port", [] { return settings().chz()->lmPort(); }, 5996},
                                                {"user", [] { return settings().chz()->lmUserName(); }, "admin"},
                                                {"password", [] { return settings().chz()->lmPassword(); }, "pa55"}};
    QTest::newRow("EGAIS") << Page::Egais
                           << QVariantMap{{"egais_utm_scheme", "https"},
                                          {"egais_utm_address", "utm.local:8443"},
                                          {"egais_fsrar_id", "030000123456"}}
                           << Readings{
                                  {"enabled", [] { return settings().egais()->enabled(); }, true},
                                  {"utm", [] { return settings().egais()->utmAddress(); }, "https://utm.local:8443"},
                                  {"fsrar", [] { return settings().egais()->fsrarId(); }, "030000123456"}};
    // The last two readings go straight to QSettings keys that have no control on the page, so
    // saving must also write their fixed values, 600000 and settings.spr.
    QTest::newRow("Shtrih-M exchange")
        << Page::Shtrihm << QVariantMap{{"shtrihm_files_path", "/srv/shtrihm"}, {"shtrihm_pull_auto", true}}
        << Readings{{"enabled", [] { return settings().shtrihm()->shtrihmEnabled(); }, true},
                    {"path", [] { return settings().shtrihm()->path(); }, "/srv/shtrihm"},
                    {"pull auto", [] { return settings().shtrihm()->pullAuto(); }, true},
                    {"push delay stored", [] { return QSettings().value("shtrihm/push_delay"); }, 600000},
                    {"pull file stored", [] { return QSettings().value("shtrihm/pull_filename"); }, "settings.spr"}};
}

void TestDeviceWizards::connectingStoresWhatComponentsRead()
{
    QFETCH(Page, page);
    QFETCH(QVariantMap, controls);
    QFETCH(Readings, readings);
    // Seeded before the dialog exists, so the register row can show that connecting clears the
    // operators and the payment row can show that the stored reader survives.
    settings().crm()->setOperators({{"a@example", "Анна"}, {"b@example", "Борис"}});
    settings().paycard()->setPaymeDeviceId(QStringLiteral("r-1"));
    settings().paycard()->setPaymeDeviceName(QStringLiteral("Ридер 1"));
    // Writes the seeded values to the store before the dialog reads it.
    settings().sync();

    SettingsDialogNew dialog(nullptr);
    dialog.openPage(page);
    dialog.show();
    // Face 0 shows before any device is connected; accepting the wizard must switch the page to
    // face 1.
    QCOMPARE(dialog.faces(page)->currentIndex(), 0);
    dialog.connectButton(page)->click();
    CashboxWizard* wizard = dialog.wizard(page);
    QVERIFY(wizard->isVisible());
    // The wizard must open on its device page, where the controls of every row are filled.
    QCOMPARE(wizard->currentId(), int(DeviceWizard::DevicePageId));
    fill(wizard, controls);
    // Checked before accept(), so a row whose values leave the page incomplete fails here instead
    // of storing partial settings.
    QVERIFY(wizard->currentPage()->isComplete());
    wizard->accept();
    QCOMPARE(dialog.faces(page)->currentIndex(), 1);

    // The components read the store afresh: a new set of members sees the values as a restarted program would.
    settings().createMembers();
    for (const Reading& reading : readings)
        QVERIFY2(reading.read() == reading.expected,
                 qPrintable(reading.what + ": " + reading.read().toString() + " != " + reading.expected.toString()));
    // OK writes the same values again.
    dialog.accept();
    // Fresh members again, so this check reads what OK wrote and not what an earlier member
    // cached.
    settings().createMembers();
    for (const Reading& reading : readings)
        QVERIFY2(reading.read() == reading.expected, qPrintable(reading.what));
}

// Each row gives the page, the password control and the raw QSettings key the password is stored
// under.
void TestDeviceWizards::secretsAreStoredEnciphered_data()
{
    QTest::addColumn<Page>("page");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("key");
    QTest::newRow("PayMe password") << Page::Paycard << "paycard_payme_password"
                                    << "paycard/payme_password";
    QTest::newRow("marking module password") << Page::LMChZ << "lm_chz_password"
                                             << "lm_chz/lm_password";
}

void TestDeviceWizards::secretsAreStoredEnciphered()
{
    QFETCH(Page, page);
    QFETCH(QString, control);
    QFETCH(QString, key);
    // A distinctive value, so searching the raw store and the log cannot match it by chance.
    const QString secret = QStringLiteral("Very-Secret-42");
    settings().paycard()->setPaymeLogin(QStringLiteral("shop"));
    // A reader chosen before: the page needs one to be complete.
    settings().paycard()->setPaymeDeviceId(QStringLiteral("r-1"));
    // Collects log output from here on, so a password written to the log also fails the test.
    LogCapture log;
    SettingsDialogNew dialog(nullptr);
    dialog.connectButton(page)->click();
    CashboxWizard* wizard = dialog.wizard(page);
    fill(wizard, {{control, secret}});
    QVERIFY(wizard->currentPage()->isComplete());
    wizard->accept();
    QCOMPARE(dialog.faces(page)->currentIndex(), 1);
    dialog.accept();
    // Reads the stored value directly, past the accessor; it must exist and must not contain the
    // secret either as text or as UTF-8 bytes.
    const QVariant raw = QSettings().value(key);
    QVERIFY(raw.isValid());
    QVERIFY(!raw.toString().contains(secret));
    QVERIFY(!raw.toByteArray().contains(secret.toUtf8()));
    QVERIFY(!log.contains(secret));
}

void TestDeviceWizards::egaisAddressIsParsed_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("address");
    QTest::newRow("https with port") << "https://10.0.0.5:8080"
                                     << "https"
                                     << "10.0.0.5:8080";
    QTest::newRow("http with path") << "http://utm.local:8080/api"
                                    << "http"
                                    << "utm.local:8080/api";
    QTest::newRow("nothing stored") << ""
                                    << "http"
                                    << "localhost:8080";
}

void TestDeviceWizards::egaisAddressIsParsed()
{
    QFETCH(QString, stored);
    QFETCH(QString, scheme);
    QFETCH(QString, address);
    settings().egais()->setUtmAddress(stored);
    // A standalone wizard; restart() loads its fields from the store.
    CashboxWizardEgais wizard;
    wizard.restart();
    QCOMPARE(wizard.field("egais_utm_scheme").toString(), scheme);
    QCOMPARE(wizard.field("egais_utm_address").toString(), address);
    // Without an FSRAR_ID the page cannot be finished.
    QVERIFY(!wizard.currentPage()->isComplete());
    wizard.findChild<QLineEdit*>("egais_fsrar_id")->setText("0300");
    QVERIFY(wizard.currentPage()->isComplete());
    wizard.saveSettings();
    QCOMPARE(settings().egais()->utmAddress(), scheme + "://" + address);
}

// Among these rows only 1200 is refused; 2400 and 115200 are accepted, and an empty port leaves
// the page incomplete even at 9600.
void TestDeviceWizards::scaleRefuses1200_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("speed");
    QTest::addColumn<bool>("complete");
    QTest::newRow("1200") << "COM1"
                          << "1200" << false;
    QTest::newRow("2400") << "COM1"
                          << "2400" << true;
    QTest::newRow("115200") << "COM1"
                            << "115200" << true;
    QTest::newRow("no port") << ""
                             << "9600" << false;
}

void TestDeviceWizards::scaleRefuses1200()
{
    QFETCH(QString, port);
    QFETCH(QString, speed);
    QFETCH(bool, complete);
    CashboxWizardScale wizard;
    wizard.restart();
    wizard.show();
    fill(&wizard, {{"scale_port", port}, {"scale_boud_rate", speed}});
    QCOMPARE(wizard.currentPage()->isComplete(), complete);
    // The Finish button must follow the page's completeness, not just isComplete() itself.
    QCOMPARE(wizard.button(QWizard::FinishButton)->isEnabled(), complete);
}

// Rows trace the driver list: with the emulator off and nothing stored, the three vendor entries
// show with none selected, so the page is incomplete. A stored 1 puts the emulator entry first
// even with the emulator off; a stored 6 selects an entry whose settings button stays disabled,
// while 5 and 7 enable it.
void TestDeviceWizards::registerDriverList_data()
{
    QTest::addColumn<bool>("emulatorEnabled");
    QTest::addColumn<uint>("storedDriver");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("settingsButton");
    const QStringList vendors{"АТОЛ v10", "ШТРИХ-М (Встроенный)", "VIKI PRINT"};
    QTest::newRow("ATOL") << false << 7u << vendors << "АТОЛ v10" << true;
    QTest::newRow("Viki Print") << false << 5u << vendors << "VIKI PRINT" << true;
    QTest::newRow("Shtrih-M") << false << 6u << vendors << "ШТРИХ-М (Встроенный)" << false;
    QTest::newRow("emulator stored") << false << 1u << QStringList{"Эмулятор"} + vendors << "Эмулятор" << false;
    QTest::newRow("emulator allowed") << true << 0u << QStringList{"Эмулятор"} + vendors << "" << false;
    QTest::newRow("nothing stored") << false << 0u << vendors << "" << false;
}

void TestDeviceWizards::registerDriverList()
{
    QFETCH(bool, emulatorEnabled);
    QFETCH(uint, storedDriver);
    QFETCH(QStringList, entries);
    QFETCH(QString, selected);
    QFETCH(bool, settingsButton);
    // Both are stored before the wizard is built, since restart() fills the list from them.
    settings().crm()->setEmulatorEnabled(emulatorEnabled);
    settings().crm()->setDriver(storedDriver);
    CashboxWizardCrm wizard;
    wizard.restart();
    QComboBox* drivers = wizard.devicePage()->driverList();
    QStringList shown;
    for (int row = 0; row < drivers->count(); ++row)
        shown << drivers->itemText(row);
    QCOMPARE(shown, entries);
    QCOMPARE(drivers->currentText(), selected);
    // The page is complete exactly when some driver is selected.
    QCOMPARE(wizard.currentPage()->isComplete(), !selected.isEmpty());
    QCOMPARE(wizard.devicePage()->driverSettingsButton()->isEnabled(), settingsButton);
}

// While not connected, the wizards show defaults instead of the stored values: localhost, 5995 and
// blank credentials for the marking module, and localhost with 51401 for the other service.
void TestDeviceWizards::serviceFieldsShownOnlyWhileConnected_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QStringList>("marking");
    QTest::addColumn<QStringList>("tspiot");
    QTest::newRow("connected") << true << QStringList{"lm.local", "5996", "admin", "pa55"}
                               << QStringList{"10.0.0.3", "51402"};
    QTest::newRow("not connected") << false << QStringList{"localhost", "5995", "", ""}
                                   << QStringList{"localhost", "51401"};
}

void TestDeviceWizards::serviceFieldsShownOnlyWhileConnected()
{
    QFETCH(bool, connected);
    QFETCH(QStringList, marking);
    QFETCH(QStringList, tspiot);
    ChZSettings* chz = settings().chz();
    // The stored values differ from every default, so each row can tell which set was shown.
    chz->setLmEnabled(connected);
    chz->setLmHost(QStringLiteral("lm.local"));
    chz->setLmPort(5996);
    chz->setLmUserName(QStringLiteral("admin"));
    chz->setLmPassword(QStringLiteral("pa55"));
    chz->setTspiotEnabled(connected);
    chz->setTspiotHost(QStringLiteral("10.0.0.3"));
    chz->setTspiotPort(51402);
    // Fields are read without restart(), so the constructor must already load them.
    CashboxWizardLMChZ lm;
    QStringList shown;
    for (const char* field : {"lm_chz_host", "lm_chz_port", "lm_chz_login", "lm_chz_password"})
        shown << lm.field(field).toString();
    QCOMPARE(shown, marking);
    CashboxWizardTSPIoT ts;
    QCOMPARE(QStringList({ts.field("tspiot_host").toString(), ts.field("tspiot_port").toString()}), tspiot);
}

// Values typed in and then cancelled must survive restart(): COM9 and 19200 are read back
// unchanged.
void TestDeviceWizards::fieldsSurviveARestartOfTheWizard()
{
    CashboxWizardDisplay wizard;
    wizard.restart();
    wizard.show();
    fill(&wizard, {{"customer_display_port", "COM9"}, {"customer_display_baud_rate", "19200"}});
    wizard.reject();
    wizard.restart();
    QCOMPARE(wizard.field("customer_display_port").toString(), QStringLiteral("COM9"));
    QCOMPARE(wizard.field("customer_display_baud_rate").toString(), QStringLiteral("19200"));
}

// The search button adds the simulator's single reader and selects it, which also sets the device
// id field; saving then stores both the id and the name.
void TestDeviceWizards::paymeReaderSearch()
{
    settings().paycard()->setAcquiring(QStringLiteral("PayMe"));
    CashboxWizardPaycard wizard;
    wizard.restart();
    wizard.show();
    QComboBox* readers = wizard.devicePage()->readerList();
    wizard.findChild<QPushButton*>("paycard_payme_search")->click();
    // The search runs in a thread of its own.
    QTRY_COMPARE(readers->count(), 1);
    QCOMPARE(readers->currentData().toString(), QStringLiteral("sim-reader-1"));
    QCOMPARE(readers->currentText(), QStringLiteral("Ридер-имитатор (PayMe)"));
    QCOMPARE(wizard.field("paycard_payme_device_id").toString(), QStringLiteral("sim-reader-1"));
    fill(&wizard, {{"paycard_payme_login", "shop"}, {"paycard_payme_password", "pw"}});
    QVERIFY(wizard.currentPage()->isComplete());
    // Also saves a picture of the wizard with the reader found; an empty path means the save
    // failed.
    QVERIFY(!ShellTest::saveScreenshot(&wizard, "settings_wizard_paycard_readers").isEmpty());
    wizard.saveSettings();
    QCOMPARE(settings().paycard()->paymeDeviceId(), QStringLiteral("sim-reader-1"));
    QCOMPARE(settings().paycard()->paymeDeviceName(), QStringLiteral("Ридер-имитатор (PayMe)"));
}

void TestDeviceWizards::paymeWithoutReaderIsIncomplete()
{
    // Never set up: the reader list holds one blank entry, the stored (empty) reader.
    settings().paycard()->setAcquiring(QStringLiteral("PayMe"));
    CashboxWizardPaycard wizard;
    wizard.restart();
    wizard.show();
    QComboBox* readers = wizard.devicePage()->readerList();
    // The single entry is the stored reader, whose data is an empty string.
    QCOMPARE(readers->count(), 1);
    QCOMPARE(readers->currentData().toString(), QString());
    fill(&wizard, {{"paycard_payme_login", "shop"}, {"paycard_payme_password", "pw"}});
    // An empty device id would fail every payment at the till.
    QVERIFY(!wizard.currentPage()->isComplete());
    wizard.findChild<QPushButton*>("paycard_payme_search")->click();
    // The search runs in a worker; its readers come back later.
    QTRY_VERIFY(wizard.currentPage()->isComplete());
}

// Seeds the simulator with a connection string, opens the library's properties window from the
// driver settings button, and checks that the string comes back into the register settings.
void TestDeviceWizards::atolDriverSettings()
{
    settings().crm()->setDriver(7);
    const QString connection = QStringLiteral(R"({"Model": 500, "Port": 2, "ComFile": "COM5"})");
    const SimulatorFiles files(PlatformSettings::Fptr10);
    QVERIFY(files.saveState({{"connection_settings", connection}}));
    // Started before the wizard exists, so the log line written after the settings window is
    // caught.
    LogCapture log;
    CashboxWizardCrm wizard;
    wizard.restart();
    wizard.devicePage()->driverSettingsButton()->click();
    // The library's window is shown from a thread of its own; the settings come back later.
    QTRY_COMPARE(settings().crmAtol10()->deviceSettings(), connection);
    QTRY_VERIFY(log.contains("after atol10 driver settings"));
    // Reads the simulator's call journal from its beginning to confirm that the window was shown
    // and the settings were fetched.
    const QStringList calls = SimulatorJournal(PlatformSettings::Fptr10).callsSince(0);
    QVERIFY2(calls.contains("libfptr_show_properties"), qPrintable(calls.join(',')));
    QVERIFY2(calls.contains("libfptr_get_settings"), qPrintable(calls.join(',')));
}

// The scale settings button must reach the scale simulator's properties call, which only its
// journal records.
void TestDeviceWizards::shtrihScaleSettingsWindow()
{
    CashboxWizardScale wizard;
    wizard.restart();
    wizard.findChild<QPushButton*>("scale_settings")->click();
    // Shown from a thread of its own: the dialog goes on meanwhile.
    QTRY_VERIFY(SimulatorJournal(PlatformSettings::Scale45).callsSince(0).contains("ShowProperties"));
}

// Runs once with the register library and once with the scale driver.
void TestDeviceWizards::heldVendorWindowHoldsNoDialog_data()
{
    QTest::addColumn<QString>("device");
    QTest::newRow("ATOL library's window") << "atol";
    QTest::newRow("Shtrih-M scale driver's window") << "scale";
}

void TestDeviceWizards::heldVendorWindowHoldsNoDialog()
{
    // The vendor's window is open as long as the person takes; here its library is held inside the call.
    QFETCH(QString, device);
    const bool atol = device == QLatin1String("atol");
    const QString component = atol ? PlatformSettings::Fptr10 : PlatformSettings::Scale45;
    // Stored so that the register wizard enables its settings button, as the driver-list rows
    // expect for 7.
    settings().crm()->setDriver(7);
    SimulatorJournal journal(component);
    // Journal length before the click, so only calls made by this test are checked.
    const int from = journal.size();
    std::unique_ptr<QWizard> wizard;
    QPushButton* button = nullptr;
    // The unique_ptr takes ownership at once; the raw pointer is kept only to reach the register
    // wizard's device page.
    if (atol) {
        auto* crm = new CashboxWizardCrm;
        wizard.reset(crm);
        crm->restart();
        button = crm->devicePage()->driverSettingsButton();
    } else {
        wizard = std::make_unique<CashboxWizardScale>();
        wizard->restart();
        button = wizard->findChild<QPushButton*>("scale_settings");
    }
    QVERIFY(button);
    // Holds the library at its faults file until release(); it must be in place before the click
    // so the call blocks inside the library.
    FaultsHold hold(SimulatorFiles(component).faultsPath());
    QVERIFY(hold.isHolding());
    button->click();
    // Waits until the library call has arrived at the hold.
    QTRY_VERIFY(hold.callWaiting());
    // The dialog's thread goes on: its events are handled while the library is held.
    bool served = false;
    // A zero-delay timer fires only if this thread's event loop keeps running while the library
    // call is blocked.
    QTimer::singleShot(0, this, [&served] { served = true; });
    QTRY_VERIFY(served);
    // The window call is not in the journal yet, which shows the call is still held.
    QVERIFY(!journal.callsSince(from).contains(atol ? "libfptr_show_properties" : "ShowProperties"));
    hold.release();
    // Once released, the held call completes and appears in the journal.
    QTRY_VERIFY(journal.callsSince(from).contains(atol ? "libfptr_show_properties" : "ShowProperties"));
}

TALLYRA_WIDGET_TEST_MAIN(TestDeviceWizards)
#include "tst_devicewizards.moc"
