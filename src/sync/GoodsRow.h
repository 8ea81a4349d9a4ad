#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QSqlQuery>
#include <QString>

class ThreadDb;

// One good of the backend's goods list as a row of the `goods` table, with the
// columns the offline goods search compares: the name and the article in lower
// case without non-word characters, every barcode the same way and each closed
// by "|" after a leading "|", the tags each closed by "|" after a leading "|",
// so that a search can match a whole barcode or tag ("%|460123|%"). Letters of
// every script are word characters: Cyrillic names stay searchable.
//
// Usage:
//     QSqlQuery insert = db->query(name);
//     insert.prepare(GoodsRow::InsertStatement);
//     GoodsRow::bind(insert, good, clientNumber);
namespace GoodsRow {

extern const char* const InsertStatement;
extern const char* const DeleteStatement;

// Lower case, every character other than a letter, a digit or "_" removed.
QString searchKey(const QString& text);

// "|" then the cleaned "barcode" (when not empty) and each cleaned element of
// "barcodes", each followed by "|". An empty element is skipped with a warning.
QString barcodeColumn(const QJsonObject& good);
// "|" then each element of "tags" as text followed by "|".
QString tagsColumn(const QJsonObject& good);
// The good as stored in the `good` column: with a "tags" member (null) when it had none.
QJsonObject storedGood(const QJsonObject& good);

// Binds every parameter of InsertStatement.
void bind(QSqlQuery& insert, const QJsonObject& good, const QString& clientNumber);

// Writes one page of the backend's goods list in one transaction taken under
// `operation`: each object with a true "fdel" deleted, every other one stored,
// then the page's goods put into the search index. A statement that fails rolls
// the page back; false then, and when the commit fails.
bool storePage(ThreadDb* db, const QJsonArray& goods, const QString& clientNumber, const QString& operation);

} // namespace GoodsRow
