#pragma once

class ThreadDb;

// Buyers of the `clients` table in dbRef. The store creates the table; the
// buyer operations of the offline back office join this class.
class Client final
{
public:
    // Creates the table when missing; true when it exists afterwards.
    static bool init_table(ThreadDb* db);

private:
    Client() = delete;
};
