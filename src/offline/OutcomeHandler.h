#pragma once

#include "DatabaseSet.h"
#include "OfflineHandler.h"
#include "SaleRecorder.h"

#include <QJsonObject>

class EventQueue;

// The sale endpoints, online and offline: every sale the front-end saves
// ("/id<client>/store/outcomeeditnull.php", ".../outcomeedit<n>.php") is
// written to `outcomes` and queued for upload (type 111); a GET of a sale is
// answered from the same table. A sale that cannot be written is kept as a
// file in the failure folder, which the failure monitor writes again (with the
// same SaleRecorder) once the database takes it.
class OutcomeHandler final : public OfflineHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OutcomeHandler)

public:
    OutcomeHandler(EventQueue* queue, const DatabaseSet& databases, QObject* parent = nullptr);

    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

private:
    QJsonObject saleReply(const OutcomeRow& row, const QString& clientId) const;

    SaleRecorder m_recorder;
};
