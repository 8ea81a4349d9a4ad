/*
 * Drives the settings dialog on the offscreen platform, with a backend simulator running in the
 * same process. It checks the page list and which page opens, how the general page loads and
 * saves, the values OK writes whether or not they were touched, and each device page's summary and
 * disconnect. It also covers the JSON settings report and its delivery on OK, the time limit
 * against a server that never answers, the test-print failure, and the binding and device wizards.
 * Keys written raw through store() reach the Settings singleton only after createMembers(), so
 * tests that store keys call it before building the dialog. init resets settings and points the
 * app server at a fresh simulator; cleanup destroys it.
 */
#include "BackendSimulator.h"
#include "BindingRoutes.h"
#include "CashboxWizard.h"
#include "DeviceWizards.h"
#include "LogCapture.h"
#include "Settings.h"
#include "SettingsDialogNew.h"
#include "ShellTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTcpServer>

#include <memory>

using Page = SettingsDialogNew::Page;
// Registers Page with the meta-type system so it can serve as a QTest data column and be read back
// with QFETCH.
Q_DECLARE_METATYPE(SettingsDialogNew::Page)

namespace {

// Writes keys ("group/key") the way a previous run or a support engineer left them.
void store(const QVariantMap& values)
{
    // A default QSettings opens the same store the application's Settings reads; sync flushes the
    // values so a reload sees them.
    QSettings settings;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
}

// A missing key gives an invalid QVariant; the tests read it through toString or toBool, so a
// missing key compares as empty or false.
QVariant stored(const QString& key)
{
    QSettings settings;
    return settings.value(key);
}

QString labelText(const QWidget* dialog, const QString& name)
{
    const auto* label = dialog->findChild<QLabel*>(name);
    // A missing label yields placeholder text naming it, so the comparison fails with a readable
    // value instead of a null dereference.
    return label ? label->text() : QStringLiteral("<no label %1>").arg(name);
}

} // namespace

// The settings dialog on the offscreen platform, with the backend simulator in
// this process: what each page shows, what OK stores and reports, and that a
// backend that never answers does not hold the dialog.
class TestSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void listsThePagesInOrder();
    void opensOnTheRequestedPage_data();
    void opensOnTheRequestedPage();
    void generalPageLoadsAndSaves_data();
    void generalPageLoadsAndSaves();
    void okStoresTheFixedValues_data();
    void okStoresTheFixedValues();
    void devicePageShowsItsSummary_data();
    void devicePageShowsItsSummary();
    void disconnectIsStoredAtOnce_data();
    void disconnectIsStoredAtOnce();
    void markingStatusFromOutside();
    void reportDocument_data();
    void reportDocument();
    void okReportsToTheBackend();
    void okWithoutBindingSkipsTheReport();
    void silentBackendEndsAtTheLimit_data();
    void silentBackendEndsAtTheLimit();
    void testPrintFailureIsShown();
    void bindingWizardRefreshesTheGeneralPage();
    void cancelKeepsWhatTheWizardsStored();
    void screenshotsOfEveryPage();

private:
    // Created in init and reset in cleanup, so each test function talks to its own listening
    // simulator.
    std::unique_ptr<BackendSimulator> m_backend;
};

void TestSettingsDialog::init()
{
    TestSupport::resetSettings();
    m_backend = std::make_unique<BackendSimulator>();
    QVERIFY(m_backend->listen());
    Settings::instance().appServer()->setScheme(QStringLiteral("http"));
    Settings::instance().appServer()->setHost(m_backend->hostAndPort());
}

void TestSettingsDialog::cleanup()
{
    // Destroying the simulator here closes its listening socket before the next init opens
    // another.
    m_backend.reset();
}

void TestSettingsDialog::listsThePagesInOrder()
{
    SettingsDialogNew dialog(nullptr);
    QStringList rows;
    // Collects the visible row texts; the stack count check below keeps the list and the page
    // stack in step, one page per row.
    for (int row = 0; row < dialog.pageList()->count(); ++row)
        rows << dialog.pageList()->item(row)->text();
    QCOMPARE(rows, QStringList({"Общие", "ККМ", "Эквайринг", "Весы", "Дисплей покупателя", "ТС ПИоТ (ЕСМ)", "ЛМ ЧЗ",
                                "ЕГАИС", "Штрих-М Кассир 4.0"}));
    QCOMPARE(dialog.pageStack()->count(), int(SettingsDialogNew::PageCount));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Настройки"));
    QVERIFY(!dialog.windowIcon().isNull());
}

void TestSettingsDialog::opensOnTheRequestedPage_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("shown");
    // Out-of-range requests, both -1 and 42, fall back to the first page; 3 and 8 lie inside the
    // nine pages, 0 to 8.
    QTest::newRow("default") << -1 << 0;
    QTest::newRow("scales") << 3 << 3;
    QTest::newRow("last") << 8 << 8;
    QTest::newRow("beyond the list") << 42 << 0;
}

void TestSettingsDialog::opensOnTheRequestedPage()
{
    QFETCH(int, index);
    QFETCH(int, shown);
    SettingsDialogNew dialog(nullptr);
    dialog.openPage(index);
    QCOMPARE(dialog.pageList()->currentRow(), shown);
    // The list row and the stack index must agree, or the highlighted row would not match the page
    // on show.
    QCOMPARE(dialog.pageStack()->currentIndex(), shown);
}

void TestSettingsDialog::generalPageLoadsAndSaves_data()
{
    QTest::addColumn<QString>("storedScheme");
    QTest::addColumn<QString>("shownScheme");
    QTest::addColumn<bool>("autoupdate");
    QTest::addColumn<bool>("prerelease");
    // The two valid rows also cover both combinations of the autoupdate and prerelease flags.
    QTest::newRow("https") << "https"
                           << "https" << true << false;
    QTest::newRow("http") << "http"
                          << "http" << false << true;
    // Only the two entries as written are known; anything else opens and is saved as the first one.
    QTest::newRow("capital HTTPS") << "HTTPS"
                                   << "http" << true << true;
    QTest::newRow("unknown scheme") << "ftp"
                                    << "http" << false << false;
}

void TestSettingsDialog::generalPageLoadsAndSaves()
{
    QFETCH(QString, storedScheme);
    QFETCH(QString, shownScheme);
    QFETCH(bool, autoupdate);
    QFETCH(bool, prerelease);
    Settings& settings = Settings::instance();
    settings.appServer()->setScheme(storedScheme);
    // The host is shown as stored, port suffix included, without being split.
    settings.appServer()->setHost(QStringLiteral("backend.example:8443"));
    settings.httpServer()->setPort(8077);
    settings.tallyra()->setAutoupdateOn(autoupdate);
    settings.tallyra()->setAutoupdatePrerelease(prerelease);
    settings.tallyra()->setOrgName(QStringLiteral("Магазин на Ленина"));
    settings.tallyra()->setClientId(QStringLiteral("id7"));
    settings.tallyra()->setPosName(QStringLiteral("Касса 1"));
    settings.tallyra()->setPosId(QStringLiteral("15"));

    SettingsDialogNew dialog(nullptr);
    QCOMPARE(dialog.findChild<QComboBox*>("scheme")->currentText(), shownScheme);
    QCOMPARE(dialog.findChild<QLineEdit*>("host")->text(), QStringLiteral("backend.example:8443"));
    QCOMPARE(dialog.findChild<QSpinBox*>("port")->value(), 8077);
    // The cache path is never set by the test, so the field is compared with whatever Settings
    // holds.
    QCOMPARE(dialog.findChild<QLineEdit*>("cachePath")->text(), settings.cache()->cacheDirectory());
    // The organisation label is the name followed by the client id in parentheses; the
    // point-of-sale label is built the same way from its name and id.
    QCOMPARE(labelText(&dialog, "organisation"), QStringLiteral("Магазин на Ленина (id7)"));
    QCOMPARE(labelText(&dialog, "pointOfSale"), QStringLiteral("Касса 1 (15)"));
    QCOMPARE(dialog.findChild<QCheckBox*>("autoupdate")->isChecked(), autoupdate);
    QCOMPARE(dialog.findChild<QCheckBox*>("prerelease")->isChecked(), prerelease);

    // The user's changes reach the store on OK (no binding: no report).
    dialog.findChild<QLineEdit*>("host")->setText(QStringLiteral("other.example"));
    // Every value is changed from its loaded state, so each save is visible whatever the row
    // loaded.
    dialog.findChild<QSpinBox*>("port")->setValue(9051);
    dialog.findChild<QCheckBox*>("autoupdate")->setChecked(!autoupdate);
    dialog.findChild<QCheckBox*>("prerelease")->setChecked(!prerelease);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    // accept is called on a dialog that was never shown; it must still emit accepted once and set
    // the result.
    dialog.accept();
    QCOMPARE(accepted.count(), 1);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // The scheme saved is the one shown, so "HTTPS" and "ftp" end up stored as "http".
    QCOMPARE(settings.appServer()->scheme(), shownScheme);
    QCOMPARE(settings.appServer()->host(), QStringLiteral("other.example"));
    QCOMPARE(settings.httpServer()->port(), 9051);
    QCOMPARE(settings.tallyra()->autoupdateOn(), !autoupdate);
    QCOMPARE(settings.tallyra()->autoupdatePrerelease(), !prerelease);
}

void TestSettingsDialog::okStoresTheFixedValues_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("before");
    QTest::addColumn<QVariant>("after");
    // In these rows OK overwrites whatever was stored with a fixed value, so a different stored
    // value is lost.
    QTest::newRow("cashbox_number") << "tallyra/cashbox_number" << QVariant(5) << QVariant(0);
    QTest::newRow("index_url") << "app_server/index_url" << QVariant("/other")
                               << QVariant("/addons/retail_tablet/login.php#/login");
    QTest::newRow("internet_profile") << "proxy_server/internet_profile" << QVariant(2) << QVariant(0);
    QTest::newRow("proxy_timeout") << "proxy_server/proxy_timeout" << QVariant(1000) << QVariant(30000);
    QTest::newRow("inet_check_time") << "cache/inet_check_time" << QVariant(10) << QVariant(30000);
    QTest::newRow("inet_check_timeout") << "cache/inet_check_timeout" << QVariant(10) << QVariant(5000);
    QTest::newRow("inet_check_retry_count") << "cache/inet_check_retry_count" << QVariant(7) << QVariant(1);
    // The six reference delays share one before/after pair; each key names its own row.
    for (const char* key : {"goods_update_delay", "editnull_update_delay", "outcomelist_update_delay",
                            "editnull_push_delay", "outcomes_push_delay", "returning_push_delay"})
        QTest::newRow(key) << QStringLiteral("references/") + key << QVariant(1) << QVariant(900000);
    // Written back as they are: defaults become stored values, stored values stay.
    QTest::newRow("max_logfile_size kept") << "logger/max_logfile_size" << QVariant(77) << QVariant(77);
    QTest::newRow("max_logfile_size default") << "logger/max_logfile_size" << QVariant() << QVariant(10240);
    QTest::newRow("encoding default") << "logger/encoding" << QVariant() << QVariant("UTF-8");
    QTest::newRow("emulator_enabled kept")
        << "cash_register_machine/emulator_enabled" << QVariant(true) << QVariant(true);
    QTest::newRow("ignore_slip_error default") << "egais/ignore_slip_error" << QVariant() << QVariant(false);
    QTest::newRow("goods_update_insert_sleep default")
        << "references/goods_update_insert_sleep" << QVariant() << QVariant(10);
    QTest::newRow("outcomelist_update_insert_sleep kept")
        << "references/outcomelist_update_insert_sleep" << QVariant(3) << QVariant(3);
}

void TestSettingsDialog::okStoresTheFixedValues()
{
    QFETCH(QString, key);
    QFETCH(QVariant, before);
    QFETCH(QVariant, after);
    // An invalid "before" leaves the key absent, so the row checks the value OK writes when
    // nothing was stored.
    if (before.isValid())
        store({{key, before}});
    // Rereads the store so the dialog loads the value just written rather than a cached one.
    Settings::instance().createMembers();
    SettingsDialogNew dialog(nullptr);
    dialog.accept();
    // Compared as strings, so an int written by OK and a string read back from the store still
    // match.
    QCOMPARE(stored(key).toString(), after.toString());
}

void TestSettingsDialog::devicePageShowsItsSummary_data()
{
    QTest::addColumn<Page>("page");
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<int>("face");
    QTest::addColumn<QVariantMap>("labels");

    // "face" is the index of the page's stacked widget: 1 shows the connected summary, 0 the
    // not-connected face. "labels" maps label object names to expected text.
    QTest::newRow("register") << Page::Crm
                              << QVariantMap{{"cash_register_machine/crm_enabled", true},
                                             {"cash_register_machine/driver", 7},
                                             {"cash_register_machine/code_cash", 3},
                                             {"cash_register_machine/code_card", 4}}
                              << 1
                              << QVariantMap{{"crmDriver", "АТОЛ v10"}, {"crmCodeCash", "3"}, {"crmCodeCard", "4"}};
    // The driver number picks the name shown; the number 9 in the next row has no name and gets
    // the fallback text.
    QTest::newRow("register, Viki Print")
        << Page::Crm << QVariantMap{{"cash_register_machine/crm_enabled", true}, {"cash_register_machine/driver", 5}}
        << 1 << QVariantMap{{"crmDriver", "VIKI PRINT"}};
    QTest::newRow("register, unknown driver")
        << Page::Crm << QVariantMap{{"cash_register_machine/crm_enabled", true}, {"cash_register_machine/driver", 9}}
        << 1 << QVariantMap{{"crmDriver", "Неизвестен"}};
    // A disabled device shows face 0, and no summary label is checked.
    QTest::newRow("register, not connected")
        << Page::Crm << QVariantMap{{"cash_register_machine/crm_enabled", false}} << 0 << QVariantMap();
    // The detail labels depend on the acquiring type: one type fills three details, with its
    // boolean shown as the same "yes" text used elsewhere, while the other fills two.
    QTest::newRow("PayMe") << Page::Paycard
                           << QVariantMap{{"paycard/paycard_enabled", true},
                                          {"paycard/acquiring", "PayMe"},
                                          {"paycard/payme_login", "shop@example"},
                                          {"paycard/payme_device_name", "Ридер 1"},
                                          {"paycard/payme_test_env", true}}
                           << 1
                           << QVariantMap{{"paycardAcquiring", "PayMe"},
                                          {"paycardDetail1", "shop@example"},
                                          {"paycardDetail2", "Ридер 1"},
                                          {"paycardDetail3", "Да"}};
    QTest::newRow("Ingenico") << Page::Paycard
                              << QVariantMap{{"paycard/paycard_enabled", true},
                                             {"paycard/acquiring", "Ingenico (Arcus2)"},
                                             {"paycard/ingenico_arcuslib_path", "D:/Arcus2"},
                                             {"paycard/ingenico_currency_code", "933"}}
                              << 1
                              << QVariantMap{{"paycardAcquiring", "Ingenico (Arcus2)"},
                                             {"paycardDetail1", "D:/Arcus2"},
                                             {"paycardDetail2", "933"}};
    QTest::newRow("scales, Shtrih") << Page::Scale
                                    << QVariantMap{{"scale/scale_enabled", true},
                                                   {"scale/scale_type", 2},
                                                   {"scale/port", "/dev/ttyS3"},
                                                   {"scale/baud_rate", 19200}}
                                    << 1
                                    << QVariantMap{{"scaleDriver", "Штрих"},
                                                   {"scalePort", "/dev/ttyS3"},
                                                   {"scaleBaudRate", "19200"}};
    QTest::newRow("scales, CAS") << Page::Scale << QVariantMap{{"scale/scale_enabled", true}, {"scale/scale_type", 1}}
                                 << 1 << QVariantMap{{"scaleDriver", "CAS"}};
    QTest::newRow("customer display") << Page::Display
                                      << QVariantMap{{"customer_display/customer_display_enabled", true},
                                                     {"customer_display/port_name", "COM4"},
                                                     {"customer_display/baud_rate", 38400}}
                                      << 1
                                      << QVariantMap{{"displayDriver", "Pinnacle CD7X"},
                                                     {"displayPort", "COM4"},
                                                     {"displayBaudRate", "38400"}};
    // The address label joins host and port with a colon; the marking module row below does the
    // same.
    QTest::newRow("TS PIoT") << Page::TSPIoT
                             << QVariantMap{{"lm_chz/tspiot_enabled", true},
                                            {"lm_chz/tspiot_host", "10.0.0.2"},
                                            {"lm_chz/tspiot_port", 51401}}
                             << 1 << QVariantMap{{"tspiotAddress", "10.0.0.2:51401"}};
    // The key "token-1" is shown as its first three characters followed by an ellipsis (U+2026),
    // and the status starts as the "unknown" text.
    QTest::newRow("marking module") << Page::LMChZ
                                    << QVariantMap{{"lm_chz/lm_enabled", true},
                                                   {"lm_chz/x_api_key", "token-1"},
                                                   {"lm_chz/lm_host", "lm.local"},
                                                   {"lm_chz/lm_port", 5996}}
                                    << 1
                                    << QVariantMap{{"lmToken", QStringLiteral("tok\u2026")},
                                                   {"lmAddress", "lm.local:5996"},
                                                   {"lmStatus", "Неизвестен."}};
    // The EGAIS login label is taken from the "tallyra/login" key, not from an egais key.
    QTest::newRow("EGAIS") << Page::Egais
                           << QVariantMap{{"egais/enabled", true},
                                          {"egais/utm_address", "http://10.0.0.9:8080"},
                                          {"egais/fsrar_id", "030000123456"},
                                          {"tallyra/login", "demo"}}
                           << 1
                           << QVariantMap{{"egaisLogin", "demo"},
                                          {"egaisUtm", "http://10.0.0.9:8080"},
                                          {"egaisFsrar", "030000123456"}};
    QTest::newRow("EGAIS, not connected") << Page::Egais << QVariantMap{{"egais/enabled", false}} << 0 << QVariantMap();
    // The boolean pull_auto flag is shown as the same "yes" text.
    QTest::newRow("Shtrih-M exchange") << Page::Shtrihm
                                       << QVariantMap{{"shtrihm/shtrihm_enabled", true},
                                                      {"shtrihm/path", "/srv/shtrihm"},
                                                      {"shtrihm/pull_auto", true}}
                                       << 1 << QVariantMap{{"shtrihmPath", "/srv/shtrihm"}, {"shtrihmPullAuto", "Да"}};
}

void TestSettingsDialog::devicePageShowsItsSummary()
{
    QFETCH(Page, page);
    QFETCH(QVariantMap, settings);
    QFETCH(int, face);
    QFETCH(QVariantMap, labels);
    store(settings);
    Settings::instance().createMembers();
    SettingsDialogNew dialog(nullptr);
    // isConnected must agree with the face on show.
    QCOMPARE(dialog.faces(page)->currentIndex(), face);
    QCOMPARE(dialog.isConnected(page), face == 1);
    // Only the labels listed for the row are checked; the page's other labels are left alone.
    for (auto it = labels.cbegin(); it != labels.cend(); ++it)
        QCOMPARE(labelText(&dialog, it.key()), it.value().toString());
}

void TestSettingsDialog::disconnectIsStoredAtOnce_data()
{
    QTest::addColumn<Page>("page");
    QTest::addColumn<QString>("key");
    QTest::newRow("register") << Page::Crm << "cash_register_machine/crm_enabled";
    QTest::newRow("acquiring") << Page::Paycard << "paycard/paycard_enabled";
    QTest::newRow("scales") << Page::Scale << "scale/scale_enabled";
    QTest::newRow("display") << Page::Display << "customer_display/customer_display_enabled";
    QTest::newRow("TS PIoT") << Page::TSPIoT << "lm_chz/tspiot_enabled";
    QTest::newRow("marking module") << Page::LMChZ << "lm_chz/lm_enabled";
    QTest::newRow("EGAIS") << Page::Egais << "egais/enabled";
    QTest::newRow("Shtrih-M exchange") << Page::Shtrihm << "shtrihm/shtrihm_enabled";
}

void TestSettingsDialog::disconnectIsStoredAtOnce()
{
    QFETCH(Page, page);
    QFETCH(QString, key);
    // Stored as enabled, so the page opens on its connected face before the disconnect.
    store({{key, true}});
    Settings::instance().createMembers();
    SettingsDialogNew dialog(nullptr);
    QCOMPARE(dialog.faces(page)->currentIndex(), 1);
    // Disconnect switches the face and writes false to the store at once, without waiting for OK.
    dialog.disconnectButton(page)->click();
    QCOMPARE(dialog.faces(page)->currentIndex(), 0);
    QCOMPARE(stored(key).toBool(), false);
    // Cancel does not bring it back.
    dialog.reject();
    // reject rolls back nothing: the disconnect stays stored.
    QCOMPARE(stored(key).toBool(), false);
}

void TestSettingsDialog::markingStatusFromOutside()
{
    SettingsDialogNew dialog(nullptr);
    auto* status = dialog.findChild<QLabel*>("lmStatus");
    QCOMPARE(status->text(), QStringLiteral("Неизвестен."));
    // The status can be set from outside the dialog; the text changes while the label still
    // reports hidden in this dialog, which is never shown.
    dialog.updateLMChZStatus(QStringLiteral("ready"));
    QCOMPARE(status->text(), QStringLiteral("ready"));
    QVERIFY(status->isHidden());
}

void TestSettingsDialog::reportDocument_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QJsonObject>("expected");
    // The report when nothing is stored: the url is built from the HTTP server's address and port,
    // and the nine keys are always present.
    const QJsonObject allOff{
        {"url", "http://127.0.0.1:8051"}, {"ccm", false},     {"crm", false},     {"egais", false},   {"scale", false},
        {"customer_display", false},      {"shtrihm", false}, {"paycard", false}, {"unstable", false}};
    QTest::newRow("nothing connected") << QVariantMap() << allOff;
    QJsonObject everywhere = allOff;
    everywhere["url"] = "http://localhost:8051";
    QTest::newRow("listening on every address") << QVariantMap{{"http_server/address", "0.0.0.0"}} << everywhere;
    // Without EGAIS its address and id stay out of the report, even when stored.
    QTest::newRow("EGAIS disabled") << QVariantMap{{"egais/enabled", false},
                                                   {"egais/utm_address", "http://utm:8080"},
                                                   {"egais/fsrar_id", "0300"}}
                                    << allOff;
    // The egais_url and egais_fsrar keys are added only when EGAIS is enabled.
    QJsonObject withEgais = allOff;
    withEgais["egais"] = true;
    withEgais["egais_url"] = "http://utm:8080";
    withEgais["egais_fsrar"] = "0300";
    QTest::newRow("EGAIS enabled") << QVariantMap{{"egais/enabled", true},
                                                  {"egais/utm_address", "http://utm:8080"},
                                                  {"egais/fsrar_id", "0300"}}
                                   << withEgais;
    QJsonObject devices = allOff;
    // No key named ccm is stored in this row, yet ccm is expected true alongside crm once
    // crm_enabled is set.
    for (const char* key : {"ccm", "crm", "scale", "customer_display", "shtrihm", "paycard", "unstable"})
        devices[key] = true;
    devices["url"] = "http://10.1.1.1:9000";
    QTest::newRow("every device") << QVariantMap{{"http_server/address", "10.1.1.1"},
                                                 {"http_server/port", 9000},
                                                 {"cash_register_machine/crm_enabled", true},
                                                 {"scale/scale_enabled", true},
                                                 {"customer_display/customer_display_enabled", true},
                                                 {"shtrihm/shtrihm_enabled", true},
                                                 {"paycard/paycard_enabled", true},
                                                 {"tallyra/unstable", true}}
                                  << devices;
}

void TestSettingsDialog::reportDocument()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QJsonObject, expected);
    store(settings);
    Settings::instance().createMembers();
    // The report is built from Settings alone, through a static call, so no dialog is needed.
    QCOMPARE(SettingsDialogNew::settingsReport(), expected);
}

void TestSettingsDialog::okReportsToTheBackend()
{
    Settings& settings = Settings::instance();
    // Login, password, client id and point-of-sale id together make a binding;
    // okWithoutBindingSkipsTheReport sets only the first two and nothing is sent.
    settings.tallyra()->setLogin(QStringLiteral("demo"));
    settings.tallyra()->setPassword(QStringLiteral("demo"));
    settings.tallyra()->setClientId(QStringLiteral("id7"));
    settings.tallyra()->setPosId(QStringLiteral("1"));
    // The first path segment of the pattern is replaced by the client id, as the logged URL below
    // shows with "/id7/".
    settings.tallyra()->setCcmPosSetUrlPattern(QStringLiteral("/%7B%2A%7D/webapi/ccm/pos_set.php"));
    settings.httpServer()->setAddress(QStringLiteral("0.0.0.0"));
    settings.httpServer()->setPort(8051);
    settings.egais()->setEnabled(true);
    settings.egais()->setUtmAddress(QStringLiteral("https://10.0.0.5:8080"));
    settings.egais()->setFsrarId(QStringLiteral("030000123456"));
    settings.scale()->setScaleEnabled(true);

    LogCapture log;
    SettingsDialogNew dialog(nullptr);
    // The report is checked straight after accept returns, so accept waits for the exchange with
    // the simulator to finish.
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    const QJsonObject expected{{"url", "http://localhost:8051"},
                               {"ccm", false},
                               {"crm", false},
                               {"egais", true},
                               {"scale", true},
                               {"customer_display", false},
                               {"shtrihm", false},
                               {"paycard", false},
                               {"unstable", false},
                               {"egais_url", "https://10.0.0.5:8080"},
                               {"egais_fsrar", "030000123456"}};
    // Reads what the simulator received; the EGAIS keys are present because EGAIS is enabled.
    QCOMPARE(BindingRoutes::lastSettingsReport(m_backend.get()), expected);
    QVERIFY(log.contains("Настройки сохранены"));
    // The logged URL takes the scheme and host of the app server, with the pattern supplying the
    // path.
    QVERIFY(log.contains("Отправляю настройки в Tallyra http://" + m_backend->hostAndPort() +
                         "/id7/webapi/ccm/pos_set.php"));
    QVERIFY(log.contains("Ответ от Tallyra получен. Error: NoError, status code: 200"));
    QVERIFY(log.contains("Настройки в Tallyra успешно отправлены"));
    // Looks for the send error only among messages logged at critical level.
    QVERIFY(!log.contains(QtCriticalMsg, "Ошибка отправки настроек в Tallyra"));
}

void TestSettingsDialog::okWithoutBindingSkipsTheReport()
{
    Settings::instance().tallyra()->setLogin(QStringLiteral("demo"));
    Settings::instance().tallyra()->setPassword(QStringLiteral("demo"));
    LogCapture log;
    SettingsDialogNew dialog(nullptr);
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // An empty report means the simulator received none.
    QVERIFY(BindingRoutes::lastSettingsReport(m_backend.get()).isEmpty());
    QVERIFY(!log.contains("Отправляю настройки в Tallyra"));
}

void TestSettingsDialog::silentBackendEndsAtTheLimit_data()
{
    QTest::addColumn<bool>("silentLogin");
    // In the first row the silent server stands in for the app server, so the login step stalls;
    // in the second only the report URL points at it.
    QTest::newRow("login never answered") << true;
    QTest::newRow("report never answered") << false;
}

void TestSettingsDialog::silentBackendEndsAtTheLimit()
{
    QFETCH(bool, silentLogin);
    // Takes connections and never says a word.
    QTcpServer silent;
    // The server accepts connections but nothing reads or answers them, so each request waits
    // until the dialog's limit ends it.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString silentHost = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());
    Settings& settings = Settings::instance();
    settings.tallyra()->setLogin(QStringLiteral("demo"));
    settings.tallyra()->setPassword(QStringLiteral("demo"));
    settings.tallyra()->setClientId(QStringLiteral("id7"));
    if (silentLogin) {
        settings.appServer()->setHost(silentHost);
        // A relative pattern sends the report to the app server host; the else branch gives a full
        // URL instead, so login goes to the simulator and only the report stalls.
        settings.tallyra()->setCcmPosSetUrlPattern(QStringLiteral("/id7/webapi/ccm/pos_set.php"));
    } else {
        settings.tallyra()->setCcmPosSetUrlPattern(
            QStringLiteral("http://%1/id7/webapi/ccm/pos_set.php").arg(silentHost));
    }
    constexpr int LimitMs = 400;
    LogCapture log;
    SettingsDialogNew dialog(nullptr);
    // The limit must be set before accept, which is where the report is sent.
    dialog.setReportTimeout(LimitMs);
    dialog.show();
    QElapsedTimer clock;
    clock.start();
    dialog.accept();
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
    // At least the limit and under ten times it, so accept waited for the limit and then gave up;
    // on failure the elapsed milliseconds are printed.
    QVERIFY2(elapsed >= LimitMs && elapsed < 10 * LimitMs, qPrintable(QString::number(elapsed)));
    // The settings are stored all the same.
    QCOMPARE(stored("tallyra/cashbox_number").toInt(), 0);
    QVERIFY(log.contains("Настройки сохранены"));
    // The timeout lines are checked only in the row where the report request itself was sent.
    if (!silentLogin) {
        QVERIFY(log.contains(QtCriticalMsg, "Ошибка отправки настроек в Tallyra"));
        QVERIFY(log.contains("Ответ от Tallyra получен. Error: TimeoutError"));
    }
}

void TestSettingsDialog::testPrintFailureIsShown()
{
    // Nothing listens there.
    QTcpServer closed;
    // Listening and then closing yields a port that was just free, so the test print's connection
    // is refused.
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const int port = closed.serverPort();
    closed.close();
    Settings::instance().httpServer()->setAddress(QStringLiteral("127.0.0.1"));
    Settings::instance().httpServer()->setPort(port);
    LogCapture log;
    SettingsDialogNew dialog(nullptr);
    ShellTest::MessageBoxCloser closer;
    // The test print posts to the HTTP server's address and port at /api/printer/egais-slip-test;
    // on failure it shows one message box and logs the URL and the failure.
    dialog.findChild<QPushButton*>("testPrintButton")->click();
    QCOMPARE(closer.texts(), QStringList("Велтис.маркет: Ошибка при печати QR-кода."));
    QVERIFY(log.contains(
        QStringLiteral("Ожидаю ответ от приложения... http://127.0.0.1:%1/api/printer/egais-slip-test").arg(port)));
    QVERIFY(log.contains("QR code testing failed"));
}

void TestSettingsDialog::bindingWizardRefreshesTheGeneralPage()
{
    Settings::instance().tallyra()->setLogin(QStringLiteral("demo"));
    Settings::instance().tallyra()->setPassword(QStringLiteral("demo"));
    SettingsDialogNew dialog(nullptr);
    dialog.show();
    // The bind button opens the binding wizard; its pages run 0, 1, 2, the shop list and then the
    // point-of-sale list filled from the simulator.
    dialog.findChild<QPushButton*>("bindButton")->click();
    CashboxWizard* wizard = dialog.wizard(Page::General);
    QVERIFY(wizard->isVisible());
    QCOMPARE(wizard->currentId(), 0);
    wizard->next();
    QCOMPARE(wizard->currentId(), 1);
    wizard->shopPage()->list()->setCurrentRow(0);
    wizard->next();
    QCOMPARE(wizard->currentId(), 2);
    // The second point of sale in the simulator's list is chosen; its id, 15, is what gets stored.
    wizard->posPage()->list()->setCurrentRow(1);
    wizard->accept();
    // The client id is "id" followed by the simulator's client number; the labels refresh from the
    // wizard without the dialog being reopened.
    const QString client = QStringLiteral("id%1").arg(m_backend->clientNumber());
    QCOMPARE(labelText(&dialog, "organisation"), QStringLiteral("Магазин на Ленина (%1)").arg(client));
    QCOMPARE(labelText(&dialog, "pointOfSale"), QStringLiteral("Касса у окна (%1) (15)").arg(client));
    QCOMPARE(Settings::instance().tallyra()->posId(), QStringLiteral("15"));
}

void TestSettingsDialog::cancelKeepsWhatTheWizardsStored()
{
    SettingsDialogNew dialog(nullptr);
    // openPage takes the int index, so the enum converts implicitly.
    dialog.openPage(Page::Egais);
    dialog.show();
    // Connect opens the page's device wizard directly on its device page.
    dialog.connectButton(Page::Egais)->click();
    auto* wizard = dialog.wizard(Page::Egais);
    QVERIFY(wizard->isVisible());
    QCOMPARE(wizard->currentId(), int(DeviceWizard::DevicePageId));
    QCOMPARE(wizard->windowTitle(), QStringLiteral("Настройка соединения с ЕГАИС"));
    wizard->findChild<QComboBox*>("egais_utm_scheme")->setCurrentText("https");
    wizard->findChild<QLineEdit*>("egais_utm_address")->setText("10.0.0.5:8080");
    wizard->findChild<QLineEdit*>("egais_fsrar_id")->setText("030000123456");
    // Accepting the wizard stores its values at once and switches the page to its connected face.
    wizard->accept();
    QCOMPARE(dialog.faces(Page::Egais)->currentIndex(), 1);
    QCOMPARE(labelText(&dialog, "egaisUtm"), QStringLiteral("https://10.0.0.5:8080"));
    LogCapture log;
    dialog.reject();
    QVERIFY(log.contains("Настройки отменены"));
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // Rereads the store, so the checks below see what was written rather than values held in
    // memory.
    Settings::instance().createMembers();
    QCOMPARE(Settings::instance().egais()->enabled(), true);
    QCOMPARE(Settings::instance().egais()->utmAddress(), QStringLiteral("https://10.0.0.5:8080"));
    QCOMPARE(Settings::instance().egais()->fsrarId(), QStringLiteral("030000123456"));
}

void TestSettingsDialog::screenshotsOfEveryPage()
{
    Settings& settings = Settings::instance();
    // Fills the settings so every summary and wizard has text in the screenshots.
    settings.tallyra()->setOrgName(QStringLiteral("Магазин на Ленина"));
    settings.tallyra()->setClientId(QStringLiteral("id7"));
    settings.tallyra()->setPosName(QStringLiteral("Касса у окна"));
    settings.tallyra()->setPosId(QStringLiteral("15"));
    settings.tallyra()->setLogin(QStringLiteral("demo"));
    settings.crm()->setDriver(7);
    settings.paycard()->setAcquiring(QStringLiteral("PayMe"));
    settings.paycard()->setPaymeLogin(QStringLiteral("shop@example"));
    settings.paycard()->setPaymeDeviceName(QStringLiteral("Ридер-имитатор (PayMe)"));
    settings.egais()->setUtmAddress(QStringLiteral("http://localhost:8080"));
    settings.egais()->setFsrarId(QStringLiteral("030000123456"));
    settings.chz()->setTspiotHost(QStringLiteral("localhost"));
    settings.chz()->setTspiotPort(51401);
    settings.chz()->setXApiKey(QStringLiteral("3f0c2a9e-5b7d-4e61-a8c4-2d9f6b1e7a30"));
    settings.shtrihm()->setPath(QStringLiteral("C:\\shtrihm"));

    SettingsDialogNew dialog(nullptr);
    dialog.show();
    // Waits until the window is exposed so the grab has painted content.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Indexed by page number, so the names must follow the page order shown by
    // listsThePagesInOrder.
    const QStringList names{"general", "crm", "paycard", "scale", "display", "tspiot", "lmchz", "egais", "shtrihm"};
    for (int page = 0; page < SettingsDialogNew::PageCount; ++page) {
        dialog.openPage(page);
        // The general page has no faces or wizard, so it gets a single shot.
        if (page == Page::General) {
            QVERIFY(!ShellTest::saveScreenshot(&dialog, "settings_general").isEmpty());
            continue;
        }
        // Both faces are captured by forcing the index, without changing any setting.
        for (int face = 0; face < 2; ++face) {
            dialog.faces(Page(page))->setCurrentIndex(face);
            QVERIFY(!ShellTest::saveScreenshot(&dialog, QStringLiteral("settings_%1_%2").arg(names[page]).arg(face))
                         .isEmpty());
        }
        CashboxWizard* wizard = dialog.wizard(Page(page));
        // restart returns the wizard to its first page before it is shown.
        wizard->restart();
        wizard->show();
        QVERIFY(QTest::qWaitForWindowExposed(wizard));
        QVERIFY(!ShellTest::saveScreenshot(wizard, QStringLiteral("settings_wizard_%1").arg(names[page])).isEmpty());
        if (page == Page::Paycard) {
            auto* acquiring = wizard->findChild<QComboBox*>("paycard_acquiring");
            // Starts at 1, since the acquiring type already selected was captured above.
            for (int panel = 1; panel < acquiring->count(); ++panel) {
                acquiring->setCurrentIndex(panel);
                QVERIFY(!ShellTest::saveScreenshot(wizard, QStringLiteral("settings_wizard_paycard_%1").arg(panel))
                             .isEmpty());
            }
        }
        // The wizard is closed before the loop moves to the next page.
        wizard->reject();
    }
}

// Supplies main for a widget test; the moc include is required because the Q_OBJECT class is
// declared in this .cpp file.
TALLYRA_WIDGET_TEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
