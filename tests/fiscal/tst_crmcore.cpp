/*
 * Tests three pieces in-process: CrmResult's defaults and its JSON and log forms; the measurement
 * unit names and enum debug names shared by the register classes; and CrmStartup. CrmStartup maps
 * the driver setting to a register class, opens it under a given owner and reports the result
 * through an Outcome. init resets settings before each test, and each start-up test sets the
 * enabled flag, the driver number and any other settings before calling CrmStartup::open. The
 * vendor drivers run against simulators: a journal file shows a simulator was used, and a faults
 * file can make a named call fail. atolRealLibraryMissing points the platform choice at a missing
 * or unsuitable library instead.
 */
#include "AbstractCRM.h"
#include "Atol10CRM.h"
#include "CrmStartup.h"
#include "FDF.h"
#include "LogCapture.h"
#include "PiritCRM.h"
#include "PlatformSettings.h"
#include "Settings.h"
#include "ShtrihmCRMClassic.h"
#include "SimulatorFiles.h"
#include "TestCRM.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

// The result record, the register's shared tables and the choice of the driver at start.
class TestCrmCore final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void defaultResult();
    void resultJson_data();
    void resultJson();
    void resultLogForm();
    void unitNames_data();
    void unitNames();
    void enumsPrintByName();
    void driverChoice_data();
    void driverChoice();
    void emulatorOpens_data();
    void emulatorOpens();
    void disabledRegister();
    void driverNotBuiltFailsToOpen_data();
    void driverNotBuiltFailsToOpen();
    void atolOpensOnTheSimulator();
    void registersOpenOnTheirSimulators_data();
    void registersOpenOnTheirSimulators();
    void atolRealLibraryMissing_data();
    void atolRealLibraryMissing();
};

void TestCrmCore::init()
{
    TestSupport::resetSettings();
}

void TestCrmCore::defaultResult()
{
    // A default-constructed result holds error 0, an empty message and the description "OK".
    const CrmResult result;
    QCOMPARE(result.error, 0);
    QCOMPARE(result.message, QString());
    QCOMPARE(result.description, QStringLiteral("OK"));
}

void TestCrmCore::resultJson_data()
{
    QTest::addColumn<QJsonDocument>("raw");
    QTest::addColumn<QJsonObject>("expected");

    // With no raw reply, toJson gives exactly these six keys. With a raw reply, that object is
    // returned as it is, and the fields set on the result are dropped.
    QTest::newRow("no raw reply: the six keys")
        << QJsonDocument() << QJsonObject{{"error", 1502},  {"message", "m"},      {"description", "d"},
                                          {"doc_num", "7"}, {"doc_num_ccm", "12"}, {"doc_fpd", "3456"}};
    QTest::newRow("raw reply replaces everything") << QJsonDocument(QJsonObject{{"success", true}, {"message", "x"}})
                                                   << QJsonObject{{"success", true}, {"message", "x"}};
}

void TestCrmCore::resultJson()
{
    QFETCH(QJsonDocument, raw);
    QFETCH(QJsonObject, expected);
    // The constructor takes error, message and description in that order, which is also the order
    // of the log form.
    CrmResult result(1502, QStringLiteral("m"), QStringLiteral("d"));
    result.docNum = QStringLiteral("7");
    result.docNumCcm = QStringLiteral("12");
    result.docFpd = QStringLiteral("3456");
    result.rawReply = raw;
    // QJsonObject equality compares every key, so an extra or missing key fails the test.
    QCOMPARE(result.toJson().object(), expected);
    // Numbers stay numbers and texts stay texts.
    if (raw.isEmpty()) {
        // error must be a JSON number, while doc_num stays a string even though it holds digits.
        QVERIFY(result.toJson().object().value("error").isDouble());
        QVERIFY(result.toJson().object().value("doc_num").isString());
    }
}

void TestCrmCore::resultLogForm()
{
    // The log form is message, then the error in parentheses, then a colon and the description.
    QCOMPARE(
        CrmResult(400, QStringLiteral("Ошибка печати чека продажи"), QStringLiteral("Некорректная СНО!")).toLogString(),
        QStringLiteral("Ошибка печати чека продажи(400): Некорректная СНО!"));
}

void TestCrmCore::unitNames_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<bool>("known");
    QTest::addColumn<QString>("name");
    QTest::newRow("piece") << 0 << true << "шт.";
    QTest::newRow("kilogram") << 11 << true << "кг";
    QTest::newRow("kilowatt-hour") << 50 << true << "кВт-ч";
    QTest::newRow("terabyte") << 83 << true << "Тбайт";
    // Unit 255 has an entry whose name is empty, while 7 has no entry. unitName returns an empty
    // string for both, so only hasUnitName tells them apart.
    QTest::newRow("unknown has an empty name") << 255 << true << "";
    QTest::newRow("outside the table") << 7 << false << "";
}

void TestCrmCore::unitNames()
{
    QFETCH(int, unit);
    QFETCH(bool, known);
    QFETCH(QString, name);
    // TestCRM is used as a concrete register to reach the shared unit table.
    TestCRM crm;
    const auto value = static_cast<MeasurementUnit>(unit);
    QCOMPARE(crm.hasUnitName(value), known);
    QCOMPARE(crm.unitName(value), name);
}

void TestCrmCore::enumsPrintByName()
{
    QString text;
    // QDebug writes into the string. Each name is checked with contains rather than equality, so
    // any prefix QDebug adds around the names does not matter.
    QDebug(&text).nospace() << MeasurementUnit::Kilogram << " " << MarkedGoodsStatus::PieceGoodsReturned << " "
                            << FDF::Version_1_2;
    QVERIFY2(text.contains("Kilogram") && text.contains("PieceGoodsReturned") && text.contains("Version_1_2"),
             qPrintable(text));
    QCOMPARE(FDF::versionText(FDF::Version_1_0_5), QStringLiteral("1.0.5"));
    // A version outside the known ones prints as "Unknown".
    QCOMPARE(FDF::versionText(FDF::Unknown), QStringLiteral("Unknown"));
}

void TestCrmCore::driverChoice_data()
{
    QTest::addColumn<uint>("setting");
    QTest::addColumn<int>("driver");
    // Values 0, 1, 3 and 42 all fall back to the emulator instead of failing; only 5, 6 and 7
    // choose a vendor driver.
    QTest::newRow("0") << 0u << int(CrmStartup::Emulator);
    QTest::newRow("1") << 1u << int(CrmStartup::Emulator);
    QTest::newRow("3, not assigned") << 3u << int(CrmStartup::Emulator);
    QTest::newRow("42, unknown") << 42u << int(CrmStartup::Emulator);
    QTest::newRow("5") << 5u << int(CrmStartup::Pirit);
    QTest::newRow("6") << 6u << int(CrmStartup::ShtrihMClassic);
    QTest::newRow("7") << 7u << int(CrmStartup::Atol10);
}

void TestCrmCore::driverChoice()
{
    QFETCH(uint, setting);
    QFETCH(int, driver);
    // chooseDriver only maps the number and opens nothing, so it needs no settings or simulator.
    QCOMPARE(int(CrmStartup::chooseDriver(setting)), driver);
}

void TestCrmCore::emulatorOpens_data()
{
    QTest::addColumn<uint>("setting");
    QTest::newRow("driver 0") << 0u;
    QTest::newRow("driver 1") << 1u;
    QTest::newRow("driver 3") << 3u;
}

void TestCrmCore::emulatorOpens()
{
    QFETCH(uint, setting);
    Settings::instance().crm()->setCrmEnabled(true);
    Settings::instance().crm()->setDriver(setting);
    LogCapture log;
    QObject owner;
    // The register is created with owner as its parent, so it is destroyed with owner when the
    // test returns.
    const CrmStartup::Outcome outcome = CrmStartup::open(&owner);
    QVERIFY(!outcome.failed);
    QVERIFY(qobject_cast<TestCRM*>(outcome.crm));
    QCOMPARE(outcome.crm->parent(), &owner);
    QVERIFY(log.contains(QtInfoMsg, "Используется драйвер-заглушка ККМ"));
    QVERIFY(log.contains(QtWarningMsg, "Подключён к ККМ через драйвер-заглушку."));
    QCOMPARE(outcome.trayTitle, QStringLiteral("Тестовая ККМ"));
    QCOMPARE(outcome.trayMessage, QStringLiteral("Используется тестовая ККМ."));
    // The emulator reports itself through a tray notice shown for 10000 ms.
    QCOMPARE(outcome.trayMsecs, 10000);
}

void TestCrmCore::disabledRegister()
{
    Settings::instance().crm()->setCrmEnabled(false);
    Settings::instance().crm()->setDriver(1);
    LogCapture log;
    QObject owner;
    const CrmStartup::Outcome outcome = CrmStartup::open(&owner);
    QVERIFY(!outcome.failed);
    // A disabled register is not a failure: no object is created and nothing is parented to owner.
    QVERIFY(!outcome.crm);
    QVERIFY(owner.children().isEmpty());
    QVERIFY(log.contains(QtInfoMsg, "Модуль ККМ отключён"));
}

void TestCrmCore::driverNotBuiltFailsToOpen_data()
{
    QTest::addColumn<uint>("setting");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("logsCardCode");
    // The register's simulator and the call that never answers (none: ATOL without its settings).
    QTest::addColumn<QString>("simulator");
    QTest::addColumn<QString>("deadCall");
    // ATOL gets no device settings and no faults file, so it fails for lack of settings and logs
    // no card code. The other two rows make a named simulator call fail. Pirit's log line spells
    // the name with a space, unlike its error message.
    QTest::newRow("ATOL 10") << 7u << "Не удаётся подключиться к ККМ Атол(v10)"
                             << "Не удаётся подключиться к ККМ Атол(v10)" << false << QString() << QString();
    QTest::newRow("Shtrih-M") << 6u << "Не удаётся подключиться к ККМ Штрих-М"
                              << "Не удаётся подключиться к ККМ Штрих-М" << true << PlatformSettings::ClassicFrDrv
                              << "Connect";
    QTest::newRow("Pirit") << 5u << "Не удаётся подключиться к ККМ Viki Print"
                           << "Не удаётся подключиться к ККМ VikiPrint" << true << PlatformSettings::PiritLib
                           << "openPort";
}

// A vendor driver that is not part of the build, or ATOL without its connection settings,
// ends start-up with its error.
void TestCrmCore::driverNotBuiltFailsToOpen()
{
    QFETCH(uint, setting);
    QFETCH(QString, logLine);
    QFETCH(QString, message);
    QFETCH(bool, logsCardCode);
    QFETCH(QString, simulator);
    QFETCH(QString, deadCall);
    // Truncating replaces any earlier faults. The file maps the call name to the code and
    // description the simulator answers with.
    if (!simulator.isEmpty()) {
        QFile faults(SimulatorFiles(simulator).faultsPath());
        QVERIFY(faults.open(QIODevice::WriteOnly | QIODevice::Truncate));
        faults.write(
            QJsonDocument(QJsonObject{{deadCall, QJsonObject{{"code", 2000}, {"description", "Нет связи"}}}}).toJson());
    }
    Settings::instance().crm()->setCrmEnabled(true);
    Settings::instance().crm()->setDriver(setting);
    // The card code is logged before connecting, so it appears even though the connection then
    // fails.
    Settings::instance().crm()->setCodeCard(4);
    LogCapture log;
    QObject owner;
    const CrmStartup::Outcome outcome = CrmStartup::open(&owner);
    QVERIFY(outcome.failed);
    QVERIFY(!outcome.crm);
    QCOMPARE(outcome.errorTitle, QStringLiteral("Ошибка инициализации ККМ"));
    QCOMPARE(outcome.errorMessage, message);
    QVERIFY(log.contains(QtCriticalMsg, logLine));
    // Compared as a boolean both ways, so the ATOL row must not log the card code.
    QCOMPARE(log.contains(QtDebugMsg, "Код оплаты картой: 4"), logsCardCode);
}

void TestCrmCore::atolOpensOnTheSimulator()
{
    Settings::instance().crm()->setCrmEnabled(true);
    Settings::instance().crm()->setDriver(7);
    // The settings text is logged as given, so the check below must repeat it exactly.
    Settings::instance().crmAtol10()->setDeviceSettings(QStringLiteral(R"({"Model": 500, "Port": 2})"));
    LogCapture log;
    QObject owner;
    const CrmStartup::Outcome outcome = CrmStartup::open(&owner);
    QVERIFY(!outcome.failed);
    QVERIFY(qobject_cast<Atol10CRM*>(outcome.crm));
    QCOMPARE(outcome.crm->parent(), &owner);
    QCOMPARE(outcome.driver, CrmStartup::Atol10);
    QVERIFY(log.contains(QtDebugMsg, R"(Set Alot10 settings:{"Model": 500, "Port": 2})"));
    QVERIFY(log.contains(QtInfoMsg, "Подключён к ККМ через драйвер Атол 10 версии."));
    // A real driver shows no tray notice, unlike the emulator.
    QVERIFY(outcome.trayTitle.isEmpty());
    // The journal file shows the driver talked to the simulator and not to a real library.
    QVERIFY(QFile::exists(SimulatorFiles(PlatformSettings::Fptr10).journalPath()));
}

void TestCrmCore::registersOpenOnTheirSimulators_data()
{
    QTest::addColumn<uint>("setting");
    QTest::addColumn<QString>("connected");
    QTest::addColumn<QString>("simulator");
    QTest::newRow("Shtrih-M") << 6u << "Подключён к ККМ через драйвер Штрих-М Classic."
                              << PlatformSettings::ClassicFrDrv;
    QTest::newRow("Pirit") << 5u << "Подключён к ККМ через драйвер Pirit." << PlatformSettings::PiritLib;
}

// Shtrih-M and Pirit open on their simulators, given the card payment code first.
void TestCrmCore::registersOpenOnTheirSimulators()
{
    QFETCH(uint, setting);
    QFETCH(QString, connected);
    QFETCH(QString, simulator);
    // driverNotBuiltFailsToOpen leaves faults that make Connect and openPort fail. Removing the
    // file lets the simulators answer normally here; a missing file is not an error.
    QFile::remove(SimulatorFiles(simulator).faultsPath());
    Settings::instance().crm()->setCrmEnabled(true);
    Settings::instance().crm()->setDriver(setting);
    Settings::instance().crm()->setCodeCard(3);
    LogCapture log;
    QObject owner;
    const CrmStartup::Outcome outcome = CrmStartup::open(&owner);
    QVERIFY2(!outcome.failed, qPrintable(outcome.errorMessage + "\n" + log.lines().join('\n')));
    QVERIFY(outcome.crm);
    QCOMPARE(outcome.crm->parent(), &owner);
    // The Outcome driver values equal the setting numbers 5 and 6, so they can be compared
    // directly.
    QCOMPARE(int(outcome.driver), int(setting));
    QVERIFY(setting == 6 ? bool(qobject_cast<ShtrihmCRMClassic*>(outcome.crm))
                         : bool(qobject_cast<PiritCRM*>(outcome.crm)));
    QVERIFY(log.contains(QtDebugMsg, "Код оплаты картой: 3"));
    QVERIFY(log.contains(QtInfoMsg, connected));
    QVERIFY(outcome.trayTitle.isEmpty());
    QVERIFY(QFile::exists(SimulatorFiles(simulator).journalPath()));
}

void TestCrmCore::atolRealLibraryMissing_data()
{
    QTest::addColumn<uint>("setting");
    QTest::addColumn<QString>("component");
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("failed");
    QTest::addColumn<QString>("named");
    const QString atol = QStringLiteral("Не удаётся подключиться к ККМ Атол(v10)");
    const QString pirit = QStringLiteral("Не удаётся подключиться к ККМ VikiPrint");
    // A path under the temp directory that no test creates.
    const QString missing = QDir::temp().filePath(QStringLiteral("no-vendor/libfptr10.so"));
    QTest::newRow("no such file") << 7u << PlatformSettings::Fptr10 << missing << atol
                                  << "Не удаётся загрузить библиотеку \"" + missing + "\"";
    // PLATFORM_PROBE_LIBRARY loads but lacks the driver's functions, and the message names the
    // missing ones.
    QTest::newRow("a library without the functions")
        << 7u << PlatformSettings::Fptr10 << QStringLiteral(PLATFORM_PROBE_LIBRARY) << atol
        << "нет функций: libfptr_create, libfptr_destroy";
    const QString missingPirit = QDir::temp().filePath(QStringLiteral("no-vendor/libPiritLib.so"));
    QTest::newRow("Pirit: no such file") << 5u << PlatformSettings::PiritLib << missingPirit << pirit
                                         << "Не удаётся загрузить библиотеку \"" + missingPirit + "\"";
    QTest::newRow("Pirit: a library without the functions")
        << 5u << PlatformSettings::PiritLib << QStringLiteral(PLATFORM_PROBE_LIBRARY) << pirit
        << "нет функций: openPort, closePort, commandStart";
    // Without the vendor's SDK at build time there is no binding to choose.
    if (!ClassicFr::hasBinding())
        QTest::newRow("Shtrih-M: no binding in this build")
            << 6u << PlatformSettings::ClassicFrDrv << QString()
            << QStringLiteral("Не удаётся подключиться к ККМ Штрих-М")
            << "в этой сборке нет привязки к библиотеке Штрих-М classic_fr_drv_ng (\"\"): её класс classic_interface "
               "связывается только при сборке; соберите с -DTALLYRA_SHTRIHM_SDK=";
}

void TestCrmCore::atolRealLibraryMissing()
{
    QFETCH(uint, setting);
    QFETCH(QString, component);
    QFETCH(QString, library);
    QFETCH(QString, failed);
    QFETCH(QString, named);
    Settings::instance().crm()->setCrmEnabled(true);
    Settings::instance().crm()->setDriver(setting);
    // Device settings are given so that the ATOL failure comes from the library and not from
    // missing settings.
    Settings::instance().crmAtol10()->setDeviceSettings(QStringLiteral(R"({"Model": 500})"));
    // The platform choice for the driver's component names the library to load; an empty path is
    // used for the Shtrih-M row.
    Settings::instance().platform()->setChoice(component, library);
    LogCapture log;
    QObject owner;
    const CrmStartup::Outcome outcome = CrmStartup::open(&owner);
    QVERIFY(outcome.failed);
    QVERIFY(!outcome.crm);
    // A failed open leaves no register object behind under owner.
    QVERIFY(owner.children().isEmpty());
    QCOMPARE(outcome.errorTitle, QStringLiteral("Ошибка инициализации ККМ"));
    // The message is the register's connection failure, then ": ", then the load detail.
    QVERIFY2(outcome.errorMessage.startsWith(failed + QStringLiteral(": ")), qPrintable(outcome.errorMessage));
    QVERIFY2(outcome.errorMessage.contains(named), qPrintable(outcome.errorMessage));
    // The log names the register as its start-up line does ("Viki Print").
    QVERIFY(log.contains(QtCriticalMsg,
                         QString(failed).replace(QStringLiteral("VikiPrint"), QStringLiteral("Viki Print"))));
}

TALLYRA_TEST_MAIN(TestCrmCore)
#include "tst_crmcore.moc"
