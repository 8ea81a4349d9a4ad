#pragma once

#include "OutcomeRequest.h"

#include <QByteArray>
#include <QString>

// The folder of sales whose first save failed ("<cache directory>/fail_requests"):
// one file per sale, named "<uuid>_<type>_<client id>_<outcome id>.json" and
// holding the request body as indented JSON, until the failure monitor has
// written and queued the sale. Files are written durably (temporary file,
// flushed to the disk, renamed), so a file that exists is whole.
//
// Files that can never become a sale (no sale document in them) are moved to
// the subfolder "rejected", which the monitor does not read, and kept there for
// support staff.
namespace FailFolder {

QString path();
QString rejectedPath();

// A new name for a failed save. The outcome id (a document number sent by the
// front-end) is reduced to letters, digits, "." and "-", so it can neither
// leave the folder nor add a separator.
QString newFileName(const OutcomeRequest& info);

// The classification kept in a name: the text up to the last "." split at "_";
// part 2 "1" is a new sale, anything else an update; part 3 the client id,
// part 4 the outcome id.
OutcomeRequest parseFileName(const QString& fileName);
// A name this system writes: 32 hex digits, type 1 or 2, a numeric client id,
// for an update a numeric outcome id, ".json".
bool isWellFormedName(const QString& fileName);

// Writes the file durably; returns its path, or an empty string with `error` set.
QString write(const OutcomeRequest& info, const QByteArray& body, QString* error);

// Moves a file to the "rejected" subfolder; returns the new path or an empty string.
QString reject(const QString& filePath);

} // namespace FailFolder
