/*
 * Carries a sale request through the outcome store and the event queue. record() checks a writing
 * request, saves it (or, for a failure-folder file whose uid is already stored, reuses that row),
 * reads the sale back and queues an OUTCOME event. reprocess() feeds one failure-folder file
 * through record(), then deletes the file, moves it aside or leaves it, according to the result.
 * keepFailedSale() puts a body into that folder.
 */
#include "SaleRecorder.h"

#include "Event.h"
#include "EventQueue.h"
#include "FailFolder.h"
#include "Log.h"

#include <QFile>
#include <QFileInfo>

// The store gets the reference and system connections. The queue is held by a QPointer, so a queue
// that has been destroyed reads as null.
SaleRecorder::SaleRecorder(EventQueue* queue, const DatabaseSet& databases)
    : m_queue(queue), m_store(databases.dbRef, databases.dbSys, QString::fromLatin1(Operation))
{
}

SaleRecorder::Outcome SaleRecorder::record(OutcomeRequest& info, const QJsonDocument& body, const QString& session,
                                           bool fromFailFile, const QString& logPrefix)
{
    Outcome outcome;
    const QJsonObject object = body.object();
    QString uid;
    if (info.writes()) {
        // A body that is not an object, or that lacks an outcome object, cannot be saved; views
        // skip this check.
        if (!body.isObject() || !object.value(QStringLiteral("outcome")).isObject()) {
            tWarning() << logPrefix << "JSON-запрос не содержит объект outcome";
            outcome.result = Result::NoOutcome;
            return outcome;
        }
        OutcomeRow stored;
        const QString sentUid =
            OutcomeStore::textOf(object.value(QStringLiteral("outcome")).toObject().value(QStringLiteral("uid")));
        // Only a failure-folder retry looks for the sent uid first, because its earlier save may
        // have succeeded before the queueing failed; the second save is then skipped. An empty uid
        // never matches, so such a sale is saved anew.
        if (fromFailFile && m_store.findByUid(info.clientId, sentUid, &stored)) {
            tWarning() << logPrefix
                       << "Продажа была сохранена, но не отправлена в очередь на отгрузку. Пробую отправить повторно. "
                          "outcomeId: "
                       << info.outcomeId;
            uid = stored.uid;
        } else {
            QString error;
            uid = m_store.save(info, object, session, &error);
            if (uid.isEmpty()) {
                tWarning() << logPrefix << "Ошибка создания продажи: " << error;
                outcome.result = Result::SaveFailed;
                outcome.error = error;
                return outcome;
            }
            tDebug() << logPrefix << "Сохранил продажу " << info.clientId << " " << info.outcomeId;
        }
    }

    // A sale just written is read back by its uid: several sales may share a number
    // (a document number sent twice, a sale of the back office loaded under the same one).
    const bool found = info.writes() ? m_store.findByUid(info.clientId, uid, &outcome.row)
                                     : m_store.findByOutcomeId(info.clientId, info.outcomeId, &outcome.row);
    if (!found) {
        tWarning() << logPrefix << "Ошибка поиска продажи " << info.outcomeId << " клиент " << info.clientId
                   << " в базе данных";
        outcome.result = Result::NotFound;
        return outcome;
    }

    // Only writes are queued. A failed queue still leaves outcome.row filled, so the caller has
    // the stored sale.
    if (info.writes() && !queue(info, object, outcome.row.uid, session, logPrefix))
        outcome.result = Result::QueueFailed;
    return outcome;
}

bool SaleRecorder::queue(const OutcomeRequest& info, const QJsonObject& body, const QString& uid,
                         const QString& session, const QString& logPrefix) const
{
    const QJsonValue carryout = body.value(QStringLiteral("check_carryout"));
    // Only a boolean true holds the sale back; a string "true" or a missing key lets it be queued.
    // A held-back sale still counts as success.
    if (carryout.isBool() && carryout.toBool()) {
        tDebug() << logPrefix << "В запросе есть check_carryout - пока не выгружаю продажу";
        return true;
    }
    tDebug() << logPrefix << "Продажа создана. Сообщаю о необходимости обновления";
    const Event event(QString(), uid, session, info.clientId, Event::OUTCOME, QJsonDocument(body));
    // A destroyed queue and a rejected addOne() both count as failure.
    if (m_queue && m_queue->addOne(event))
        return true;
    tWarning() << logPrefix << "Не удалось поместить продажу в очередь";
    return false;
}

void SaleRecorder::keepFailedSale(const OutcomeRequest& info, const QByteArray& body)
{
    // The body as indented JSON when it is JSON, else as it came (it is kept for support staff either way).
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    const QByteArray text =
        parseError.error == QJsonParseError::NoError ? document.toJson(QJsonDocument::Indented) : body;
    QString error;
    const QString written = FailFolder::write(info, text, &error);
    // An empty path from FailFolder::write means nothing was kept. The error is only logged, so
    // the caller learns nothing of it.
    if (written.isEmpty())
        tCritical() << "Не удалось сохранить продажу в папку сбоев " << FailFolder::path() << ": " << error;
    else
        tInfo() << "Продажа сохранена в папку сбоев: " << QFileInfo(written).fileName();
}

bool SaleRecorder::reprocess(const QString& filePath, const QString& session)
{
    const QString fileName = QFileInfo(filePath).fileName();
    const QString prefix =
        QStringLiteral("Обработка запроса из файла '") + fileName + QStringLiteral("' после сбоя сохранения продажи: ");
    // The file name alone supplies the request type, client and sale number; the body supplies the
    // rest.
    OutcomeRequest info = FailFolder::parseFileName(fileName);

    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        tWarning() << prefix << "не удаётся открыть файл: " << file.errorString();
        return false;
    }
    QJsonParseError parseError{};
    // The parse error is not checked. A body that does not parse is not an object, so a writing
    // request ends as NoOutcome and the file is moved aside.
    const QJsonDocument body = QJsonDocument::fromJson(file.readAll(), &parseError);
    file.close();

    const Outcome outcome = record(info, body, session, true, prefix);
    switch (outcome.result) {
    case Result::Ok:
        // The file is removed only after the sale was stored and then queued or held back. If the
        // removal fails, false is returned and the file stays.
        if (!QFile::remove(filePath)) {
            tWarning() << prefix << "не удаётся удалить файл";
            return false;
        }
        return true;
    case Result::NoOutcome: {
        // Such a file can never become a sale: kept aside instead of being read every 20 seconds for ever.
        const QString moved = FailFolder::reject(filePath);
        if (moved.isEmpty()) {
            tWarning() << prefix << "файл не может быть обработан и остаётся в папке";
            return false;
        }
        tWarning() << prefix << "файл не может быть обработан, перенесён в " << moved;
        return true;
    }
    // These results may turn out differently on a later pass, so the file stays where it is.
    case Result::SaveFailed:
    case Result::NotFound:
    case Result::QueueFailed:
        return false;
    }
    // Reached only for a Result value outside the listed enumerators.
    return false;
}
