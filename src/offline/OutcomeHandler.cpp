/*
 * Handles the sale endpoints that SaleRoute recognises. canHandle and handle both classify the
 * request. handle rejects an out-of-range sale number, hands the parsed body and the session
 * cookie to the SaleRecorder, and maps each recorder result to a reply. A recorded sale gets a
 * JSON object shaped like the back office's sale page: empty side lists, plus the stored uid,
 * document and goods of the row.
 */
#include "OutcomeHandler.h"

#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "OfflineReply.h"
#include "SaleRoute.h"
#include "Settings.h"

OutcomeHandler::OutcomeHandler(EventQueue* queue, const DatabaseSet& databases, QObject* parent)
    : OfflineHandler(parent), m_recorder(queue, databases)
{
}

bool OutcomeHandler::canHandle(HttpRequest* request)
{
    if (!SaleRoute::classify(request).isSale())
        return false;
    tDebug() << "HTTP запрос передан обработчику продаж";
    return true;
}

void OutcomeHandler::handle(HttpRequest* request, HttpResponse* response)
{
    OutcomeRequest info = SaleRoute::classify(request);
    // Only a Create has no number of its own, so only a Create skips this check. For example,
    // "outcomeedit99999999999999999999.php" gets a 400.
    if (info.type != OutcomeRequest::Create && !OfflineReply::toSaleNumber(info.outcomeId, nullptr)) {
        // No sale can carry a number beyond 64 bits; as an SQL integer it would turn into an approximation.
        tWarning() << "Номер продажи вне допустимого диапазона: " << info.outcomeId.left(40);
        OfflineReply::setText(response, 400, QByteArrayLiteral("outcome id out of range"));
        return;
    }

    const QJsonDocument body = OfflineReply::parseBody(request);
    const SaleRecorder::Outcome outcome =
        m_recorder.record(info, body, OfflineReply::session(request), false, QString());
    switch (outcome.result) {
    case SaleRecorder::Result::Ok:
        OfflineReply::setJson(response, 200, saleReply(outcome.row, info.clientId));
        return;
    case SaleRecorder::Result::NoOutcome:
        OfflineReply::setText(response, 500, QByteArrayLiteral("outcome object not found"));
        return;
    case SaleRecorder::Result::SaveFailed:
        // Kept before the answer: the front-end's sale must not depend on this process living on.
        SaleRecorder::keepFailedSale(info, request->body());
        OfflineReply::setText(response, 500, QByteArrayLiteral("error"));
        return;
    case SaleRecorder::Result::NotFound:
        OfflineReply::setText(response, 500, QByteArrayLiteral("db error"));
        return;
    case SaleRecorder::Result::QueueFailed:
        OfflineReply::setText(response, 500, QByteArrayLiteral("Event insert error"));
        return;
    }
}

QJsonObject OutcomeHandler::saleReply(const OutcomeRow& row, const QString& clientId) const
{
    // The same reply serves online and offline, so "is_offline" follows isOnline() instead of
    // being fixed.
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
