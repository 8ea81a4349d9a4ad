/*
 * Tests the platform layer: the per-component choice between simulator and real library in
 * PlatformSettings, the state, journal and fault-plan files of SimulatorFiles, and LibraryLoader's
 * lookup of functions with its error texts. init() resets settings and deletes the simulator
 * directory, so each test starts with no files. Fault plans are written as raw JSON through
 * writeFaults() and read back with readFaults() to see what takeFault() and planFaults() left in
 * the file. The loader tests use a small probe library whose path comes from
 * PLATFORM_PROBE_LIBRARY.
 */
#include "LibraryLoader.h"
#include "PlatformSettings.h"
#include "Settings.h"
#include "SimulatorFiles.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSettings>

namespace {

// Truncate replaces any earlier plan; a failed QVERIFY here only returns from this helper, so the
// calling test goes on.
void writeFaults(const SimulatorFiles& files, const QByteArray& json)
{
    QFile file(files.faultsPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(json);
}

// A missing file, or text that is not a JSON object, gives an empty object.
QJsonObject readFaults(const SimulatorFiles& files)
{
    QFile file(files.faultsPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

// The layer every vendor component is reached through: the choice of simulator or
// real library, the simulators' three files and the checked library loader.
class TestPlatform final : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void componentDefaults_data();
    void componentDefaults();
    void realComponentChosen();

    void filesLiveUnderTheCacheDirectory();
    void stateSurvivesANewObject();
    void unreadableStateIsEmpty();
    void journalKeepsOneLinePerCallInOrder();
    void faultsCountDown_data();
    void faultsCountDown();
    void faultsFileThatIsNotUsable_data();
    void faultsFileThatIsNotUsable();
    void plannedFaultsSwitchOnAndOff();

    void missingLibraryIsNamed();
    void missingFunctionIsNamed();
    void presentFunctionIsCalled();
};

void TestPlatform::init()
{
    TestSupport::resetSettings();
    // Removes the state, journal and faults left by an earlier test.
    QDir(SimulatorFiles::defaultDirectory()).removeRecursively();
}

void TestPlatform::componentDefaults_data()
{
    QTest::addColumn<QString>("key");
    // One row per component key.
    for (const QString& key : PlatformSettings::keys())
        QTest::newRow(qPrintable(key)) << key;
}

void TestPlatform::componentDefaults()
{
    QFETCH(QString, key);
    PlatformSettings* platform = Settings::instance().platform();
    // Seven components are expected.
    QCOMPARE(PlatformSettings::keys().size(), 7);
#ifdef Q_OS_WIN
    // On Windows the default choice is empty, which stands for the vendor's library; elsewhere it
    // is the simulator.
    QCOMPARE(platform->choice(key), QString());
    QVERIFY(!platform->usesSimulator(key));
#else
    QCOMPARE(platform->choice(key), QStringLiteral("simulator"));
    QVERIFY(platform->usesSimulator(key));
#endif
}

void TestPlatform::realComponentChosen()
{
    PlatformSettings* platform = Settings::instance().platform();
    // A path choice is stored under platform/fptr10 after sync and turns the simulator off for
    // this one component.
    platform->setChoice(PlatformSettings::Fptr10, QStringLiteral("/opt/atol/libfptr10.so"));
    Settings::instance().sync();
    QSettings store;
    QCOMPARE(store.value(QStringLiteral("platform/fptr10")).toString(), QStringLiteral("/opt/atol/libfptr10.so"));
    QVERIFY(!platform->usesSimulator(PlatformSettings::Fptr10));
    // The other components keep their default.
    QCOMPARE(platform->choice(PlatformSettings::Scale45), PlatformSettings::defaultChoice());
    // An empty value is the vendor's default name, not the simulator.
    platform->setChoice(PlatformSettings::Scale45, QString());
    QVERIFY(!platform->usesSimulator(PlatformSettings::Scale45));
}

void TestPlatform::filesLiveUnderTheCacheDirectory()
{
    // The directory was deleted by init(), so its existence right after construction shows
    // SimulatorFiles creates it.
    const QString directory = Settings::instance().cache()->cacheDirectory() + QStringLiteral("/simulators");
    SimulatorFiles files(PlatformSettings::Fptr10);
    QVERIFY(QDir(directory).exists());
    // Each component's three files are named after its lower-case key.
    QCOMPARE(files.statePath(), directory + QStringLiteral("/fptr10.json"));
    QCOMPARE(files.journalPath(), directory + QStringLiteral("/fptr10.jsonl"));
    QCOMPARE(files.faultsPath(), directory + QStringLiteral("/fptr10.faults.json"));
}

void TestPlatform::stateSurvivesANewObject()
{
    const QJsonObject state{{"shift_open", true}, {"document_number", 17}, {"cash", 12345}};
    // Saved by one object and loaded by a new one, so the state comes from disk.
    QVERIFY(SimulatorFiles(PlatformSettings::Scale45).saveState(state));
    QCOMPARE(SimulatorFiles(PlatformSettings::Scale45).loadState(), state);
    // Another component keeps its own state.
    QCOMPARE(SimulatorFiles(PlatformSettings::Fptr10).loadState(), QJsonObject());
}

void TestPlatform::unreadableStateIsEmpty()
{
    SimulatorFiles files(PlatformSettings::Fptr10);
    QFile file(files.statePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Cut-off JSON; loadState() gives an empty object instead of failing.
    file.write("{\"shift_open\": tr");
    file.close();
    QCOMPARE(files.loadState(), QJsonObject());
}

void TestPlatform::journalKeepsOneLinePerCallInOrder()
{
    SimulatorFiles files(PlatformSettings::Fptr10);
    // Each journal() call appends one JSON line holding call, arguments, result and an ISO time
    // with milliseconds.
    files.journal(QStringLiteral("libfptr_open"), QJsonObject(), 0);
    files.journal(QStringLiteral("libfptr_cash_income"), QJsonObject{{"65613", 123.45}}, -1);
    const QList<QJsonObject> lines = files.readJournal();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0).value("call").toString(), QStringLiteral("libfptr_open"));
    QCOMPARE(lines.at(1).value("call").toString(), QStringLiteral("libfptr_cash_income"));
    QCOMPARE(lines.at(1).value("arguments").toObject().value("65613").toDouble(), 123.45);
    QCOMPARE(lines.at(1).value("result").toInt(), -1);
    QVERIFY(QDateTime::fromString(lines.at(0).value("time").toString(), Qt::ISODateWithMs).isValid());
    QFile raw(files.journalPath());
    QVERIFY(raw.open(QIODevice::ReadOnly));
    // Two newlines: one per entry and no blank line at the end.
    QCOMPARE(raw.readAll().count('\n'), 2);
}

void TestPlatform::faultsCountDown_data()
{
    QTest::addColumn<QByteArray>("faults");
    QTest::addColumn<int>("failures"); // -1: every call fails
    // times counts how many calls still fail; without it every call fails, and 0 means none are
    // left.
    QTest::newRow("once") << QByteArray(R"({"libfptr_open": {"code": 2, "description": "Нет связи", "times": 1}})")
                          << 1;
    QTest::newRow("three times") << QByteArray(
                                        R"({"libfptr_open": {"code": 2, "description": "Нет связи", "times": 3}})")
                                 << 3;
    QTest::newRow("always") << QByteArray(R"({"libfptr_open": {"code": 2, "description": "Нет связи"}})") << -1;
    QTest::newRow("used up") << QByteArray(R"({"libfptr_open": {"code": 2, "description": "Нет связи", "times": 0}})")
                             << 0;
}

void TestPlatform::faultsCountDown()
{
    QFETCH(QByteArray, faults);
    QFETCH(int, failures);
    SimulatorFiles files(PlatformSettings::Fptr10);
    writeFaults(files, faults);
    // Other calls are untouched.
    QVERIFY(!files.takeFault(QStringLiteral("libfptr_close")));
    // Looking at the plan does not use it up.
    QCOMPARE(files.plannedFault(QStringLiteral("libfptr_open")).has_value(), failures != 0);
    int failed = 0;
    // Six tries are enough to tell three from always, since an endless plan fails all six.
    for (int call = 0; call < 6; ++call) {
        const auto fault = files.takeFault(QStringLiteral("libfptr_open"));
        if (!fault)
            break;
        QCOMPARE(fault->code, 2);
        QCOMPARE(fault->description, QStringLiteral("Нет связи"));
        ++failed;
    }
    QCOMPARE(failed, failures < 0 ? 6 : failures);
    // A plan that runs down is removed from the file, not kept with times 0.
    if (failures > 0)
        QVERIFY(!readFaults(files).contains(QStringLiteral("libfptr_open")));
}

void TestPlatform::faultsFileThatIsNotUsable_data()
{
    QTest::addColumn<QByteArray>("faults");
    // Each row breaks the file at a different level; every one must read as no fault, not as an
    // error.
    QTest::newRow("not JSON") << QByteArray("{\"libfptr_open\": ");
    QTest::newRow("array") << QByteArray("[1, 2]");
    QTest::newRow("entry not an object") << QByteArray(R"({"libfptr_open": 5})");
    QTest::newRow("code not a number") << QByteArray(R"({"libfptr_open": {"code": "2"}})");
}

void TestPlatform::faultsFileThatIsNotUsable()
{
    QFETCH(QByteArray, faults);
    SimulatorFiles files(PlatformSettings::Fptr10);
    writeFaults(files, faults);
    QVERIFY(!files.plannedFault(QStringLiteral("libfptr_open")));
    QVERIFY(!files.takeFault(QStringLiteral("libfptr_open")));
}

void TestPlatform::plannedFaultsSwitchOnAndOff()
{
    SimulatorFiles files(PlatformSettings::Fptr10);
    writeFaults(files, R"({"libfptr_close": {"code": 2, "description": "Нет связи", "times": 1}})");
    const QStringList printing{QStringLiteral("libfptr_open_receipt"), QStringLiteral("libfptr_report")};
    // The planned fault keeps coming back: three takes in a row each return code 44.
    QVERIFY(files.planFaults(printing, SimulatorFiles::Fault{44, QStringLiteral("Нет бумаги")}));
    for (int call = 0; call < 3; ++call) {
        const auto fault = files.takeFault(QStringLiteral("libfptr_report"));
        QVERIFY(fault);
        QCOMPARE(fault->code, 44);
        QCOMPARE(fault->description, QStringLiteral("Нет бумаги"));
    }
    // std::nullopt removes the plan for the listed calls only.
    QVERIFY(files.planFaults(printing, std::nullopt));
    QVERIFY(!files.plannedFault(QStringLiteral("libfptr_open_receipt")));
    QVERIFY(!files.plannedFault(QStringLiteral("libfptr_report")));
    // Another call's plan stays as it was.
    QCOMPARE(readFaults(files).value(QStringLiteral("libfptr_close")).toObject().value(QStringLiteral("times")).toInt(),
             1);
}

// The error of a failed load includes the requested path; with an empty path the name given second
// is used and appears in the error.
void TestPlatform::missingLibraryIsNamed()
{
    const QString path = QDir::temp().filePath(QStringLiteral("no-such-dir/libfptr10.so"));
    LibraryLoader library(path, QStringLiteral("fptr10"));
    // On a library that did not load, resolve() returns null.
    QVERIFY(!library.resolve<int (*)()>("libfptr_create"));
    QVERIFY(!library.isReady());
    QVERIFY2(library.errorText().contains(path), qPrintable(library.errorText()));
    // An empty choice means the vendor's default name.
    LibraryLoader byDefault(QString(), QStringLiteral("no_such_vendor_library"));
    QVERIFY(!byDefault.isReady());
    QVERIFY(byDefault.errorText().contains(QStringLiteral("no_such_vendor_library")));
}

void TestPlatform::missingFunctionIsNamed()
{
    LibraryLoader library(QStringLiteral(PLATFORM_PROBE_LIBRARY), QStringLiteral("unused"));
    QVERIFY(library.resolve<int (*)()>("platform_probe_answer"));
    QVERIFY(library.isReady());
    // A failed lookup makes isReady() false even after an earlier success.
    QVERIFY(!library.resolve<int (*)()>("libfptr_create"));
    QVERIFY(!library.resolve<int (*)()>("libfptr_destroy"));
    QVERIFY(!library.isReady());
    const QString error = library.errorText();
    // Missing names are joined by a comma and space, in the order they were asked for.
    QVERIFY2(error.contains(QStringLiteral("libfptr_create, libfptr_destroy")), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("platformprobe")), qPrintable(error));
}

void TestPlatform::presentFunctionIsCalled()
{
    LibraryLoader library(QStringLiteral(PLATFORM_PROBE_LIBRARY), QStringLiteral("unused"));
    const auto answer = library.resolve<int (*)()>("platform_probe_answer");
    QVERIFY(library.isReady());
    QCOMPARE(library.errorText(), QString());
    // The resolved pointer is called directly, and the probe returns 42.
    QCOMPARE(answer(), 42);
}

TALLYRA_TEST_MAIN(TestPlatform)
#include "tst_platform.moc"
