#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

class ThreadDb;

// Buyers of the `clients` table in dbRef. The store creates the table; the
// buyer operations of the offline back office join this class.
class Client final
{
public:
    // Creates the table when missing; true when it exists afterwards.
    static bool init_table(ThreadDb* db);

    // Writes or deletes one buyer ("partner" of the backend) inside the caller's
    // transaction (the statement runs without the lock). A partner without "uid"
    // is neither written nor deleted; "fdel" true or 1 deletes it. Rows carry the
    // account identifier (the "client_id" setting, with "id"). A failure is logged.
    static bool upsert(const QJsonObject& partner, ThreadDb* db);

    // The buyers list of the offline back office, filtered by the request's
    // parameters ("pid", "uid", "search", each compared as literal text) within
    // this account. count() gives the number of matching rows (0 on failure),
    // search() the `json` column of the rows of one page ("page_num", "page_size",
    // 20 when absent), ordered by `id`; an empty list on failure.
    static int count(const QMap<QString, QString>& parameters, ThreadDb* db);
    static QStringList search(const QMap<QString, QString>& parameters, ThreadDb* db);

private:
    Client() = delete;
};
