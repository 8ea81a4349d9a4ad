#pragma once

#include "DatabaseSet.h"
#include "EventPusher.h"

#include <QJsonObject>
#include <QString>

// Uploads a stored sale when the event queue reaches its event (type 111).
// The request is rebuilt from the `outcomes` row, not taken from the event: a
// sale updated after it was queued goes up as it is now. A sale whose outcome
// says "action": "update" goes to ".../outcomeedit<id>.php", any other to
// ".../outcomeeditnull.php" with the id 0. The cookie carries the last active
// session; without one nothing is sent and the event waits. A sale that does
// not go up leaves its reason in the event's error (the backend's answer, or
// what kept it from being sent), so the status route can say why it waits.
class OutcomesPusher final : public EventPusher
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OutcomesPusher)

public:
    static constexpr const char* Operation = "OutcomesPusher::pushOne";

    explicit OutcomesPusher(const DatabaseSet& databases, QObject* parent = nullptr);

    // The event's object uid is the sale's uid.
    bool push(const Event& event) override;
    // True when the backend accepted the sale (HTTP 200 within the time limit).
    bool pushOne(const QString& uid);
    // Why the last pushOne() failed; empty after a success.
    QString lastError() const { return m_lastError; }

signals:
    void pushed();

private:
    bool failWith(const QString& error);

    ThreadDb* m_dbRef = nullptr;
    ThreadDb* m_dbQueue = nullptr;
    QString m_lastError;
};
