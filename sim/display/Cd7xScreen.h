#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// The screen of a Pinnacle CD7X pole display: two lines of twenty characters,
// fed with the bytes the serial line brings, in pieces of any size.
//
// What the display does with them:
//   02 05 <command> 03      a command frame: "\x07" "1", "S<" and "C0" together select
//                           the Russian character set; others are kept but change nothing
//   0C                      clears the screen, cursor to the top left
//   0D / 0A                 cursor to the start of the line / to the next line (the bottom
//                           line scrolls up)
//   any other byte          a character at the cursor; after the twentieth column the next
//                           character goes to the start of the next line, so a line of
//                           exactly twenty characters followed by 0D 0A takes one line
// Bytes 80 and up are letters of the display's own Cyrillic table once the Russian set is
// selected, and "?" before that (what a display left on its factory set shows).
//
// Every step is also told as an event, for the simulator's journal: "font" (a command
// frame), "clear" and "text" (the characters shown since the last control byte).
//
// Usage:
//     Cd7xScreen screen;
//     for (const Cd7xScreen::Event& e : screen.feed(port.readAll())) journal(e.call, e.arguments);
//     screen.lines();   // {"Итого", "125.00 руб."}
class Cd7xScreen final
{
public:
    static constexpr int Columns = 20;
    static constexpr int Rows = 2;
    // A command frame longer than this is no frame: its bytes are dropped.
    static constexpr int MaxFrame = 16;

    struct Event
    {
        QString call;
        QJsonObject arguments;
    };

    Cd7xScreen();

    QList<Event> feed(const QByteArray& bytes);

    // The two lines as shown, trailing blanks removed.
    QStringList lines() const;
    bool russianCharacterSet() const { return m_russian; }

private:
    void put(QChar c);
    void nextLine();
    void command(const QByteArray& frame, QList<Event>& events);
    void flushText(QList<Event>& events);

    QString m_rows[Rows];
    int m_row = 0;
    int m_column = 0;
    bool m_russian = false;
    // Which of the three parts of the Russian set selection have arrived.
    QList<QByteArray> m_selection;
    // Inside a command frame: the bytes after 02 so far.
    bool m_inFrame = false;
    QByteArray m_frame;
    QString m_text;
};
