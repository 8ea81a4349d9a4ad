/*
 * Writes a file through QSaveFile, so the old content stays until the new bytes are on the disk.
 * It then syncs the folder, so the rename also survives a power cut; syncHandle holds the
 * per-platform flush call.
 */
#include "DurableFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

bool syncHandle(int handle)
{
#ifdef Q_OS_WIN
    return ::_commit(handle) == 0;
#else
    return ::fsync(handle) == 0;
#endif
}

} // namespace

namespace DurableFile {

bool write(const QString& path, const QByteArray& bytes, QString* error)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("не удаётся создать папку ") + folder;
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    // flush empties Qt's buffer and syncHandle the system's cache, both on the temporary file and
    // before commit renames it over the old one.
    if (file.write(bytes) != bytes.size() || !file.flush() || !syncHandle(file.handle())) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    syncDirectory(folder);
    return true;
}

void syncDirectory(const QString& directory)
{
#ifndef Q_OS_WIN
    // The folder's entries are synced through a read-only descriptor of the folder itself; a
    // folder that cannot be opened is skipped.
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(directory)
#endif
}

} // namespace DurableFile
