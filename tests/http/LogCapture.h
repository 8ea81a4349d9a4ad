#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QString>
#include <QtGlobal>

// Collects the log lines written while it lives, from any thread (they are
// still passed on to the handler that was installed before), so a test can ask
// whether a line with a given text and level was written.
class LogCapture final
{
public:
    LogCapture() : m_previous(qInstallMessageHandler(&LogCapture::handle)) { s_current = this; }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    Q_DISABLE_COPY_MOVE(LogCapture)

    // Lines of that level starting with the text.
    int count(QtMsgType type, const QString& prefix) const
    {
        QMutexLocker lock(&m_mutex);
        int n = 0;
        for (const auto& line : m_lines) {
            if (line.first == type && line.second.startsWith(prefix))
                ++n;
        }
        return n;
    }
    bool contains(QtMsgType type, const QString& prefix) const { return count(type, prefix) > 0; }
    int count(QtMsgType type) const
    {
        QMutexLocker lock(&m_mutex);
        int n = 0;
        for (const auto& line : m_lines)
            n += line.first == type ? 1 : 0;
        return n;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (!s_current)
            return;
        {
            QMutexLocker lock(&s_current->m_mutex);
            s_current->m_lines.append({type, message});
        }
        if (s_current->m_previous)
            s_current->m_previous(type, context, message);
    }

    static inline LogCapture* s_current = nullptr;
    mutable QMutex m_mutex;
    QtMessageHandler m_previous = nullptr;
    QList<QPair<QtMsgType, QString>> m_lines;
};
