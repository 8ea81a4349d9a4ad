#pragma once

#include <QByteArray>
#include <QString>

// Files that must survive a process kill and a power cut: written to a
// temporary file, flushed to the disk and renamed over the old one, so a file
// that exists is whole (the old version or the new one, never half of either).
//
// Usage:
//     QString error;
//     if (!DurableFile::write(folder + "/state.json", bytes, &error))
//         tCritical() << "..." << error;
namespace DurableFile {

// Creates the folder when missing. False with `error` set when any step fails; the old file then stays.
bool write(const QString& path, const QByteArray& bytes, QString* error);

// Makes a rename or a new file in `directory` durable (a no-op where the system has no such call).
void syncDirectory(const QString& directory);

} // namespace DurableFile
