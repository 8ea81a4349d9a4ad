#include "Client.h"

#include "Log.h"
#include "TableInit.h"
#include "ThreadDb.h"

#include <QSqlError>
#include <QSqlQuery>

bool Client::init_table(ThreadDb* db)
{
    const QString name = QStringLiteral("Client::init_table");
    QString error;
    switch (TableInit::presence(db, name, QStringLiteral("clients"), &error)) {
    case TableInit::Presence::QueryFailed:
        tCritical() << "Users init_table error: " << error;
        return false;
    case TableInit::Presence::Present:
        tInfo() << "Обнаружена существующая таблица клиентов";
        return true;
    case TableInit::Presence::Missing:
        break;
    }
    tInfo() << "Создается таблица пользователей";
    QSqlQuery create = db->query(name);
    create.prepare(QStringLiteral("CREATE TABLE 'clients' ( 'id' TEXT, 'uid' TEXT, 'client_id' TEXT, 'code' TEXT, "
                                  "'name' TEXT, 'email' TEXT, 'phone' TEXT, 'description' TEXT, 'json' TEXT, "
                                  "PRIMARY KEY('uid') );"));
    if (!db->exec(create, name)) {
        tCritical() << "Ошибка создания таблицы клиентов: " << create.lastError().text();
        return false;
    }
    return true;
}
