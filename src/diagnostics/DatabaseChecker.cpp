#include "DatabaseChecker.h"

#include "Diagnostics.h"
#include "Log.h"
#include "ThreadDb.h"

#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QThread>

namespace {
const QString QuickCheck = QStringLiteral("DatabaseChecker::quickCheck");
} // namespace

DatabaseChecker::DatabaseChecker(const DatabaseSet& databases, QObject* parent)
    : QObject(parent), m_databases(databases)
{
}

QString DatabaseChecker::quickCheck(ThreadDb* db)
{
    QSqlQuery query = db->query(QuickCheck);
    query.prepare(QStringLiteral("PRAGMA quick_check;"));
    // A statement that fails returns the driver's error text instead of a check result.
    if (!db->exec(query, QuickCheck))
        return query.lastError().text();
    QStringList problems;
    while (db->next(query, QuickCheck, false))
        problems << query.value(0).toString();
    // quick_check gives the single row "ok" or one row per problem. The rows are joined with "; ".
    return problems.join(QStringLiteral("; "));
}

void DatabaseChecker::run()
{
    QElapsedTimer elapsed;
    elapsed.start();
    for (const auto& entry : Diagnostics::databaseList(m_databases)) {
        // Checked before each database, so a stop request ends the loop before the next check and
        // finished() is still emitted.
        if (QThread::currentThread()->isInterruptionRequested()) {
            tDebug() << "Проверка целостности баз данных прервана";
            break;
        }
        const QString result = quickCheck(entry.second);
        if (result != QLatin1String("ok"))
            tWarning() << "Проверка целостности БД " << entry.first << ": " << result;
        emit checked(entry.first, result);
    }
    tDebug() << "Проверка целостности баз данных: " << elapsed.elapsed() << " msec";
    emit finished();
}
