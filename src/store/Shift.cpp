/*
 * Makes sure the local SQLite database has the shifts table. It asks TableInit whether the table
 * exists and creates it only when that query succeeds and finds no table. A table that is already
 * there is kept as it is, with its columns unchanged.
 */
#include "Shift.h"

#include "Log.h"
#include "TableInit.h"
#include "ThreadDb.h"

#include <QSqlError>
#include <QSqlQuery>

bool Shift::initTable(ThreadDb* db)
{
    const QString name = QStringLiteral("Shift::initTable");
    QString error;
    // A failed presence query returns false without trying to create anything. Only Missing goes
    // on to the CREATE statement.
    switch (TableInit::presence(db, name, QStringLiteral("shifts"), &error)) {
    case TableInit::Presence::QueryFailed:
        tCritical() << "Shift initTable error: " << error;
        return false;
    case TableInit::Presence::Present:
        tInfo() << "Обнаружена существующая таблица смен";
        return true;
    case TableInit::Presence::Missing:
        break;
    }
    tInfo() << "Создается таблица смен";
    QSqlQuery create = db->query(name);
    // uid is the primary key, so no two rows can share a uid. client_id and shift_id must be
    // given, and every other numeric column defaults to 0.
    create.prepare(
        QStringLiteral("CREATE TABLE 'shifts' ( 'uid' TEXT NOT NULL, 'client_id' TEXT NOT NULL, "
                       "'pos_id' INTEGER DEFAULT 0, 'shift_id' INTEGER NOT NULL, 'open_time' INTEGER DEFAULT 0, "
                       "'close_time' INTEGER DEFAULT 0, 'auto_encashment' INTEGER DEFAULT 0, "
                       "'auto_encashment_sum' INTEGER DEFAULT 0, PRIMARY KEY('uid') );"));
    // exec() takes the named lock around the statement and runs it a second time after an SQL
    // error. False here means the creation failed.
    if (!db->exec(create, name)) {
        tCritical() << "Ошибка создания таблицы смен";
        return false;
    }
    return true;
}
