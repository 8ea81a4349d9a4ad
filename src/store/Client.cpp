/*
 * Stores backend buyer records in the `clients` table and answers the back office's list queries
 * over it. upsert() flattens a partner object into lower-cased searchable columns plus the full
 * JSON, keyed by "uid". count() and search() both build their WHERE from listConditions(), so they
 * see the same filter and the same account, and search() returns the stored JSON rather than the
 * columns.
 */
#include "Client.h"

#include "Log.h"
#include "Settings.h"
#include "SqlConditions.h"
#include "TableInit.h"
#include "ThreadDb.h"

#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// Any non-string value, null or missing key becomes an empty string, never a null QString, so the
// bound values are never SQL NULL.
QString textOf(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isString() && !value.toString().isNull() ? value.toString() : QStringLiteral("");
}

// The backend sends buyer numbers as numbers or as strings; both are kept as text.
QString idOf(const QJsonObject& object)
{
    const QJsonValue value = object.value(QStringLiteral("id"));
    if (value.isDouble())
        return QString::number(static_cast<qint64>(value.toDouble()));
    return textOf(object, QStringLiteral("id"));
}

bool isDeleted(const QJsonValue& fdel)
{
    // Only true or exactly 1 deletes; "1", 0 or a missing key keep the row.
    return (fdel.isBool() && fdel.toBool()) || (fdel.isDouble() && fdel.toDouble() == 1.0);
}

constexpr int DefaultPageSize = 20;

// The buyers of this account that match the list parameters; every value is bound.
SqlConditions listConditions(const QMap<QString, QString>& parameters)
{
    SqlConditions where;
    where.add(QStringLiteral("client_id = ?"), {Settings::instance().tallyra()->clientId()});
    const QString pid = parameters.value(QStringLiteral("pid"));
    // An empty parameter is treated like an absent one.
    if (!pid.isEmpty())
        where.add(QStringLiteral("id = ?"), {pid});
    const QString uid = parameters.value(QStringLiteral("uid"));
    if (!uid.isEmpty())
        where.add(QStringLiteral("uid = ?"), {uid});
    const QString search = parameters.value(QStringLiteral("search"));
    if (!search.isEmpty()) {
        // The columns hold lower-case text (upsert); SQLite folds the case of ASCII letters only.
        const QString pattern = SqlConditions::containing(search.toLower());
        QStringList columns;
        QVariantList values;
        for (const char* column :
             {"code          ", "name          ", "email         ", "phone         ", "description   "}) {
            columns.append(QString::fromLatin1(column) + QStringLiteral(" LIKE ?") + SqlConditions::LikeEscape);
            values.append(pattern);
        }
        where.add(QLatin1Char('(') + columns.join(QStringLiteral(" OR ")) + QLatin1Char(')'), values);
    }
    return where;
}

} // namespace

bool Client::init_table(ThreadDb* db)
{
    const QString name = QStringLiteral("Client::init_table");
    QString error;
    // Only a missing table goes on to CREATE; an existing one is kept whatever its columns.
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
    // uid as primary key is what lets upsert's INSERT OR REPLACE replace the earlier row of the
    // same buyer.
    create.prepare(QStringLiteral("CREATE TABLE 'clients' ( 'id' TEXT, 'uid' TEXT, 'client_id' TEXT, 'code' TEXT, "
                                  "'name' TEXT, 'email' TEXT, 'phone' TEXT, 'description' TEXT, 'json' TEXT, "
                                  "PRIMARY KEY('uid') );"));
    if (!db->exec(create, name)) {
        tCritical() << "Ошибка создания таблицы клиентов: " << create.lastError().text();
        return false;
    }
    return true;
}

bool Client::upsert(const QJsonObject& partner, ThreadDb* db)
{
    const QString uid = textOf(partner, QStringLiteral("uid"));
    // Without a uid no row can be matched, so the partner is refused.
    if (uid.isEmpty())
        return false;
    QSqlQuery query = db->query(QStringLiteral("Client::upsert"));
    if (isDeleted(partner.value(QStringLiteral("fdel")))) {
        query.prepare(QStringLiteral("DELETE FROM clients WHERE uid = :uid;"));
        query.bindValue(QStringLiteral(":uid"), uid);
    } else {
        query.prepare(QStringLiteral("INSERT OR REPLACE INTO clients ('id', 'uid', 'client_id', 'code', 'name', "
                                     "'email', 'phone', 'description', 'json') VALUES (:id, :uid, :client_id, :code, "
                                     ":name, :email, :phone, :description, :json);"));
        query.bindValue(QStringLiteral(":id"), idOf(partner));
        query.bindValue(QStringLiteral(":uid"), uid);
        // The account comes from the current setting, not from the partner object.
        query.bindValue(QStringLiteral(":client_id"), Settings::instance().tallyra()->clientId());
        for (const char* column : {"code", "name", "email", "phone", "description"}) {
            const QString key = QString::fromLatin1(column);
            // Lower-cased for the search; the original spelling survives only in the json column.
            query.bindValue(QLatin1Char(':') + key, textOf(partner, key).toLower());
        }
        query.bindValue(QStringLiteral(":json"),
                        QString::fromUtf8(QJsonDocument(partner).toJson(QJsonDocument::Indented)));
    }
    if (db->execNoLock(query))
        return true;
    tWarning() << "Client" << QString::fromUtf8(QJsonDocument(partner).toJson(QJsonDocument::Compact))
               << "DB insert error";
    tWarning() << query.lastQuery();
    tWarning() << query.lastError().text();
    return false;
}

int Client::count(const QMap<QString, QString>& parameters, ThreadDb* db)
{
    const QString name = QStringLiteral("Client::count");
    const SqlConditions where = listConditions(parameters);
    QSqlQuery query = db->query(name);
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM clients") + where.clause() + QLatin1Char(';'));
    where.bind(query);
    // Failure and no matches both give 0.
    if (!db->exec(query, name) || !db->next(query, name, true)) {
        tWarning() << "Ошибка запроса к БД в обработчике списка клиентов (запрос количества) "
                   << query.lastError().text();
        return 0;
    }
    return query.value(0).toInt();
}

QStringList Client::search(const QMap<QString, QString>& parameters, ThreadDb* db)
{
    const QString name = QStringLiteral("Client::search");
    const SqlConditions where = listConditions(parameters);
    QSqlQuery query = db->query(name);
    // The page clause follows ORDER BY, so pages cut the id-ordered list; id is text, so "10"
    // sorts before "9".
    query.prepare(QStringLiteral("SELECT * FROM clients") + where.clause() + QStringLiteral(" ORDER BY id ASC") +
                  SqlPage::clause() + QLatin1Char(';'));
    where.bind(query);
    SqlPage::of(parameters, DefaultPageSize).bind(query);
    QStringList rows;
    if (!db->exec(query, name)) {
        tWarning() << "Ошибка запроса к БД в обработчике списка клиентов " << query.lastError().text();
        tWarning() << query.lastQuery();
        return rows;
    }
    while (db->next(query, name, true))
        rows.append(query.value(QStringLiteral("json")).toString());
    return rows;
}
