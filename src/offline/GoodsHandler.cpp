#include "GoodsHandler.h"

#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "OfflineReply.h"
#include "Settings.h"
#include "SqlConditions.h"
#include "ThreadDb.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

namespace {

const QString TagSeparator = QStringLiteral("$%^|],");
const QByteArray WeightLookupFailed = QByteArrayLiteral("Ошибка поиска товара по весовому штрихкоду:");

const QRegularExpression& goodsPattern()
{
    static const QRegularExpression pattern =
        OfflineReply::pathPattern(QStringLiteral("/id([0-9]+)/data/store_goods.php"));
    return pattern;
}

QJsonObject goodOf(const QSqlQuery& query)
{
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
    if (OfflineReply::listParameters(request).value(QStringLiteral("is_alcohol")) == QLatin1String("true"))
        return false;
    tDebug() << "HTTP запрос передан обработчику остатков товаров на складе";
    return true;
}

QString GoodsHandler::searchText(const QString& value)
{
    // Without the Unicode option "\w" is ASCII only and every Russian name would vanish.
    static const QRegularExpression nonWord(QStringLiteral("[^ \\w]"), QRegularExpression::UseUnicodePropertiesOption);
    QString text = value.toLower().trimmed();
    text.replace(QLatin1Char('+'), QLatin1Char(' '));
    text.remove(nonWord);
    return text;
}

bool GoodsHandler::readWeightBarcode(const QString& text, WeightBarcode* code)
{
    if (text.size() != 13 || !text.startsWith(QLatin1String("21")))
        return false;
    bool articleOk = false;
    bool gramsOk = false;
    const QString article = text.mid(2, 5);
    const int articleNumber = article.toInt(&articleOk);
    const int grams = text.mid(7, 5).toInt(&gramsOk);
    if (!articleOk || !gramsOk || articleNumber == 0 || grams == 0)
        return false;
    code->article = article;
    code->grams = grams;
    return true;
}

void GoodsHandler::handle(HttpRequest* request, HttpResponse* response)
{
    const QString operation = QString::fromLatin1(Operation);
    const QVariant client = OfflineReply::sqlNumber(OfflineReply::matchPath(goodsPattern(), request).captured(1));
    const QMap<QString, QString> parameters = OfflineReply::listParameters(request);
    QJsonObject reply{{QStringLiteral("is_offline"), !isOnline()}};

    SqlConditions where;
    where.add(QStringLiteral("client_id = ?"), {client});
    bool favourite = false;
    if (parameters.value(QStringLiteral("favourite_goods")).toInt(&favourite) == 1 && favourite)
        where.add(QStringLiteral("is_favourite = 1"));
    if (parameters.contains(QStringLiteral("is_alcohol"))) {
        const QString alcohol = parameters.value(QStringLiteral("is_alcohol"));
        tDebug() << "is_alcohol = " << alcohol;
        if (alcohol == QLatin1String("false"))
            where.add(QStringLiteral("(marking_group != 'keg_beer' OR marking_group IS NULL)"));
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
                break;
            }
        }
        tDebug() << "Весовой товар не найден, продолжаем обычный поиск";
        addNameCondition(text, &where);
    }
    const QString tags = parameters.value(QStringLiteral("tags"));
    if (!tags.isEmpty())
        addTagsCondition(tags, &where);
    if (Settings::instance().pos()->noStoreSales() == 0)
        where.add(QStringLiteral("( avial > 0 OR ignore_good_count > 0 )"));

    QSqlQuery select = m_dbGoods->query(operation);
    select.prepare(QStringLiteral("SELECT * FROM goods") + where.clause() + QStringLiteral(" ORDER BY good_name ASC") +
                   SqlPage::clause() + QLatin1Char(';'));
    where.bind(select);
    SqlPage::of(parameters, DefaultPageSize).bind(select);
    if (!m_dbGoods->exec(select, operation)) {
        tWarning() << "Ошибка запроса к БД в обработчике остатков товара на складе " << select.lastError().text();
        tWarning() << select.lastQuery();
        OfflineReply::setText(response, 500, QByteArrayLiteral("error"));
        return;
    }
    tDebug() << "Executed query: " << select.lastQuery();
    QJsonArray goods;
    while (m_dbGoods->next(select, operation, true))
        goods.append(goodOf(select));
    select.finish();

    QSqlQuery count = m_dbGoods->query(operation);
    count.prepare(QStringLiteral("SELECT COUNT(*) FROM goods") + where.clause() + QLatin1Char(';'));
    where.bind(count);
    if (!m_dbGoods->exec(count, operation) || !m_dbGoods->next(count, operation, true)) {
        tWarning() << "Ошибка запроса к БД в обработчике остатков товара на складе (запрос количества товаров) "
                   << count.lastError().text();
        OfflineReply::setText(response, 500, QByteArrayLiteral("error"));
        return;
    }
    reply.insert(QStringLiteral("goods"), goods);
    reply.insert(QStringLiteral("length"), count.value(0).toInt());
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
    if (!m_dbGoods->exec(query, operation)) {
        *error = query.lastError().text();
        return Lookup::Failed;
    }
    if (!m_dbGoods->next(query, operation, true))
        return Lookup::NotFound;
    tDebug() << "Найден весовой товар: " << query.value(QStringLiteral("good_id")).toString();
    *good = goodOf(query);
    // The quantity is held in single precision, as the front-end's scales give it.
    const float quantity = static_cast<float>(code.grams) / 1000.0F;
    good->insert(QStringLiteral("cnt"), static_cast<double>(quantity));
    return Lookup::Found;
}

void GoodsHandler::addNameCondition(const QString& text, SqlConditions* where)
{
    QString names = QStringLiteral(" 1=1 ");
    QVariantList values;
    if (!text.isEmpty()) {
        // Each word on its own: "milk 3" finds "milk32".
        QStringList words;
        const QStringList parts = text.split(QLatin1Char(' '));
        for (const QString& word : parts) {
            words.append(QStringLiteral("good_name_lower LIKE ?") + SqlConditions::LikeEscape);
            values.append(SqlConditions::containing(word));
        }
        names = QStringLiteral(" (") + words.join(QStringLiteral(" AND ")) + QStringLiteral(") ");
    }
    values.append(SqlConditions::containing(QLatin1Char('|') + text + QLatin1Char('|')));
    values.append(SqlConditions::containing(text));
    where->add(QLatin1Char('(') + names + QStringLiteral("OR barcode_lower LIKE ?") + SqlConditions::LikeEscape +
                   QStringLiteral(" OR article_lower LIKE ?") + SqlConditions::LikeEscape + QLatin1Char(')'),
               values);
}

void GoodsHandler::addTagsCondition(const QString& tags, SqlConditions* where)
{
    tDebug() << "Search by tags: " << tags;
    QStringList conditions;
    QVariantList values;
    const QStringList list = tags.split(TagSeparator);
    for (int index = 0; index < list.size(); ++index) {
        tDebug() << "Tag " << index << ": " << list.at(index);
        conditions.append(QStringLiteral("tags LIKE ?") + SqlConditions::LikeEscape);
        values.append(SqlConditions::containing(QLatin1Char('|') + list.at(index) + QLatin1Char('|')));
    }
    where->add(QLatin1Char('(') + conditions.join(QStringLiteral(" AND ")) + QLatin1Char(')'), values);
}
