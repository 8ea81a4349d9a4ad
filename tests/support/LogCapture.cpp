/*
 * Routes every Qt message, from any thread, into the one live capture through a static handler,
 * then on to the handler installed before it. A global pointer names the live capture. The global
 * mutex guards that pointer and the handler swap. Each capture's own mutex guards its two parallel
 * lists, so readers always get a consistent copy.
 */
#include "LogCapture.h"

#include <QMutexLocker>

namespace {
LogCapture* g_capture = nullptr;
QMutex g_captureMutex;
} // namespace

LogCapture::LogCapture()
{
    QMutexLocker locker(&g_captureMutex);
    g_capture = this;
    // The returned handler is kept so that the destructor can restore it and each message still
    // reaches it meanwhile.
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    QMutexLocker locker(&g_captureMutex);
    qInstallMessageHandler(m_previous);
    g_capture = nullptr;
}

// The previous handler is copied out under the locks and called only after they are released, so
// the downstream handler never runs while these mutexes are held.
void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QtMessageHandler previous = nullptr;
    {
        QMutexLocker locker(&g_captureMutex);
        if (!g_capture)
            return;
        QMutexLocker lines(&g_capture->m_mutex);
        g_capture->m_lines.append(message);
        g_capture->m_types.append(type);
        previous = g_capture->m_previous;
    }
    if (previous)
        previous(type, context, message);
}

QStringList LogCapture::lines() const
{
    QMutexLocker locker(&m_mutex);
    return m_lines;
}

QStringList LogCapture::lines(QtMsgType type, const QString& prefix) const
{
    QMutexLocker locker(&m_mutex);
    QStringList result;
    for (int i = 0; i < m_lines.size(); ++i) {
        // m_types is appended in step with m_lines, so index i in one list matches index i in the
        // other.
        if (m_types.at(i) == type && m_lines.at(i).startsWith(prefix))
            result.append(m_lines.at(i));
    }
    return result;
}

int LogCapture::count(const QString& text) const
{
    QMutexLocker locker(&m_mutex);
    int n = 0;
    for (const QString& line : m_lines) {
        if (line.contains(text))
            ++n;
    }
    return n;
}

int LogCapture::indexOf(const QString& text, int from) const
{
    QMutexLocker locker(&m_mutex);
    for (int i = qMax(0, from); i < m_lines.size(); ++i) {
        if (m_lines.at(i).contains(text))
            return i;
    }
    return -1;
}

void LogCapture::clear()
{
    QMutexLocker locker(&m_mutex);
    m_lines.clear();
    m_types.clear();
}
