#pragma once

#include <QString>

class QObject;
struct DatabaseSet;

// Opening and closing the four local databases at start and at quit.
//
// Usage (start-up, after the shop binding was checked):
//     const LocalStore::OpenResult opened = LocalStore::open(cacheDirectory, m_databases, this);
//     if (!opened.ok)
//         startError("Ошибка БД", QString("Не удаётся подключиться к БД \"%1\"").arg(opened.failedPath));
// and in quit(), after the worker threads were told to exit:
//     LocalStore::close(m_databases);
namespace LocalStore {

struct OpenResult
{
    bool ok = false;
    // The database that failed and the driver's error text.
    QString failedPath;
    QString error;
};

// Creates the directory, opens goods, queue, reference and system in that order
// (each logged "Подключаюсь к БД (...)" with its path), fills `databases` with
// ThreadDb objects owned by `owner`, registers the set with AppStatus and
// creates the schemas. A database that does not open, or whose file cannot be
// read as a database, ends the opening ("Не удаётся подключиться к БД " and the
// error logged); the databases opened before it are closed and `databases` is
// left empty. The set must outlive everything that uses it.
OpenResult open(const QString& directory, DatabaseSet& databases, QObject* owner);

// Closes the connections of the calling thread in the order goods, queue,
// reference, system, each only when open (lock names "dbGoods.close" ...).
void close(const DatabaseSet& databases);

} // namespace LocalStore
