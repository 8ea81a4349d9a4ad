/*
 * Tests the scanner that picks up failed sale saves from the fail folder. The file names are made
 * of an id, a type, a client number and a number, and the scanner turns the files into stored
 * sales and queued events. init binds the client, stores a session, empties the fail folder and
 * builds a fresh store, monitor and log capture; cleanup drops them in reverse. Tests write files
 * by hand or cause a real failed save, call scan(), then check the folder, the outcomes table, the
 * event queue and the log. The last two tests run a monitor on a thread of its own and through the
 * service's timer.
 */
#include "Event.h"
#include "EventQueue.h"
#include "FailFolder.h"
#include "FailMonitor.h"
#include "FailMonitorService.h"
#include "LogCapture.h"
#include "OfflineTestSupport.h"
#include "OutcomeHandler.h"
#include "Settings.h"
#include "TestEnvironment.h"
#include "ThreadDb.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>

#include <memory>

namespace {

const QString Uuid = QStringLiteral("3f2504e04f8941d39a0c0305e82c3301");

QString writeFile(const QString& name, const QByteArray& content)
{
    // The folder is created here because init removes it before each test.
    QDir().mkpath(FailFolder::path());
    const QString path = FailFolder::path() + QLatin1Char('/') + name;
    QFile file(path);
    // A failed open or short write ends the run, so no test scans a file that was only half
    // written.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QByteArray sale(const QString& uid, const QString& docNum = QString())
{
    QJsonObject outcome{{QStringLiteral("uid"), uid}};
    if (!docNum.isEmpty())
        outcome.insert(QStringLiteral("doc_num"), docNum);
    // The sale request body is re-read and written as indented JSON, with doc_num added only when
    // one is given.
    return QJsonDocument::fromJson(OfflineTest::saleBody(outcome)).toJson(QJsonDocument::Indented);
}

QStringList folderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

} // namespace

class TestFailMonitor final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void failedSaleIsWrittenAndQueuedLater();
    void saleAlreadyStoredIsOnlyQueued();
    void updateFileKeepsItsNumber();
    void otherClientsFilesAreLeftAlone();
    void withoutSessionNothingIsTouched();
    void staleSessionIsStillUsed();
    void withoutFolderNothingHappens();
    void unusableFiles_data();
    void unusableFiles();
    void scanWhileScanningIsRefused();
    void serviceScansInItsThread();

private:
    std::unique_ptr<OfflineTest::Store> m_store;
    std::unique_ptr<FailMonitor> m_monitor;
    std::unique_ptr<LogCapture> m_log;
};

void TestFailMonitor::init()
{
    OfflineTest::bind();
    Settings::instance().pos()->setLastSession(QStringLiteral("stored-session"));
    QDir(FailFolder::path()).removeRecursively();
    m_store.reset(new OfflineTest::Store);
    m_monitor.reset(new FailMonitor(m_store->queue(), m_store->databases()));
    m_log.reset(new LogCapture);
}

void TestFailMonitor::cleanup()
{
    m_log.reset();
    m_monitor.reset();
    m_store.reset();
}

void TestFailMonitor::failedSaleIsWrittenAndQueuedLater()
{
    // With the outcomes table renamed away, the handler's save fails with status 500 and leaves
    // one file in the fail folder.
    m_store->rows(QStringLiteral("reference.db"), QStringLiteral("ALTER TABLE outcomes RENAME TO outcomes_away;"));
    OutcomeHandler handler(m_store->queue(), m_store->databases());
    const OfflineTest::Exchange reply =
        OfflineTest::run(&handler, "POST", QStringLiteral("/id77/store/outcomeeditnull.php"),
                         OfflineTest::saleBody(QJsonObject{{QStringLiteral("uid"), QStringLiteral("3.500")}}),
                         {{"Cookie", "session=front"}});
    QCOMPARE(reply.status, 500);
    QCOMPARE(folderEntries(FailFolder::path()).size(), 1);

    // Still no table: the file stays for the next scan.
    m_monitor->scan();
    QCOMPARE(folderEntries(FailFolder::path()).size(), 1);
    QVERIFY(m_log->contains(QStringLiteral("' после сбоя сохранения продажи: Ошибка создания продажи: ")));
    QVERIFY(m_store->waitingEvents().isEmpty());

    m_store->rows(QStringLiteral("reference.db"), QStringLiteral("ALTER TABLE outcomes_away RENAME TO outcomes;"));
    m_monitor->scan();
    QVERIFY(folderEntries(FailFolder::path()).isEmpty());
    // The file becomes one event of type 111 for uid 3.500, carrying the stored session rather
    // than the "front" cookie session of the original request.
    QCOMPARE(m_store->waitingEvents(), (QList<QPair<int, QString>>{{111, QStringLiteral("3.500")}}));
    QCOMPARE(m_store->queue()->notUploadedEventList().at(0).session(), QStringLiteral("stored-session"));
    // Numbers drawn for failed saves are not used again.
    QCOMPARE(m_store->value(QStringLiteral("reference.db"), QStringLiteral("SELECT doc_num FROM outcomes;")),
             QStringLiteral("3"));
}

void TestFailMonitor::saleAlreadyStoredIsOnlyQueued()
{
    m_store->rows(QStringLiteral("reference.db"),
                  QStringLiteral("INSERT INTO outcomes (session, client_id, outcome_id, uid, outcome, payments, date) "
                                 "VALUES ('', '77', 9, '3.9', '{\"kept\": true}', '[]', 0);"));
    // The file's outcome id 9 matches the row already stored, so the scan only queues the event
    // and leaves the stored outcome JSON as it was.
    writeFile(Uuid + QStringLiteral("_1_77_9.json"), sale(QStringLiteral("3.9")));
    m_monitor->scan();
    QVERIFY(m_log->contains(QStringLiteral("Продажа была сохранена, но не отправлена в очередь на отгрузку. Пробую "
                                           "отправить повторно. outcomeId: 9")));
    QCOMPARE(m_store->value(QStringLiteral("reference.db"), QStringLiteral("SELECT outcome FROM outcomes;")),
             QStringLiteral("{\"kept\": true}"));
    QCOMPARE(m_store->waitingEvents(), (QList<QPair<int, QString>>{{111, QStringLiteral("3.9")}}));
    QVERIFY(folderEntries(FailFolder::path()).isEmpty());
}

void TestFailMonitor::updateFileKeepsItsNumber()
{
    // A type 2 file keeps outcome id 15 from its name and doc_num A-1 from its body.
    writeFile(Uuid + QStringLiteral("_2_77_15.json"), sale(QStringLiteral("3.15"), QStringLiteral("A-1")));
    m_monitor->scan();
    QCOMPARE(m_store->value(QStringLiteral("reference.db"),
                            QStringLiteral("SELECT outcome_id || '|' || doc_num || '|' || session FROM outcomes;")),
             QStringLiteral("15|A-1|stored-session"));
    QVERIFY(folderEntries(FailFolder::path()).isEmpty());
}

void TestFailMonitor::otherClientsFilesAreLeftAlone()
{
    // Client 78 is not the bound client 77, so two scans leave the file in place, unmodified and
    // without a warning.
    const QString path = writeFile(Uuid + QStringLiteral("_1_78_5.json"), sale(QStringLiteral("3.78")));
    const QDateTime modified = QFileInfo(path).lastModified();
    m_monitor->scan();
    m_monitor->scan();
    QCOMPARE(folderEntries(FailFolder::path()), QStringList{Uuid + QStringLiteral("_1_78_5.json")});
    QCOMPARE(QFileInfo(path).lastModified(), modified);
    QCOMPARE(m_store->value(QStringLiteral("reference.db"), QStringLiteral("SELECT COUNT(*) FROM outcomes;")),
             QStringLiteral("0"));
    QVERIFY(m_log->lines(QtWarningMsg).isEmpty());
}

void TestFailMonitor::withoutSessionNothingIsTouched()
{
    Settings::instance().pos()->setLastSession(QString());
    writeFile(Uuid + QStringLiteral("_1_77_5.json"), sale(QStringLiteral("3.5")));
    m_monitor->scan();
    QVERIFY(m_log->contains(QStringLiteral("Невозможно обновить справочник продаж, пустая сессия!")));
    QCOMPARE(folderEntries(FailFolder::path()).size(), 1);
    QVERIFY(m_store->waitingEvents().isEmpty());
}

void TestFailMonitor::staleSessionIsStillUsed()
{
    // The session's last update is set three days back, yet the stored session is still put on the
    // queued event.
    Settings::instance().pos()->setLastSessionUpdate(uint(QDateTime::currentSecsSinceEpoch() - 3 * 86400));
    writeFile(Uuid + QStringLiteral("_1_77_5.json"), sale(QStringLiteral("3.5")));
    m_monitor->scan();
    QCOMPARE(m_store->queue()->notUploadedEventList().value(0).session(), QStringLiteral("stored-session"));
}

void TestFailMonitor::withoutFolderNothingHappens()
{
    // scanFinished is emitted even when the folder does not exist, and the scan does not create
    // it.
    QSignalSpy finished(m_monitor.get(), &FailMonitor::scanFinished);
    m_monitor->scan();
    QCOMPARE(finished.count(), 1);
    QVERIFY(!QFileInfo::exists(FailFolder::path()));
    QVERIFY(m_log->lines(QtWarningMsg).isEmpty());
}

void TestFailMonitor::unusableFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("movedTo"); // "" stays where it is
    QTest::addColumn<QString>("warning"); // said once, however many scans
    const QString rejected = QStringLiteral("rejected");
    QTest::newRow("not JSON") << Uuid + QStringLiteral("_1_77_5.json") << QByteArray("{\"outcome\": {") << rejected
                              << QStringLiteral("файл не может быть обработан, перенесён в ");
    QTest::newRow("no sale document") << Uuid + QStringLiteral("_1_77_5.json") << QByteArray("[1, 2]") << rejected
                                      << QStringLiteral("JSON-запрос не содержит объект outcome");
    QTest::newRow("no type") << QStringLiteral("sale_77.json") << sale(QStringLiteral("3.1")) << QString()
                             << QStringLiteral("в папке сбоев имеет некорректное имя");
    QTest::newRow("unknown type") << Uuid + QStringLiteral("_7_77_5.json") << sale(QStringLiteral("3.1")) << QString()
                                  << QStringLiteral("в папке сбоев имеет некорректное имя");
    QTest::newRow("update without number") << Uuid + QStringLiteral("_2_77_x.json") << sale(QStringLiteral("3.1"))
                                           << QString() << QStringLiteral("в папке сбоев имеет некорректное имя");
    // A name with a suffix after .json stays where it is and raises no warning.
    QTest::newRow("write in progress") << Uuid + QStringLiteral("_1_77_5.json.Ab12Cd") << QByteArray("{\"outc")
                                       << QString() << QString();
}

void TestFailMonitor::unusableFiles()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, movedTo);
    QFETCH(QString, warning);
    writeFile(name, content);
    // Three scans check that each file is warned about once, whether it stays or is moved.
    for (int scan = 0; scan < 3; ++scan)
        m_monitor->scan();
    // Rejected files go into a "rejected" subfolder of the fail folder, with their content
    // unchanged.
    const QString folder = movedTo.isEmpty() ? FailFolder::path() : FailFolder::path() + QLatin1Char('/') + movedTo;
    QCOMPARE(folderEntries(folder), QStringList{name});
    QFile kept(folder + QLatin1Char('/') + name);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), content);
    if (movedTo.isEmpty())
        QCOMPARE(folderEntries(FailFolder::path()), QStringList{name});
    else
        QVERIFY(folderEntries(FailFolder::path()).isEmpty());
    if (warning.isEmpty())
        QVERIFY(m_log->lines(QtWarningMsg).isEmpty());
    else
        QCOMPARE(m_log->count(warning), 1);
    QVERIFY(m_store->waitingEvents().isEmpty());
}

void TestFailMonitor::scanWhileScanningIsRefused()
{
    writeFile(Uuid + QStringLiteral("_1_77_5.json"), sale(QStringLiteral("3.5")));
    QThread thread;
    auto* monitor = new FailMonitor(m_store->queue(), m_store->databases());
    monitor->moveToThread(&thread);
    connect(&thread, &QThread::finished, monitor, &QObject::deleteLater);
    thread.start();
    QSignalSpy finished(monitor, &FailMonitor::scanFinished);

    // The scan waits for the reference database, held here.
    ThreadDb* dbRef = m_store->databases().dbRef;
    // Holding the reference database lock keeps the first scan running, so the second request
    // meets a scan in progress.
    dbRef->lock(QStringLiteral("test"));
    monitor->requestScan();
    QTRY_VERIFY(monitor->isRunning());
    monitor->requestScan();
    QVERIFY(m_log->contains(QStringLiteral("Предыдущая итерация сканера ещё не завершена, выходим")));
    dbRef->unlock(QStringLiteral("test"));

    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(folderEntries(FailFolder::path()).isEmpty());
    // The refused request queued nothing: no second scan follows.
    QTest::qWait(50);
    QCOMPARE(finished.count(), 1);
    // The thread is stopped and joined before it leaves scope; the monitor is then deleted through
    // deleteLater.
    thread.quit();
    QVERIFY(thread.wait(5000));
}

void TestFailMonitor::serviceScansInItsThread()
{
    writeFile(Uuid + QStringLiteral("_1_77_5.json"), sale(QStringLiteral("3.5")));
    FailMonitorService service(m_store->queue(), m_store->databases());
    // A 20 ms interval makes the first scan come soon enough for the QTRY wait below.
    service.start(20);
    QCOMPARE(service.timer()->interval(), 20);
    QVERIFY(m_log->contains(QStringLiteral("Запущен модуль сканирования пропадающих документов")));
    QTRY_VERIFY(folderEntries(FailFolder::path()).isEmpty());
    QCOMPARE(m_store->waitingEvents(), (QList<QPair<int, QString>>{{111, QStringLiteral("3.5")}}));
    // stop must end within 5000 ms and leave the timer inactive.
    QVERIFY(service.stop(5000));
    QVERIFY(!service.timer()->isActive());
}

TALLYRA_TEST_MAIN(TestFailMonitor)
#include "tst_failmonitor.moc"
