#include "DisplaySimulator.h"

#include <QDateTime>
#include <QJsonArray>

DisplaySimulator::DisplaySimulator(const QString& portName, const QString& simulatorDirectory, QObject* parent)
    : QObject(parent), m_port(portName), m_files(QString::fromLatin1(Component), simulatorDirectory)
{
    m_reopen.setInterval(ReopenMs);
    connect(&m_reopen, &QTimer::timeout, this, [this] {
        if (m_port.open(QIODevice::ReadOnly))
            m_reopen.stop();
    });
    connect(&m_port, &QSerialPort::readyRead, this, &DisplaySimulator::readAvailable);
    connect(&m_port, &QSerialPort::errorOccurred, this, &DisplaySimulator::lineFailed);
}

bool DisplaySimulator::start()
{
    saveState();
    if (m_port.open(QIODevice::ReadOnly))
        return true;
    m_reopen.start();
    return false;
}

void DisplaySimulator::readAvailable()
{
    const QList<Cd7xScreen::Event> events = m_screen.feed(m_port.readAll());
    for (const Cd7xScreen::Event& event : events)
        m_files.journal(event.call, event.arguments, 0);
    saveState();
}

void DisplaySimulator::lineFailed(QSerialPort::SerialPortError error)
{
    // A pseudo-terminal whose other end went away reads as an end of file, which the
    // serial port reports as a read error; a device unplugged is a resource error.
    if ((error != QSerialPort::ResourceError && error != QSerialPort::ReadError) || !m_port.isOpen())
        return;
    // Wait for the line to come back under the same name.
    m_port.close();
    m_port.clearError();
    m_reopen.start();
}

void DisplaySimulator::saveState() const
{
    m_files.saveState(QJsonObject{{QStringLiteral("lines"), QJsonArray::fromStringList(m_screen.lines())},
                                  {QStringLiteral("russian"), m_screen.russianCharacterSet()},
                                  {QStringLiteral("updated"), QDateTime::currentDateTime().toString(Qt::ISODate)}});
}
