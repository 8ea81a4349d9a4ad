#pragma once

#include "OfflineHandler.h"

// Offline only: the shift state the front-end asks for before it closes a
// shift ("/id<client>/retail/shift_status.php"), answered with a neutral
// placeholder (zeros, "cash" "---", "is_offline" the number 0).
class ShiftStatusHandler final : public OfflineHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShiftStatusHandler)

public:
    explicit ShiftStatusHandler(QObject* parent = nullptr) : OfflineHandler(parent) {}

    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;
};
