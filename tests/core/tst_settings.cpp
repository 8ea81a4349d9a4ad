/*
 * Tests the Settings singleton and its group members. They cover each stored key's default, reads
 * and writes straight to the store, conversion of stored types, derived URLs and paths, per-POS
 * session and user data, values kept in memory until sync, and enciphered secrets. The ENTRY table
 * pairs each store key with a default, a second value and type-erased getter and setter lambdas,
 * so the defaults, getterReadsThrough and setterWritesThrough tests run once per key from a row
 * index. init resets the stored settings before every test function, and the defaults test relies
 * on that to find no key stored. rawValue and setRaw open a separate QSettings handle on each call
 * to inspect or change the store beside the Settings object.
 */
#include "Settings.h"
#include "TextCipher.h"

#include "TestEnvironment.h"

#include <QSignalSpy>
#include <QStandardPaths>

#include <functional>

namespace {

// Shorthand for the singleton. The table lambdas call it on every use instead of capturing a
// member pointer, so after createMembers they reach the newly created members.
Settings& S()
{
    return Settings::instance();
}

// One stored key: its full path in the store, its default, another value, and
// the member's getter and setter.
struct Entry
{
    // Full path in the store, including the group prefix, as a plain QSettings handle would see
    // it.
    QString key;
    // What the getter must return while the key is absent; wrapped with QVariant::fromValue, so
    // its variant type is that of the literal (int, uint, bool, quint64, QString or QStringList).
    QVariant defaultValue;
    // A value that differs from the default, so a getter or setter that misses the key, or falls
    // back to the default, fails the comparison.
    QVariant otherValue;
    // Calls the member's getter and wraps the result, so the getter's own return type becomes the
    // variant's type.
    std::function<QVariant()> get;
    // Converts the variant to the getter's type and passes it to the member's setter.
    std::function<void(const QVariant&)> set;
};

// T is deduced from the getter's return type with std::decay_t, so v.value<T>() converts, for
// example, an int variant to the type the getter returns before calling the setter. Both lambdas
// are captureless and reach the member through S() on each call, so the static table never holds
// pointers to members that createMembers may replace.
#define ENTRY(member, getter, setter, key, def, other)                                                                 \
    Entry                                                                                                              \
    {                                                                                                                  \
        QStringLiteral(key), QVariant::fromValue(def), QVariant::fromValue(other),                                     \
            [] { return QVariant::fromValue(S().member()->getter()); }, [](const QVariant& v) {                        \
                using T = std::decay_t<decltype(S().member()->getter())>;                                              \
                S().member()->setter(v.value<T>());                                                                    \
            }                                                                                                          \
    }

// Builds a QString from UTF-8 bytes so the Cyrillic sample values keep their characters.
QString str(const char* text)
{
    return QString::fromUtf8(text);
}

// Every plain key of the members (PosSettings bound to an empty "pos_id").
const QList<Entry>& entries()
{
    // Built once on first call and kept for the whole run; the data functions index rows by
    // position in this list. Keys under "tallyra/pos_/" assume an empty POS id, because the POS
    // member's group is "tallyra/pos_" followed by the id (see posSettingsBoundAtConstruction).
    // Each second value is chosen to differ from its default.
    static const QList<Entry> list = {
        ENTRY(logger, encoding, setEncoding, "logger/encoding", str("UTF-8"), str("windows-1251")),
        ENTRY(logger, maxLogfileSize, setMaxLogfileSize, "logger/max_logfile_size", 10240, 99),
        ENTRY(httpServer, address, setAddress, "http_server/address", str("127.0.0.1"), str("0.0.0.0")),
        ENTRY(httpServer, port, setPort, "http_server/port", 8051, 18051),
        ENTRY(httpServer, maxTcpConnections, setMaxTcpConnections, "http_server/max_tcp_connections", 100, 7),
        ENTRY(httpServer, tcpReadWriteTime, setTcpReadWriteTime, "http_server/tcp_read_write_time", 500, 750),
        ENTRY(httpServer, maxExecutionTime, setMaxExecutionTime, "http_server/max_execution_time", 80000, 1000),
        ENTRY(httpServer, allowedOrigins, setAllowedOrigins, "http_server/allowed_origins", QStringList(),
              QStringList({str("http://a.example"), str("http://b.example:8080")})),
        ENTRY(proxyServer, proxyTimeout, setProxyTimeout, "proxy_server/proxy_timeout", 30000, 5000),
        ENTRY(proxyServer, internetProfile, setInternetProfile, "proxy_server/internet_profile", 0, 2),
        ENTRY(appServer, host, setHost, "app_server/host", str(AppServerSettings::DefaultHost), str("127.0.0.1:18080")),
        ENTRY(appServer, scheme, setScheme, "app_server/scheme", str("https"), str("http")),
        ENTRY(appServer, indexUrl, setIndexUrl, "app_server/index_url", str("/addons/retail_tablet/login.php"),
              str("/a.php#x")),
        ENTRY(appServer, helpUrl, setHelpUrl, "app_server/help_url", str(AppServerSettings::DefaultHelpUrl),
              str("http://help.example/")),
        ENTRY(appServer, verifyPeer, setVerifyPeer, "app_server/verify_peer", true, false),
        ENTRY(appServer, caCertificates, setCaCertificates, "app_server/ca_certificates", QString(),
              str("/etc/tallyra/backend-ca.pem")),
        ENTRY(crm, crmEnabled, setCrmEnabled, "cash_register_machine/crm_enabled", false, true),
        ENTRY(crm, driver, setDriver, "cash_register_machine/driver", 0u, 7u),
        ENTRY(crm, emulatorEnabled, setEmulatorEnabled, "cash_register_machine/emulator_enabled", false, true),
        ENTRY(crm, codeCard, setCodeCard, "cash_register_machine/code_card", 2, 4),
        ENTRY(crm, codeCash, setCodeCash, "cash_register_machine/code_cash", 1, 3),
        ENTRY(crm, connectionSettings, setConnectionSettings, "cash_register_machine/connection_settings", str(""),
              str("COM3;115200")),
        ENTRY(crmAtol10, deviceSettings, setDeviceSettings, "crm_atol_10/device_settings", str(""),
              str("{\"Port\": 2}")),
        ENTRY(egais, enabled, setEnabled, "egais/enabled", false, true),
        ENTRY(egais, utmAddress, setUtmAddress, "egais/utm_address", str(""), str("http://127.0.0.1:8080")),
        ENTRY(egais, fsrarId, setFsrarId, "egais/fsrar_id", str(""), str("030000123456")),
        ENTRY(egais, ignoreSlipError, setIgnoreSlipError, "egais/ignore_slip_error", false, true),
        ENTRY(tallyra, clientId, setClientId, "tallyra/client_id", str(""), str("id123")),
        ENTRY(tallyra, posId, setPosId, "tallyra/pos_id", str(""), str("12")),
        ENTRY(tallyra, posName, setPosName, "tallyra/pos_name", str(""), str("Касса 1")),
        ENTRY(tallyra, orgName, setOrgName, "tallyra/org_name", str(""), str("ООО Ромашка")),
        ENTRY(tallyra, cashboxNumber, setCashboxNumber, "tallyra/cashbox_number", 0, 3),
        ENTRY(tallyra, login, setLogin, "tallyra/login", str(""), str("kassa@example.ru")),
        ENTRY(tallyra, ccmPosSetUrlPattern, setCcmPosSetUrlPattern, "tallyra/ccm_pos_set_url_pattern", str(""),
              str("/x/%7B%2A%7D")),
        ENTRY(tallyra, currentAppVersion, setCurrentAppVersion, "tallyra/current_app_version", str(TALLYRA_VERSION),
              str("1.2.3")),
        ENTRY(tallyra, lastAppVersion, setLastAppVersion, "tallyra/last_app_version", str(TALLYRA_VERSION),
              str("9.9.9")),
        ENTRY(tallyra, lastAppInstallerUrl, setLastAppInstallerUrl, "tallyra/last_app_installer_url", str(""),
              str("https://example.ru/setup.exe")),
        ENTRY(tallyra, firstStart, setFirstStart, "tallyra/first_start", true, false),
        ENTRY(tallyra, unstable, setUnstable, "tallyra/unstable", false, true),
        ENTRY(tallyra, autoupdateOn, setAutoupdateOn, "tallyra/autoupdate_on", false, true),
        ENTRY(tallyra, autoupdatePrerelease, setAutoupdatePrerelease, "tallyra/autoupdate_prerelease", false, true),
        ENTRY(tallyra, passwordCipherKey, setPasswordCipherKey, "tallyra/password_cipher_key",
              TallyraSettings::DefaultPasswordCipherKey, Q_UINT64_C(0xFEDCBA9876543210)),
        ENTRY(cache, cacheEnabled, setCacheEnabled, "cache/cache_enabled", true, false),
        ENTRY(cache, preloadFiles, setPreloadFiles, "cache/preload_files", QStringList(),
              QStringList({str("/a.php"), str("/b.php")})),
        ENTRY(cache, staticFiles, setStaticFiles, "cache/static_files", QStringList(), QStringList({str("/s.js")})),
        ENTRY(cache, staticVersion, setStaticVersion, "cache/static_version", str("no version"), str("15")),
        ENTRY(cache, inetCheckTime, setInetCheckTime, "cache/inet_check_time", 30000, 1000),
        ENTRY(cache, inetCheckTimeout, setInetCheckTimeout, "cache/inet_check_timeout", 5000, 200),
        ENTRY(cache, inetCheckRetryCount, setInetCheckRetryCount, "cache/inet_check_retry_count", 1, 3),
        ENTRY(cache, path, setPath, "cache/path", str(""), str("/tmp/cache")),
        ENTRY(cache, cipherKey, setCipherKey, "cache/cipher_key", CacheSettings::DefaultCipherKey, Q_UINT64_C(5)),
        ENTRY(references, goodsUpdateDelay, setGoodsUpdateDelay, "references/goods_update_delay", 900000, 1000),
        ENTRY(references, goodsUpdatePageSize, setGoodsUpdatePageSize, "references/goods_update_page_size", 500, 50),
        ENTRY(references, goodsUpdateInsertSleep, setGoodsUpdateInsertSleep, "references/goods_update_insert_sleep", 10,
              0),
        ENTRY(references, editnullUpdateDelay, setEditnullUpdateDelay, "references/editnull_update_delay", 900000,
              2000),
        ENTRY(references, outcomelistUpdatePageSize, setOutcomelistUpdatePageSize,
              "references/outcomelist_update_page_size", 500, 20),
        ENTRY(references, outcomelistUpdateInsertSleep, setOutcomelistUpdateInsertSleep,
              "references/outcomelist_update_insert_sleep", 10, 1),
        ENTRY(references, goodsUpdaterEnabled, setGoodsUpdaterEnabled, "references/goods_updater_enabled", true, false),
        ENTRY(references, editnullUpdaterEnabled, setEditnullUpdaterEnabled, "references/editnull_updater_enabled",
              true, false),
        ENTRY(references, outcomelistUpdaterEnabled, setOutcomelistUpdaterEnabled,
              "references/outcomelist_updater_enabled", true, false),
        ENTRY(references, editnullHandlerEnabled, setEditnullHandlerEnabled, "references/editnull_handler_enabled",
              true, false),
        ENTRY(references, goodsHandlerEnabled, setGoodsHandlerEnabled, "references/goods_handler_enabled", true, false),
        ENTRY(references, outcomelistHandlerEnabled, setOutcomelistHandlerEnabled,
              "references/outcomelist_handler_enabled", true, false),
        ENTRY(references, returnineditHandlerEnabled, setReturnineditHandlerEnabled,
              "references/returninedit_handler_enabled", true, false),
        ENTRY(references, returnineditnullHandlerEnabled, setReturnineditnullHandlerEnabled,
              "references/returnineditnull_handler_enabled", true, false),
        ENTRY(references, shiftStatusHandlerEnabled, setShiftStatusHandlerEnabled,
              "references/shift_status_handler_enabled", true, false),
        ENTRY(references, outcomelistUpdateDelay, setOutcomelistUpdateDelay, "references/outcomelist_update_delay", 0,
              5),
        ENTRY(references, editnullPushDelay, setEditnullPushDelay, "references/editnull_push_delay", 0, 6),
        ENTRY(references, outcomesPushDelay, setOutcomesPushDelay, "references/outcomes_push_delay", 0, 7),
        ENTRY(references, returningPushDelay, setReturningPushDelay, "references/returning_push_delay", 0, 8),
        ENTRY(scale, scaleEnabled, setScaleEnabled, "scale/scale_enabled", false, true),
        ENTRY(scale, scaleType, setScaleType, "scale/scale_type", 0u, 2u),
        ENTRY(scale, port, setPort, "scale/port", str("COM1"), str("COM4")),
        ENTRY(scale, baudRate, setBaudRate, "scale/baud_rate", 9600, 4800),
        ENTRY(customerDisplay, customerDisplayEnabled, setCustomerDisplayEnabled,
              "customer_display/customer_display_enabled", false, true),
        ENTRY(customerDisplay, portName, setPortName, "customer_display/port_name", str("COM1"), str("COM2")),
        ENTRY(customerDisplay, baudRate, setBaudRate, "customer_display/baud_rate", 9600, 19200),
        ENTRY(shtrihm, shtrihmEnabled, setShtrihmEnabled, "shtrihm/shtrihm_enabled", false, true),
        ENTRY(shtrihm, path, setPath, "shtrihm/path", str(""), str("C:/Exchange")),
        ENTRY(shtrihm, dataUrl, setDataUrl, "shtrihm/data_url", str("/{client}/dktapp/shtrihm/{pos}/data"), str("/x")),
        ENTRY(shtrihm, pushDelay, setPushDelay, "shtrihm/push_delay", 600000, 1000),
        ENTRY(shtrihm, pullDelay, setPullDelay, "shtrihm/pull_delay", 3600000, 2000),
        ENTRY(shtrihm, pullAuto, setPullAuto, "shtrihm/pull_auto", false, true),
        ENTRY(shtrihm, pullFilename, setPullFilename, "shtrihm/pull_filename", str("settings.spr"), str("a.spr")),
        ENTRY(shtrihm, pullFlagFilename, setPullFlagFilename, "shtrihm/pull_flag_filename", str("settingsflag.flz"),
              str("a.flz")),
        ENTRY(shtrihm, pushFlagFilename, setPushFlagFilename, "shtrihm/push_flag_filename", str("transactionsflag.flz"),
              str("b.flz")),
        ENTRY(paycard, paycardEnabled, setPaycardEnabled, "paycard/paycard_enabled", false, true),
        ENTRY(paycard, acquiring, setAcquiring, "paycard/acquiring", str(""), str("Сбербанк")),
        ENTRY(paycard, ingenicoArcuslibPath, setIngenicoArcuslibPath, "paycard/ingenico_arcuslib_path",
              str("C:\\Arcus2\\"), str("D:\\Arcus\\")),
        ENTRY(paycard, ingenicoCurrencyCode, setIngenicoCurrencyCode, "paycard/ingenico_currency_code", str("643"),
              str("840")),
        ENTRY(paycard, paymeLogin, setPaymeLogin, "paycard/payme_login", str(""), str("shop")),
        ENTRY(paycard, paymeDeviceId, setPaymeDeviceId, "paycard/payme_device_id", str(""), str("dev-1")),
        ENTRY(paycard, paymeDeviceName, setPaymeDeviceName, "paycard/payme_device_name", str(""), str("Терминал")),
        ENTRY(paycard, paymeTestEnv, setPaymeTestEnv, "paycard/payme_test_env", false, true),
        ENTRY(paycard, paymePasswordCipherKey, setPaymePasswordCipherKey, "paycard/payme_password_cipher_key",
              PaycardSettings::DefaultPaymePasswordCipherKey, Q_UINT64_C(6)),
        ENTRY(pos, lastSession, setLastSession, "tallyra/pos_/last_session", str(""), str("sess-1")),
        ENTRY(pos, lastSessionUpdate, setLastSessionUpdate, "tallyra/pos_/last_session_update", 0u, 1600000000u),
        ENTRY(pos, lastUser, setLastUser, "tallyra/pos_/last_user", str(""), str("ivanova")),
        ENTRY(pos, lastUpdateGoods, setLastUpdateGoods, "tallyra/pos_/last_update_goods", str(""), str("1700000000")),
        ENTRY(pos, lastUpdateClients, setLastUpdateClients, "tallyra/pos_/last_update_clients", str(""),
              str("1700000001")),
        ENTRY(pos, lastUpdateOutcomes, setLastUpdateOutcomes, "tallyra/pos_/last_update_outcomes", str(""),
              str("1700000002")),
        ENTRY(pos, curName, setCurName, "tallyra/pos_/cur_name", str(""), str("руб.")),
        ENTRY(pos, disableNegativeSales, setDisableNegativeSales, "tallyra/pos_/disable_negative_sales", false, true),
        ENTRY(pos, noStoreSales, setNoStoreSales, "tallyra/pos_/no_store_sales", 0, 1),
        ENTRY(pos, serverTimeDelta, setServerTimeDelta, "tallyra/pos_/server_time_delta", 0, -42),
        ENTRY(chz, lmEnabled, setLmEnabled, "lm_chz/lm_enabled", false, true),
        ENTRY(chz, lmHost, setLmHost, "lm_chz/lm_host", str("localhost"), str("10.0.0.5")),
        ENTRY(chz, lmPort, setLmPort, "lm_chz/lm_port", 5995, 6000),
        ENTRY(chz, lmUserName, setLmUserName, "lm_chz/lm_user_name", str(""), str("admin")),
        ENTRY(chz, xApiKey, setXApiKey, "lm_chz/x_api_key", QString(), str("token-1")),
        ENTRY(chz, tspiotEnabled, setTspiotEnabled, "lm_chz/tspiot_enabled", false, true),
        ENTRY(chz, tspiotHost, setTspiotHost, "lm_chz/tspiot_host", str(""), str("127.0.0.1")),
        ENTRY(chz, tspiotPort, setTspiotPort, "lm_chz/tspiot_port", 0, 51401),
        ENTRY(chz, tspiotClientId, setTspiotClientId, "lm_chz/tspiot_client_id",
              str("5d2c9a70-7e1b-4f63-a8d5-0c4b9e3f17a6"), str("client-2")),
        ENTRY(chz, tspiotClientToken, setTspiotClientToken, "lm_chz/tspiot_client_token",
              str("3b8e6f27-c0d4-4a19-9e52-d7a1f08c6b34"), str("token-2")),
        ENTRY(chz, lmPasswordCipherKey, setLmPasswordCipherKey, "lm_chz/lm_password_cipher_key",
              ChZSettings::DefaultLmPasswordCipherKey, Q_UINT64_C(7)),
    };
    // Returns a reference to the static list, so references to its Entry items stay valid for the
    // whole run.
    return list;
}

// Compares a getter's value with an expected one of the getter's own type.
bool sameValue(const QVariant& actual, const QVariant& expected)
{
    // The expected value's variant type comes from a literal and may differ from the getter's type
    // (for example an int literal against another integer type), so a copy is converted to the
    // actual value's type first. A conversion that fails counts as a mismatch rather than a match.
    QVariant converted = expected;
    if (!converted.convert(actual.userType()))
        return false;
    // Only after conversion does equality compare like with like; for example, the expected uint 7
    // converted to the getter's int becomes 7 and equals the getter's 7.
    return actual == converted;
}

QVariant rawValue(const QString& key)
{
    // A fresh default-constructed QSettings on each call reads the application's store
    // independently of the handles Settings uses. An invalid QVariant means the key is absent.
    return QSettings().value(key);
}

void setRaw(const QString& key, const QVariant& value)
{
    // Writes as some other part of the program would, bypassing the Settings members, to prove
    // that getters read the store on each call.
    QSettings().setValue(key, value);
}

} // namespace

// Each private slot is a QtTest test function; a slot with the suffix _data supplies the rows for
// the slot of the same name without it.
class TestSettings final : public QObject
{
    Q_OBJECT

private slots:
    // Called by QtTest before every test function.
    void init();

    void membersInOrder();
    void defaults_data();
    void defaults();
    void getterReadsThrough_data();
    void getterReadsThrough();
    void setterWritesThrough_data();
    void setterWritesThrough();
    void storedTypesConvert_data();
    void storedTypesConvert();
    void excludedHeaders();
    void loggerPathDefault();

    void port_data();
    void port();
    void registrationUrl();
    void tlsVerification_data();
    void tlsVerification();
    void startPageUrl_data();
    void startPageUrl();
    void registerBindingUrl_data();
    void registerBindingUrl();
    void clientNumber();
    void cacheDirectory();

    void lastActiveSession_data();
    void lastActiveSession();
    void setLastSessionStampsTime();
    void emptyLastSessionStoresZero();
    void posSettingsBoundAtConstruction();
    void users();

    void xApiKeySignalOnlyOnChange();
    void operatorsMapIsRewritten();
    void cachedValuesWrittenBySync();

    void secretRoundTrip_data();
    void secretRoundTrip();
    void secretKeyIsSetting();
    void lmPasswordLegacyBase64_data();
    void lmPasswordLegacyBase64();
};

// Resets the stored settings so no test sees keys written by an earlier one.
void TestSettings::init()
{
    TestSupport::resetSettings();
}

// Checks that the singleton's children are exactly these SettingsGroup subclasses with these
// groups, in this order. A child that is not a SettingsGroup fails the QVERIFY inside the loop,
// and any extra, missing or reordered member fails the list comparison.
void TestSettings::membersInOrder()
{
    const QList<QPair<QString, QString>> expected = {
        {"LoggerSettings", "logger"},
        {"HttpServerSettings", "http_server"},
        {"ProxyServerSettings", "proxy_server"},
        {"AppServerSettings", "app_server"},
        {"CRMSettings", "cash_register_machine"},
        {"CrmOposSettings", "crm_opos"},
        {"CrmAtolSettings", "crm_atol"},
        {"CrmAtol10Settings", "crm_atol_10"},
        {"EgaisSettings", "egais"},
        {"TallyraSettings", "tallyra"},
        {"CacheSettings", "cache"},
        {"ReferencesSettings", "references"},
        {"ScaleSettings", "scale"},
        {"CustomerDisplaySettings", "customer_display"},
        {"ShtrihmSettings", "shtrihm"},
        {"PaycardSettings", "paycard"},
        {"CrmPiritSettings", "crm_pirit"},
        {"PosSettings", "tallyra/pos_"},
        {"ChZSettings", "lm_chz"},
        {"PlatformSettings", "platform"},
    };
    QList<QPair<QString, QString>> actual;
    for (QObject* child : S().children()) {
        auto* member = qobject_cast<SettingsGroup*>(child);
        QVERIFY(member);
        // The class name comes from the meta-object, so the check follows the real runtime type of
        // each child, not a declared pointer type.
        actual.append({QString::fromLatin1(member->metaObject()->className()), member->group()});
    }
    QCOMPARE(actual, expected);
    // Index 17 is the position of PosSettings in the expected list, so pos() must return that very
    // child object.
    QCOMPARE(S().pos(), S().children().at(17));
}

// One row per table entry, named by its store key; rows carry only the index, since Entry holds
// lambdas and is not a registered test data type.
void TestSettings::defaults_data()
{
    QTest::addColumn<int>("index");
    // entries() returns the same static list on each call, so calling it per iteration is cheap
    // and indices stay stable.
    for (int i = 0; i < entries().size(); ++i)
        QTest::newRow(qPrintable(entries().at(i).key)) << i;
}

void TestSettings::defaults()
{
    QFETCH(int, index);
    const Entry& entry = entries().at(index);
    // Read with the store reset, so this must be the member's built-in default.
    const QVariant actual = entry.get();
    // The failure message prints both values through toString, which is enough for scalars and
    // strings.
    QVERIFY2(sameValue(actual, entry.defaultValue),
             qPrintable(actual.toString() + QStringLiteral(" != ") + entry.defaultValue.toString()));
    // Reading a default must not write it into the store.
    QVERIFY(!rawValue(entry.key).isValid());
}

void TestSettings::getterReadsThrough_data()
{
    // Reuses the per-key rows, so the same indices apply.
    defaults_data();
}

void TestSettings::getterReadsThrough()
{
    QFETCH(int, index);
    const Entry& entry = entries().at(index);
    // Written by another handle, seen at once under the documented key.
    setRaw(entry.key, entry.otherValue);
    // The getter is called again for the message, which is harmless because it only reads.
    QVERIFY2(sameValue(entry.get(), entry.otherValue), qPrintable(entry.get().toString()));
}

void TestSettings::setterWritesThrough_data()
{
    defaults_data();
}

void TestSettings::setterWritesThrough()
{
    QFETCH(int, index);
    const Entry& entry = entries().at(index);
    // Writes the second value through the member's setter, converted to the getter's type by the
    // ENTRY setter lambda.
    entry.set(entry.otherValue);
    // The value must land under the exact key, seen through an independent handle.
    QVERIFY2(sameValue(rawValue(entry.key), entry.otherValue), qPrintable(rawValue(entry.key).toString()));
    // The getter must also return what was just set.
    QVERIFY(sameValue(entry.get(), entry.otherValue));
}

// Each row stores a value of a type other than the getter's and gives the result the getter must
// produce after conversion.
void TestSettings::storedTypesConvert_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("expected");

    // The cash-expense updater writes this flag as an integer.
    QTest::newRow("bool from int 1") << "tallyra/pos_/disable_negative_sales" << QVariant(1) << QVariant(true);
    // Integer 0 must read as false, the counterpart of the integer 1 row.
    QTest::newRow("bool from int 0") << "tallyra/pos_/disable_negative_sales" << QVariant(0) << QVariant(false);
    // Text "false" must read as false, not as true just because the string is non-empty.
    QTest::newRow("bool from text") << "cache/cache_enabled" << QVariant(QStringLiteral("false")) << QVariant(false);
    // Numeric text converts to the integer port.
    QTest::newRow("int from text") << "http_server/port" << QVariant(QStringLiteral("8052")) << QVariant(8052);
    // Text that is not a number reads as 0 rather than falling back to the default port.
    QTest::newRow("int from non-number") << "http_server/port" << QVariant(QStringLiteral("abc")) << QVariant(0);
    // A single string stored where a list is expected reads as a one-item list.
    QTest::newRow("string list of one") << "cache/preload_files" << QVariant(QStringLiteral("/a.php"))
                                        << QVariant(QStringList({QStringLiteral("/a.php")}));
}

// Looks up the table entry for the row's key by a linear search and compares the getter's result
// with the expected variant.
void TestSettings::storedTypesConvert()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QVariant, expected);
    setRaw(key, stored);
    for (const Entry& entry : entries()) {
        if (entry.key == key) {
            QCOMPARE(entry.get(), expected);
            // Returns after the first match; keys in the table are unique.
            return;
        }
    }
    // Reached only if the row names a key that is not in the table, which catches typos in the
    // rows.
    QFAIL("no such key");
}

// The excluded header list is fixed, and the comparison also checks its order.
void TestSettings::excludedHeaders()
{
    QCOMPARE(
        S().proxyServer()->excludedHeaders(),
        QStringList({QStringLiteral("transfer-encoding"), QStringLiteral("location"), QStringLiteral("connection")}));
}

// The log path default depends on the machine's desktop location, so it is checked here rather
// than in the table; afterwards the setter must write "logger/path" and the getter must read it
// back.
void TestSettings::loggerPathDefault()
{
    QCOMPARE(S().logger()->path(),
             QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QStringLiteral("/tallyra.log"));
    S().logger()->setPath(QStringLiteral("/tmp/x.log"));
    QCOMPARE(rawValue(QStringLiteral("logger/path")).toString(), QStringLiteral("/tmp/x.log"));
    QCOMPARE(S().logger()->path(), QStringLiteral("/tmp/x.log"));
}

// Rows give scheme and host text, the port the member must derive, and the base URL it must build.
void TestSettings::port_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("baseUrl");

    // The https scheme with no port in the host gives port 443.
    QTest::newRow("https") << "https"
                           << "backend.example" << 443 << "https://backend.example:443";
    // Upper-case "HTTPS" is not matched as https, so the port falls back to 80; the expected base
    // URL still carries a lower-case scheme with port 80.
    QTest::newRow("HTTPS is not https") << "HTTPS"
                                        << "backend.example" << 80 << "https://backend.example:80";
    QTest::newRow("http") << "http"
                          << "backend.example" << 80 << "http://backend.example:80";
    QTest::newRow("host with port") << "http"
                                    << "127.0.0.1:18080" << 18080 << "http://127.0.0.1:18080";
    QTest::newRow("https host with port") << "https"
                                          << "backend.example:8443" << 8443 << "https://backend.example:8443";
    // A bracketed IPv6 address followed by a port is split at the last colon, giving 8443.
    QTest::newRow("bracketed v6 with port") << "https"
                                            << "[::1]:8443" << 8443 << "https://[::1]:8443";
    // A bare IPv6 address is not split at its colons; it gets port 443 and brackets in the base
    // URL.
    QTest::newRow("bare v6") << "https"
                             << "::1" << 443 << "https://[::1]:443";
}

// Sets the scheme before the host; both are read from the store each time port and baseUrl are
// computed.
void TestSettings::port()
{
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, baseUrl);

    S().appServer()->setScheme(scheme);
    S().appServer()->setHost(host);
    QCOMPARE(S().appServer()->port(), port);
    QCOMPARE(S().appServer()->baseUrl().toString(), baseUrl);
    // The base URL carries scheme, host and port only, with no path.
    QVERIFY(S().appServer()->baseUrl().path().isEmpty());
}

void TestSettings::registrationUrl()
{
    S().appServer()->setHost(QStringLiteral("127.0.0.1:18080"));
    S().appServer()->setScheme(QStringLiteral("http"));
    QCOMPARE(S().appServer()->registrationUrl().toString(), QStringLiteral("http://127.0.0.1:18080/register.php"));
}

// An invalid QVariant row stores nothing, so the default applies; the mode is kept as int because
// the column holds the socket enum value.
void TestSettings::tlsVerification_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("mode");
    QTest::newRow("default") << QVariant() << int(QSslSocket::VerifyPeer);
    QTest::newRow("switched off") << QVariant(false) << int(QSslSocket::VerifyNone);
    QTest::newRow("switched on") << QVariant(true) << int(QSslSocket::VerifyPeer);
}

void TestSettings::tlsVerification()
{
    QFETCH(QVariant, stored);
    QFETCH(int, mode);
    // Writes only when the row supplies a value, leaving the key absent for the default row.
    if (stored.isValid())
        setRaw(QStringLiteral("app_server/verify_peer"), stored);
    // The flag is read when the SSL configuration is built, so the value just stored takes effect.
    QCOMPARE(int(S().appServer()->sslConfiguration().peerVerifyMode()), mode);
}

// A null index URL means keep the default page. The POS id is added as the query "pos_id" before
// any fragment; for "/a.php#x" with id 7 the result is "/a.php?pos_id=7#x".
void TestSettings::startPageUrl_data()
{
    QTest::addColumn<QString>("indexUrl");
    QTest::addColumn<QString>("posId");
    QTest::addColumn<QString>("expected");

    QTest::newRow("default page") << QString() << "12"
                                  << "/addons/retail_tablet/login.php?pos_id=12";
    QTest::newRow("fragment kept after query") << "/a.php#x"
                                               << "7"
                                               << "/a.php?pos_id=7#x";
    // An empty POS id adds no query and leaves the fragment as it is.
    QTest::newRow("empty identifier") << "/a.php#x"
                                      << ""
                                      << "/a.php#x";
    // An empty fragment after "#" is dropped once the query is added.
    QTest::newRow("empty fragment dropped") << "/a.php#"
                                            << "7"
                                            << "/a.php?pos_id=7";
    QTest::newRow("default page, empty identifier") << QString() << ""
                                                    << "/addons/retail_tablet/login.php";
}

void TestSettings::startPageUrl()
{
    QFETCH(QString, indexUrl);
    QFETCH(QString, posId);
    QFETCH(QString, expected);
    // isNull rather than isEmpty, so only rows with no string at all leave the stored default in
    // place.
    if (!indexUrl.isNull())
        S().appServer()->setIndexUrl(indexUrl);
    // The POS id is passed in rather than read from the store.
    QCOMPARE(S().appServer()->startPageUrl(posId), expected);
}

// Each pattern holds two percent-encoded marks; the first is replaced by the client id and the
// second by the POS id.
void TestSettings::registerBindingUrl_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("expected");
    QTest::newRow("both marks") << "https://b.example/ccm/%7B%2A%7D/pos/%7B%2A%2A%7D/set"
                                << "https://b.example/ccm/id5/pos/7/set";
    // Only the first occurrence of each mark is replaced; the later ones in the query stay encoded
    // as they were.
    QTest::newRow("only first occurrence") << "https://b.example/%7B%2A%7D/%7B%2A%2A%7D?c=%7B%2A%7D&p=%7B%2A%2A%7D"
                                           << "https://b.example/id5/7?c=%7B%2A%7D&p=%7B%2A%2A%7D";
    // A pattern with no marks comes back unchanged.
    QTest::newRow("no marks") << "https://b.example/plain"
                              << "https://b.example/plain";
}

void TestSettings::registerBindingUrl()
{
    QFETCH(QString, pattern);
    QFETCH(QString, expected);
    S().tallyra()->setClientId(QStringLiteral("id5"));
    S().tallyra()->setPosId(QStringLiteral("7"));
    S().tallyra()->setCcmPosSetUrlPattern(pattern);
    // FullyEncoded output keeps the untouched marks in their percent-encoded form, matching the
    // expected strings.
    QCOMPARE(S().tallyra()->ccmPosSetUrl().toString(QUrl::FullyEncoded), expected);
}

// With the client id "id123" the derived number is "123".
void TestSettings::clientNumber()
{
    S().tallyra()->setClientId(QStringLiteral("id123"));
    QCOMPARE(S().tallyra()->clientNumber(), QStringLiteral("123"));
}

// The cache directory is the platform cache location, then the POS id, then the current
// application version.
void TestSettings::cacheDirectory()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    S().tallyra()->setPosId(QStringLiteral("42"));
    // With no version stored, the current version defaults to TALLYRA_VERSION, as the table's
    // default also states.
    QCOMPARE(S().cache()->cacheDirectory(), base + QStringLiteral("/42/") + QStringLiteral(TALLYRA_VERSION));
    // Built afresh: another POS or version gets a directory of its own at once.
    S().tallyra()->setPosId(QStringLiteral("43"));
    S().tallyra()->setCurrentAppVersion(QStringLiteral("5.0.0"));
    // Both the POS id and the version are read again on each call, so both new values appear at
    // once.
    QCOMPARE(S().cache()->cacheDirectory(), base + QStringLiteral("/43/5.0.0"));
}

// The age is in seconds after the stored stamp; 86399 s is still active and 86400 s is not, so a
// session counts only while it is less than a day old.
void TestSettings::lastActiveSession_data()
{
    QTest::addColumn<qint64>("age");
    QTest::addColumn<bool>("active");
    QTest::newRow("just written") << qint64(0) << true;
    QTest::newRow("86399 s old") << qint64(86399) << true;
    QTest::newRow("86400 s old") << qint64(86400) << false;
    QTest::newRow("two days old") << qint64(2 * 86400) << false;
}

// The stamp is fixed and the check time is passed in as written plus age, so the result does not
// depend on the clock.
void TestSettings::lastActiveSession()
{
    QFETCH(qint64, age);
    QFETCH(bool, active);
    const uint written = 1700000000u;
    setRaw(QStringLiteral("tallyra/pos_/last_session"), QStringLiteral("abcdef0123456789"));
    setRaw(QStringLiteral("tallyra/pos_/last_session_update"), written);

    // Both debug messages must appear exactly; the found message shows only the first four
    // characters of the session followed by an ellipsis.
    QTest::ignoreMessage(QtDebugMsg, "Ищем последнюю активную сессию");
    QTest::ignoreMessage(QtDebugMsg, active ? "Найдена активная сессия (abcd…)" : "Активной сессии не найдено");
    // written is uint and age is qint64, so the sum is computed as qint64 without wrapping.
    const QString session = S().pos()->lastActiveSessionAt(written + age);
    // A stale session yields an empty string, not the stored one.
    QCOMPARE(session, active ? QStringLiteral("abcdef0123456789") : QString());
}

// Setting a session must also store the current time as its stamp; the stamp must fall between the
// two clock readings taken around the call.
void TestSettings::setLastSessionStampsTime()
{
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    // The debug message shows the first four characters of the new session followed by an
    // ellipsis.
    QTest::ignoreMessage(QtDebugMsg, "Set last session: sess…");
    S().pos()->setLastSession(QStringLiteral("session-value"));
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    const qint64 stamp = S().pos()->lastSessionUpdate();
    QVERIFY(stamp >= before && stamp <= after);
    QCOMPARE(S().pos()->lastSession(), QStringLiteral("session-value"));
    // With a stamp just written, the clock-based lookup finds the session active.
    QCOMPARE(S().pos()->lastActiveSession(), QStringLiteral("session-value"));
}

// Clearing the session stores a zero stamp instead of removing the key, so the lookup finds no
// active session.
void TestSettings::emptyLastSessionStoresZero()
{
    S().pos()->setLastSession(QStringLiteral("session-value"));
    QVERIFY(S().pos()->lastSessionUpdate() > 0);
    // An empty session is logged as "<empty>" instead of a shortened value.
    QTest::ignoreMessage(QtDebugMsg, "Set last session: <empty>");
    S().pos()->setLastSession(QString());
    QCOMPARE(rawValue(QStringLiteral("tallyra/pos_/last_session_update")).toUInt(), 0u);
    // The key must still exist after being set to zero.
    QVERIFY(rawValue(QStringLiteral("tallyra/pos_/last_session_update")).isValid());
    QCOMPARE(S().pos()->lastActiveSession(), QString());
}

// The POS member's group is fixed from "tallyra/pos_id" when createMembers runs. Changing the POS
// id later does not move it; only a later createMembers rebinds the member to the new group.
void TestSettings::posSettingsBoundAtConstruction()
{
    setRaw(QStringLiteral("tallyra/pos_id"), QStringLiteral("1"));
    // Recreates the members so the POS member picks up the id "1" just stored.
    S().createMembers();
    QCOMPARE(S().pos()->group(), QStringLiteral("tallyra/pos_1"));
    S().pos()->setLastUser(QStringLiteral("first"));
    QCOMPARE(rawValue(QStringLiteral("tallyra/pos_1/last_user")).toString(), QStringLiteral("first"));

    // Changes the id in the store only; the existing POS member keeps "tallyra/pos_1".
    S().tallyra()->setPosId(QStringLiteral("2"));
    QCOMPARE(S().pos()->group(), QStringLiteral("tallyra/pos_1"));
    S().pos()->setCurName(QStringLiteral("руб."));
    QCOMPARE(rawValue(QStringLiteral("tallyra/pos_1/cur_name")).toString(), QStringLiteral("руб."));
    // Nothing must be written under the group of the new id until members are recreated.
    QVERIFY(!rawValue(QStringLiteral("tallyra/pos_2/cur_name")).isValid());
    QCOMPARE(S().pos()->lastUser(), QStringLiteral("first"));

    // After rebinding, "pos_2" has no last user, so the getter returns an empty string even though
    // "pos_1" still holds one.
    S().createMembers();
    QCOMPARE(S().pos()->group(), QStringLiteral("tallyra/pos_2"));
    QCOMPARE(S().pos()->lastUser(), QString());
}

// Each user is stored under "users/<login>/" in the POS group with the keys "passwd_hash" and
// "last_seen". The date is written as day_month_year text, so 5 March 2024 becomes "05_03_2024",
// and text in that form written directly reads back as a QDate.
void TestSettings::users()
{
    PosSettings* pos = S().pos();
    pos->setUserPasswordHash(QStringLiteral("ivanova"), QStringLiteral("hash-1"));
    pos->setUserLastSeen(QStringLiteral("ivanova"), QDate(2024, 3, 5));
    pos->setUserPasswordHash(QStringLiteral("petrov"), QStringLiteral("hash-2"));
    setRaw(QStringLiteral("tallyra/pos_/users/petrov/last_seen"), QStringLiteral("31_12_2023"));

    QCOMPARE(rawValue(QStringLiteral("tallyra/pos_/users/ivanova/last_seen")).toString(), QStringLiteral("05_03_2024"));
    QCOMPARE(rawValue(QStringLiteral("tallyra/pos_/users/ivanova/passwd_hash")).toString(), QStringLiteral("hash-1"));
    QCOMPARE(pos->userLastSeen(QStringLiteral("petrov")), QDate(2023, 12, 31));
    QCOMPARE(pos->userPasswordHash(QStringLiteral("petrov")), QStringLiteral("hash-2"));
    // Both logins appear once each, although ivanova was written through two setters.
    QCOMPARE(pos->users(), QStringList({QStringLiteral("ivanova"), QStringLiteral("petrov")}));

    // An empty login names no user; it must not touch the others.
    pos->removeUser(QString());
    pos->setUserPasswordHash(QString(), QStringLiteral("x"));
    QCOMPARE(pos->users(), QStringList({QStringLiteral("ivanova"), QStringLiteral("petrov")}));

    // Removing a user deletes both of its keys; the user's date then reads as an invalid QDate.
    pos->removeUser(QStringLiteral("ivanova"));
    QCOMPARE(pos->users(), QStringList({QStringLiteral("petrov")}));
    QVERIFY(!rawValue(QStringLiteral("tallyra/pos_/users/ivanova/passwd_hash")).isValid());
    QVERIFY(!rawValue(QStringLiteral("tallyra/pos_/users/ivanova/last_seen")).isValid());
    QVERIFY(!pos->userLastSeen(QStringLiteral("ivanova")).isValid());
}

// The setter compares with the stored value: an equal value emits nothing, a different one writes
// and emits once, and an empty value after "new" counts as a change.
void TestSettings::xApiKeySignalOnlyOnChange()
{
    setRaw(QStringLiteral("lm_chz/x_api_key"), QStringLiteral("stored"));
    // The signal's spelling differs from the setter's; the spy must use the signal's own name.
    QSignalSpy spy(S().chz(), &ChZSettings::xAPIKeyChanged);

    // Equal to what another handle already stored, so no signal is emitted.
    S().chz()->setXApiKey(QStringLiteral("stored"));
    QCOMPARE(spy.count(), 0);
    S().chz()->setXApiKey(QStringLiteral("new"));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(rawValue(QStringLiteral("lm_chz/x_api_key")).toString(), QStringLiteral("new"));
    S().chz()->setXApiKey(QStringLiteral("new"));
    QCOMPARE(spy.count(), 1);
    // Clearing the key is a change, so the count rises to 2.
    S().chz()->setXApiKey(QString());
    QCOMPARE(spy.count(), 2);
}

// Setting the operators replaces the whole subgroup: after the second map, keys "1" and "3" from
// the first are gone and exactly two child keys remain.
void TestSettings::operatorsMapIsRewritten()
{
    const QMap<QString, QString> three = {{"1", "Иванова"}, {"2", "Петров"}, {"3", "Сидоров"}};
    const QMap<QString, QString> two = {{"2", "Петров П."}, {"7", "Смирнова"}};
    S().crm()->setOperators(three);
    QCOMPARE(S().crm()->operators(), three);
    S().crm()->setOperators(two);
    QCOMPARE(S().crm()->operators(), two);

    // Counts the subgroup's keys through an independent handle, since operators() alone could not
    // show stale keys the getter ignores.
    QSettings raw;
    raw.beginGroup(QStringLiteral("cash_register_machine/operators"));
    QCOMPARE(raw.childKeys().size(), 2);
    raw.endGroup();
    // Keys beside the subgroup are untouched.
    S().crm()->setCodeCard(5);
    // An empty map clears the subgroup while the neighbouring code_card key keeps its value 5.
    S().crm()->setOperators({});
    QVERIFY(S().crm()->operators().isEmpty());
    QCOMPARE(S().crm()->codeCard(), 5);
}

// These four values are read from the store when the members are created and then kept in memory.
// Their setters change only the memory copy, and sync writes them back and flushes the file.
void TestSettings::cachedValuesWrittenBySync()
{
    // Defaults on an empty store: empty operator name, auto encashment on, empty port name and
    // baud rate 0.
    QCOMPARE(S().crm()->operatorName(), QString());
    QCOMPARE(S().crm()->autoEncashment(), true);
    QCOMPARE(S().crmPirit()->portname(), QString());
    QCOMPARE(S().crmPirit()->baudrate(), 0);

    setRaw(QStringLiteral("cash_register_machine/operator_name"), QStringLiteral("Иванова"));
    setRaw(QStringLiteral("cash_register_machine/auto_encashment"), false);
    setRaw(QStringLiteral("crm_pirit/portname"), QStringLiteral("COM5"));
    setRaw(QStringLiteral("crm_pirit/baudrate"), 57600);
    // Recreating the members rereads the cached values from the store.
    S().createMembers();

    QCOMPARE(S().crm()->operatorName(), QStringLiteral("Иванова"));
    QCOMPARE(S().crm()->autoEncashment(), false);
    QCOMPARE(S().crmPirit()->portname(), QStringLiteral("COM5"));
    QCOMPARE(S().crmPirit()->baudrate(), 57600);

    // Read once: later changes in the store are not seen.
    setRaw(QStringLiteral("cash_register_machine/operator_name"), QStringLiteral("Другой"));
    // The cached value stays, since it is not read again from the store.
    QCOMPARE(S().crm()->operatorName(), QStringLiteral("Иванова"));

    S().crm()->setOperatorName(QStringLiteral("Петров"));
    S().crm()->setAutoEncashment(true);
    S().crmPirit()->setPortname(QStringLiteral("COM9"));
    S().crmPirit()->setBaudrate(115200);
    // The getter returns the in-memory value at once, while the store still holds the older ones.
    QCOMPARE(S().crm()->operatorName(), QStringLiteral("Петров"));
    // The store still holds the value written directly, not the one just set.
    QCOMPARE(rawValue(QStringLiteral("cash_register_machine/operator_name")).toString(), QStringLiteral("Другой"));
    QCOMPARE(rawValue(QStringLiteral("cash_register_machine/auto_encashment")).toBool(), false);
    QCOMPARE(rawValue(QStringLiteral("crm_pirit/portname")).toString(), QStringLiteral("COM5"));

    // Writes the in-memory values back to the store.
    S().sync();
    QCOMPARE(rawValue(QStringLiteral("cash_register_machine/operator_name")).toString(), QStringLiteral("Петров"));
    QCOMPARE(rawValue(QStringLiteral("cash_register_machine/auto_encashment")).toBool(), true);
    QCOMPARE(rawValue(QStringLiteral("crm_pirit/portname")).toString(), QStringLiteral("COM9"));
    QCOMPARE(rawValue(QStringLiteral("crm_pirit/baudrate")).toInt(), 115200);

    // Flushed to the file as well.
    QFile file(QSettings().fileName());
    // The file named by a default handle must exist and be readable after sync.
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The file text is searched for "key=value" lines written by sync, such as "baudrate=115200".
    QVERIFY(text.contains("operator_name="));
    QVERIFY(text.contains("baudrate=115200"));
}

namespace {
// One enciphered setting: its store key, the cipher key it uses by default, and lambdas for its
// getter, its setter and its cipher key setter.
struct Secret
{
    QString key;
    quint64 defaultCipherKey;
    std::function<QString()> get;
    std::function<void(const QString&)> set;
    std::function<void(quint64)> setCipherKey;
};

// The three password settings tested the same way; each also appears in the entries() table
// through its cipher key entry.
const QList<Secret>& secrets()
{
    static const QList<Secret> list = {
        {QStringLiteral("tallyra/password"), TallyraSettings::DefaultPasswordCipherKey,
         [] { return S().tallyra()->password(); }, [](const QString& v) { S().tallyra()->setPassword(v); },
         [](quint64 k) { S().tallyra()->setPasswordCipherKey(k); }},
        {QStringLiteral("paycard/payme_password"), PaycardSettings::DefaultPaymePasswordCipherKey,
         [] { return S().paycard()->paymePassword(); }, [](const QString& v) { S().paycard()->setPaymePassword(v); },
         [](quint64 k) { S().paycard()->setPaymePasswordCipherKey(k); }},
        {QStringLiteral("lm_chz/lm_password"), ChZSettings::DefaultLmPasswordCipherKey,
         [] { return S().chz()->lmPassword(); }, [](const QString& v) { S().chz()->setLmPassword(v); },
         [](quint64 k) { S().chz()->setLmPasswordCipherKey(k); }},
    };
    return list;
}
} // namespace

// Three passwords for each secret (Latin, Cyrillic and empty), nine rows in all; addRow builds
// each row name from the key and the kind.
void TestSettings::secretRoundTrip_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("password");
    for (int i = 0; i < secrets().size(); ++i) {
        const QByteArray key = secrets().at(i).key.toUtf8();
        QTest::addRow("%s, latin", key.constData()) << i << QStringLiteral("p@ss-W0rd");
        QTest::addRow("%s, cyrillic", key.constData()) << i << QStringLiteral("Пароль№1");
        QTest::addRow("%s, empty", key.constData()) << i << QString();
    }
}

// A secret starts empty, reads back what was set, and is stored as bytes that a TextCipher with
// the default key turns back into the password.
void TestSettings::secretRoundTrip()
{
    QFETCH(int, index);
    QFETCH(QString, password);
    const Secret& secret = secrets().at(index);

    QCOMPARE(secret.get(), QString());
    secret.set(password);
    QCOMPARE(secret.get(), password);

    // Stored enciphered under the default key, never as the plain text.
    const QByteArray stored = rawValue(secret.key).toByteArray();
    // The test expects the stored bytes to begin with the byte 3, even for an empty password.
    QCOMPARE(stored.at(0), char(3));
    // Skipped for an empty password, since an empty byte sequence is contained in anything.
    if (!password.isEmpty())
        QVERIFY(!stored.contains(password.toUtf8()));
    TextCipher cipher(secret.defaultCipherKey);
    // A separate TextCipher built from the default key must recover the password, so nothing
    // beyond that key is needed to decipher it.
    QCOMPARE(cipher.decryptToString(stored), password);

    // A damaged stored value reads as empty.
    QByteArray damaged = stored;
    // Flipping one bit of the last byte is enough for the getter to reject the value.
    damaged[damaged.size() - 1] = char(damaged.at(damaged.size() - 1) ^ 0x10);
    setRaw(secret.key, damaged);
    QCOMPARE(secret.get(), QString());
}

// The cipher key is itself a setting: after it changes, the value stored under the old key reads
// as empty, and a new value is stored under the new key.
void TestSettings::secretKeyIsSetting()
{
    for (const Secret& secret : secrets()) {
        secret.set(QStringLiteral("secret"));
        secret.setCipherKey(Q_UINT64_C(0x1122334455667788));
        // The old ciphertext under the new key yields an empty string, not garbage.
        QCOMPARE(secret.get(), QString());
        secret.set(QStringLiteral("другой"));
        QCOMPARE(secret.get(), QStringLiteral("другой"));
        TextCipher cipher(Q_UINT64_C(0x1122334455667788));
        // The stored bytes must decipher with the new key directly, proving the setter used it.
        QCOMPARE(cipher.decryptToString(rawValue(secret.key).toByteArray()), QStringLiteral("другой"));
    }
}

// Rows store plain text rather than enciphered bytes; the getter must still return the expected
// password for each.
void TestSettings::lmPasswordLegacyBase64_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ascii") << QVariant(QStringLiteral("cGFzc3dvcmQ=")) << QStringLiteral("password");
    // The value is built at run time from Latin-1 bytes and must read back as the same Latin-1
    // characters, not as UTF-8.
    QTest::newRow("latin-1 bytes") << QVariant(QString::fromLatin1(QByteArray("p\xe4ss").toBase64()))
                                   << QStringLiteral("päss");
    // An empty stored string reads as an empty password.
    QTest::newRow("empty") << QVariant(QString()) << QString();
}

void TestSettings::lmPasswordLegacyBase64()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, expected);
    // Stored as a QString variant, unlike the bytes the password setter writes.
    setRaw(QStringLiteral("lm_chz/lm_password"), stored);
    QCOMPARE(S().chz()->lmPassword(), expected);
}

TALLYRA_TEST_MAIN(TestSettings)

#include "tst_settings.moc"
