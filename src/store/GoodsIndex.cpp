#include "GoodsIndex.h"

#include "GoodsMirror.h"
#include "Log.h"
#include "ThreadDb.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QSqlError>
#include <QSqlRecord>
#include <QSqlQuery>
#include <QVariant>

namespace {

const QString Operation = QStringLiteral("GoodsIndex::prepare");

const QString Columns = QStringLiteral("good_id, client_id, good_name, is_favourite, good_name_lower, article_lower, "
                                       "barcode_lower, tags, avial, marking_group, ignore_good_count");
const QString NewValues =
    QStringLiteral("NEW.good_id, NEW.client_id, NEW.good_name, NEW.is_favourite, NEW.good_name_lower, "
                   "NEW.article_lower, NEW.barcode_lower, NEW.tags, NEW.avial, NEW.marking_group, "
                   "NEW.ignore_good_count");

struct SchemaObject
{
    QString type;
    QString name;
    QString create;
};

// The objects of the index in creation order. Their CREATE texts are compared
// with the stored ones at start: a changed definition means a rebuild. Column
// types repeat those of `goods`, so that comparisons behave the same on both.
const QList<SchemaObject>& schemaObjects()
{
    static const QList<SchemaObject> objects{
        {QStringLiteral("table"), QStringLiteral("goods_search"),
         QStringLiteral("CREATE TABLE goods_search ( good_id INTEGER PRIMARY KEY, client_id TEXT NOT NULL, "
                        "good_name TEXT NOT NULL, is_favourite INTEGER, good_name_lower TEXT NOT NULL, "
                        "article_lower TEXT, barcode_lower TEXT, tags TEXT, avial INTEGER, marking_group TEXT, "
                        "ignore_good_count INTEGER )")},
        {QStringLiteral("index"), QStringLiteral("goods_search_favourite"),
         QStringLiteral("CREATE INDEX goods_search_favourite ON goods_search (is_favourite)")},
        // Large result sets (a tag, the favourites, a short word) are paged along the names
        // instead of sorting every good found; the rowid (good_id) settles equal names.
        {QStringLiteral("index"), QStringLiteral("goods_search_name"),
         QStringLiteral("CREATE INDEX goods_search_name ON goods_search (client_id, good_name)")},
        {QStringLiteral("table"), QStringLiteral("goods_search_pending"),
         QStringLiteral("CREATE TABLE goods_search_pending ( good_id INTEGER PRIMARY KEY )")},
        // Without positions (detail none) the index is a third of the size and much quicker
        // to write; a search asks for every trigram of a word instead of the word as a phrase,
        // which finds a few goods too many, and the narrow copy's own test removes them.
        {QStringLiteral("table"), QStringLiteral("goods_fts"),
         QStringLiteral("CREATE VIRTUAL TABLE goods_fts USING fts5(keys, tokenize='trigram', detail='none')")},
        // The weight barcode look-up finds its good by article.
        {QStringLiteral("index"), QStringLiteral("goods_article"),
         QStringLiteral("CREATE INDEX goods_article ON goods (article)")},
        {QStringLiteral("trigger"), QStringLiteral("goods_search_insert"),
         QStringLiteral("CREATE TRIGGER goods_search_insert AFTER INSERT ON goods BEGIN "
                        "INSERT OR REPLACE INTO goods_search (%1) VALUES (%2); "
                        "INSERT OR IGNORE INTO goods_search_pending (good_id) VALUES (NEW.good_id); END")
             .arg(Columns, NewValues)},
        {QStringLiteral("trigger"), QStringLiteral("goods_search_update"),
         QStringLiteral("CREATE TRIGGER goods_search_update AFTER UPDATE ON goods BEGIN "
                        "DELETE FROM goods_search WHERE good_id = OLD.good_id; "
                        "INSERT OR REPLACE INTO goods_search (%1) VALUES (%2); END")
             .arg(Columns, NewValues)},
        // Favourites and stock change no searched text: only these columns need the full-text table.
        {QStringLiteral("trigger"), QStringLiteral("goods_search_rekey"),
         QStringLiteral("CREATE TRIGGER goods_search_rekey AFTER UPDATE OF good_id, good_name_lower, article_lower, "
                        "barcode_lower, tags ON goods BEGIN "
                        "INSERT OR IGNORE INTO goods_search_pending (good_id) VALUES (OLD.good_id), (NEW.good_id); "
                        "END")},
        {QStringLiteral("trigger"), QStringLiteral("goods_search_delete"),
         QStringLiteral("CREATE TRIGGER goods_search_delete AFTER DELETE ON goods BEGIN "
                        "DELETE FROM goods_search WHERE good_id = OLD.good_id; "
                        "INSERT OR IGNORE INTO goods_search_pending (good_id) VALUES (OLD.good_id); END")},
    };
    return objects;
}

QMutex readyMutex;
QSet<QString>& readyDatabases()
{
    static QSet<QString> names;
    return names;
}

void setReady(ThreadDb* db, bool ready)
{
    QMutexLocker locker(&readyMutex);
    if (ready)
        readyDatabases().insert(db->name());
    else
        readyDatabases().remove(db->name());
}

// Runs one statement without the lock; false with the error text on failure.
bool run(ThreadDb* db, const QString& statement, QString* error, QVariantList* row = nullptr)
{
    QSqlQuery query = db->query(Operation);
    if (!query.prepare(statement) || !db->execNoLock(query)) {
        *error = query.lastError().text();
        return false;
    }
    if (row && query.next()) {
        for (int i = 0; i < query.record().count(); ++i)
            row->append(query.value(i));
    }
    if (query.lastError().isValid()) {
        *error = query.lastError().text();
        return false;
    }
    return true;
}

bool catchUpNoCheck(ThreadDb* db, QString* error)
{
    const QString pending = QStringLiteral("(SELECT good_id FROM goods_search_pending)");
    return run(db, QStringLiteral("DELETE FROM goods_fts WHERE rowid IN ") + pending + QLatin1Char(';'), error) &&
           run(db,
               QStringLiteral("INSERT INTO goods_fts (rowid, keys) SELECT good_id, ") + GoodsIndex::keysExpression() +
                   QStringLiteral(" FROM goods_search WHERE good_id IN ") + pending + QLatin1Char(';'),
               error) &&
           run(db, QStringLiteral("DELETE FROM goods_search_pending;"), error);
}

// Why the index cannot be used as it is; empty when it is in step. Catches up
// on pending goods on the way, so that the full-text table can be counted.
QString whatIsWrong(ThreadDb* db)
{
    QSqlQuery query = db->query(Operation);
    query.prepare(QStringLiteral("SELECT type, name, sql FROM sqlite_master;"));
    if (!db->execNoLock(query))
        return QStringLiteral("схема не читается: ") + query.lastError().text();
    QHash<QString, QString> stored;
    while (query.next())
        stored.insert(query.value(0).toString() + QLatin1Char(' ') + query.value(1).toString(),
                      query.value(2).toString());
    query.finish();
    for (const SchemaObject& object : schemaObjects()) {
        const QString key = object.type + QLatin1Char(' ') + object.name;
        if (!stored.contains(key))
            return QStringLiteral("нет ") + object.name;
        if (stored.value(key).trimmed() != object.create)
            return QStringLiteral("другое определение ") + object.name;
    }

    QString error;
    if (!db->transaction(Operation))
        return QStringLiteral("транзакция не начата");
    if (!catchUpNoCheck(db, &error)) {
        db->rollback(Operation);
        return QStringLiteral("повреждён: ") + error;
    }
    if (!db->commit(Operation))
        return QStringLiteral("повреждён: ") + db->database(Operation).lastError().text();

    QVariantList counts;
    if (!run(db,
             QStringLiteral("SELECT (SELECT COUNT(*) FROM goods), (SELECT TOTAL(good_id) FROM goods), "
                            "(SELECT COUNT(*) FROM goods_search), (SELECT TOTAL(good_id) FROM goods_search), "
                            "(SELECT COUNT(*) FROM goods_fts);"),
             &error, &counts) ||
        counts.size() != 5)
        return QStringLiteral("повреждён: ") + error;
    if (counts.at(0) != counts.at(2) || counts.at(1) != counts.at(3) || counts.at(2) != counts.at(4))
        return QStringLiteral("не совпадает с таблицей товаров");
    if (!run(db, QStringLiteral("INSERT INTO goods_fts (goods_fts) VALUES ('integrity-check');"), &error))
        return QStringLiteral("повреждён: ") + error;
    return QString();
}

// Drops what there is of the index; triggers first, so that writers are never
// held up by a trigger whose tables are gone.
void dropAll(ThreadDb* db, QString* firstError)
{
    const QList<SchemaObject>& objects = schemaObjects();
    for (auto it = objects.crbegin(); it != objects.crend(); ++it) {
        QString error;
        const QString drop = QStringLiteral("DROP %1 IF EXISTS %2;").arg(it->type.toUpper(), it->name);
        if (!run(db, drop, &error) && firstError && firstError->isEmpty())
            *firstError = error;
    }
}

bool build(ThreadDb* db, int* count, QString* error)
{
    if (!db->transaction(Operation)) {
        *error = db->database(Operation).lastError().text();
        return false;
    }
    dropAll(db, error);
    bool ok = error->isEmpty();
    for (const SchemaObject& object : schemaObjects()) {
        if (!ok)
            break;
        ok = run(db, object.create + QLatin1Char(';'), error);
    }
    QVariantList rows;
    ok = ok && run(db, QStringLiteral("INSERT INTO goods_search (%1) SELECT %1 FROM goods;").arg(Columns), error) &&
         run(db,
             QStringLiteral("INSERT INTO goods_fts (rowid, keys) SELECT good_id, ") + GoodsIndex::keysExpression() +
                 QStringLiteral(" FROM goods_search;"),
             error) &&
         run(db, QStringLiteral("SELECT COUNT(*) FROM goods_search;"), error, &rows);
    if (!ok) {
        db->rollback(Operation);
        return false;
    }
    if (!db->commit(Operation)) {
        *error = db->database(Operation).lastError().text();
        return false;
    }
    *count = rows.value(0).toInt();
    return true;
}

void remove(ThreadDb* db)
{
    if (!db->transaction(Operation))
        return;
    dropAll(db, nullptr);
    db->commit(Operation);
}

} // namespace

namespace GoodsIndex {

QString keysExpression()
{
    return QStringLiteral("coalesce(good_name_lower, '') || ' ' || coalesce(article_lower, '') || ' ' || "
                          "coalesce(barcode_lower, '') || ' ' || coalesce(tags, '')");
}

bool prepare(ThreadDb* db)
{
    setReady(db, false);
    // A copy in memory may stem from other files of the same name.
    GoodsMirror::forget(db);
    QElapsedTimer timer;
    timer.start();
    const QString wrong = whatIsWrong(db);
    if (wrong.isEmpty()) {
        tDebug() << "Индекс поиска товаров в порядке, проверен за " << timer.elapsed() << " мс";
        setReady(db, true);
        return true;
    }
    tInfo() << "Индекс поиска товаров будет построен заново: " << wrong;
    timer.restart();
    int count = 0;
    QString error;
    if (build(db, &count, &error)) {
        tInfo() << "Индекс поиска товаров построен: " << count << " товаров за " << timer.elapsed() << " мс";
        setReady(db, true);
        return true;
    }
    remove(db);
    tWarning() << "Не удалось построить индекс поиска товаров: " << error << "; поиск товаров работает без индекса";
    return false;
}

bool isReady(ThreadDb* db)
{
    QMutexLocker locker(&readyMutex);
    return readyDatabases().contains(db->name());
}

bool catchUp(ThreadDb* db)
{
    if (!isReady(db))
        return true;
    QString error;
    if (catchUpNoCheck(db, &error))
        return true;
    tWarning() << "Ошибка обновления индекса поиска товаров: " << error;
    return false;
}

} // namespace GoodsIndex
