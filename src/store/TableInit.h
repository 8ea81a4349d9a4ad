#pragma once

#include <QString>

class ThreadDb;

// Creation of one table when its presence query finds it missing: the shared
// steps of the tables that report an existing table themselves.
namespace TableInit {

enum class Presence { Present, Missing, QueryFailed };

// "SELECT name FROM sqlite_master WHERE type = 'table' AND name = :table_name;"
Presence presence(ThreadDb* db, const QString& operation, const QString& table, QString* error);

} // namespace TableInit
