#pragma once

#include <QByteArray>
#include <QString>

// Holds a simulated device inside its next call, as a jammed printer or a line
// that stopped answering would: the simulator reads its faults file before
// each call, and this makes that file a named pipe, so the read waits until
// release() writes a plan (empty by default) to it. The pipe is removed on
// release, so the calls after it run at once. Releases on destruction.
//
// Usage:
//     FaultsHold hold(SimulatorFiles(PlatformSettings::Fptr10).faultsPath());
//     ... send the request ...
//     QTRY_VERIFY(hold.callWaiting());   // the register's thread is now held in its call
//     hold.release();
class FaultsHold final
{
public:
    explicit FaultsHold(const QString& faultsPath);
    ~FaultsHold();
    FaultsHold(const FaultsHold&) = delete;
    FaultsHold& operator=(const FaultsHold&) = delete;

    bool isHolding() const { return m_holding; }
    // Whether a call is waiting in the pipe now (the device is held inside it).
    bool callWaiting();
    // Lets the waiting read go with `plan`, and every later call too.
    void release(const QByteArray& plan = "{}");

private:
    QString m_path;
    bool m_holding = false;
    // The pipe's write end, once a reader came.
    int m_fd = -1;
};
