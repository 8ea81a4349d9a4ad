/*
 * Checks the CD7X display driver against a DisplayRecorder on the peer end of a pty pair. Table
 * tests map single characters to display bytes through `bytesOf` and map whole texts to what
 * `print` sends. The other tests follow one connection: the font selection, the clears and the
 * dated greeting. They check that a timer clears the greeting after ten seconds unless a print
 * comes first, that the driver recovers after the pty goes away and comes back, and that a missing
 * port fails. `connectDisplay` waits for the greeting's tail and clears the recording, so later
 * comparisons see only the bytes under test.
 */
#include "LogCapture.h"
#include "PinnacleCd7xDisplay.h"
#include "PtyPair.h"
#include "SerialSimulators.h"
#include "TestEnvironment.h"

#include <QDate>
#include <QElapsedTimer>

#include <memory>

namespace {

// Sent once on connection; its length must equal `FontSelectionBytes`.
const QByteArray FontSelection("\x02\x05\x07"
                               "1\x03\x0D\x02\x05S<\x03\x0D\x02\x05"
                               "C0\x03\x0D");
// Starts each print and clear, and is also what the greeting timer sends when it clears the
// screen.
const QByteArray ProbeAndClear("\x0D\x0C\x0D");

} // namespace

// The Pinnacle CD7X display: its character table and its bytes on a pty pair
// recorded at the other end.
class TestPinnacleDisplay final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void characterBytes_data();
    void characterBytes();
    void connectionSelectsFontClearsAndGreets();
    void print_data();
    void print();
    void greetingIsClearedAfterTenSeconds();
    void printBeforeTheGreetingEndsIsKept();
    void linkLostAndBack();
    void missingPortFailsToConnect();

private:
    // A display connected to a fresh recorder, the connection's bytes forgotten.
    bool connectDisplay();

    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<DisplayRecorder> m_recorder;
    std::unique_ptr<PinnacleCd7xDisplay> m_display;
};

void TestPinnacleDisplay::init()
{
    m_pty = std::make_unique<PtyPair>();
    QVERIFY(m_pty->start());
    m_recorder = std::make_unique<DisplayRecorder>(m_pty->peerEnd());
    QVERIFY(m_recorder->isOpen());
    m_display = std::make_unique<PinnacleCd7xDisplay>();
}

void TestPinnacleDisplay::cleanup()
{
    m_display.reset();
    m_recorder.reset();
    m_pty.reset();
}

bool TestPinnacleDisplay::connectDisplay()
{
    if (!m_display->connectDisplay(m_pty->deviceEnd(), 9600))
        return false;
    // The last eight characters of today's greeting plus CR are the tail the connection's output
    // ends with, so waiting on them keeps those bytes out of the test's recording.
    if (!m_recorder->waitForTail(PinnacleCd7xDisplay::greeting(QDate::currentDate()).right(8).toLatin1() + "\x0D"))
        return false;
    m_recorder->clear();
    return true;
}

void TestPinnacleDisplay::characterBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("Итого") << QStringLiteral("Итого") << QByteArray("\x88\xE2\xAE\xA3\xAE");
    // Ё has no code of its own and is sent as Е, so this row and the next give the same bytes.
    QTest::newRow("Ёлка as Елка") << QStringLiteral("Ёлка") << QByteArray("\x85\xAB\xAA\xA0");
    QTest::newRow("Елка") << QStringLiteral("Елка") << QByteArray("\x85\xAB\xAA\xA0");
    QTest::newRow("ё as е") << QStringLiteral("ёе") << QByteArray("\xA5\xA5");
    QTest::newRow("А and Я") << QStringLiteral("АЯ") << QByteArray("\x80\x9F");
    QTest::newRow("Щ") << QStringLiteral("Щ") << QByteArray("\x99");
    // The soft sign, yery and hard sign take codes in this order, not in alphabetical order.
    QTest::newRow("Ь Ы Ъ in the display's order") << QStringLiteral("ЬЫЪ") << QByteArray("\x9A\x9B\x9C");
    QTest::newRow("ь ы ъ in the display's order") << QStringLiteral("ьыъ") << QByteArray("\xEA\xEB\xEC");
    QTest::newRow("п р я") << QStringLiteral("пря") << QByteArray("\xAF\xE0\xEF");
    // A line feed and a carriage return both become CR LF.
    QTest::newRow("line feed") << QStringLiteral("\n") << QByteArray("\x0D\x0A");
    QTest::newRow("carriage return") << QStringLiteral("\r") << QByteArray("\x0D\x0A");
    QTest::newRow("Latin and digits") << QStringLiteral("Total 9.50") << QByteArray("Total 9.50");
    // Outside the table: the DOS Cyrillic code page, whatever the system's locale.
    QTest::newRow("numero sign in CP866") << QStringLiteral("№") << QByteArray("\xFC");
}

void TestPinnacleDisplay::characterBytes()
{
    QFETCH(QString, text);
    QByteArray bytes;
    // `bytesOf` converts one character at a time, and the results are joined in text order.
    for (const QChar c : text)
        bytes += PinnacleCd7xDisplay::bytesOf(c);
    QTEST(bytes, "bytes");
}

void TestPinnacleDisplay::connectionSelectsFontClearsAndGreets()
{
    LogCapture log;
    QVERIFY(m_display->connectDisplay(m_pty->deviceEnd(), 9600));
    QByteArray greeting;
    for (const QChar c : PinnacleCd7xDisplay::greeting(QDate::currentDate()))
        greeting += PinnacleCd7xDisplay::bytesOf(c);
    QVERIFY(greeting.contains("\x0D\x0A TALLYRA  "));
    // The font selection, two probe-and-clear sequences, the greeting, then a closing CR.
    const QByteArray expected = FontSelection + ProbeAndClear + ProbeAndClear + greeting + "\x0D";
    QVERIFY(m_recorder->waitForTail(expected));
    QCOMPARE(m_recorder->bytes(), expected);
    QCOMPARE(FontSelection.size(), PinnacleCd7xDisplay::FontSelectionBytes);
    QVERIFY(log.contains(QtInfoMsg, "Подключение к " + m_pty->deviceEnd() + " установлено."));
    // The timer that later clears the greeting is running once the connection succeeds.
    QVERIFY(m_display->greetingTimer().isActive());
}

void TestPinnacleDisplay::print_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("Итого") << QStringLiteral("Итого") << QByteArray("\x88\xE2\xAE\xA3\xAE");
    QTest::newRow("two lines") << QStringLiteral("Сумма\n12.50")
                               << QByteArray("\x91\xE3\xAC\xAC\xA0\x0D\x0A"
                                             "12.50");
    QTest::newRow("Ёлка") << QStringLiteral("Ёлка") << QByteArray("\x85\xAB\xAA\xA0");
    QTest::newRow("Latin") << QStringLiteral("Milk 1L") << QByteArray("Milk 1L");
    // Empty text still gets the probe and clear and the closing CR.
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestPinnacleDisplay::print()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, shown);
    QVERIFY(connectDisplay());
    QCOMPARE(m_display->print(text), 0);
    // The probe, the clear, the text and its end.
    const QByteArray expected = ProbeAndClear + shown + "\x0D";
    QVERIFY(m_recorder->waitForTail(expected));
    QCOMPARE(m_recorder->bytes(), expected);
}

void TestPinnacleDisplay::greetingIsClearedAfterTenSeconds()
{
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(connectDisplay());
    // After connecting, nothing more arrives until the greeting timer clears the screen; 15 s
    // covers its ten seconds with room to spare.
    QVERIFY(m_recorder->waitForTail(ProbeAndClear, 15000));
    QCOMPARE(m_recorder->bytes(), ProbeAndClear);
    // The time is counted from before connecting, so 9900 ms allows some slack for timer
    // precision.
    QVERIFY2(elapsed.elapsed() >= 9900, qPrintable(QString::number(elapsed.elapsed())));
}

void TestPinnacleDisplay::printBeforeTheGreetingEndsIsKept()
{
    QVERIFY(connectDisplay());
    QCOMPARE(m_display->print(QStringLiteral("Итого")), 0);
    // Printing stops the greeting timer, so its clear cannot wipe the printed text.
    QVERIFY(!m_display->greetingTimer().isActive());
}

void TestPinnacleDisplay::linkLostAndBack()
{
    QVERIFY(connectDisplay());
    // With the pty gone, writes to the display fail.
    m_pty->stop();
    LogCapture log;
    // While the link is down, `print` returns 503 and logs an attempt to restore the link and a
    // warning that it is lost.
    QCOMPARE(m_display->print(QStringLiteral("Итого")), 503);
    QVERIFY(log.contains(QtInfoMsg, "Потеря связи с дисплеем покупателя. Восстанавливаю..."));
    QVERIFY(log.contains(QtWarningMsg, "Потеря связи с дисплеем покупателя."));
    // `clear` also returns 503 while the link is down.
    QCOMPARE(m_display->clear(), 503);

    QVERIFY(m_pty->start());
    // The recorder reopens the restarted pty's peer end, and clearing it drops anything recorded
    // before the stop.
    QVERIFY(m_recorder->reopen());
    m_recorder->clear();
    // The next print reconnects and succeeds, logging that the link is restored.
    QCOMPARE(m_display->print(QStringLiteral("Итого")), 0);
    QVERIFY(log.contains(QtInfoMsg, "Соединение с дисплеем восстановлено"));
    // The font selection is not repeated: the clear, the text and its end arrive.
    QVERIFY(m_recorder->waitForTail(QByteArray("\x0C\x0D\x88\xE2\xAE\xA3\xAE\x0D")));
    QVERIFY(!m_recorder->bytes().contains(FontSelection));
}

void TestPinnacleDisplay::missingPortFailsToConnect()
{
    LogCapture log;
    // A path that does not exist: connecting fails, logs a critical message and writes nothing to
    // the recorder.
    QVERIFY(!m_display->connectDisplay(m_pty->deviceEnd() + "-none", 9600));
    QVERIFY(log.contains(QtCriticalMsg, "Не могу подключиться к дисплею покупателя"));
    QVERIFY(m_recorder->bytes().isEmpty());
}

TALLYRA_TEST_MAIN(TestPinnacleDisplay)
#include "tst_pinnacledisplay.moc"
