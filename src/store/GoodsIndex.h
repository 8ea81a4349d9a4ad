#pragma once

#include <QString>

class ThreadDb;

// The search index of the `goods` table, in the goods database next to it:
// - `goods_search`, a narrow copy of the columns the goods search compares
//   (no stored document), so that testing every row reads a few megabytes
//   instead of the whole table;
// - `goods_fts`, a full-text table with the trigram tokenizer over the name,
//   article, barcodes and tags of each good, which turns a substring search
//   into an index look-up of the goods that can match;
// - `goods_search_pending`, the goods whose searched texts changed since they
//   were last put into `goods_fts`.
// Triggers on `goods` keep the narrow copy and the pending list in step with
// every write, inside the writer's own statement and transaction. A writer
// that changes many goods calls catchUp() before its commit to move the
// pending goods into `goods_fts` in one pass; until then a search reads the
// pending goods from the narrow copy, so its answers never depend on it.
//
// Why not index inside the triggers: SQLite 3.40's full-text tables write
// their buffered rows to disk at the start of every statement that may need
// rolling back on its own (each insert that fires a trigger is one), which
// made a page of 500 goods 500 small index segments and the import several
// times slower.
//
// Usage:
//     GoodsIndex::prepare(dbGoods);                        // at start: build when missing or out of step
//     if (db->transaction(name)) { ...writes...; GoodsIndex::catchUp(db); db->commit(name); }
//     if (GoodsIndex::isReady(dbGoods)) ...                // search through the index
namespace GoodsIndex {

// Checks the index at start and (re)builds it when it is missing, out of step
// with the table or damaged, with an info line giving the goods count and the
// time taken. When building fails the index is removed, so that writers are not
// held up by half an index, a warning says the search goes on without it, and
// the result is false. Runs before other threads use the database.
bool prepare(ThreadDb* db);

// Whether prepare() left a usable index in this database in this process.
bool isReady(ThreadDb* db);

// Moves the pending goods into the full-text table; runs inside the caller's
// transaction (statements without the lock). Nothing to do without an index.
bool catchUp(ThreadDb* db);

// The text the full-text table holds for a good, as an SQL expression over
// the columns of `goods_search` (for tests that look inside).
QString keysExpression();

} // namespace GoodsIndex
