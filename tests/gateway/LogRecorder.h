#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Records the log lines written while it lives, in order, from any thread
// (they are still passed on to the handler installed before), so a test can
// ask what was written, in which order, and that a secret never was.
class LogRecorder final
{
public:
    LogRecorder() : m_previous(qInstallMessageHandler(&LogRecorder::handle)) { s_current = this; }
    ~LogRecorder()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    Q_DISABLE_COPY_MOVE(LogRecorder)

    // Lines of that level starting with the text, oldest first.
    QStringList lines(QtMsgType type, const QString& prefix = QString()) const
    {
        QMutexLocker lock(&m_mutex);
        QStringList result;
        for (const auto& line : m_lines) {
            if (line.first == type && line.second.startsWith(prefix))
                result.append(line.second);
        }
        return result;
    }
    int count(QtMsgType type, const QString& prefix) const { return lines(type, prefix).size(); }
    bool contains(QtMsgType type, const QString& prefix) const { return count(type, prefix) > 0; }

    // Lines of any level holding the text anywhere.
    int countContaining(const QString& text) const
    {
        QMutexLocker lock(&m_mutex);
        int n = 0;
        for (const auto& line : m_lines)
            n += line.second.contains(text) ? 1 : 0;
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

    static inline LogRecorder* s_current = nullptr;
    mutable QMutex m_mutex;
    QtMessageHandler m_previous = nullptr;
    QList<QPair<QtMsgType, QString>> m_lines;
};
