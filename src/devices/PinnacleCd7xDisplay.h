#pragma once

#include "AbstractCustomerDisplay.h"

#include <QByteArray>
#include <QHash>
#include <QTimer>

class SerialLine;

// The Pinnacle Technology CD7X pole display on a write-only serial line. Text
// goes out through the display's own character table (Cyrillic in its order,
// line breaks as CR LF) and, for anything else, the DOS Cyrillic code page
// CP866, whatever the system's locale. The port stays open from the connection
// to the end; a lost link is found and repaired at the next clear or print.
//
// Usage:
//     auto* display = new PinnacleCd7xDisplay(parent);
//     if (display->connectDisplay(port, baudRate))   // greets, clears after 10 s
//         display->print(QStringLiteral("Итого 125.00"));
class PinnacleCd7xDisplay final : public AbstractCustomerDisplay
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PinnacleCd7xDisplay)

public:
    static constexpr int DefaultWriteTimeoutMs = 6000;
    static constexpr int GreetingMs = 10000;
    static constexpr int FontSelectionBytes = 18;

    explicit PinnacleCd7xDisplay(QObject* parent = nullptr);
    ~PinnacleCd7xDisplay() override;

    bool connectDisplay(const QString& portName, int baudRate) override;

    int writeTimeout() const { return m_writeTimeoutMs; }
    void setWriteTimeout(int ms) { m_writeTimeoutMs = ms; }
    const QTimer& greetingTimer() const { return m_greetingTimer; }

    // The bytes a character goes out as.
    static QByteArray bytesOf(QChar c);
    // The greeting shown at connection, for that date.
    static QString greeting(const QDate& date);

public slots:
    QString driver() override { return QStringLiteral("PinnacleCd7x"); }
    QString vendor() override { return QStringLiteral("Pinnacle Technology Corp."); }
    QString model() override { return QStringLiteral("CD7X"); }
    int print(const QString& text) override;
    int clear() override;

private:
    bool selectRussianFont();
    int clearScreen();
    int printText(const QString& text);
    // Writes a piece given as hex text; what the port took.
    qint64 writeHex(const QString& hex);

    SerialLine* m_line = nullptr;
    QString m_portName;
    int m_baudRate = 0;
    int m_writeTimeoutMs = DefaultWriteTimeoutMs;
    QTimer m_greetingTimer;
    bool m_busy = false;
};
