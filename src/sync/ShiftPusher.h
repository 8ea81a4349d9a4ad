#pragma once

#include "PathPusher.h"

#include <QJsonDocument>

// Uploads a shift close (event type 102): first asks the backend for the open
// shift of this point of sale and fills a missing or zero "sid" with its id
// (0 when the backend cannot tell), then pushes the event to the close path.
// The stored row keeps its own text; only the pushed body carries the new "sid".
class ShiftPusher final : public BackendPusher
{
    Q_OBJECT

public:
    static constexpr const char* ClosePath = "/id%1/addons/retail_tablet/close.php";

    explicit ShiftPusher(ThreadDb* dbQueue, QObject* parent = nullptr);

    bool push(const Event& event) override;

    // The event's document with "sid" filled in from the backend's shift status.
    QJsonDocument prePush(const Event& event) const;

private:
    qint64 currentShiftId() const;

    ThreadDb* m_dbQueue = nullptr;
};
