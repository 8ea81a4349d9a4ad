/*
 * Emulates a text customer display fed raw serial bytes. feed() keeps its parsing state between
 * calls, so a frame may arrive split across several calls. Bytes between 02 and 03 form a command
 * frame, which command() inspects; other bytes are text or control bytes. Text fills a grid of
 * Rows by Columns with wrap and scroll (put, nextLine) and is also collected in m_text. Pending
 * text is flushed as a "text" event before every control byte the display acts on. Cyrillic output
 * is enabled only after the three selection frames arrive in order.
 */
#include "Cd7xScreen.h"

#include <QTextCodec>

namespace {

constexpr char StartOfFrame = 0x02;
constexpr char EndOfFrame = 0x03;
constexpr char LineFeed = 0x0A;
constexpr char ClearScreen = 0x0C;
constexpr char CarriageReturn = 0x0D;

// The three command frames (without 02 and 03) that select the Russian character set.
const QList<QByteArray>& russianSelection()
{
    // Each received frame body is compared whole against these. Their order in the list is the
    // order command() requires.
    static const QList<QByteArray> frames{QByteArray("\x05\x07"
                                                     "1"),
                                          QByteArray("\x05S<"),
                                          QByteArray("\x05"
                                                     "C0")};
    return frames;
}

// A frame as a person reads it in the journal: printable characters as they are, others as <hex>.
QString readable(const QByteArray& frame)
{
    // For example, the bytes 05 'S' '<' read as "<05>S<". Non-printable bytes appear as two
    // upper-case hex digits.
    QString text;
    for (const char byte : frame) {
        const auto value = quint8(byte);
        if (value >= 0x20 && value < 0x7F)
            text += QLatin1Char(byte);
        else
            text += QStringLiteral("<%1>").arg(value, 2, 16, QLatin1Char('0')).toUpper();
    }
    return text;
}

// The character a byte shows as with the Russian set selected.
QChar russianCharacter(quint8 byte)
{
    static const QString capitals = QStringLiteral("АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЬЫЪЭЮЯ");
    static const QString firstSmall = QStringLiteral("абвгдежзийклмноп");
    static const QString secondSmall = QStringLiteral("рстуфхцчшщьыъэюя");
    // Three ranges index the strings directly. For example, 0x85 gives capitals index 5, and 0xE3
    // gives secondSmall index 3.
    if (byte >= 0x80 && byte <= 0x9F)
        return capitals.at(byte - 0x80);
    if (byte >= 0xA0 && byte <= 0xAF)
        return firstSmall.at(byte - 0xA0);
    if (byte >= 0xE0 && byte <= 0xEF)
        return secondSmall.at(byte - 0xE0);
    // The rest of the upper half is the DOS Cyrillic code page's (frames, signs).
    static QTextCodec* const codec = QTextCodec::codecForName("IBM 866");
    const char raw = char(byte);
    const QString decoded = codec ? codec->toUnicode(&raw, 1) : QString();
    return decoded.size() == 1 ? decoded.at(0) : QLatin1Char('?');
}

} // namespace

Cd7xScreen::Cd7xScreen() = default;

QList<Cd7xScreen::Event> Cd7xScreen::feed(const QByteArray& bytes)
{
    QList<Event> events;
    for (const char byte : bytes) {
        if (m_inFrame) {
            // The closing 03 ends the frame and is never stored in it.
            if (byte == EndOfFrame) {
                m_inFrame = false;
                command(m_frame, events);
                m_frame.clear();
            } else if (m_frame.size() >= MaxFrame) {
                // A frame that never ends is line noise; what follows is read afresh.
                m_inFrame = false;
                m_frame.clear();
            } else {
                m_frame += byte;
            }
            continue;
        }
        const auto value = quint8(byte);
        switch (byte) {
        case StartOfFrame:
            flushText(events);
            m_inFrame = true;
            break;
        case ClearScreen:
            flushText(events);
            // Clearing also moves the cursor to the top-left position, but it keeps any Russian
            // selection already made.
            for (QString& row : m_rows)
                row.clear();
            m_row = 0;
            m_column = 0;
            events << Event{QStringLiteral("clear"), {}};
            break;
        case CarriageReturn:
            flushText(events);
            m_column = 0;
            break;
        case LineFeed:
            flushText(events);
            nextLine();
            break;
        default:
            // Bytes above 0x7F show as '?' until the Russian set has been selected.
            if (value < 0x20 || value == 0x7F)
                break; // other control bytes change nothing on this display
            if (value < 0x80)
                put(QLatin1Char(byte));
            else
                put(m_russian ? russianCharacter(value) : QLatin1Char('?'));
        }
    }
    return events;
}

QStringList Cd7xScreen::lines() const
{
    QStringList shown;
    for (const QString& row : m_rows) {
        QString line = row;
        // Trailing spaces come from the padding in put(), so they are trimmed from every row.
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        shown << line;
    }
    return shown;
}

void Cd7xScreen::put(QChar c)
{
    // Wrapping is deferred: after a character is written in the last column, m_column equals
    // Columns, and only the next character moves to a new line.
    if (m_column >= Columns) {
        m_column = 0;
        nextLine();
    }
    QString& row = m_rows[m_row];
    // Pads with spaces when the cursor is beyond the row's current length.
    if (row.size() < m_column + 1)
        row = row.leftJustified(m_column + 1, QLatin1Char(' '));
    row[m_column] = c;
    ++m_column;
    // Collected regardless of wraps, so one "text" event can span several rows.
    m_text += c;
}

void Cd7xScreen::nextLine()
{
    // On the bottom row the rows scroll up. The top row is lost, the bottom row is cleared, and
    // the cursor stays on it.
    if (m_row + 1 < Rows) {
        ++m_row;
        return;
    }
    for (int i = 0; i + 1 < Rows; ++i)
        m_rows[i] = m_rows[i + 1];
    m_rows[Rows - 1].clear();
}

void Cd7xScreen::command(const QByteArray& frame, QList<Event>& events)
{
    // Frame 0 restarts the selection. Frame i is accepted only when exactly i frames are already
    // held, so out-of-order frames are ignored. Unrelated frames leave the progress as it is. Once
    // set, m_russian is not reset by this class.
    const int part = russianSelection().indexOf(frame);
    if (part == 0)
        m_selection.clear();
    if (part >= 0 && part == m_selection.size())
        m_selection << frame;
    if (m_selection.size() == russianSelection().size())
        m_russian = true;
    // Every frame produces a "font" event, whether or not it is recognised.
    events << Event{QStringLiteral("font"),
                    QJsonObject{{QStringLiteral("command"), readable(frame)}, {QStringLiteral("russian"), m_russian}}};
}

void Cd7xScreen::flushText(QList<Event>& events)
{
    // No "text" event is produced when no text is pending.
    if (m_text.isEmpty())
        return;
    events << Event{QStringLiteral("text"), QJsonObject{{QStringLiteral("text"), m_text}}};
    m_text.clear();
}
