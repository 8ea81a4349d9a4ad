/*
 * Tests the scale class over a simulated driver that keeps its state, a call journal and planned
 * faults as JSON files in a temporary directory. init resets settings and creates a fresh
 * directory, so each test starts with no state and no faults. simulator() builds a driver on that
 * directory, putOnScale edits the weight in the state file, and calls() reads the journal back as
 * a list of call names. The tests compare that journal with the calls the scale class must make
 * when it connects, reads, meets faults and opens the settings dialog.
 */
#include "LogCapture.h"
#include "PlatformSettings.h"
#include "Scale45Factory.h"
#include "Scale45Simulator.h"
#include "Settings.h"
#include "ShtrihScale.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

// The Shtrih scale through its driver's interface, on the simulated driver and
// its files: state, journal and planned faults.
class TestShtrihScale final : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test. Assigning a new QTemporaryDir destroys the previous one, and that
    // removes the old files with it.
    void init();
    void connectAndRead();
    void reading_data();
    void reading();
    void enablingFails();
    void stateOutlivesTheDriver();
    void openSettingsShowsTheDriversDialog();
    void realDriverOutsideWindows();

private:
    void writeFile(const QString& path, const QJsonObject& object);
    void putOnScale(double weight, bool nonStable);
    QStringList calls() const;
    Scale45Simulator* simulator();

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestShtrihScale::init()
{
    TestSupport::resetSettings();
    m_dir = std::make_unique<QTemporaryDir>();
}

// Each call gives a new simulator object over the same files, so two drivers in one test see the
// same state.
Scale45Simulator* TestShtrihScale::simulator()
{
    return new Scale45Simulator(m_dir->path());
}

// On failure QVERIFY returns only from this helper; the calling test carries on afterwards.
void TestShtrihScale::writeFile(const QString& path, const QJsonObject& object)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(object).toJson());
}

// Reads the current state, changes only weight and non_stable, and writes the state back, so other
// keys survive.
void TestShtrihScale::putOnScale(double weight, bool nonStable)
{
    const SimulatorFiles files(PlatformSettings::Scale45, m_dir->path());
    QJsonObject state = files.loadState();
    state.insert("weight", weight);
    state.insert("non_stable", nonStable);
    files.saveState(state);
}

// Each journal line is an object whose "call" member names one driver call; the list keeps the
// journal's order.
QStringList TestShtrihScale::calls() const
{
    QStringList names;
    const SimulatorFiles files(PlatformSettings::Scale45, m_dir->path());
    for (const QJsonObject& line : files.readJournal())
        names << line.value("call").toString();
    return names;
}

// putOnScale runs after the driver is built, so connecting reads the state written here.
void TestShtrihScale::connectAndRead()
{
    ShtrihScale scale(simulator());
    putOnScale(1.25, false);
    LogCapture log;
    QVERIFY(scale.connectScale("COM3", 19200));
    QVERIFY(log.contains(QtInfoMsg, "Подключение к весам Штрих-М COM3 19200 установлено."));
    QVERIFY(log.contains(QtInfoMsg, "Текущий вес: 1.25"));
    // Connecting enables the device and checks DeviceEnabled twice in a row, then reads the weight
    // once; that reading is the weight in the log.
    QCOMPARE(calls(),
             (QStringList{"setDeviceEnabled", "DeviceEnabled", "setDeviceEnabled", "DeviceEnabled", "ReadWeight"}));
    QCOMPARE(scale.driver(), QStringLiteral("Shtrih 1C Driver"));
    QCOMPARE(scale.vendor(), QStringLiteral("Shtrih"));
    // The simulator does not report a model, so the class answers "unknown".
    QCOMPARE(scale.model(), QStringLiteral("unknown"));
}

// Each row gives the stability flag, a fault plan, the expected value and the expected ReadWeight
// count. An unstable weight is read twice and still returned as unstable with its weight. A fault
// planned for one time costs one retry and then succeeds. A fault with no count fails both reads
// and gives error 500 with weight 0.
void TestShtrihScale::reading_data()
{
    QTest::addColumn<bool>("nonStable");
    QTest::addColumn<QJsonObject>("faults");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("stable");
    QTest::addColumn<double>("weight");
    QTest::addColumn<int>("reads");

    QTest::newRow("stable") << false << QJsonObject() << 0 << true << 2.5 << 1;
    QTest::newRow("unstable twice") << true << QJsonObject() << 0 << false << 2.5 << 2;
    QTest::newRow("failed once") << false
                                 << QJsonObject{{"ReadWeight",
                                                 QJsonObject{{"code", -9}, {"description", "Нет связи"}, {"times", 1}}}}
                                 << 0 << true << 2.5 << 2;
    // A reading the driver reports as failed is no reading, not a weight of zero.
    QTest::newRow("failing") << false
                             << QJsonObject{{"ReadWeight", QJsonObject{{"code", -9}, {"description", "Нет связи"}}}}
                             << 500 << false << 0.0 << 2;
}

void TestShtrihScale::reading()
{
    QFETCH(bool, nonStable);
    QFETCH(QJsonObject, faults);
    ShtrihScale scale(simulator());
    putOnScale(2.5, nonStable);
    const SimulatorFiles files(PlatformSettings::Scale45, m_dir->path());
    // Faults are written after the driver exists but before the read; an empty object plans no
    // fault.
    writeFile(files.faultsPath(), faults);
    QElapsedTimer elapsed;
    elapsed.start();
    const ScaleValue value = scale.getWeight();
    QTEST(value.error, "error");
    QTEST(value.stable, "stable");
    QTEST(value.weight, "weight");
    // This driver never fills price or cost, so both stay 0 whatever the reading.
    QCOMPARE(value.price, 0.0);
    QCOMPARE(value.cost, 0.0);
    QTEST(int(calls().count("ReadWeight")), "reads");
    // When two reads happen, at least 490 ms must pass in total, so a wait between the attempts is
    // enforced.
    if (calls().count("ReadWeight") == 2)
        QVERIFY(elapsed.elapsed() >= 490);
}

void TestShtrihScale::enablingFails()
{
    ShtrihScale scale(simulator());
    const SimulatorFiles files(PlatformSettings::Scale45, m_dir->path());
    // A failing setDeviceEnabled makes connectScale fail. The fault's description reaches the
    // warning log, a critical line follows, and no weight is read.
    writeFile(files.faultsPath(),
              {{"setDeviceEnabled", QJsonObject{{"code", -1}, {"description", "Порт недоступен"}}}});
    LogCapture log;
    QVERIFY(!scale.connectScale("COM3", 9600));
    QVERIFY(log.contains(QtWarningMsg, "Ошибка подключения к весам: Порт недоступен"));
    QVERIFY(log.contains(QtCriticalMsg, "Не могу подключиться к весам Штрих-М"));
    QVERIFY(!calls().contains("ReadWeight"));
}

void TestShtrihScale::stateOutlivesTheDriver()
{
    {
        ShtrihScale scale(simulator());
        putOnScale(0.75, false);
    }
    ShtrihScale again(simulator());
    QCOMPARE(again.getWeight().weight, 0.75);
}

void TestShtrihScale::openSettingsShowsTheDriversDialog()
{
    // The settings dialog's call reaches the driver of the current settings: its files in the cache directory.
    const SimulatorFiles files(PlatformSettings::Scale45);
    // The old journal is removed first, so only the calls made by this openSettings are listed.
    QFile::remove(files.journalPath());
    LogCapture log;
    // openSettings is static and needs no scale object.
    ShtrihScale::openSettings();
    QStringList names;
    for (const QJsonObject& line : files.readJournal())
        names << line.value("call").toString();
    // The properties dialog comes first, then the device list is queried; the logged device count
    // and current device come from these queries.
    QCOMPARE(names, (QStringList{"ShowProperties", "DeviceCount", "CurrentDeviceName", "CurrentDeviceIndex",
                                 "CurrentDeviceNumber"}));
    QVERIFY(log.contains(QtInfoMsg, "Устройств: 1"));
    QVERIFY(log.contains(QtInfoMsg, "Текущее устройство: Весы Штрих-М 0 1"));
}

void TestShtrihScale::realDriverOutsideWindows()
{
#ifdef Q_OS_WIN
    QSKIP("The vendor's control may exist on Windows");
#endif
    // With the scale choice cleared, the factory must refuse to create a driver and mention
    // Windows in its error.
    Settings::instance().platform()->setChoice(PlatformSettings::Scale45, QString());
    QString error;
    QVERIFY(!Scale45Factory::create(nullptr, &error));
    QVERIFY(error.contains("Windows"));
    // A scale built with no driver fails to connect and answers a reading with error 500.
    ShtrihScale scale(nullptr);
    QVERIFY(!scale.connectScale("COM3", 9600));
    QCOMPARE(scale.getWeight().error, 500);
}

TALLYRA_TEST_MAIN(TestShtrihScale)
#include "tst_shtrihscale.moc"
