#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMutex>
#include <QString>

// The last answer and the last error of a device or service, with their times,
// kept by whoever talks to it and read by the diagnostics page from another
// request (or thread). Thread-safe.
//
// Usage:
//     m_activity.answered(QStringLiteral("вес 1.250"));      // after a good answer
//     m_activity.failed(QStringLiteral("нет ответа"));       // after a failure
//     const QJsonObject shown = m_activity.toJson();
class ActivityRecord final
{
public:
    ActivityRecord() = default;
    Q_DISABLE_COPY_MOVE(ActivityRecord)

    void answered(const QString& text);
    void failed(const QString& error);
    // answered() or failed() by the outcome.
    void record(bool ok, const QString& text);

    QString lastAnswer() const;
    QDateTime lastAnswerAt() const;
    QString lastError() const;
    QDateTime lastErrorAt() const;
    // Whether the most recent event was a failure.
    bool lastFailed() const;

    // {"last_answer", "last_answer_at", "last_error", "last_error_at"}; times in ISO 8601 UTC, empty when none.
    QJsonObject toJson() const;

    static QString timeText(const QDateTime& time);

private:
    mutable QMutex m_mutex;
    QString m_lastAnswer;
    QDateTime m_lastAnswerAt;
    QString m_lastError;
    QDateTime m_lastErrorAt;
    bool m_lastFailed = false;
};
