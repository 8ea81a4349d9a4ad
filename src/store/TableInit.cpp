/*
 * Checks sqlite_master for a table of the given name. It tells a failed query (with the driver's
 * error text) apart from a table that is truly missing, so callers create a table only after a
 * successful check.
 */
#include "TableInit.h"

#include "ThreadDb.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace TableInit {

Presence presence(ThreadDb* db, const QString& operation, const QString& table, QString* error)
{
    QSqlQuery query = db->query(operation);
    query.prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = :table_name;"));
    query.bindValue(QStringLiteral(":table_name"), table);
    if (!db->exec(query, operation)) {
        *error = query.lastError().text();
        return Presence::QueryFailed;
    }
    // Any row means the table exists. The row step takes the lock again, because exec() has
    // already released it.
    return db->next(query, operation, true) ? Presence::Present : Presence::Missing;
}

} // namespace TableInit
