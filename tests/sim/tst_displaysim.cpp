/*
 * Checks the customer display simulator in two ways. The data-driven screen test feeds byte
 * sequences straight into a Cd7xScreen, once whole and once a byte at a time, then compares the
 * two screen lines and the Russian character set flag. The other tests call connectDisplay to
 * build a pseudo-terminal pair, with the simulator on the peer end and the desk's
 * PinnacleCd7xDisplay driver on the device end. They poll the simulator's screen with the QTRY
 * macros because bytes arrive asynchronously. After each test, cleanup destroys the four objects
 * in reverse order of creation.
 */
#include "Cd7xScreen.h"
#include "DisplaySimulator.h"
#include "PinnacleCd7xDisplay.h"
#include "PtyPair.h"
#include "SimulatorFiles.h"
#include "TestEnvironment.h"

#include <QDate>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Rows that start with this prefix expect the Russian character set flag to be on; rows without it
// expect bytes above ASCII to show as question marks.
const QByteArray FontSelection("\x02\x05\x07"
                               "1\x03\x0D\x02\x05S<\x03\x0D\x02\x05"
                               "C0\x03\x0D");

// Builds the expected two screen lines; the bottom line defaults to an empty string, so a one-line
// screen is compared as the top line plus "".
QStringList linesOf(const QString& top, const QString& bottom = QString())
{
    return {top, bottom};
}

} // namespace

// The customer display simulator: what its screen makes of the bytes of a
// serial line, and the cash desk's own display driver talking to it over a
// pseudo-terminal pair, as in the demo shop.
class TestDisplaySim final : public QObject
{
    Q_OBJECT

private slots:
    void screen_data();
    void screen();
    void deskDriverOnTheSimulator();
    void lineRestartedIsOpenedAgain();
    void cleanup();

private:
    // The desk's driver on one end of a fresh line, the simulator on the other.
    bool connectDisplay();

    // Created afresh by connectDisplay in each test; holding them in unique_ptr lets cleanup
    // destroy them in a chosen order.
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<DisplaySimulator> m_simulator;
    std::unique_ptr<PinnacleCd7xDisplay> m_display;
};

bool TestDisplaySim::connectDisplay()
{
    // A new folder on each call, so the state and journal files of an earlier test never mix in.
    m_folder = std::make_unique<QTemporaryDir>();
    m_pty = std::make_unique<PtyPair>();
    // If the pair cannot start, nothing else is created; cleanup then resets null pointers, which
    // does nothing.
    if (!m_pty->start())
        return false;
    m_simulator = std::make_unique<DisplaySimulator>(m_pty->peerEnd(), m_folder->path());
    m_display = std::make_unique<PinnacleCd7xDisplay>();
    // The simulator starts before the driver connects, so it is reading when the driver writes;
    // deskDriverOnTheSimulator expects the greeting on screen right after this call.
    return m_simulator->start() && m_display->connectDisplay(m_pty->deviceEnd(), 9600);
}

void TestDisplaySim::cleanup()
{
    // Destruction order: driver first, then simulator, then the pty pair, then the folder they
    // write into.
    m_display.reset();
    m_simulator.reset();
    m_pty.reset();
    m_folder.reset();
}

void TestDisplaySim::screen_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("russian");

    QTest::newRow("total on two lines") << FontSelection + "\x0D\x0C\x0D\x88\xE2\xAE\xA3\xAE\x0D\x0A"
                                                           "125.00\x0D"
                                        << linesOf(QStringLiteral("Итого"), QStringLiteral("125.00")) << true;
    QTest::newRow("letters before the Russian set")
        << QByteArray("\x0C\x88\xE2OK") << linesOf(QStringLiteral("??OK")) << false;
    // The same three framed parts sent in another order leave the flag off, and the last byte
    // still shows as '?'.
    QTest::newRow("selection out of order") << QByteArray("\x02\x05S<\x03\x02\x05\x07"
                                                          "1\x03\x02\x05"
                                                          "C0\x03\x0C\x80")
                                            << linesOf(QStringLiteral("?")) << false;
    QTest::newRow("soft signs and hard signs")
        << FontSelection + "\x9A\x9C\xEA\xEC\x9B\xEB" << linesOf(QStringLiteral("ЬЪьъЫы")) << true;
    // Twenty characters fill the top line and the twenty-first wraps to the bottom, so forty
    // characters fill both lines without a line feed.
    QTest::newRow("forty characters fill both lines")
        << QByteArray("ABCDEFGHIJKLMNOPQRST") + "abcdefghijklmnopqrst\x0D"
        << linesOf(QStringLiteral("ABCDEFGHIJKLMNOPQRST"), QStringLiteral("abcdefghijklmnopqrst")) << false;
    // A line break right after a full line of twenty characters moves down only once, so "B" lands
    // on the bottom line, not below it.
    QTest::newRow("twenty characters then a line break take one line")
        << QByteArray("ABCDEFGHIJKLMNOPQRST\x0D\x0A"
                      "B")
        << linesOf(QStringLiteral("ABCDEFGHIJKLMNOPQRST"), QStringLiteral("B")) << false;
    // A line feed on the bottom line scrolls: A leaves the top, B moves up, and C lands below it.
    QTest::newRow("the bottom line scrolls up") << QByteArray("A\x0D\x0A"
                                                              "B\x0D\x0A"
                                                              "C")
                                                << linesOf(QStringLiteral("B"), QStringLiteral("C")) << false;
    // A carriage return goes back to the first column without clearing: "ab" overwrites the first
    // two characters of "12345", giving "ab345".
    QTest::newRow("carriage return overwrites") << QByteArray("12345\x0D"
                                                              "ab")
                                                << linesOf(QStringLiteral("ab345")) << false;
    QTest::newRow("clear empties the screen") << QByteArray("ABC\x0D\x0A"
                                                            "DEF\x0C")
                                              << linesOf(QString()) << false;
    // The start byte and the 17 X bytes after it are dropped as an unfinished frame, and only the
    // trailing "OK" shows.
    QTest::newRow("a frame that never ends is noise")
        << QByteArray("\x02") + QByteArray(17, 'X') + "OK" << linesOf(QStringLiteral("OK")) << false;
    QTest::newRow("frame signs from the code page")
        << FontSelection + "\xB3\xF0" << linesOf(QStringLiteral("│Ё")) << true;
}

void TestDisplaySim::screen()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QFETCH(bool, russian);

    Cd7xScreen whole;
    whole.feed(bytes);
    QCOMPARE(whole.lines(), lines);
    QCOMPARE(whole.russianCharacterSet(), russian);

    // A serial line brings the same bytes in pieces of any size.
    Cd7xScreen piecewise;
    // Feeding one byte per call checks that the parser keeps its state between calls, for example
    // when a frame is split across reads.
    for (const char byte : bytes)
        piecewise.feed(QByteArray(1, byte));
    QCOMPARE(piecewise.lines(), lines);
}

void TestDisplaySim::deskDriverOnTheSimulator()
{
    QVERIFY(connectDisplay());
    // The greeting for today's date, split at the newline into the two expected lines.
    const QStringList greeting = PinnacleCd7xDisplay::greeting(QDate::currentDate()).split(QLatin1Char('\n'));
    QTRY_COMPARE(m_simulator->screen().lines(), greeting);
    QVERIFY(m_simulator->screen().russianCharacterSet());

    // The till's way: forty characters, the display breaking them into its two lines.
    QCOMPARE(m_display->print(QStringLiteral("Молоко 3,2% 1 л     89.90 x 1           ")), 0);
    QTRY_COMPARE(m_simulator->screen().lines(),
                 linesOf(QStringLiteral("Молоко 3,2% 1 л"), QStringLiteral("89.90 x 1")));
    QCOMPARE(m_display->print(QStringLiteral("Итого\nЁлки: 125.00 руб.")), 0);
    // The screen shows Е where the printed text has Ё, and the state and journal checks below
    // expect the same.
    QTRY_COMPARE(m_simulator->screen().lines(), linesOf(QStringLiteral("Итого"), QStringLiteral("Елки: 125.00 руб.")));

    // What a person or the shop's panel reads back from the simulator's files.
    const SimulatorFiles files(QStringLiteral("cd7x"), m_folder->path());
    QCOMPARE(files.loadState().value("lines").toArray(), (QJsonArray{"Итого", "Елки: 125.00 руб."}));
    QCOMPARE(files.loadState().value("russian").toBool(), true);
    QStringList calls;
    QStringList texts;
    for (const QJsonObject& line : files.readJournal()) {
        calls << line.value("call").toString();
        if (calls.last() == QLatin1String("text"))
            texts << line.value("arguments").toObject().value("text").toString();
    }
    // The journal opens with three font calls and a clear, made while connecting; the last two
    // text calls are the two lines of the second print.
    QCOMPARE(calls.mid(0, 4), (QStringList{"font", "font", "font", "clear"}));
    QCOMPARE(texts.mid(texts.size() - 2), (QStringList{"Итого", "Елки: 125.00 руб."}));

    QCOMPARE(m_display->clear(), 0);
    QTRY_COMPARE(m_simulator->screen().lines(), linesOf(QString()));
}

void TestDisplaySim::lineRestartedIsOpenedAgain()
{
    QVERIFY(connectDisplay());
    QTRY_VERIFY(m_simulator->screen().russianCharacterSet());

    // The cable pulled and put back: both ends come back under the same names.
    m_pty->stop();
    QTRY_VERIFY(!m_simulator->isOpen());
    QVERIFY(m_pty->start());
    QTRY_VERIFY(m_simulator->isOpen());
    // The driver's next print must succeed over the reopened line without another connectDisplay
    // call.
    QCOMPARE(m_display->print(QStringLiteral("Снова на связи")), 0);
    QTRY_COMPARE(m_simulator->screen().lines(), linesOf(QStringLiteral("Снова на связи")));
}

TALLYRA_TEST_MAIN(TestDisplaySim)
#include "tst_displaysim.moc"
