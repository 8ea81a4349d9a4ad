#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>

// Reads or changes a database file behind the store's back, on a connection of
// its own that is closed again at once.
namespace SqlProbe {

// Every row of the result, its columns joined by "|"; a failed statement gives
// the single entry "ERROR: " and the driver's text.
inline QStringList rows(const QString& path, const QString& sql)
{
    const QString connection = QStringLiteral("inspect-") + path;
    QStringList result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        if (!db.open())
            return {QStringLiteral("ERROR: cannot open")};
        QSqlQuery query(db);
        if (!query.exec(sql)) {
            result.append(QStringLiteral("ERROR: ") + query.lastError().text());
        } else {
            while (query.next()) {
                QStringList columns;
                for (int i = 0; i < query.record().count(); ++i)
                    columns.append(query.value(i).toString());
                result.append(columns.join(QLatin1Char('|')));
            }
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return result;
}

inline QString value(const QString& path, const QString& sql)
{
    return rows(path, sql).value(0);
}

} // namespace SqlProbe
