/*
 * Opens the four SQLite databases of a directory in the fixed order of the Files table, storing
 * each ThreadDb in its DatabaseSet field through a member pointer, and closes them again at quit.
 * A failed open deletes every object created so far. Only after all four have opened is the set
 * registered with AppStatus and the schemas created.
 */
#include "LocalStore.h"

#include "AppStatus.h"
#include "DatabaseSet.h"
#include "DbSchema.h"
#include "Log.h"
#include "ThreadDb.h"

#include <QDir>
#include <QObject>

namespace {

struct DatabaseFile
{
    // Pointer to the DatabaseSet field this row fills, so that one loop serves all four databases
    // in open(), discard() and close().
    ThreadDb* DatabaseSet::*member;
    const char* file;
    const char* label;
    const char* openName;
    const char* closeName;
    int cacheSizeKiB; // 0: SQLite's default
};

// The order of the rows is the order of opening and of closing.
const DatabaseFile Files[] = {
    {&DatabaseSet::dbGoods, "/goods.db", "Подключаюсь к БД (Товары) ", "dbGoods.open", "dbGoods.close",
     // A goods search reads the narrow copy and the full-text index of up to 100 000
     // goods (about 25 MB); with the default 2 MB cache every search read them again.
     16 * 1024},
    {&DatabaseSet::dbQueue, "/queue.db", "Подключаюсь к БД (Очередь событий) ", "dbQueue.open", "dbQueue.close", 0},
    {&DatabaseSet::dbRef, "/reference.db", "Подключаюсь к БД (Справочники) ", "dbRef.open", "dbRef.close", 0},
    {&DatabaseSet::dbSys, "/sys.db", "Подключаюсь к БД (Служебная) ", "dbSys.open", "dbSys.close", 0},
};

// Deletes every ThreadDb of the set, including fields still null (deleting null does nothing), and
// nulls each field so that no pointer to a deleted object remains.
void discard(DatabaseSet& databases)
{
    for (const DatabaseFile& file : Files) {
        delete (databases.*file.member);
        databases.*file.member = nullptr;
    }
}

} // namespace

namespace LocalStore {

OpenResult open(const QString& directory, DatabaseSet& databases, QObject* owner)
{
    OpenResult result;
    QDir().mkpath(directory);
    for (const DatabaseFile& file : Files) {
        const QString path = directory + QLatin1String(file.file);
        tInfo() << file.label << path;
        auto* db = new ThreadDb(QStringLiteral("QSQLITE"), path, owner);
        db->setCacheSizeKiB(file.cacheSizeKiB);
        // Stored before the open check, so that discard() also deletes this object when it is the
        // one that fails.
        databases.*file.member = db;
        if (!db->database(QString::fromLatin1(file.openName)).isOpen()) {
            result.failedPath = path;
            result.error = db->lastOpenError();
            tCritical() << "Не удаётся подключиться к БД " << result.error;
            discard(databases);
            return result;
        }
    }
    AppStatus::instance().setDatabaseSet(&databases);
    // A schema failure returns with the four databases left open and the set already registered.
    const SchemaResult schema = initDbSchema(databases);
    if (!schema.ok) {
        result.failedPath = schema.path;
        result.error = schema.error;
        return result;
    }
    result.ok = true;
    return result;
}

void close(const DatabaseSet& databases)
{
    for (const DatabaseFile& file : Files) {
        ThreadDb* db = databases.*file.member;
        if (db && db->isOpen(QString::fromLatin1(file.closeName)))
            db->closeAll();
    }
}

} // namespace LocalStore
