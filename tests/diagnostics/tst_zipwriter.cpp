/*
 * Writes archives with ZipWriter and hands the bytes to ZipProbe, which reads them back with the
 * standard tools and returns each file by name; each row then compares those contents with what
 * was added. A second set of rows checks that add refuses names that are empty, absolute, climb
 * with "..", hold a backslash or a drive prefix, or have an empty part, and that such a refusal
 * leaves the archive with no entries.
 */
#include "TestEnvironment.h"
#include "ZipProbe.h"
#include "ZipWriter.h"

#include <QRandomGenerator>

// The archive writer against the standard tools: what it writes, unzip and
// Python's zipfile read back whole.
class TestZipWriter final : public QObject
{
    Q_OBJECT

private slots:
    void standardToolsReadEveryFile_data();
    void standardToolsReadEveryFile();
    void unsafeNamesRefused_data();
    void unsafeNamesRefused();
};

void TestZipWriter::standardToolsReadEveryFile_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<QByteArray>>("contents");

    // 300 KiB of random bytes from a fixed seed, so every run uses the same data; random data
    // gains nothing from deflate, which is what the "noise kept as is" row covers.
    QByteArray noise(300 * 1024, '\0');
    QRandomGenerator generator(24);
    for (char& byte : noise)
        byte = static_cast<char>(generator.bounded(256));
    // 5000 copies of one CRLF-ended line with Cyrillic text give a large, repetitive file that
    // deflates well.
    QByteArray log;
    for (int i = 0; i < 5000; ++i)
        log += "13.12.26 09:05:07 Соединение с сервером отсутствует\r\n";

    QTest::newRow("empty archive") << QStringList() << QList<QByteArray>();
    QTest::newRow("empty file") << QStringList{"empty.txt"} << QList<QByteArray>{QByteArray()};
    QTest::newRow("text that deflates") << QStringList{"logs/13_12_26.log"} << QList<QByteArray>{log};
    QTest::newRow("noise kept as is") << QStringList{"noise.bin"} << QList<QByteArray>{noise};
    QTest::newRow("Cyrillic name") << QStringList{"настройки/Велтис.маркет.conf"}
                                   << QList<QByteArray>{QByteArray("[tallyra]\npos_id=1\n")};
    // The second file takes the first 1000 bytes of the log and the third the first 777 bytes of
    // the noise, so one archive mixes both kinds of content.
    QTest::newRow("several files") << QStringList{"a.json", "b/c.txt", "b/d.bin"}
                                   << QList<QByteArray>{"{}", log.left(1000), noise.left(777)};
}

void TestZipWriter::standardToolsReadEveryFile()
{
    QFETCH(QStringList, names);
    QFETCH(QList<QByteArray>, contents);
    ZipWriter zip;
    for (int i = 0; i < names.size(); ++i)
        QVERIFY(zip.add(names.at(i), contents.at(i), QDateTime(QDate(2026, 12, 13), QTime(9, 5, 7))));
    const QByteArray archive = zip.finish();

    const ZipProbe::Result read = ZipProbe::open(archive);
    // unzip must succeed only when there is at least one file; for the empty archive only Python's
    // reading is required to succeed.
    if (!names.isEmpty())
        QVERIFY2(read.unzipOk, qPrintable(read.unzipOutput));
    QVERIFY2(read.pythonOk, qPrintable(read.pythonError));
    // The counts are compared first, so a missing or extra entry fails even when every lookup
    // below matches.
    QCOMPARE(read.files.size(), names.size());
    for (int i = 0; i < names.size(); ++i)
        QVERIFY2(read.files.value(names.at(i)) == contents.at(i), qPrintable(names.at(i)));
}

void TestZipWriter::unsafeNamesRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << "";
    QTest::newRow("absolute") << "/etc/passwd";
    QTest::newRow("climbs out") << "logs/../../x";
    QTest::newRow("backslash") << "logs\\x";
    QTest::newRow("drive") << "C:x";
    QTest::newRow("empty part") << "logs//x";
}

void TestZipWriter::unsafeNamesRefused()
{
    QFETCH(QString, name);
    ZipWriter zip;
    // add is called with only a name and content and must refuse the name; count must then stay 0.
    QVERIFY(!zip.add(name, "x"));
    QCOMPARE(zip.count(), 0);
}

TALLYRA_TEST_MAIN(TestZipWriter)
#include "tst_zipwriter.moc"
