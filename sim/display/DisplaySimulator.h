#pragma once

#include "Cd7xScreen.h"
#include "SimulatorFiles.h"

#include <QObject>
#include <QSerialPort>
#include <QTimer>

// A Pinnacle CD7X pole display at the far end of a serial line (in tests and in
// the demo shop, one end of a socat pseudo-terminal pair; the cash desk writes
// to the other). It reads whatever arrives, shows it on its screen, and keeps
// the simulator files of component "cd7x" as every device simulator does:
//   cd7x.json    {"lines": [top, bottom], "russian": bool, "updated": ISO time}
//   cd7x.jsonl   one line per step: "font", "clear", "text" with what was shown
// The display never answers, so there is nothing a faults file could make fail.
// A line that goes away (the pair restarted) is opened again every half second.
//
// Usage:
//     DisplaySimulator display(QStringLiteral("/tmp/run/display-sim"), simulatorsFolder);
//     if (!display.start()) ...;
//     display.screen().lines();
class DisplaySimulator final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DisplaySimulator)

public:
    static constexpr const char* Component = "cd7x";
    static constexpr int ReopenMs = 500;

    DisplaySimulator(const QString& portName, const QString& simulatorDirectory, QObject* parent = nullptr);

    // Opens the line; false (and a retry every half second) when it cannot.
    bool start();
    bool isOpen() const { return m_port.isOpen(); }
    QString errorString() const { return m_port.errorString(); }
    const Cd7xScreen& screen() const { return m_screen; }

private:
    void readAvailable();
    void lineFailed(QSerialPort::SerialPortError error);
    void saveState() const;

    QSerialPort m_port;
    SimulatorFiles m_files;
    Cd7xScreen m_screen;
    QTimer m_reopen;
};
