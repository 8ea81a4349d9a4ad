#pragma once

#include "DatabaseSet.h"
#include "OfflineHandler.h"
#include "OutcomeRequest.h"
#include "OutcomeStore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

class EventQueue;

// The sale endpoints, online and offline: every sale the front-end saves
// ("/id<client>/store/outcomeeditnull.php", ".../outcomeedit<n>.php") is
// written to `outcomes` and queued for upload (type 111); a GET of a sale is
// answered from the same table. A sale that cannot be written is kept as a
// file in the failure folder, which the failure monitor hands back through
// reprocess() once the database takes it.
class OutcomeHandler final : public OfflineHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OutcomeHandler)

public:
    static constexpr const char* Operation = "OutcomeHandler::handle";

    OutcomeHandler(EventQueue* queue, const DatabaseSet& databases, QObject* parent = nullptr);

    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

    // Writes and queues the sale kept in one failure-folder file; the file is
    // deleted once that succeeded. A file that holds no sale document is moved
    // to the folder's "rejected" subfolder. True when the file is done with.
    bool reprocess(const QString& filePath, const QString& session);

private:
    enum class Result { Ok, NoOutcome, SaveFailed, NotFound, QueueFailed };

    struct Outcome
    {
        Result result = Result::Ok;
        QString error;
        QJsonObject reply;
    };

    // The steps shared by a request and a failure file; `logPrefix` starts every log line.
    Outcome process(OutcomeRequest& info, const QJsonDocument& body, const QString& session, bool fromFailFile,
                    const QString& logPrefix);
    bool queue(const OutcomeRequest& info, const QJsonObject& body, const QString& uid, const QString& session,
               const QString& logPrefix) const;
    QJsonObject saleReply(const OutcomeRow& row, const QString& clientId) const;
    static void keepFailedSale(const OutcomeRequest& info, const QByteArray& body);

    QPointer<EventQueue> m_queue;
    DatabaseSet m_databases;
    OutcomeStore m_store;
};
