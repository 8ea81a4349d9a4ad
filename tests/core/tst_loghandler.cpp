/*
 * Tests LogHandler, which sends Qt's message output to one text file per day in a chosen
 * directory. Each test installs the handler into a fresh temporary directory with a fake clock set
 * through setNow(), logs with the Qt macros, uninstalls, and then compares the file bytes. The
 * checked format is a day.month.yy time prefix, CRLF line ends, continuation lines indented to the
 * prefix width and the configured encoding. Other tests check whole records under many writers, a
 * new file after midnight and removal of the oldest *.log files so that 14 remain. init() and
 * cleanup() reset settings and the clock between tests.
 */
#include "Log.h"
#include "LogHandler.h"
#include "Masking.h"
#include "Settings.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QLoggingCategory>
#include <QMutex>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QThread>

#include <memory>
#include <vector>

namespace {

// The fake clock is read from whichever thread logs, so reads and writes go through this mutex;
// manyThreadsWholeLines logs from eight threads at once.
QMutex g_clockMutex;
QDateTime g_now;

// Installed with LogHandler::setClock, so every timestamp and file name comes from g_now, not the
// system time.
QDateTime fakeNow()
{
    QMutexLocker lock(&g_clockMutex);
    return g_now;
}

void setNow(const QDateTime& now)
{
    QMutexLocker lock(&g_clockMutex);
    g_now = now;
}

// Whole seconds only, matching the second resolution of the prefix.
QDateTime at(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

// Returns an empty array when the file cannot be opened, so a missing log compares as empty
// instead of failing here.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// A file with the given modification time, which orders the clean-up.
void makeFile(const QString& path, const QDateTime& modified)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // This content is checked again in unusableDirectoryDropsMessages to show the file was left
    // alone.
    file.write("old\r\n");
    file.flush();
    // Set after the flush, so no buffered write can move the modification time again; the clean-up
    // orders files by this time.
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
}

// Only regular files matching *.log, sorted by name, so names like keep.log.bak or keep.logs are
// never counted.
QStringList logFiles(const QString& directory)
{
    QStringList names = QDir(directory).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    return names;
}

} // namespace

class TestLogHandler final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everyLineKept_data();
    void everyLineKept();
    void maskedSecretsStayMasked();
    void prefixAndFileName_data();
    void prefixAndFileName();
    void categoryPrefix();
    void daySwitchAndCleanUp();
    void cleanUpAtStart();
    void twoInstallsSameDayAppend();
    void encoding_data();
    void encoding();
    void manyThreadsWholeLines();
    void defaultDirectoryIsCreated();
    void unusableDirectoryDropsMessages();

private:
    QString install();
    QString fileOf(const QDate& date) const;

    // Recreated by init() for each test and removed by cleanup(), so no log file carries over
    // between tests.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestLogHandler::init()
{
    TestSupport::resetSettings();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // 5 March 2021 09:05:07 gives the prefix 5.3.21 09:05:07 and the file 05_03_21.log that most
    // expectations use.
    setNow(at(2021, 3, 5, 9, 5, 7));
    LogHandler::setClock(&fakeNow);
}

void TestLogHandler::cleanup()
{
    // Uninstalled before the directory is removed so the open log file is closed first; nullptr
    // then clears the fake clock for later tests.
    LogHandler::uninstall();
    LogHandler::setClock(nullptr);
    m_dir.reset();
}

QString TestLogHandler::install()
{
    // Returns the path for the fake clock's current day, which is where the next message goes.
    LogHandler::install(m_dir->path());
    return fileOf(fakeNow().date());
}

QString TestLogHandler::fileOf(const QDate& date) const
{
    return m_dir->path() + QLatin1Char('/') + LogHandler::fileNameFor(date);
}

void TestLogHandler::everyLineKept_data()
{
    // The prefix "5.3.21 09:05:07 " is 16 characters wide: later lines stand under the first.
    const QString indent(16, QLatin1Char(' '));
    // Each row holds a raw message and its expected record after the prefix: LF, CRLF and a lone
    // CR all become CRLF, an empty inner line keeps only its indent, and one trailing line end is
    // dropped.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("record");
    QTest::newRow("single line") << "Порт занят"
                                 << "Порт занят\r\n";
    QTest::newRow("LF") << "A\nB"
                        << "A\r\n" + indent + "B\r\n";
    QTest::newRow("CR LF") << "A\r\nB"
                           << "A\r\n" + indent + "B\r\n";
    QTest::newRow("CR") << "A\rB"
                        << "A\r\n" + indent + "B\r\n";
    QTest::newRow("empty line inside") << "A\n\nB"
                                       << "A\r\n" + indent + "\r\n" + indent + "B\r\n";
    QTest::newRow("starts with a line end") << "\nB"
                                            << "\r\n" + indent + "B\r\n";
    QTest::newRow("trailing LF") << "Готово\n"
                                 << "Готово\r\n";
    QTest::newRow("JSON payload")
        << "Ответ от обработчика платежных карт: {\n    \"error\": 0,\n    \"rrn\": \"123\"\n}\n"
        << "Ответ от обработчика платежных карт: {\r\n" + indent + "    \"error\": 0,\r\n" + indent +
               "    \"rrn\": \"123\"\r\n" + indent + "}\r\n";
    QTest::newRow("XML payload") << "Запрос в УТМ: <?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<A>\r\n  "
                                    "<url>https://check.egais.ru?id=1</url>\r\n</A>"
                                 << "Запрос в УТМ: <?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + indent +
                                        "<A>\r\n" + indent + "  <url>https://check.egais.ru?id=1</url>\r\n" + indent +
                                        "</A>\r\n";
}

void TestLogHandler::everyLineKept()
{
    QFETCH(QString, message);
    QFETCH(QString, record);
    const QString path = install();
    // noquote() stops QDebug from quoting the string, so the file holds the text exactly.
    qDebug().noquote() << message;
    qDebug().noquote() << "следующая";
    // Uninstalling before reading makes sure everything logged has reached the file.
    LogHandler::uninstall();
    // One record per message: the next message starts on its own line with its own time.
    QCOMPARE(QString::fromUtf8(readFile(path)),
             QStringLiteral("5.3.21 09:05:07 ") + record + QStringLiteral("5.3.21 09:05:07 следующая\r\n"));
}

void TestLogHandler::maskedSecretsStayMasked()
{
    // A payload whose secrets were masked where it was written keeps them masked on every line.
    const QString path = install();
    // Masking::secret runs before logging, so the handler sees only the shortened values; the
    // check is that spreading them over several lines changes nothing.
    qWarning().noquote() << "Ответ сервера: {\n    \"password\": \"" + Masking::secret(QStringLiteral("s3cretPass")) +
                                "\",\n    \"token\": \"" + Masking::secret(QStringLiteral("tok-123456789")) + "\"\n}";
    LogHandler::uninstall();
    const QString text = QString::fromUtf8(readFile(path));
    QVERIFY(!text.contains(QStringLiteral("s3cretPass")));
    QVERIFY(!text.contains(QStringLiteral("tok-123456789")));
    QVERIFY(text.contains(QStringLiteral("\"password\": \"s3cr…\"")));
    // Four CRLFs: the opening brace line, the two field lines and the closing brace.
    QCOMPARE(text.count(QStringLiteral("\r\n")), 4);
    // The diagnostics page's problem lines keep the whole message as well.
    QVERIFY(LogHandler::recentProblems().last().text.contains(QStringLiteral("\"token\": \"tok-…\"")));
}

void TestLogHandler::prefixAndFileName_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("prefix");
    // Day and month have no leading zero in the prefix but do in the file name, the year has two
    // digits and the time is zero-padded; 10 January 2030 at midnight gives 10_01_30.log and
    // 10.1.30 00:00:00.
    QTest::newRow("single digits") << at(2021, 3, 5, 9, 5, 7) << "05_03_21.log"
                                   << "5.3.21 09:05:07 ";
    QTest::newRow("double digits") << at(2024, 12, 31, 23, 59, 59) << "31_12_24.log"
                                   << "31.12.24 23:59:59 ";
    QTest::newRow("midnight") << at(2030, 1, 10, 0, 0, 0) << "10_01_30.log"
                              << "10.1.30 00:00:00 ";
}

void TestLogHandler::prefixAndFileName()
{
    QFETCH(QDateTime, now);
    QFETCH(QString, fileName);
    QFETCH(QString, prefix);
    setNow(now);
    // fileNameFor needs no installed handler.
    QCOMPARE(LogHandler::fileNameFor(now.date()), fileName);
    install();
    // Warning, info and critical messages get the same prefix, with no level marker.
    qWarning().noquote() << "Порт занят";
    qInfo().noquote() << "второй";
    qCritical().noquote() << "третий";
    LogHandler::uninstall();
    const QString expected = prefix + QStringLiteral("Порт занят\r\n") + prefix + QStringLiteral("второй\r\n") +
                             prefix + QStringLiteral("третий\r\n");
    QCOMPARE(QString::fromUtf8(readFile(m_dir->path() + QLatin1Char('/') + fileName)), expected);
}

void TestLogHandler::categoryPrefix()
{
    const QString path = install();
    const QLoggingCategory category("tallyra.test");
    // The category and a colon follow the time, but the continuation line is still indented by
    // just the 16-character time prefix.
    qCWarning(category).noquote() << "с категорией\nвторая строка";
    LogHandler::uninstall();
    QCOMPARE(QString::fromUtf8(readFile(path)), QStringLiteral("5.3.21 09:05:07 tallyra.test: с категорией\r\n"
                                                               "                вторая строка\r\n"));
}

// Makes 13 *.log files aged 1 to 13 days and four non-log files, then logs across midnight; once
// the new day's file opens, only the 14 newest *.log files remain.
void TestLogHandler::daySwitchAndCleanUp()
{
    const QString dir = m_dir->path();
    const QDateTime real = QDateTime::currentDateTime();
    // Names in the opposite order to their age: only the modification time counts.
    for (int i = 0; i < 13; ++i)
        makeFile(dir + QStringLiteral("/old_%1.log").arg(i, 2, 10, QLatin1Char('0')), real.addDays(-(i + 1)));
    // Names that only resemble *.log and are far older than everything else must survive every
    // clean-up.
    const QStringList others = {QStringLiteral("keep.txt"), QStringLiteral("keep.log.bak"), QStringLiteral("keep.logs"),
                                QStringLiteral("keep")};
    for (const QString& name : others)
        makeFile(dir + QLatin1Char('/') + name, real.addDays(-1000));

    // Two seconds before midnight: 13 old files plus today's make 14, so install removes nothing.
    setNow(at(2021, 3, 5, 23, 59, 58));
    const QString firstDay = install();
    qDebug().noquote() << "до полуночи";
    QCOMPARE(logFiles(dir).size(), 14);

    // Older files appearing during the day wait for the next opening of a file.
    for (int i = 0; i < 3; ++i)
        makeFile(dir + QStringLiteral("/late_%1.log").arg(i), real.addDays(-(50 + i)));
    // Still the same day, so no file is opened and the three late files stay: 17 in all.
    qDebug().noquote() << "ещё до полуночи";
    QCOMPARE(logFiles(dir).size(), 17);

    // The next message opens 06_03_21.log, making 18 files; the four oldest (late_2, late_1 and
    // late_0 at 52 to 50 days, then old_12 at 13 days) go, leaving 14.
    setNow(at(2021, 3, 6, 0, 0, 1));
    qDebug().noquote() << "после полуночи";
    LogHandler::uninstall();

    const QString secondDay = fileOf(QDate(2021, 3, 6));
    // Both messages from before midnight stay in the first day's file.
    QCOMPARE(QString::fromUtf8(readFile(firstDay)),
             QStringLiteral("5.3.21 23:59:58 до полуночи\r\n5.3.21 23:59:58 ещё до полуночи\r\n"));
    QCOMPARE(QString::fromUtf8(readFile(secondDay)), QStringLiteral("6.3.21 00:00:01 после полуночи\r\n"));

    QStringList expected = {QStringLiteral("05_03_21.log"), QStringLiteral("06_03_21.log")};
    // old_00 to old_11 survive.
    for (int i = 0; i < 12; ++i)
        expected.append(QStringLiteral("old_%1.log").arg(i, 2, 10, QLatin1Char('0')));
    expected.sort();
    QCOMPARE(logFiles(dir), expected);
    for (const QString& name : others)
        QVERIFY2(QFile::exists(dir + QLatin1Char('/') + name), qPrintable(name));
}

// Twenty files aged 20 down to 1 hours; with today's file added there are 21, so the seven oldest
// (00 to 06) go and 07 to 19 remain.
void TestLogHandler::cleanUpAtStart()
{
    const QString dir = m_dir->path();
    const QDateTime real = QDateTime::currentDateTime();
    for (int i = 0; i < 20; ++i)
        makeFile(dir + QStringLiteral("/%1.log").arg(i, 2, 10, QLatin1Char('0')), real.addSecs(-3600 * (20 - i)));
    install();
    // 05_03_21.log sorts before 07.log, so it leads the name-sorted list.
    QStringList expected = {QStringLiteral("05_03_21.log")};
    for (int i = 7; i < 20; ++i)
        expected.append(QStringLiteral("%1.log").arg(i, 2, 10, QLatin1Char('0')));
    QCOMPARE(logFiles(dir), expected);
}

// A second install on the same day appends to the existing file instead of truncating it.
void TestLogHandler::twoInstallsSameDayAppend()
{
    const QString path = install();
    qDebug().noquote() << "первый запуск";
    LogHandler::uninstall();

    setNow(at(2021, 3, 5, 18, 0, 0));
    install();
    qDebug().noquote() << "второй запуск";
    LogHandler::uninstall();

    QCOMPARE(QString::fromUtf8(readFile(path)),
             QStringLiteral("5.3.21 09:05:07 первый запуск\r\n5.3.21 18:00:00 второй запуск\r\n"));
}

void TestLogHandler::encoding_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QByteArray>("codec");
    // A null encoding leaves the setting unwritten and expects UTF-8; an unknown codec name also
    // falls back to UTF-8.
    QTest::newRow("default") << QString() << QByteArray("UTF-8");
    QTest::newRow("windows-1251") << "windows-1251" << QByteArray("windows-1251");
    QTest::newRow("unknown name falls back to UTF-8") << "no-such-encoding" << QByteArray("UTF-8");
}

void TestLogHandler::encoding()
{
    QFETCH(QString, encoding);
    QFETCH(QByteArray, codec);
    if (!encoding.isNull())
        Settings::instance().logger()->setEncoding(encoding);
    const QString path = install();
    qDebug().noquote() << "Порт занят";
    LogHandler::uninstall();

    // The expected bytes are produced by the same codec, so the comparison is byte for byte.
    QTextCodec* textCodec = QTextCodec::codecForName(codec);
    QVERIFY(textCodec);
    const QByteArray expected = textCodec->fromUnicode(QStringLiteral("5.3.21 09:05:07 Порт занят\r\n"));
    QCOMPARE(readFile(path), expected);
    if (codec == "windows-1251")
        QVERIFY(expected.contains("\xCF\xEE\xF0\xF2")); // "Порт" in code page 1251
}

void TestLogHandler::manyThreadsWholeLines()
{
    // 8 threads times 1000 messages, each two lines, so the file must hold 16000 lines.
    constexpr int Threads = 8;
    constexpr int Messages = 1000;
    const QString path = install();

    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < Threads; ++t) {
        // The x run is 40 to 56 long, depending on m % 17, so a line built from parts of two
        // messages fails the length check below.
        threads.emplace_back(QThread::create([t] {
            for (int m = 0; m < Messages; ++m)
                tDebug() << QStringLiteral("поток %1 сообщение %2 ").arg(t).arg(m)
                         << QString(40 + (m % 17), QLatin1Char('x')) << "\nхвост";
        }));
    }
    for (auto& thread : threads)
        thread->start();
    for (auto& thread : threads)
        QVERIFY(thread->wait(60000));
    LogHandler::uninstall();

    const QString text = QString::fromUtf8(readFile(path));
    QVERIFY(text.endsWith(QStringLiteral("\r\n")));
    // The last CRLF is cut off before splitting so no empty final item appears.
    const QStringList lines = text.left(text.size() - 2).split(QStringLiteral("\r\n"));
    // Each record is its first line and its indented second one, never split by another thread's.
    QCOMPARE(lines.size(), 2 * Threads * Messages);
    const QRegularExpression pattern(QStringLiteral("^5\\.3\\.21 09:05:07 поток (\\d+) сообщение (\\d+) (x+)$"));
    QSet<QPair<int, int>> seen;
    for (int i = 0; i < lines.size(); i += 2) {
        const QString& line = lines.at(i);
        // Each second line must be the indented continuation of the line before it.
        QCOMPARE(lines.at(i + 1), QString(16, QLatin1Char(' ')) + QStringLiteral("хвост"));
        const QRegularExpressionMatch match = pattern.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        const int m = match.captured(2).toInt();
        // The x count must match the message number, 40 + m % 17.
        QCOMPARE(match.captured(3).size(), 40 + (m % 17));
        seen.insert({match.captured(1).toInt(), m});
    }
    // 8000 distinct (thread, message) pairs mean nothing was lost or doubled.
    QCOMPARE(seen.size(), Threads * Messages);
}

// Without an argument, install uses defaultDirectory() and creates it again after it was removed.
void TestLogHandler::defaultDirectoryIsCreated()
{
    const QString directory = LogHandler::defaultDirectory();
    QCOMPARE(directory,
             QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/Logs"));
    QDir(directory).removeRecursively();
    LogHandler::install();
    QCOMPARE(LogHandler::directory(), directory);
    qDebug().noquote() << "в каталоге по умолчанию";
    LogHandler::uninstall();
    QCOMPARE(QString::fromUtf8(readFile(directory + QStringLiteral("/05_03_21.log"))),
             QStringLiteral("5.3.21 09:05:07 в каталоге по умолчанию\r\n"));
}

// The log path lies under a regular file, so it cannot be created; messages on both days are
// dropped, nothing is created and the blocking file keeps its content.
void TestLogHandler::unusableDirectoryDropsMessages()
{
    // A regular file where the directory should be: nothing can be opened.
    const QString blocker = m_dir->path() + QStringLiteral("/blocker");
    makeFile(blocker, QDateTime::currentDateTime());
    LogHandler::install(blocker + QStringLiteral("/Logs"));
    qWarning().noquote() << "некуда писать";
    setNow(at(2021, 3, 6, 0, 0, 1));
    qWarning().noquote() << "и на следующий день тоже";
    LogHandler::uninstall();
    QVERIFY(!QFile::exists(blocker + QStringLiteral("/Logs")));
    // Still only the content makeFile wrote.
    QCOMPARE(readFile(blocker), QByteArray("old\r\n"));
}

TALLYRA_TEST_MAIN(TestLogHandler)

#include "tst_loghandler.moc"
