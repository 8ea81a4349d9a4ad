/*
 * Wraps the process set-up that differs between systems: Windows error-mode and COM apartment
 * calls, glibc allocator tuning, and environment variables that only work if set before the Qt
 * application object reads them. A per-thread flag keeps initComponentThread() and
 * leaveComponentThread() paired within each thread. For termination, Windows uses a console
 * control handler that queues onTerminate onto the receiver's event loop. Elsewhere, a
 * SIGINT/SIGTERM handler writes one byte into a socket pair whose other end a QSocketNotifier
 * watches, so the callback runs in the receiver's thread rather than in signal context.
 */
#include "Platform.h"

#include "Log.h"

#include <QObject>
#include <QProcess>
#include <QStringList>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(Q_OS_LINUX)
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include <QCoreApplication>
#include <QMetaObject>
#include <objbase.h>
#include <windows.h>
#else
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {
// Each thread has its own copy, so initialising one thread never marks another.
thread_local bool t_componentThread = false;
#ifdef Q_OS_WIN
// Read by consoleHandler on a thread the system creates; installTerminationHandler sets both
// before registering the handler.
std::function<void()> g_onTerminate;
QObject* g_receiver = nullptr;

// Ignores the event type. It only queues onTerminate onto the receiver's thread, and returns TRUE
// to report the event as handled.
BOOL WINAPI consoleHandler(DWORD)
{
    if (g_receiver)
        QMetaObject::invokeMethod(
            g_receiver, [] { g_onTerminate(); }, Qt::QueuedConnection);
    return TRUE;
}
#else
// Index 0 is written by the signal handler and index 1 is read by the notifier; -1 means the pair
// does not exist yet.
int g_signalFds[2] = {-1, -1};

// write() is the only call made here because Qt calls may not run in signal context. The result is
// ignored: if the buffer is full, unread bytes are already waiting.
void signalHandler(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalFds[0], &byte, 1);
}
#endif
} // namespace

namespace Platform {

void disableCriticalErrorDialogs()
{
#ifdef Q_OS_WIN
    // Replaces the process error mode as a whole rather than adding to the existing one.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
#endif
}

void tuneMemoryAllocator()
{
#if defined(__GLIBC__)
    constexpr int TrimThresholdBytes = 8 * 1024 * 1024;
    // Setting the threshold explicitly also stops glibc from adjusting it on its own.
    mallopt(M_TRIM_THRESHOLD, TrimThresholdBytes);
#endif
}

void releaseFreeMemory()
{
#if defined(__GLIBC__)
    // A pad of 0 keeps no spare memory at the top of the heap; the return value is not used.
    malloc_trim(0);
#endif
}

void cacheLocalTimeZone()
{
#if defined(Q_OS_LINUX)
    // An empty TZ is replaced like a missing one; a non-empty TZ is kept.
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", ":/etc/localtime");
#endif
}

void useLeanEventDispatcher()
{
#if defined(Q_OS_LINUX)
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
#endif
}

void prepareWebEngine()
{
#if defined(Q_OS_LINUX)
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    // An explicitly set variable wins even for root, and the warning is logged only when this code
    // turns the sandbox off.
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
        tWarning() << "Запуск от root: песочница встроенного браузера отключена";
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
#endif
}

bool startRemoteHelp()
{
#ifdef Q_OS_WIN
    // startDetached returns false when the program cannot be started.
    return QProcess::startDetached(QStringLiteral("ROMServer.exe"), {QStringLiteral("-s")});
#else
    tWarning() << "Удалённая помощь доступна только в Windows";
    return false;
#endif
}

void initComponentThread()
{
    // Repeat calls in a thread are no-ops, so each thread makes one CoInitializeEx call per
    // CoUninitialize.
    if (t_componentThread)
        return;
#ifdef Q_OS_WIN
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // A failure is only logged as hex; the thread is still marked.
    if (FAILED(result))
        tWarning() << "CoInitializeEx: " << QString::number(quint32(result), 16);
#endif
    t_componentThread = true;
}

void leaveComponentThread()
{
    if (!t_componentThread)
        return;
#ifdef Q_OS_WIN
    CoUninitialize();
#endif
    t_componentThread = false;
}

bool isComponentThread()
{
    return t_componentThread;
}

void installTerminationHandler(QObject* receiver, std::function<void()> onTerminate)
{
#ifdef Q_OS_WIN
    g_receiver = receiver;
    g_onTerminate = std::move(onTerminate);
    SetConsoleCtrlHandler(consoleHandler, TRUE);
#else
    // The pair is created once and reused. If it cannot be created, no handlers are installed and
    // the signals keep their default action.
    if (g_signalFds[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFds) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, receiver);
    QObject::connect(notifier, &QSocketNotifier::activated, receiver, [onTerminate = std::move(onTerminate)] {
        char byte = 0;
        // Each signal writes one byte, so each activation consumes one byte and makes one
        // callback.
        [[maybe_unused]] const ssize_t got = ::read(g_signalFds[1], &byte, 1);
        onTerminate();
    });
    struct sigaction action = {};
    action.sa_handler = signalHandler;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal restart instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

} // namespace Platform
