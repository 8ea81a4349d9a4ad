/*
 * Hands out document numbers by advancing counters in the single-row id_seq table of the system
 * database. The three generate methods each describe their counter as a Counter and share
 * advance(), which reads the columns, adds one to each, writes them back and commits in one named
 * transaction; a failure yields 0. returnId and getId run a single statement outside such a
 * transaction. Each counter chooses whether its failures become warnings, debug lines or nothing.
 */
#include "GenerateReferencesId.h"

#include "AppStatus.h"
#include "DatabaseSet.h"
#include "Log.h"
#include "ThreadDb.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace {

// How each counter reports its failures.
enum class Messages { Warnings, DebugLines, None };

// One counter: operation names the transaction and its queries, select reads the columns in the
// order of columns, and each entry of columns is also a placeholder name in update.
struct Counter
{
    const char* operation;
    const char* select;
    const char* update;
    QStringList columns;
    Messages messages;
};

// Falls back to the system database of AppStatus; null when neither exists, which every caller
// turns into 0 or false.
ThreadDb* systemDb(ThreadDb* given)
{
    if (given)
        return given;
    const DatabaseSet* set = AppStatus::instance().databaseSet();
    return set ? set->dbSys : nullptr;
}

// Warnings print the first text; debug lines print the second, and nothing when it is null, as for
// a failed commit; None prints nothing.
void report(Messages messages, const char* warning, const char* debugLine, const QString& error)
{
    if (messages == Messages::Warnings)
        tWarning() << warning << error;
    else if (messages == Messages::DebugLines && debugLine)
        tDebug() << debugLine << error;
}

int advance(ThreadDb* db, const Counter& counter)
{
    if (!db)
        return 0;
    const QString name = QString::fromLatin1(counter.operation);
    if (!db->transaction(name)) {
        report(counter.messages, "Error on generateId::BEGIN", "Error on generateReturnId begin", QString());
        return 0;
    }

    QList<int> values;
    QString error;
    {
        QSqlQuery select = db->query(name);
        select.prepare(QString::fromLatin1(counter.select));
        // Every column is read and increased by one: id 41 and id_cont 7 become 42 and 8.
        if (db->execNoLock(select) && db->next(select, name, false)) {
            for (int i = 0; i < counter.columns.size(); ++i)
                values.append(select.value(i).toInt() + 1);
        } else {
            // A missing row is a failure as well: the counter has nothing to advance.
            error = select.lastError().text();
        }
    }
    // An empty list means either a failed query or no row in id_seq; the transaction is rolled
    // back so it does not stay open.
    if (values.isEmpty()) {
        report(counter.messages, "Error on generateId::SELECT: ", "generateReturnId select ", error);
        db->rollback(name);
        return 0;
    }

    QSqlQuery update = db->query(name);
    update.prepare(QString::fromLatin1(counter.update));
    // Column "id" is bound to ":id" and so on, so the update's placeholders must carry the same
    // names as columns.
    for (int i = 0; i < counter.columns.size(); ++i)
        update.bindValue(QLatin1Char(':') + counter.columns.at(i), values.at(i));
    if (!db->execNoLock(update)) {
        report(counter.messages, "Error on generateId::UPDATE: ", "generateReturnId update ",
               update.lastError().text());
        // The statement is released before the transaction is rolled back.
        update.finish();
        db->rollback(name);
        return 0;
    }
    update.finish();

    if (!db->commit(name)) {
        report(counter.messages, "Error on generateId::COMMIT: ", nullptr, db->database(name).lastError().text());
        return 0;
    }
    // The first column is the number returned: 42 in the example above, while id_cont only
    // advances alongside it.
    return values.first();
}

} // namespace

int GenerateReferencesId::generateId(ThreadDb* dbSys)
{
    static const Counter counter{"GenerateReferencesId::generateId",
                                 "SELECT id, id_cont  FROM 'id_seq';",
                                 "UPDATE id_seq SET 'id' = :id, 'id_cont' = :id_cont;",
                                 {QStringLiteral("id"), QStringLiteral("id_cont")},
                                 Messages::Warnings};
    return advance(systemDb(dbSys), counter);
}

bool GenerateReferencesId::returnId(int id, ThreadDb* dbSys)
{
    ThreadDb* db = systemDb(dbSys);
    // 0 is what generateId returns on failure, so 0 and negative ids are refused without touching
    // the table.
    if (!db || id <= 0)
        return false;
    const QString name = QStringLiteral("GenerateReferencesId::returnId");
    QSqlQuery update = db->query(name);
    update.prepare(QStringLiteral("UPDATE id_seq SET id = id - 1, id_cont = id_cont - 1 WHERE id = :id;"));
    update.bindValue(QStringLiteral(":id"), id);
    if (!db->exec(update, name)) {
        tWarning() << "Error on returnId: " << update.lastError().text();
        return false;
    }
    // With id at 43 after another draw, giving back 42 matches no row and returns false; with id
    // still at 42, the counter goes back to 41 and the result is true.
    return update.numRowsAffected() == 1;
}

int GenerateReferencesId::generateCostId(ThreadDb* dbSys)
{
    static const Counter counter{"GenerateReferencesId::generateCostId",
                                 "SELECT id_cost  FROM 'id_seq';",
                                 "UPDATE id_seq SET 'id_cost' = :id_cost;",
                                 {QStringLiteral("id_cost")},
                                 Messages::None};
    return advance(systemDb(dbSys), counter);
}

int GenerateReferencesId::generateReturnId(ThreadDb* dbSys)
{
    static const Counter counter{"GenerateReferencesId::generateReturnId",
                                 "SELECT id_return  FROM 'id_seq';",
                                 "UPDATE id_seq SET 'id_return' = :id_return;",
                                 {QStringLiteral("id_return")},
                                 Messages::DebugLines};
    return advance(systemDb(dbSys), counter);
}

int GenerateReferencesId::getId(ThreadDb* dbSys)
{
    ThreadDb* db = systemDb(dbSys);
    if (!db)
        return 0;
    const QString name = QStringLiteral("GenerateReferencesId::getId");
    QSqlQuery query = db->query(name);
    query.prepare(QStringLiteral("SELECT id FROM 'id_seq';"));
    // Reads without advancing; a failed query or a missing row gives 0, the same value the
    // generators return on failure.
    if (!db->exec(query, name) || !db->next(query, name, true))
        return 0;
    return query.value(0).toInt();
}
