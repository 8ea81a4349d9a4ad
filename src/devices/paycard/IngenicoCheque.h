#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The slip an Ingenico operation leaves in "<library directory>/cheq.out",
// read into the slip lines to print: the file's lines, four CR LF entries, one
// U+0001 entry (the register cuts the paper there) and the file's lines again,
// a copy for the customer and one for the shop.
namespace IngenicoCheque {

QString fileName(const QString& libraryDirectory);

// The lines of the file's content (the system locale's encoding; LF or CR LF).
QStringList linesOf(const QByteArray& content);
// The two copies with their separators; only the separators without a file.
QStringList slipLines(const QStringList& fileLines);
// The slip of the file at `path`; only the separators when it cannot be read.
QStringList read(const QString& path);

// The digits after "RRN:" on the first slip line that starts with it; empty without one.
QString transactionRrn(const QStringList& lines);

} // namespace IngenicoCheque
