/*
 * Checks VersionNumber, which orders version strings by an optional epoch before the first colon,
 * then by dash-separated parts, each split into runs of digits, letters and separators. Every
 * compare row is checked in both directions and through the operators and the isNewerThan,
 * isOlderThan and differsFrom helpers, so all of them must agree with the sign of compare(). The
 * split rows pin down how one part breaks into elements. The epochAndVersion rows pin down how the
 * whole text breaks into epoch and parts, while text() keeps the input as given.
 */
#include "TestEnvironment.h"
#include "VersionNumber.h"

class TestVersionNumber final : public QObject
{
    Q_OBJECT

private slots:
    void compare_data();
    void compare();
    void split_data();
    void split();
    void epochAndVersion_data();
    void epochAndVersion();
};

void TestVersionNumber::compare_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected");

    // Digit runs compare by value, so 28 beats 9, although as text "9" would sort after "28".
    QTest::newRow("numeric, not text: 28 > 9") << QStringLiteral("4.28.1") << QStringLiteral("4.9.3") << 1;
    // The dash starts a second part, so two parts against one wins.
    QTest::newRow("extra part is newer") << QStringLiteral("4.28.1-rc1") << QStringLiteral("4.28.1") << 1;
    QTest::newRow("epoch decides first") << QStringLiteral("1:1.0") << QStringLiteral("9.9") << 1;
    QTest::newRow("epoch compares by value") << QStringLiteral("10:1") << QStringLiteral("9:1") << 1;
    // A missing epoch reads as {"0"}, as the epochAndVersion rows show, so the two are equal.
    QTest::newRow("explicit zero epoch equals none") << QStringLiteral("0:4.28.1") << QStringLiteral("4.28.1") << 0;
    QTest::newRow("equal") << QStringLiteral("4.28.1") << QStringLiteral("4.28.1") << 0;
    // Equal values fall back to length: "01" and "1" are both 1, and the longer digit text is
    // greater.
    QTest::newRow("leading zero: longer text greater") << QStringLiteral("01") << QStringLiteral("1") << 1;
    QTest::newRow("leading zeros inside") << QStringLiteral("4.028") << QStringLiteral("4.28") << 1;
    // Value is weighed before length, so 9 < 10 even though "0009" is longer.
    QTest::newRow("leading zeros do not beat a bigger value")
        << QStringLiteral("4.0009") << QStringLiteral("4.10") << -1;
    QTest::newRow("shorter element list smaller") << QStringLiteral("1.0") << QStringLiteral("1.0.0") << -1;
    QTest::newRow("letters after equal numbers") << QStringLiteral("1.0a") << QStringLiteral("1.0") << 1;
    // A digit element against a letter element compares as characters, and '1' sorts before 'a'.
    QTest::newRow("digit against letter compares as text") << QStringLiteral("1.1") << QStringLiteral("1.a") << -1;
    QTest::newRow("letter runs compare as text") << QStringLiteral("1.0-beta") << QStringLiteral("1.0-alpha") << 1;
    QTest::newRow("number inside a part") << QStringLiteral("1.0-rc10") << QStringLiteral("1.0-rc2") << 1;
    QTest::newRow("text comparison is case-sensitive") << QStringLiteral("1.0-RC") << QStringLiteral("1.0-rc") << -1;
    // The fourth elements differ, "." against "a", and '.' sorts before 'a'.
    QTest::newRow("separator against letter as text") << QStringLiteral("1.0.1") << QStringLiteral("1.0a") << -1;
    QTest::newRow("largest 64-bit value")
        << QStringLiteral("18446744073709551615") << QStringLiteral("18446744073709551614") << 1;
    // A 20-digit value above the 64-bit range must still compare above the largest 64-bit value.
    QTest::newRow("beyond 64 bits keeps its order")
        << QStringLiteral("99999999999999999999") << QStringLiteral("18446744073709551615") << 1;
    // Same value, so the two extra leading zeros make the left side greater, as in the "01" row.
    QTest::newRow("beyond 64 bits, equal values")
        << QStringLiteral("0099999999999999999999") << QStringLiteral("99999999999999999999") << 1;
    QTest::newRow("empty is smallest") << QString() << QStringLiteral("0") << -1;
    QTest::newRow("both empty") << QString() << QString() << 0;
    QTest::newRow("Cyrillic letters as text") << QStringLiteral("2.0-бета") << QStringLiteral("2.0-альфа") << 1;
    // The Arabic-Indic digits one and zero form the value 10, which beats 9.
    QTest::newRow("digits of other scripts by value")
        << QString::fromUtf8("1.\u0661\u0660") << QStringLiteral("1.9") << 1;
}

void TestVersionNumber::compare()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);

    const VersionNumber first(a);
    const VersionNumber second(b);
    // compare() must return exactly -1, 0 or 1, and the reversed call must return the negated
    // value.
    QCOMPARE(first.compare(second), expected);
    QCOMPARE(second.compare(first), -expected);
    QCOMPARE(first > second, expected > 0);
    QCOMPARE(first < second, expected < 0);
    QCOMPARE(first == second, expected == 0);
    QCOMPARE(first != second, expected != 0);
    QCOMPARE(first.isNewerThan(second), expected > 0);
    QCOMPARE(second.isOlderThan(first), expected > 0);
    QCOMPARE(first.differsFrom(second), expected != 0);
}

void TestVersionNumber::split_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<QStringList>("elements");

    QTest::newRow("dotted") << QStringLiteral("4.28.1") << QStringList{"4", ".", "28", ".", "1"};
    QTest::newRow("letters and digits") << QStringLiteral("rc12") << QStringList{"rc", "12"};
    // A run of separators stays one element, and "_" separates just as "." does.
    QTest::newRow("run of separators") << QStringLiteral("1..2_b") << QStringList{"1", "..", "2", "_", "b"};
    // A change from digits to letters starts a new element even without a separator.
    QTest::newRow("Cyrillic letters form one run")
        << QStringLiteral("4.28бета2") << QStringList{"4", ".", "28", "бета", "2"};
    QTest::newRow("Cyrillic after a separator") << QStringLiteral("1.сборка") << QStringList{"1", ".", "сборка"};
    QTest::newRow("empty") << QString() << QStringList{};
}

void TestVersionNumber::split()
{
    QFETCH(QString, part);
    QFETCH(QStringList, elements);

    QCOMPARE(VersionNumber::splitElements(part), elements);
}

void TestVersionNumber::epochAndVersion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<VersionNumber::Parts>("epoch");
    QTest::addColumn<VersionNumber::Parts>("version");

    QTest::newRow("no epoch") << QStringLiteral("4.28.1") << VersionNumber::Parts{{"0"}}
                              << VersionNumber::Parts{{"4", ".", "28", ".", "1"}};
    QTest::newRow("epoch and parts") << QStringLiteral("2:4.28-rc1") << VersionNumber::Parts{{"2"}}
                                     << VersionNumber::Parts{{"4", ".", "28"}, {"rc", "1"}};
    // Only the first colon splits off the epoch; a later one stays in the version as a separator
    // element.
    QTest::newRow("only the first colon separates")
        << QStringLiteral("1:2:3") << VersionNumber::Parts{{"1"}} << VersionNumber::Parts{{"2", ":", "3"}};
    // A trailing dash yields a second, empty part rather than being dropped.
    QTest::newRow("trailing dash gives an empty part")
        << QStringLiteral("1-") << VersionNumber::Parts{{"0"}} << VersionNumber::Parts{{"1"}, {}};
}

void TestVersionNumber::epochAndVersion()
{
    QFETCH(QString, text);
    QFETCH(VersionNumber::Parts, epoch);
    QFETCH(VersionNumber::Parts, version);

    const VersionNumber number(text);
    QCOMPARE(number.text(), text);
    QCOMPARE(number.epoch(), epoch);
    QCOMPARE(number.version(), version);
}

TALLYRA_TEST_MAIN(TestVersionNumber)
#include "tst_versionnumber.moc"
