/*
 * Creates the tables missing from the four local databases at start, driven by four arrays of
 * table descriptors. SchemaBuilder lists each database's existing tables from sqlite_master and
 * walks its descriptors in order: a missing table first runs its whenMissing hook, then is created
 * by its own init function or by its CREATE text, then gets its created hook; the ready hook runs
 * whenever the table is there. The first failure is kept in the SchemaResult, and the remaining
 * databases are still processed.
 */
#include "DbSchema.h"

#include "Client.h"
#include "DatabaseSet.h"
#include "EventQueue.h"
#include "GoodsIndex.h"
#include "Log.h"
#include "Settings.h"
#include "Shift.h"
#include "ThreadDb.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QSysInfo>

namespace {

// Also the name under which every query here is opened and executed.
const QString Operation = QStringLiteral("Tallyra::initDbSchema");

// One table of a database. A table with `init` checks and creates itself
// (with its own messages); the others are created here from `create`.
struct Table
{
    const char* name;
    // Used only when init is null; tables with init leave it null.
    const char* create;
    // Logged just before the CREATE runs.
    const char* before;
    // Logged on failure; for init tables it is also the error text in the result, since no SQL
    // error is at hand.
    const char* failure;
    // When set, called on every start whether or not the table was listed, since it checks
    // presence itself.
    bool (*init)(ThreadDb*);
    // Called before creation, and only when the table was not found.
    void (*whenMissing)();
    // After the table was created: an error text, or empty.
    QString (*created)(ThreadDb*) = nullptr;
    // Whenever the table exists after the check.
    void (*ready)(ThreadDb*) = nullptr;
};

// Runs before the goods table is created, clearing both the goods and the outcomes update stamps.
void resetGoodsUpdates()
{
    PosSettings* pos = Settings::instance().pos();
    pos->setLastUpdateGoods(QString());
    pos->setLastUpdateOutcomes(QString());
}

void resetOutcomesUpdate()
{
    Settings::instance().pos()->setLastUpdateOutcomes(QString());
}

void resetClientsUpdate()
{
    Settings::instance().pos()->setLastUpdateClients(QString());
}

// Runs only when id_seq was created in this pass, so the single row of zeros is inserted once.
QString insertFirstIds(ThreadDb* db)
{
    QSqlQuery insert = db->query(Operation);
    insert.prepare(QStringLiteral("INSERT INTO 'id_seq' (id, id_cont, id_cost, id_return) VALUES (0, 0, 0, 0);"));
    if (db->exec(insert, Operation))
        return QString();
    tCritical() << "Ошибка вставки первого идетификатора в таблицу для идентификаторов";
    return insert.lastError().text();
}

// One row per start; a second start within the same millisecond is not recorded.
void recordStart(ThreadDb* db)
{
    const QString separator = QStringLiteral(" | ");
    const QString sysInfo = QSysInfo::currentCpuArchitecture() + separator + QSysInfo::kernelType() + separator +
                            QSysInfo::kernelVersion() + separator + QSysInfo::productVersion() + separator;
    QSqlQuery insert = db->query(Operation);
    insert.prepare(
        QStringLiteral("INSERT INTO 'startup_log' (time, version, sys_info) VALUES (:time, :version, :sys_info);"));
    insert.bindValue(QStringLiteral(":time"), QString::number(QDateTime::currentMSecsSinceEpoch()));
    insert.bindValue(QStringLiteral(":version"), QCoreApplication::applicationVersion());
    insert.bindValue(QStringLiteral(":sys_info"), sysInfo);
    // The result is ignored, so a duplicate time does not fail the schema.
    db->exec(insert, Operation);
}

const Table GoodsTables[] = {
    {"goods",
     "CREATE TABLE 'goods' ( 'session' TEXT NOT NULL, 'client_id' TEXT NOT NULL, 'good_id' INTEGER NOT NULL, "
     "'good' TEXT NOT NULL, 'good_name' TEXT NOT NULL, 'is_favourite' INTEGER, 'barcode' TEXT, 'article' TEXT, "
     "'good_name_lower' TEXT NOT NULL, 'barcode_lower' TEXT, 'article_lower' TEXT, 'tags' TEXT, 'avial' INTEGER, "
     "'is_alcohol' INTEGER NOT NULL, 'is_beer' INTEGER NOT NULL, 'marking_group' TEXT, 'ignore_good_count' INTEGER, "
     "PRIMARY KEY('good_id') );",
     "Создана таблица для товаров", "Ошибка создания таблицы для товаров", nullptr, &resetGoodsUpdates, nullptr,
     // A table created anew (or dropped to start over) leaves its old index out of step.
     [](ThreadDb* db) { GoodsIndex::prepare(db); }},
};

// A failure stops only the later tables of this same database.
const Table QueueTables[] = {
    {"cost",
     "CREATE TABLE 'cost' ( 'session' TEXT NOT NULL, 'client_id' TEXT NOT NULL, 'cost_id' INTEGER NOT NULL, "
     "'cost' TEXT NOT NULL, 'uid' TEXT NOT NULL, PRIMARY KEY('client_id', 'cost_id') );",
     "Создаётся таблица для затрат", "Ошибка создания таблицы для затрат", nullptr, nullptr},
    {"refunds",
     "CREATE TABLE 'refunds' ( 'session' TEXT NOT NULL, 'client_id' TEXT NOT NULL, 'id' INTEGER NOT NULL, "
     "'refund' TEXT NOT NULL, 'pos' TEXT, 'is_retail' INTEGER, 'goods' TEXT, 'uid' TEXT NOT NULL, "
     "PRIMARY KEY('uid') );",
     "Создана таблица для возвратов", "Ошибка создания таблицы для возвратов", nullptr, nullptr},
    {"events_queue", nullptr, nullptr, "Ошибка создания таблицы событий", &EventQueue::initTable, nullptr},
    {"shifts", nullptr, nullptr, "Ошибка создания таблицы смен", &Shift::initTable, nullptr},
};

// clients uses Client::init_table; resetClientsUpdate runs only when sqlite_master did not list
// the table.
const Table ReferenceTables[] = {
    {"outcomes",
     "CREATE TABLE 'outcomes' ( 'session' TEXT NOT NULL, 'client_id' TEXT NOT NULL, 'outcome_id' INTEGER NOT NULL, "
     "'uid' TEXT NOT NULL, 'outcome' TEXT NOT NULL, 'payments' TEXT NOT NULL, 'price' INTEGER, 'is_retail' INTEGER, "
     "'pay_type' INTEGER, 'common_extra_data' TEXT, 'goods' TEXT, 'pay_summ' TEXT, 'doc_num' TEXT, 'summ' TEXT, "
     "'date' INTEGER NOT NULL, 'doc_time' INTEGER, 'client_type' INTEGER, 'legal_id' INTEGER, 'pay_status' INTEGER, "
     "'pos_id' INTEGER, PRIMARY KEY('uid') );",
     "Создаётся таблица для продаж", "Ошибка создания таблицы для продаж", nullptr, &resetOutcomesUpdate},
    {"finoptypes",
     "CREATE TABLE 'finoptypes' ( 'session' TEXT, 'client_id' TEXT, 'id' INTEGER, 'name' TEXT, "
     "PRIMARY KEY('client_id', 'id') );",
     "Создана таблица для типов операций", "Ошибка создания таблицы для типов операций", nullptr, nullptr},
    {"clients", nullptr, nullptr, "Ошибка создания таблицы клиентов", &Client::init_table, &resetClientsUpdate},
};

const Table SystemTables[] = {
    {"id_seq",
     "CREATE TABLE 'id_seq' ( 'id' INTEGER NOT NULL, 'id_cont' INTEGER NOT NULL, 'id_cost' INTEGER NOT NULL, "
     "'id_return' INTEGER NOT NULL, PRIMARY KEY('id') );",
     "Создана таблица для идентификаторов", "Ошибка создания таблицы для идентификаторов", nullptr, nullptr,
     &insertFirstIds},
    {"startup_log", "CREATE TABLE 'startup_log' ( 'time' TEXT, 'version' TEXT, 'sys_info' TEXT, PRIMARY KEY('time') );",
     "Создается таблица для лога запусков", "Ошибка создания таблицы лога запусков", nullptr, nullptr, nullptr,
     &recordStart},
};

// Records in result only the first failure across all databases it is given.
class SchemaBuilder final
{
public:
    SchemaResult result;

    // Names of the tables of `db`; false (logged) when the database cannot be read.
    bool readTables(ThreadDb* db, QStringList* tables)
    {
        QSqlQuery query = db->query(Operation);
        query.prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table';"));
        if (!db->exec(query, Operation)) {
            fail(db, query.lastError().text());
            tCritical() << query.lastError().text();
            return false;
        }
        while (db->next(query, Operation, true))
            tables->append(query.value(0).toString());
        // The loop ends both after the last row and on an error, so the error is checked after it.
        if (query.lastError().isValid()) {
            fail(db, query.lastError().text());
            tCritical() << query.lastError().text();
            return false;
        }
        return true;
    }

    // Creates the missing tables in order; stops at the first that fails.
    template <std::size_t N> void createMissing(ThreadDb* db, const char* label, const Table (&tables)[N])
    {
        tDebug() << label << " " << db->name();
        QStringList existing;
        if (!readTables(db, &existing))
            return;
        for (const Table& table : tables) {
            // An exact, case-sensitive match against the sqlite_master names.
            const bool missing = !existing.contains(QString::fromLatin1(table.name));
            if (missing && table.whenMissing)
                table.whenMissing();
            if (!ensure(db, table, missing))
                return;
            // A failed created hook is recorded but does not stop the loop; ready and the later
            // tables still run.
            if (missing && table.created) {
                const QString error = table.created(db);
                if (!error.isEmpty())
                    fail(db, error);
            }
            if (table.ready)
                table.ready(db);
        }
    }

private:
    void fail(ThreadDb* db, const QString& error)
    {
        // Keeps the first failure: later ones are logged but never overwrite path and error.
        if (!result.ok)
            return;
        result.ok = false;
        result.path = db->name();
        result.error = error;
    }

    bool ensure(ThreadDb* db, const Table& table, bool missing)
    {
        // Init tables go to their own function even when present; for them `missing` only gates
        // whenMissing and created.
        if (table.init) {
            if (table.init(db))
                return true;
            tCritical() << table.failure;
            fail(db, QString::fromUtf8(table.failure));
            return false;
        }
        if (!missing)
            return true;
        tInfo() << table.before;
        QSqlQuery create = db->query(Operation);
        create.prepare(QString::fromUtf8(table.create));
        if (db->exec(create, Operation))
            return true;
        tCritical() << table.failure;
        fail(db, create.lastError().text());
        return false;
    }
};

} // namespace

// Fixed order: goods, queue, reference, system; a failure in one database does not skip the next.
SchemaResult initDbSchema(const DatabaseSet& databases)
{
    SchemaBuilder builder;
    builder.createMissing(databases.dbGoods, "Инициализация базы товаров:", GoodsTables);
    builder.createMissing(databases.dbQueue, "Инициализация базы очереди:", QueueTables);
    builder.createMissing(databases.dbRef, "Инициализация базы справочников:", ReferenceTables);
    builder.createMissing(databases.dbSys, "Инициализация системной базы:", SystemTables);
    return builder.result;
}
