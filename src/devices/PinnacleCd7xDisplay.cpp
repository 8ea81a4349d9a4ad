/*
 * Drives a write-only serial customer display. connectDisplay opens the line, sends the font
 * selection frames, clears the screen and prints a greeting that a single-shot timer clears after
 * GreetingMs. clear() and print() are the public entry points; each stops the greeting timer and
 * holds m_busy for its length, so a call arriving while another runs gets Busy. Text goes out one
 * character at a time, through the display's character table or, for characters not in it, the IBM
 * 866 code page.
 */
#include "PinnacleCd7xDisplay.h"

#include "HexText.h"
#include "Log.h"
#include "SerialLine.h"

#include <QDate>
#include <QHash>
#include <QScopedValueRollback>
#include <QStringList>
#include <QTextCodec>

namespace {

const QString Probe = QStringLiteral("#0D");
const QString ClearScreen = QStringLiteral("#0C");
const QString EndOfText = QStringLiteral("#0D");

// Three frames of six bytes; the control bytes as hex text, letters and digits as they are.
struct Piece
{
    bool hex;
    QString text;
};
const QList<Piece>& fontSelection()
{
    static const QList<Piece> pieces = {
        {true, QStringLiteral("#02#05")}, {true, QStringLiteral("#07")},    {false, QStringLiteral("1")},
        {true, QStringLiteral("#03#0D")}, {true, QStringLiteral("#02#05")}, {false, QStringLiteral("S")},
        {false, QStringLiteral("<")},     {true, QStringLiteral("#03#0D")}, {true, QStringLiteral("#02#05")},
        {false, QStringLiteral("C")},     {false, QStringLiteral("0")},     {true, QStringLiteral("#03#0D")},
    };
    return pieces;
}

// Formats a byte as HexText, e.g. 0xa5 gives "#a5H" and then "#A5H"; the trailing H is not a hex
// digit, so HexText::toBytes reads back the single byte 0xA5.
QString hexOf(int byte)
{
    return QStringLiteral("#%1H").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
}

// The display's own character table: Cyrillic letters in its order ("Ё" as "Е",
// "Ь" before "Ъ") and a line break of either kind as CR LF.
const QHash<QChar, QString>& characterTable()
{
    static const QHash<QChar, QString> table = [] {
        QHash<QChar, QString> t;
        // Gives each letter of a string the next byte after firstByte, so the second letter of a
        // run gets firstByte + 1.
        const auto run = [&t](const QString& letters, int firstByte) {
            for (int i = 0; i < letters.size(); ++i)
                t.insert(letters.at(i), hexOf(firstByte + i));
        };
        run(QStringLiteral("АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩ"), 0x80);
        run(QStringLiteral("ЬЫЪЭЮЯ"), 0x9A);
        run(QStringLiteral("абвгдежзийклмноп"), 0xA0);
        run(QStringLiteral("рстуфхцчшщ"), 0xE0);
        run(QStringLiteral("ьыъэюя"), 0xEA);
        t.insert(QChar(0x0401), hexOf(0x85)); // Ё
        t.insert(QChar(0x0451), hexOf(0xA5)); // ё
        // Both line-break characters map to CR LF, so a text holding "\r\n" yields two CR LF
        // pairs.
        t.insert(QLatin1Char('\n'), QStringLiteral("#0D#0A"));
        t.insert(QLatin1Char('\r'), QStringLiteral("#0D#0A"));
        return t;
    }();
    return table;
}

// The display's 8-bit code page, on every platform alike.
QTextCodec* displayCodec()
{
    // Looked up once; characters outside the table go through this code page, where ASCII
    // characters keep their own byte values.
    static QTextCodec* codec = QTextCodec::codecForName("IBM 866");
    return codec;
}

} // namespace

PinnacleCd7xDisplay::PinnacleCd7xDisplay(QObject* parent)
    : AbstractCustomerDisplay(parent), m_line(new SerialLine(this))
{
    m_greetingTimer.setSingleShot(true);
    // A coarse timer may end the greeting up to half a second early.
    m_greetingTimer.setTimerType(Qt::PreciseTimer);
    m_greetingTimer.setInterval(GreetingMs);
    // When the greeting time runs out the screen is cleared, unless a clear or print has already
    // stopped the timer.
    connect(&m_greetingTimer, &QTimer::timeout, this, &PinnacleCd7xDisplay::clear);
}

PinnacleCd7xDisplay::~PinnacleCd7xDisplay()
{
    m_line->close();
}

QByteArray PinnacleCd7xDisplay::bytesOf(QChar c)
{
    // Table entries are hex text and are decoded to bytes; any other character takes its code-page
    // encoding.
    const auto entry = characterTable().constFind(c);
    if (entry != characterTable().constEnd())
        return HexText::toBytes(entry.value());
    return displayCodec()->fromUnicode(QString(c));
}

QString PinnacleCd7xDisplay::greeting(const QDate& date)
{
    return QStringLiteral("  Готов к работе.\n TALLYRA  ") + date.toString(QStringLiteral("dd.MM.yy"));
}

bool PinnacleCd7xDisplay::connectDisplay(const QString& portName, int baudRate)
{
    tInfo() << "Подключаюсь к дисплею покупателя " << portName << " " << baudRate;
    m_portName = portName;
    m_baudRate = baudRate;
    m_line->setPortName(portName);
    m_line->setBaudRate(baudRate);
    // Opened write-only: nothing is read back, so every step is judged by bytes written and by
    // waitForWritten.
    if (!m_line->open(QIODevice::WriteOnly)) {
        tCritical() << "Не могу подключиться к дисплею покупателя";
        m_line->close();
        return false;
    }
    tInfo() << "Подключение к " << portName << " установлено.";

    // Each step below closes the line on failure, so a false return always leaves the port closed.
    if (!selectRussianFont()) {
        tWarning() << "Ошибка установки русских шрифтов";
        m_line->close();
        return false;
    }
    if (clear() != Done) {
        tWarning() << "Ошибка очистки экрана дисплея";
        m_line->close();
        return false;
    }
    if (print(greeting(QDate::currentDate())) != Done) {
        tWarning() << "Ошибка вывода приветственной надписи";
        m_line->close();
        return false;
    }
    // Started only after the greeting is out; a clear or print before it fires stops it.
    m_greetingTimer.start();
    return true;
}

qint64 PinnacleCd7xDisplay::writeHex(const QString& hex)
{
    return m_line->write(HexText::toBytes(hex));
}

bool PinnacleCd7xDisplay::selectRussianFont()
{
    tInfo() << "Выбираю русские шрифты";
    m_line->clearError();
    qint64 written = 0;
    // A write that returns 0 or -1 adds nothing, so any failed piece leaves the total short of
    // FontSelectionBytes and the font selection fails.
    for (const Piece& piece : fontSelection()) {
        const qint64 took = piece.hex ? writeHex(piece.text) : m_line->write(piece.text.toLatin1());
        if (took > 0)
            written += took;
    }
    if (m_line->waitForWritten(m_writeTimeoutMs) != SerialLine::Done) {
        tWarning() << "Timeout записи данных";
        return false;
    }
    return written == FontSelectionBytes;
}

int PinnacleCd7xDisplay::clear()
{
    // A call made while another clear or print is running returns Busy; the rollback sets m_busy
    // back to false on every return.
    if (m_busy)
        return Busy;
    const QScopedValueRollback<bool> busy(m_busy, true);
    // Whatever was on the screen goes now; the greeting must not take a later text with it.
    m_greetingTimer.stop();
    return clearScreen();
}

int PinnacleCd7xDisplay::clearScreen()
{
    tInfo() << "Выполняю очистку экрана покупателя";
    m_line->clearError();
    // A probe byte that cannot be written or flushed counts as a lost link: the line is reopened
    // once, and only a failed reopen gives LinkLost.
    if (writeHex(Probe) != 1 || m_line->waitForWritten(m_writeTimeoutMs) != SerialLine::Done) {
        tInfo() << "Потеря связи с дисплеем покупателя. Восстанавливаю...";
        m_line->close();
        if (!m_line->open(QIODevice::WriteOnly)) {
            tWarning() << "Потеря связи с дисплеем покупателя.";
            return LinkLost;
        }
        tInfo() << "Соединение с дисплеем восстановлено";
    }
    // A failed write (-1) counts as 0, so the total is 2 only when the clear byte and the probe
    // byte were each taken.
    qint64 written = qMax<qint64>(writeHex(ClearScreen), 0);
    written += qMax<qint64>(writeHex(Probe), 0);
    if (written != 2) {
        tWarning() << "Ошибка очистки экрана";
        return ClearIncomplete;
    }
    return Done;
}

int PinnacleCd7xDisplay::print(const QString& text)
{
    if (m_busy)
        return Busy;
    const QScopedValueRollback<bool> busy(m_busy, true);
    m_greetingTimer.stop();
    return printText(text);
}

int PinnacleCd7xDisplay::printText(const QString& text)
{
    // Every print starts on a blank screen; a failed clear's code is returned unchanged.
    const int cleared = clearScreen();
    if (cleared != Done)
        return cleared;
    for (const QChar c : text) {
        const QByteArray bytes = bytesOf(c);
        // A character is refused when the line takes fewer bytes than it encodes to; the
        // characters before it stay written.
        if (m_line->write(bytes) != bytes.size()) {
            tWarning() << "Ошибка записи данных";
            return CharacterRefused;
        }
    }
    // The wait below covers every byte queued since the clear, this end byte included.
    writeHex(EndOfText);
    if (m_line->waitForWritten(m_writeTimeoutMs) != SerialLine::Done) {
        tWarning() << "Timeout записи данных";
        return WriteTimeout;
    }
    return Done;
}
