#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the log lines of every thread while it exists (one capture at a
// time), in order, and passes them on to the handler installed before it, so a
// test can ask whether a line with a given text and level was written.
class LogCapture final
{
    Q_DISABLE_COPY_MOVE(LogCapture)

public:
    LogCapture();
    ~LogCapture();

    QStringList lines() const;
    // Lines of that level, starting with `prefix` when one is given.
    QStringList lines(QtMsgType type, const QString& prefix = QString()) const;

    // Lines that contain `text`.
    int count(const QString& text) const;
    bool contains(const QString& text) const { return count(text) > 0; }
    int countContaining(const QString& text) const { return count(text); }
    // Lines of that level starting with `prefix`.
    int count(QtMsgType type, const QString& prefix) const { return lines(type, prefix).size(); }
    bool contains(QtMsgType type, const QString& prefix) const { return count(type, prefix) > 0; }
    int count(QtMsgType type) const { return lines(type).size(); }

    // Index of the first line at or after `from` that contains `text`, or -1.
    int indexOf(const QString& text, int from = 0) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

    mutable QMutex m_mutex;
    QStringList m_lines;
    QList<QtMsgType> m_types;
    QtMessageHandler m_previous = nullptr;
};
