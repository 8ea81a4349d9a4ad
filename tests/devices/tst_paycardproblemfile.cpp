/*
 * Tests the card-problem file and the reconciler that keeps it. `parse` is table-driven:
 * `parse_data` supplies the bytes and the expected results, and `parse` fetches them by column
 * name. `roundTrip` writes one problem through `write` and reads it back with `read`. The last two
 * tests plant a file and hand it to `LateApprovalReconciler::keepIn`. One checks that a damaged
 * file is moved aside, and the other that `acknowledge` removes a problem from disk while the last
 * id stays.
 */
#include "LateApprovalReconciler.h"
#include "PaycardProblemFile.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Writes raw bytes so a test can plant a file exactly, damaged ones included. QVERIFY inside a
// void helper returns only from the helper, so a failed open marks the test failed but the caller
// goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// The file that keeps card payments charged and not cancelled across restarts:
// what is read back from it, whatever it holds, and how the reconciler uses it.
class TestPaycardProblemFile final : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void roundTrip();
    void damagedFileIsKeptAside();
    void idsAreNeverReused();
};

// Each row gives the input bytes, whether `parse` succeeds, the ids kept in order, the resulting
// last id and how many entries were dropped.
void TestPaycardProblemFile::parse_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<int>("lastId");
    QTest::addColumn<int>("skipped");
    QTest::newRow("one problem") << QByteArray(R"({"last_id": 3, "problems": [{"id": 3, "amount": 1999}]})") << true
                                 << QList<int>{3} << 3 << 0;
    QTest::newRow("none, ids used before")
        << QByteArray(R"({"last_id": 7, "problems": []})") << true << QList<int>{} << 7 << 0;
    // The last id rises to the highest id read: last_id 1 with an entry of id 4 ends as 4, so a
    // new id cannot collide with one already stored.
    QTest::newRow("last id below an id read")
        << QByteArray(R"({"last_id": 1, "problems": [{"id": 4, "amount": 1}]})") << true << QList<int>{4} << 4 << 0;
    // Only the first of eight entries is kept. The duplicate id 1, the negative id, the fractional
    // id, the missing amount, the string id, the non-object and the negative amount are each
    // skipped, giving 7. The last id follows the one kept id although last_id is absent.
    QTest::newRow("entries that are not whole problems")
        << QByteArray(
               R"({"problems": [{"id": 1, "amount": 5}, {"id": 1, "amount": 6}, {"id": -4, "amount": 1},)"
               R"( {"id": 2.5, "amount": 1}, {"id": 9}, {"id": "10", "amount": 1}, "x", {"id": 11, "amount": -1}]})")
        << true << QList<int>{1} << 1 << 7;
    // An object with neither key is valid and empty, with a last id of 0.
    QTest::newRow("empty object") << QByteArray("{}") << true << QList<int>{} << 0 << 0;
    // Truncated JSON, a top-level array and no bytes at all each fail, with nothing kept and
    // nothing counted as skipped.
    QTest::newRow("cut short") << QByteArray(R"({"last_id": 1, "problems": [{"id": 1, "amou)") << false << QList<int>{}
                               << 0 << 0;
    QTest::newRow("an array") << QByteArray("[]") << false << QList<int>{} << 0 << 0;
    QTest::newRow("nothing") << QByteArray() << false << QList<int>{} << 0 << 0;
}

void TestPaycardProblemFile::parse()
{
    QFETCH(QByteArray, bytes);
    PaycardProblemFile::Contents contents;
    // Initialised so the comparison is defined even if `parse` leaves it untouched on failure.
    int skipped = 0;
    QTEST(PaycardProblemFile::parse(bytes, &contents, &skipped), "parsed");
    QList<int> ids;
    for (const PaycardProblem& problem : contents.problems)
        ids << problem.id;
    QTEST(ids, "ids");
    QTEST(contents.lastId, "lastId");
    QTEST(skipped, "skipped");
}

void TestPaycardProblemFile::roundTrip()
{
    QTemporaryDir folder;
    // The "deeper" folder does not exist yet, so this passes only if `write` creates missing
    // folders.
    const QString path = folder.path() + "/deeper/" + PaycardProblemFile::FileName;
    PaycardProblemFile::Contents written;
    written.lastId = 12;
    PaycardProblem problem;
    problem.id = 12;
    problem.amount = 1999;
    problem.rrn = "000000000012";
    problem.transactionId = "12";
    // Milliseconds and Cyrillic text check that the timestamp keeps sub-second precision and the
    // text keeps its characters through `write` and `read`.
    problem.approvedAt = QDateTime(QDate(2026, 12, 14), QTime(19, 40, 0, 123));
    problem.text = "Оплата картой 19.99 руб.";
    written.problems << problem;
    QString error;
    QVERIFY2(PaycardProblemFile::write(path, written, &error), qPrintable(error));
    PaycardProblemFile::Contents read;
    QVERIFY2(PaycardProblemFile::read(path, &read, &error), qPrintable(error));
    QCOMPARE(read.lastId, 12);
    QCOMPARE(read.problems.size(), 1);
    QCOMPARE(read.problems.first().amount, problem.amount);
    QCOMPARE(read.problems.first().rrn, problem.rrn);
    QCOMPARE(read.problems.first().transactionId, problem.transactionId);
    QCOMPARE(read.problems.first().approvedAt, problem.approvedAt);
    QCOMPARE(read.problems.first().text, problem.text);
    // No file yet is no problem at all.
    QVERIFY(PaycardProblemFile::read(folder.path() + "/none.json", &read, &error));
    // `read` still held the problem from the earlier read, so an empty list shows that a missing
    // file clears the contents.
    QVERIFY(read.problems.isEmpty());
}

void TestPaycardProblemFile::damagedFileIsKeptAside()
{
    QTemporaryDir folder;
    const QString path = folder.path() + "/" + PaycardProblemFile::FileName;
    // The JSON is cut off in the middle of a number.
    writeFile(path, R"({"last_id": 2, "problems": [{"id": 2, "amount": 70)");
    LateApprovalReconciler late(nullptr);
    // A damaged file makes `keepIn` return false and load no problems.
    QVERIFY(!late.keepIn(path));
    QVERIFY(late.problems().isEmpty());
    // Whatever it still holds is left for a person to read, not overwritten.
    QFile damaged(path + ".damaged");
    QVERIFY(damaged.open(QIODevice::ReadOnly));
    QCOMPARE(damaged.readAll(), QByteArray(R"({"last_id": 2, "problems": [{"id": 2, "amount": 70)"));
    // The file is renamed, not copied: the original path no longer exists, so the next write
    // starts afresh.
    QVERIFY(!QFile::exists(path));
}

void TestPaycardProblemFile::idsAreNeverReused()
{
    QTemporaryDir folder;
    const QString path = folder.path() + "/" + PaycardProblemFile::FileName;
    writeFile(path, R"({"last_id": 5, "problems": [{"id": 5, "amount": 700, "rrn": "000000000005"}]})");
    LateApprovalReconciler late(nullptr);
    QVERIFY(late.keepIn(path));
    QCOMPARE(late.problems().size(), 1);
    // The first acknowledge removes problem 5; the second finds nothing and returns false.
    QVERIFY(late.acknowledge(5));
    QVERIFY(!late.acknowledge(5));
    PaycardProblemFile::Contents kept;
    QString error;
    // Reading the file straight away shows that the acknowledge was already written to disk.
    QVERIFY(PaycardProblemFile::read(path, &kept, &error));
    QVERIFY(kept.problems.isEmpty());
    // A page still showing problem 5 can never acknowledge a later one by mistake.
    QCOMPARE(kept.lastId, 5);
}

TALLYRA_TEST_MAIN(TestPaycardProblemFile)
#include "tst_paycardproblemfile.moc"
