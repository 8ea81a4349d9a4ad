#pragma once

#include <QString>

struct DatabaseSet;

// What initDbSchema reports: ok, or the first database that could not be read
// or completed, with the driver's (or our) error text.
struct SchemaResult
{
    bool ok = true;
    QString path;
    QString error;
};

// Creates what is missing of the ten tables, database by database in the order
// goods, queue, references, system, and records this start in `startup_log`.
// Existing tables are used unchanged. Runs on the main thread at start, before
// any other thread uses the databases.
SchemaResult initDbSchema(const DatabaseSet& databases);
