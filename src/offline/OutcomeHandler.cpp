#include "OutcomeHandler.h"

#include "Event.h"
#include "EventQueue.h"
#include "FailFolder.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "OfflineReply.h"
#include "Settings.h"

#include <QFile>
#include <QFileInfo>

OutcomeHandler::OutcomeHandler(EventQueue* queue, const DatabaseSet& databases, QObject* parent)
    : OfflineHandler(parent), m_queue(queue), m_databases(databases),
      m_store(databases.dbRef, databases.dbSys, QString::fromLatin1(Operation))
{
}

bool OutcomeHandler::canHandle(HttpRequest* request)
{
    if (!OutcomeRequest::classify(request).isSale())
        return false;
    tDebug() << "HTTP запрос передан обработчику продаж";
    return true;
}

void OutcomeHandler::handle(HttpRequest* request, HttpResponse* response)
{
    OutcomeRequest info = OutcomeRequest::classify(request);
    if (info.writes() && !OfflineReply::acceptOrigin(request, response))
        return;
    if (info.type != OutcomeRequest::Create && !OfflineReply::toSaleNumber(info.outcomeId, nullptr)) {
        // No sale can carry a number beyond 64 bits; as an SQL integer it would turn into an approximation.
        tWarning() << "Номер продажи вне допустимого диапазона: " << info.outcomeId.left(40);
        OfflineReply::setText(response, 400, QByteArrayLiteral("outcome id out of range"));
        return;
    }

    const QJsonDocument body = OfflineReply::parseBody(request);
    const Outcome outcome = process(info, body, OfflineReply::session(request), false, QString());
    switch (outcome.result) {
    case Result::Ok:
        OfflineReply::setJson(response, 200, outcome.reply);
        return;
    case Result::NoOutcome:
        OfflineReply::setText(response, 500, QByteArrayLiteral("outcome object not found"));
        return;
    case Result::SaveFailed:
        // Kept before the answer: the front-end's sale must not depend on this process living on.
        keepFailedSale(info, request->body());
        OfflineReply::setText(response, 500, QByteArrayLiteral("error"));
        return;
    case Result::NotFound:
        OfflineReply::setText(response, 500, QByteArrayLiteral("db error"));
        return;
    case Result::QueueFailed:
        OfflineReply::setText(response, 500, QByteArrayLiteral("Event insert error"));
        return;
    }
}

OutcomeHandler::Outcome OutcomeHandler::process(OutcomeRequest& info, const QJsonDocument& body, const QString& session,
                                                bool fromFailFile, const QString& logPrefix)
{
    Outcome outcome;
    const QJsonObject object = body.object();
    QString uid;
    if (info.writes()) {
        if (!body.isObject() || !object.value(QStringLiteral("outcome")).isObject()) {
            tWarning() << logPrefix << "JSON-запрос не содержит объект outcome";
            outcome.result = Result::NoOutcome;
            return outcome;
        }
        OutcomeRow stored;
        const QString sentUid =
            OutcomeStore::textOf(object.value(QStringLiteral("outcome")).toObject().value(QStringLiteral("uid")));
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
    OutcomeRow row;
    const bool found = info.writes() ? m_store.findByUid(info.clientId, uid, &row)
                                     : m_store.findByOutcomeId(info.clientId, info.outcomeId, &row);
    if (!found) {
        tWarning() << logPrefix << "Ошибка поиска продажи " << info.outcomeId << " клиент " << info.clientId
                   << " в базе данных";
        outcome.result = Result::NotFound;
        return outcome;
    }
    outcome.reply = saleReply(row, info.clientId);

    if (info.writes() && !queue(info, object, row.uid, session, logPrefix))
        outcome.result = Result::QueueFailed;
    return outcome;
}

bool OutcomeHandler::queue(const OutcomeRequest& info, const QJsonObject& body, const QString& uid,
                           const QString& session, const QString& logPrefix) const
{
    const QJsonValue carryout = body.value(QStringLiteral("check_carryout"));
    if (carryout.isBool() && carryout.toBool()) {
        tDebug() << logPrefix << "В запросе есть check_carryout - пока не выгружаю продажу";
        return true;
    }
    tDebug() << logPrefix << "Продажа создана. Сообщаю о необходимости обновления";
    const Event event(QString(), uid, session, info.clientId, Event::OUTCOME, QJsonDocument(body));
    if (m_queue && m_queue->addOne(event))
        return true;
    tWarning() << logPrefix << "Не удалось поместить продажу в очередь";
    return false;
}

QJsonObject OutcomeHandler::saleReply(const OutcomeRow& row, const QString& clientId) const
{
    return {
        {QStringLiteral("action"), QString()},
        {QStringLiteral("id"), clientId},
        {QStringLiteral("is_offline"), !isOnline()},
        {QStringLiteral("ext_module_services"), QJsonObject{{QStringLiteral("enabled"), false}}},
        {QStringLiteral("payments"), QJsonArray()},
        {QStringLiteral("history"), QJsonArray()},
        {QStringLiteral("partners"), QJsonArray()},
        {QStringLiteral("poses"), QJsonArray()},
        {QStringLiteral("stores"), QJsonArray()},
        {QStringLiteral("uid"), row.uid},
        {QStringLiteral("outcome"), row.outcome},
        {QStringLiteral("goods"), row.goods},
        {QStringLiteral("price_id"), QJsonValue::fromVariant(row.price.isNull() ? QVariant(0) : row.price)},
        {QStringLiteral("cur_name"), Settings::instance().pos()->curName()},
    };
}

void OutcomeHandler::keepFailedSale(const OutcomeRequest& info, const QByteArray& body)
{
    // The body as indented JSON when it is JSON, else as it came (it is kept for support staff either way).
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    const QByteArray text =
        parseError.error == QJsonParseError::NoError ? document.toJson(QJsonDocument::Indented) : body;
    QString error;
    const QString written = FailFolder::write(info, text, &error);
    if (written.isEmpty())
        tCritical() << "Не удалось сохранить продажу в папку сбоев " << FailFolder::path() << ": " << error;
    else
        tInfo() << "Продажа сохранена в папку сбоев: " << QFileInfo(written).fileName();
}

bool OutcomeHandler::reprocess(const QString& filePath, const QString& session)
{
    const QString fileName = QFileInfo(filePath).fileName();
    const QString prefix =
        QStringLiteral("Обработка запроса из файла '") + fileName + QStringLiteral("' после сбоя сохранения продажи: ");
    OutcomeRequest info = FailFolder::parseFileName(fileName);

    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        tWarning() << prefix << "не удаётся открыть файл: " << file.errorString();
        return false;
    }
    QJsonParseError parseError{};
    const QJsonDocument body = QJsonDocument::fromJson(file.readAll(), &parseError);
    file.close();

    const Outcome outcome = process(info, body, session, true, prefix);
    switch (outcome.result) {
    case Result::Ok:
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
    case Result::SaveFailed:
    case Result::NotFound:
    case Result::QueueFailed:
        return false;
    }
    return false;
}
