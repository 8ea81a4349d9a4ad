#pragma once

class ThreadDb;

// Document numbers from the one row of `id_seq` in the system database. Each
// counter advances in a transaction of its own, so two threads never get the
// same number. Every call returns 0 on failure (callers read 0 as "no number").
// Without a database argument the system database of AppStatus is used.
class GenerateReferencesId final
{
public:
    // Sale numbers: advances `id` and `id_cont`, returns the new `id`.
    static int generateId(ThreadDb* dbSys = nullptr);
    // Gives back a sale number drawn by generateId() for a document that was not
    // made: `id` and `id_cont` step back only while `id` is still that number (a
    // later number drawn meanwhile leaves a gap, never a repeat). False when the
    // counter stays.
    static bool returnId(int id, ThreadDb* dbSys = nullptr);
    // Cash-expense numbers (`id_cost`).
    static int generateCostId(ThreadDb* dbSys = nullptr);
    // Return numbers (`id_return`).
    static int generateReturnId(ThreadDb* dbSys = nullptr);
    // The current `id`, unchanged.
    static int getId(ThreadDb* dbSys = nullptr);

private:
    GenerateReferencesId() = delete;
};
