/*
 * Keeps the last good answer and the last error of a device or service, each with its UTC time,
 * behind one mutex so a reader on another thread sees them consistently. answered() and failed()
 * each overwrite only their own pair and set the failure flag, so an old error stays visible after
 * later successes; toJson() reads all four fields under a single lock.
 */
#include "ActivityRecord.h"

#include <QMutexLocker>

void ActivityRecord::answered(const QString& text)
{
    QMutexLocker locker(&m_mutex);
    m_lastAnswer = text;
    m_lastAnswerAt = QDateTime::currentDateTimeUtc();
    m_lastFailed = false;
}

void ActivityRecord::failed(const QString& error)
{
    QMutexLocker locker(&m_mutex);
    m_lastError = error;
    m_lastErrorAt = QDateTime::currentDateTimeUtc();
    m_lastFailed = true;
}

void ActivityRecord::record(bool ok, const QString& text)
{
    // Takes no lock itself: the branch it calls locks.
    if (ok)
        answered(text);
    else
        failed(text);
}

QString ActivityRecord::lastAnswer() const
{
    QMutexLocker locker(&m_mutex);
    return m_lastAnswer;
}

QDateTime ActivityRecord::lastAnswerAt() const
{
    QMutexLocker locker(&m_mutex);
    return m_lastAnswerAt;
}

QString ActivityRecord::lastError() const
{
    QMutexLocker locker(&m_mutex);
    return m_lastError;
}

QDateTime ActivityRecord::lastErrorAt() const
{
    QMutexLocker locker(&m_mutex);
    return m_lastErrorAt;
}

bool ActivityRecord::lastFailed() const
{
    QMutexLocker locker(&m_mutex);
    return m_lastFailed;
}

QString ActivityRecord::timeText(const QDateTime& time)
{
    // An unset time gives an empty string instead of Qt's text for an invalid date.
    return time.isValid() ? time.toUTC().toString(Qt::ISODate) : QString();
}

QJsonObject ActivityRecord::toJson() const
{
    QMutexLocker locker(&m_mutex);
    return {{QStringLiteral("last_answer"), m_lastAnswer},
            {QStringLiteral("last_answer_at"), timeText(m_lastAnswerAt)},
            {QStringLiteral("last_error"), m_lastError},
            {QStringLiteral("last_error_at"), timeText(m_lastErrorAt)}};
}
