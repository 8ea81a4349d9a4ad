/*
 * Writes the archive bytes to a temporary file and checks it with two external programs. unzip -t
 * tests its integrity, and a short Python script lists and reads every member. Each tool gets up
 * to 30 seconds, and one that does not finish leaves its flag false. The script prints a JSON
 * object from member name to Latin-1 text, which is turned back into the stored bytes.
 */
#include "ZipProbe.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Every file's bytes as Latin-1 text, so that JSON carries them whole.
const char Reader[] = "import json, sys, zipfile\n"
                      "z = zipfile.ZipFile(sys.argv[1])\n"
                      "bad = z.testzip()\n"
                      "if bad: sys.exit('damaged: ' + bad)\n"
                      "json.dump({n: z.read(n).decode('latin-1') for n in z.namelist()}, sys.stdout)\n";

// Applies to each tool separately.
constexpr int ToolTimeoutMs = 30000;

} // namespace

namespace ZipProbe {

Result open(const QByteArray& archive)
{
    Result result;
    // The directory and the file in it are removed when dir goes out of scope on return.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("probe.zip"));
    QFile file(path);
    // A failed or short write returns the default Result with every flag false and no files.
    if (!file.open(QIODevice::WriteOnly) || file.write(archive) != archive.size())
        return result;
    file.close();

    QProcess unzip;
    // Merging the channels puts unzip's error messages into unzipOutput together with its listing.
    unzip.setProcessChannelMode(QProcess::MergedChannels);
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-t"), path});
    // If unzip is missing, fails to start or hangs, unzipOk stays false and the output stays
    // empty; the Python check still runs.
    if (unzip.waitForFinished(ToolTimeoutMs)) {
        result.unzipOutput = QString::fromUtf8(unzip.readAll());
        // A normal exit and exit code 0 are both required, so a crash also counts as failure.
        result.unzipOk = unzip.exitStatus() == QProcess::NormalExit && unzip.exitCode() == 0;
    }

    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(Reader), path});
    // A Python run that does not finish leaves pythonOk false and files empty.
    if (!python.waitForFinished(ToolTimeoutMs))
        return result;
    result.pythonError = QString::fromUtf8(python.readAllStandardError());
    // Missing or invalid output parses as an empty object, so files stays empty.
    const QJsonObject files = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    // Any text on stderr counts as failure even with exit code 0, so a damaged member reported by
    // testzip fails the check.
    result.pythonOk = python.exitCode() == 0 && result.pythonError.isEmpty();
    for (auto it = files.begin(); it != files.end(); ++it)
        result.files.insert(it.key(), it.value().toString().toLatin1());
    return result;
}

} // namespace ZipProbe
