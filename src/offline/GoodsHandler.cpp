/*
 * Answers the goods search of the cash desk from the local goods database. handle takes the client
 * from the path, reads the query parameters and tries a weight barcode first. If one good matches,
 * it answers with that good alone. Otherwise it builds a GoodsSearch from favourites, alcohol,
 * text, tags, stock and page, runs it, and returns one page with the total count. is_offline in
 * every reply is the inverse of the handler's online state, and any database failure answers 500.
 */
#include "GoodsHandler.h"

#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "OfflineReply.h"
#include "Settings.h"
#include "GoodsSearch.h"
#include "ThreadDb.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// The tags parameter is split on this exact multi-character string, not on any one of its
// characters.
const QString TagSeparator = QStringLiteral("$%^|],");
// Used as the start of the 500 body, with "error" appended, when the weight lookup fails.
const QByteArray WeightLookupFailed = QByteArrayLiteral("Ошибка поиска товара по весовому штрихкоду:");

const QRegularExpression& goodsPattern()
{
    static const QRegularExpression pattern =
        OfflineReply::pathPattern(QStringLiteral("/id([0-9]+)/data/store_goods.php"));
    return pattern;
}

QJsonObject goodOf(const QSqlQuery& query)
{
    // Text in the "good" column that is not a JSON object gives an empty object.
    return QJsonDocument::fromJson(query.value(QStringLiteral("good")).toString().toUtf8()).object();
}

} // namespace

GoodsHandler::GoodsHandler(const DatabaseSet& databases, QObject* parent)
    : OfflineHandler(parent), m_dbGoods(databases.dbGoods)
{
}

bool GoodsHandler::canHandle(HttpRequest* request)
{
    if (request->method() != HttpRequest::HTTP_GET || !OfflineReply::pathMatches(goodsPattern(), request))
        return false;
    // With is_alcohol=true the request is declined so that a later handler in the chain answers
    // it; any other value stays here.
    if (OfflineReply::listParameters(request).value(QStringLiteral("is_alcohol")) == QLatin1String("true"))
        return false;
    tDebug() << "HTTP запрос передан обработчику остатков товаров на складе";
    return true;
}

QString GoodsHandler::searchText(const QString& value)
{
    // Without the Unicode option "\w" is ASCII only and every Russian name would vanish.
    static const QRegularExpression nonWord(QStringLiteral("[^ \\w]"), QRegularExpression::UseUnicodePropertiesOption);
    // E.g. "  Milk+3.2% " becomes "milk+3.2%", then "milk 3.2%", then "milk 32".
    QString text = value.toLower().trimmed();
    text.replace(QLatin1Char('+'), QLatin1Char(' '));
    text.remove(nonWord);
    return text;
}

bool GoodsHandler::readWeightBarcode(const QString& text, WeightBarcode* code)
{
    // E.g. "2100123015007" gives article "00123" (characters 2–6) and 1500 grams (characters
    // 7–11); the last digit is not checked.
    if (text.size() != 13 || !text.startsWith(QLatin1String("21")))
        return false;
    bool articleOk = false;
    bool gramsOk = false;
    const QString article = text.mid(2, 5);
    const int articleNumber = article.toInt(&articleOk);
    const int grams = text.mid(7, 5).toInt(&gramsOk);
    // A zero article or zero weight is not treated as a weight barcode, so the text falls through
    // to the name search.
    if (!articleOk || !gramsOk || articleNumber == 0 || grams == 0)
        return false;
    code->article = article;
    code->grams = grams;
    return true;
}

void GoodsHandler::handle(HttpRequest* request, HttpResponse* response)
{
    const QVariant client = OfflineReply::sqlNumber(OfflineReply::matchPath(goodsPattern(), request).captured(1));
    const QMap<QString, QString> parameters = OfflineReply::listParameters(request);
    QJsonObject reply{{QStringLiteral("is_offline"), !isOnline()}};

    GoodsSearch search(client);
    bool favourite = false;
    // toInt reports in `favourite` whether the parse worked; only a value that parses to exactly 1
    // restricts the search to favourites.
    if (parameters.value(QStringLiteral("favourite_goods")).toInt(&favourite) == 1 && favourite)
        search.onlyFavourites();
    if (parameters.contains(QStringLiteral("is_alcohol"))) {
        const QString alcohol = parameters.value(QStringLiteral("is_alcohol"));
        tDebug() << "is_alcohol = " << alcohol;
        // Only "false" excludes keg beer; any other value is just logged.
        if (alcohol == QLatin1String("false"))
            search.withoutKegBeer();
    }
    if (parameters.contains(QStringLiteral("search"))) {
        const QString text = searchText(parameters.value(QStringLiteral("search")));
        tDebug() << "Выполняю поиск товара по названию " << text;
        WeightBarcode code;
        if (readWeightBarcode(text, &code)) {
            tDebug() << "Проверяем артикул из весового штрихкода: " << code.article;
            QJsonObject good;
            QString error;
            switch (findWeightGood(client, code, &good, &error)) {
            case Lookup::Found:
                reply.insert(QStringLiteral("goods"), QJsonArray{good});
                reply.insert(QStringLiteral("length"), 1);
                OfflineReply::setJson(response, 200, reply);
                return;
            case Lookup::Failed:
                tWarning() << "Ошибка поиска товара по весовому штрихкоду: " << error;
                OfflineReply::setText(response, 500, WeightLookupFailed + "error");
                return;
            case Lookup::NotFound:
                // When no good has the article, the same 13-digit text still goes to the ordinary
                // search, where it can match a barcode or article.
                break;
            }
        }
        tDebug() << "Весовой товар не найден, продолжаем обычный поиск";
        search.matchText(text);
    }
    const QString tags = parameters.value(QStringLiteral("tags"));
    if (!tags.isEmpty())
        search.withTags(tagList(tags));
    // When the desk's noStoreSales setting is 0, only goods with stock above zero or with
    // ignore_good_count set are listed.
    if (Settings::instance().pos()->noStoreSales() == 0)
        search.onlyInStock();
    // The page comes from the request's parameters, with DefaultPageSize (10) passed as the
    // default size.
    search.setPage(SqlPage::of(parameters, DefaultPageSize));

    const GoodsSearch::Result found = search.run(m_dbGoods);
    // A page failure logs the statement as a warning; on success it is logged at debug level only.
    if (found.failure == GoodsSearch::Failure::Page) {
        tWarning() << "Ошибка запроса к БД в обработчике остатков товара на складе " << found.error;
        tWarning() << found.statement;
        OfflineReply::setText(response, 500, QByteArrayLiteral("error"));
        return;
    }
    tDebug() << "Executed query: " << found.statement;
    // A failed count answers 500 even though the page itself was read.
    if (found.failure == GoodsSearch::Failure::Count) {
        tWarning() << "Ошибка запроса к БД в обработчике остатков товара на складе (запрос количества товаров) "
                   << found.error;
        OfflineReply::setText(response, 500, QByteArrayLiteral("error"));
        return;
    }
    reply.insert(QStringLiteral("goods"), found.goods);
    reply.insert(QStringLiteral("length"), found.length);
    OfflineReply::setListJson(response, reply);
}

GoodsHandler::Lookup GoodsHandler::findWeightGood(const QVariant& client, const WeightBarcode& code, QJsonObject* good,
                                                  QString* error) const
{
    const QString operation = QStringLiteral("weight_barcode_query");
    QSqlQuery query = m_dbGoods->query(operation);
    query.prepare(QStringLiteral("SELECT * FROM goods WHERE article = :article AND client_id = :client_id;"));
    query.bindValue(QStringLiteral(":article"), code.article);
    query.bindValue(QStringLiteral(":client_id"), client);
    if (!m_dbGoods->execNoLock(query)) {
        *error = query.lastError().text();
        return Lookup::Failed;
    }
    // Only the first row is used: if several of the client's goods share the article, the one the
    // database returns first wins.
    if (!m_dbGoods->next(query, operation, false))
        return Lookup::NotFound;
    tDebug() << "Найден весовой товар: " << query.value(QStringLiteral("good_id")).toString();
    *good = goodOf(query);
    // The quantity is held in single precision, as the front-end's scales give it.
    const float quantity = static_cast<float>(code.grams) / 1000.0F;
    // E.g. 1500 grams give 1.5; 100 grams give 0.1f, which widens to 0.10000000149011612 in the
    // JSON.
    good->insert(QStringLiteral("cnt"), static_cast<double>(quantity));
    return Lookup::Found;
}

QStringList GoodsHandler::tagList(const QString& tags)
{
    tDebug() << "Search by tags: " << tags;
    // E.g. "milk$%^|],bread" gives ["milk", "bread"]; a trailing separator adds an empty last tag.
    const QStringList list = tags.split(TagSeparator);
    for (int index = 0; index < list.size(); ++index)
        tDebug() << "Tag " << index << ": " << list.at(index);
    return list;
}
