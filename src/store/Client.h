#pragma once

#include <QJsonObject>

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

private:
    Client() = delete;
};
