/*
 * Table-driven check of Masking::secret, which shortens a value for logs. An empty value gives
 * <empty>; otherwise a prefix is kept and an ellipsis added. The prefix grows with length: 1
 * character keeps none, 4 keep 2, and 8 or more keep 4.
 */
#include "Masking.h"
#include "TestEnvironment.h"

class TestMasking : public QObject
{
    Q_OBJECT

private slots:
    void secret_data();
    void secret();
};

void TestMasking::secret_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("logged");
    QTest::newRow("empty") << QString() << QStringLiteral("<empty>");
    QTest::newRow("one character") << QStringLiteral("a") << QStringLiteral("…");
    QTest::newRow("four characters") << QStringLiteral("1234") << QStringLiteral("12…");
    QTest::newRow("eight characters") << QStringLiteral("abcdefgh") << QStringLiteral("abcd…");
    QTest::newRow("session") << QStringLiteral("9f86d081884c7d65") << QStringLiteral("9f86…");
    QTest::newRow("cyrillic") << QStringLiteral("пароль-кассира") << QStringLiteral("паро…");
}

void TestMasking::secret()
{
    QFETCH(QString, value);
    QFETCH(QString, logged);
    QCOMPARE(Masking::secret(value), logged);
}

TALLYRA_TEST_MAIN(TestMasking)
#include "tst_masking.moc"
