/*
 * Sets a good's favourite flag, locally first and then at the backend. The good's stored JSON is
 * read from `goods` by client and good number. Its "is_favourite" member is set, and both that
 * JSON and the is_favourite column are written back. Only after that is the request forwarded, and
 * the backend's answer is given later through the deferred response. A missing good, a failed
 * statement or a null forwarder answers 500 "error" and forwards nothing.
 */
#include "FavouriteGoodsHandler.h"

#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "OfflineReply.h"
#include "ThreadDb.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {

const QRegularExpression& favouritePattern()
{
    static const QRegularExpression pattern =
        OfflineReply::pathPattern(QStringLiteral("/id([0-9]+)/good([0-9]+)_set_favourite.php"));
    return pattern;
}

// The string member "flag" as a decimal number; 0 when it is missing, not a string or not a number.
int flagOf(const QJsonObject& body)
{
    const QJsonValue flag = body.value(QStringLiteral("flag"));
    bool ok = false;
    // "1" gives 1 and "0" gives 0; a JSON number 1 or text like "yes" gives 0, which clears the
    // flag.
    const int value = flag.isString() ? flag.toString().toInt(&ok, 10) : 0;
    return ok ? value : 0;
}

} // namespace

FavouriteGoodsHandler::FavouriteGoodsHandler(BackendForwarder* backend, ThreadDb* dbGoods, QObject* parent)
    : OfflineHandler(parent), m_backend(backend), m_dbGoods(dbGoods)
{
}

bool FavouriteGoodsHandler::canHandle(HttpRequest* request)
{
    if (request->method() != HttpRequest::HTTP_POST || !OfflineReply::pathMatches(favouritePattern(), request))
        return false;
    tDebug() << "HTTP запрос передан обработчику избранного";
    return true;
}

void FavouriteGoodsHandler::handle(HttpRequest* request, HttpResponse* response)
{
    const QRegularExpressionMatch match = OfflineReply::matchPath(favouritePattern(), request);
    const QVariant client = OfflineReply::sqlNumber(match.captured(1));
    const QString goodNumber = match.captured(2);
    const int flag = flagOf(OfflineReply::parseBody(request).object());

    const QString lookup = QStringLiteral("exists_good_query");
    QSqlQuery select = m_dbGoods->query(lookup);
    select.prepare(QStringLiteral("SELECT good FROM goods WHERE client_id = :client_id AND good_id = :good_id;"));
    select.bindValue(QStringLiteral(":client_id"), client);
    select.bindValue(QStringLiteral(":good_id"), OfflineReply::sqlNumber(goodNumber));
    if (!m_dbGoods->exec(select, lookup)) {
        tWarning() << "Ошибка поиска товара " << goodNumber << ": " << select.lastError().text();
        OfflineReply::setText(response, 500, QByteArrayLiteral("error"));
        return;
    }
    if (!m_dbGoods->next(select, lookup, true)) {
        tWarning() << "Не найден товар " << goodNumber;
        OfflineReply::setText(response, 500, QByteArrayLiteral("error"));
        return;
    }
    // Good text that is not a JSON object yields an empty object, so only is_favourite is written
    // back into `good`.
    QJsonObject good = QJsonDocument::fromJson(select.value(0).toString().toUtf8()).object();
    // Releases the select's result before the update writes to the same table.
    select.finish();
    // The JSON holds a boolean while the column gets the number itself: a flag of 2 stores 2 in
    // the column and true in the JSON.
    good.insert(QStringLiteral("is_favourite"), flag != 0);

    const QString update = QStringLiteral("good_update_query");
    QSqlQuery store = m_dbGoods->query(update);
    store.prepare(QStringLiteral("UPDATE goods SET is_favourite = :is_favourite, good = :good "
                                 "WHERE client_id = :client_id AND good_id = :good_id;"));
    store.bindValue(QStringLiteral(":is_favourite"), flag);
    store.bindValue(QStringLiteral(":good"), QString::fromUtf8(QJsonDocument(good).toJson(QJsonDocument::Compact)));
    store.bindValue(QStringLiteral(":client_id"), client);
    store.bindValue(QStringLiteral(":good_id"), OfflineReply::sqlNumber(goodNumber));
    if (!m_dbGoods->exec(store, update)) {
        tWarning() << "Ошибка установки избранного товара в локальном приложении: " << store.lastError().text();
        OfflineReply::setText(response, 500, QByteArrayLiteral("error"));
        return;
    }
    // The local change is already saved at this point; without a forwarder only the reply reports
    // failure.
    if (!m_backend) {
        OfflineReply::setText(response, 500, QByteArrayLiteral("error"));
        return;
    }
    // defer() hands the response over to the forwarder, which fills it with the backend's answer
    // later.
    m_backend->forward(request, response->defer());
}
