#pragma once

#include "DatabaseSet.h"
#include "OutcomeRequest.h"
#include "OutcomeStore.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QString>

class EventQueue;

// Writes a sale to `outcomes` and queues it for upload (type 111): the work
// the sale handler does for a request and the failure monitor does again for
// a sale kept in the failure folder (FailFolder) once the database takes it.
//
// Usage (a request):
//     SaleRecorder recorder(queue, databases);
//     const SaleRecorder::Outcome outcome = recorder.record(info, body, session, false, QString());
//     if (outcome.result == SaleRecorder::Result::SaveFailed)
//         SaleRecorder::keepFailedSale(info, request->body());
// (a failure-folder file): recorder.reprocess(filePath, session);
class SaleRecorder final
{
public:
    // The lock name of every statement, the one the sale saves have always carried in the log.
    static constexpr const char* Operation = "OutcomeHandler::handle";

    enum class Result { Ok, NoOutcome, SaveFailed, NotFound, QueueFailed };

    struct Outcome
    {
        Result result = Result::Ok;
        QString error;
        // The sale as stored (read back after a write), when found.
        OutcomeRow row;
    };

    SaleRecorder(EventQueue* queue, const DatabaseSet& databases);

    // A view reads the stored sale by its number. A create or update writes the
    // sale (a failure-file sale that is already stored is only queued again),
    // reads it back by its uid and queues it. `logPrefix` starts every log line.
    Outcome record(OutcomeRequest& info, const QJsonDocument& body, const QString& session, bool fromFailFile,
                   const QString& logPrefix);

    // Writes and queues the sale kept in one failure-folder file; the file is
    // deleted once that succeeded. A file that holds no sale document is moved
    // to the folder's "rejected" subfolder. True when the file is done with.
    bool reprocess(const QString& filePath, const QString& session);

    // Keeps the body of a sale whose save failed in the failure folder.
    static void keepFailedSale(const OutcomeRequest& info, const QByteArray& body);

private:
    bool queue(const OutcomeRequest& info, const QJsonObject& body, const QString& uid, const QString& session,
               const QString& logPrefix) const;

    QPointer<EventQueue> m_queue;
    OutcomeStore m_store;
};
