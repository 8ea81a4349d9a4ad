#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// Reads a ZIP with the standard tools, not with our writer's own idea of the
// format: `unzip -t` must find no error, and Python's zipfile gives the names
// and contents (it checks every CRC while reading).
namespace ZipProbe {

struct Result
{
    bool unzipOk = false;
    QString unzipOutput;
    bool pythonOk = false;
    QString pythonError;
    // Name to content, in archive order through QMap's sorting.
    QMap<QString, QByteArray> files;
};

Result open(const QByteArray& archive);

} // namespace ZipProbe
