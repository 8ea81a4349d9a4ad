#pragma once

#include <functional>

class QObject;

// Calls that exist on one platform only. Everything Windows-specific of the
// application object lives behind these functions.
namespace Platform {

// Switches off the system's critical-error and fault dialogs for this process.
void disableCriticalErrorDialogs();

// Keeps the allocator from handing freed socket buffers back to the system
// after every connection (a measurable share of a small request's cost).
void tuneMemoryAllocator();

// Hands the allocator's free memory back to the system (glibc keeps freed
// pages up to its trim threshold, and any freed below the top of the heap):
// after a burst of work that held much memory, such as draining a long upload
// queue. Costs about a millisecond per hundred megabytes of heap; nothing
// elsewhere.
void releaseFreeMemory();

// Lets the C library keep the local time zone once read: without TZ, glibc
// looks at /etc/localtime again for every local time, i.e. every log line.
// A time-zone change then takes effect at the next start.
void cacheLocalTimeZone();

// Chooses Qt's own event dispatcher over GLib's before the application object
// exists. GLib's writes to its wake-up descriptor for every posted event (a
// system call each, several per proxied request); Qt's wakes the loop once per
// turn. An explicitly set QT_NO_GLIB (even empty, which keeps GLib) is left alone.
void useLeanEventDispatcher();

// Before a windowed run's application object: the launcher's web view needs no
// OpenGL on Linux (X without GL integration keeps Mesa and the GPU process away:
// about 100 MB less for the process tree), and Chromium refuses to start as
// root unless its sandbox is off, which it cannot use as root anyway. Values
// set in the environment are left alone.
void prepareWebEngine();

// Starts the remote-help tool detached; false where it does not exist.
bool startRemoteHelp();

// Before a thread's first call to a device component: on Windows the COM
// apartment of the calling thread (single-threaded, which ActiveX controls and
// the vendors' COM servers need); elsewhere it only records the call.
// leaveComponentThread() undoes it when the thread ends.
void initComponentThread();
void leaveComponentThread();
// Whether initComponentThread() ran in the calling thread (and was not left since).
bool isComponentThread();

// Calls `onTerminate` in the receiver's thread when the process is asked to
// stop (Ctrl-C, SIGTERM, console close).
void installTerminationHandler(QObject* receiver, std::function<void()> onTerminate);

} // namespace Platform
