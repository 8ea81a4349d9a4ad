/*
 * Turns goods objects from the backend into rows of `goods` and writes them a page at a time.
 * bind() fills every parameter of InsertStatement from one good, deriving the search columns
 * through searchKey, barcodeColumn and tagsColumn. storePage() runs one transaction over a page:
 * it picks a delete or an insert for each good, then brings the search index up to date and
 * commits. Both statements are prepared once per page and rebound for each good.
 */
#include "GoodsRow.h"

#include "GoodsIndex.h"
#include "JsonReading.h"
#include "Log.h"
#include "ThreadDb.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlError>
#include <QVariant>

namespace {

const QString Bar = QStringLiteral("|");

// thread_local gives each thread its own copy of the expression, since updaters using it run in
// different threads.
const QRegularExpression& nonWord()
{
    // Without the Unicode option "\w" is ASCII only and every Russian name would vanish.
    thread_local const QRegularExpression expression(QStringLiteral("[^\\w]"),
                                                     QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}

QString notNull(const QString& text)
{
    // A null string becomes an empty one, so that bound columns get "" rather than SQL NULL.
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace

namespace GoodsRow {

// "session" is always written as ''; with OR REPLACE a row that clashes with a unique key of the
// table is replaced by the new one.
const char* const InsertStatement =
    "INSERT OR REPLACE INTO 'goods' ('session', 'client_id', 'good_id', 'good', 'good_name', 'article', 'barcode', "
    "'is_favourite', 'good_name_lower', 'article_lower', 'barcode_lower', 'tags', 'avial', 'is_alcohol', 'is_beer', "
    "'marking_group', 'ignore_good_count') VALUES ('', :client_id, :good_id, :good, :good_name, :article, :barcode, "
    ":is_favourite, :good_name_lower, :article_lower, :barcode_lower, :tags, :avial, :is_alcohol, :is_beer, "
    ":marking_group, :ignore_good_count);";

const char* const DeleteStatement = "DELETE FROM goods WHERE client_id = :client_id AND good_id = :good_id;";

QString searchKey(const QString& text)
{
    // For example "Молоко 3,2%" becomes "молоко32".
    return notNull(text.toLower().remove(nonWord()));
}

QString barcodeColumn(const QJsonObject& good)
{
    // For example "barcode" "460-12" with "barcodes" ["77", ""] gives "|46012|77|", with a warning
    // for the empty element.
    QString column = Bar;
    const QString barcode = JsonReading::text(good, QStringLiteral("barcode"));
    if (!barcode.isEmpty())
        column += searchKey(barcode) + Bar;
    const QJsonArray barcodes = good.value(QStringLiteral("barcodes")).toArray();
    for (const QJsonValue& element : barcodes) {
        // text() gives "" for a non-string element, so a numeric barcode is skipped like an empty
        // one.
        const QString other = JsonReading::text(element);
        if (other.isEmpty()) {
            tWarning() << "Empty barcode in barcodes list:"
                       << QString::fromUtf8(QJsonDocument(barcodes).toJson(QJsonDocument::Compact));
            continue;
        }
        column += searchKey(other) + Bar;
    }
    return column;
}

QString tagsColumn(const QJsonObject& good)
{
    QString column = Bar;
    const QJsonArray tags = good.value(QStringLiteral("tags")).toArray();
    // For example tags [5, "a", 2.5] give "|5|a|2.5|"; a value that is neither a string nor a
    // number adds an empty segment, "||".
    for (const QJsonValue& tag : tags)
        column += JsonReading::numberText(tag) + Bar;
    return column;
}

QJsonObject storedGood(const QJsonObject& good)
{
    // A good without "tags" is copied with "tags": null; one that has the key is stored as it
    // came.
    if (good.contains(QStringLiteral("tags")))
        return good;
    QJsonObject stored = good;
    stored.insert(QStringLiteral("tags"), QJsonValue::Null);
    return stored;
}

void bind(QSqlQuery& insert, const QJsonObject& good, const QString& clientNumber)
{
    using JsonReading::integer;
    using JsonReading::text;
    const QString name = text(good, QStringLiteral("name"));
    const QString article = text(good, QStringLiteral("article"));
    const QJsonValue barcode = good.value(QStringLiteral("barcode"));

    insert.bindValue(QStringLiteral(":client_id"), clientNumber);
    insert.bindValue(QStringLiteral(":good_id"), integer(good, QStringLiteral("id")));
    insert.bindValue(QStringLiteral(":good"), JsonReading::indented(storedGood(good)));
    insert.bindValue(QStringLiteral(":good_name"), name);
    insert.bindValue(QStringLiteral(":article"), article);
    insert.bindValue(QStringLiteral(":barcode"),
                     barcode.isNull() ? QVariant(QVariant::String) : QVariant(text(barcode)));
    insert.bindValue(QStringLiteral(":is_favourite"),
                     JsonReading::truth(good.value(QStringLiteral("is_favourite"))) ? 1 : 0);
    insert.bindValue(QStringLiteral(":good_name_lower"), searchKey(name));
    insert.bindValue(QStringLiteral(":article_lower"), searchKey(article));
    insert.bindValue(QStringLiteral(":barcode_lower"), barcodeColumn(good));
    insert.bindValue(QStringLiteral(":tags"), tagsColumn(good));
    // "avial" is stored times 1000, so 1.25 becomes 1250; a missing or non-numeric value gives 0.
    insert.bindValue(QStringLiteral(":avial"), good.value(QStringLiteral("avial")).toDouble(0) * 1000.0);
    insert.bindValue(QStringLiteral(":is_alcohol"), integer(good, QStringLiteral("is_alcohol")));
    insert.bindValue(QStringLiteral(":is_beer"), integer(good, QStringLiteral("is_beer")));
    insert.bindValue(QStringLiteral(":marking_group"), text(good, QStringLiteral("marked_group_id")));
    insert.bindValue(QStringLiteral(":ignore_good_count"), integer(good, QStringLiteral("ignore_good_count")));
}

bool storePage(ThreadDb* db, const QJsonArray& goods, const QString& clientNumber, const QString& operation)
{
    // When the transaction cannot be opened, nothing is written and the page counts as failed.
    if (!db->transaction(operation))
        return false;
    QSqlQuery insert = db->query(operation);
    insert.prepare(QString::fromLatin1(InsertStatement));
    QSqlQuery remove = db->query(operation);
    remove.prepare(QString::fromLatin1(DeleteStatement));
    for (const QJsonValue& element : goods) {
        if (!element.isObject())
            continue;
        const QJsonObject good = element.toObject();
        QSqlQuery* statement = &insert;
        // A good with a true "fdel" is removed by (client, id) instead of being stored.
        if (JsonReading::truth(good.value(QStringLiteral("fdel")))) {
            statement = &remove;
            remove.bindValue(QStringLiteral(":client_id"), clientNumber);
            remove.bindValue(QStringLiteral(":good_id"), JsonReading::integer(good, QStringLiteral("id")));
        } else {
            bind(insert, good, clientNumber);
        }
        // The statements run through execNoLock inside the transaction opened above; one failure
        // rolls back every good of the page written so far.
        if (!db->execNoLock(*statement)) {
            tWarning() << "Good" << JsonReading::integer(good, QStringLiteral("id")) << "DB insert error";
            tWarning() << statement->lastError().text();
            // finish() releases both statements' results before the rollback ends the transaction.
            insert.finish();
            remove.finish();
            db->rollback(operation);
            return false;
        }
    }
    insert.finish();
    remove.finish();
    // The page's goods go into the search index in the same transaction. Should that fail they stay
    // pending, which the search reads without the index, so the page is still stored.
    GoodsIndex::catchUp(db);
    // A page whose commit failed is not stored: it must not count as read.
    return db->commit(operation);
}

} // namespace GoodsRow
