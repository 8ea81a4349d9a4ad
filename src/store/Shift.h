#pragma once

class ThreadDb;

// The `shifts` table of dbQueue, kept in the file format for the backend's tools.
class Shift final
{
public:
    // Creates the table when missing; true when it exists afterwards.
    static bool initTable(ThreadDb* db);

private:
    Shift() = delete;
};
