#pragma once

#include <QByteArray>
#include <QDate>
#include <QStringList>

class Diagnostics;
class UploadQueueSource;

// The ZIP support staff ask for: the log files of the last three days, the
// settings file with every secret hidden, the diagnostics document, and the
// upload queue's waiting events as stored. Nothing else of the disk goes in,
// and the secrets the settings hold are wiped from every file.
//
// Usage:
//     const QByteArray zip = SupportBundle::build(*diagnostics, queueSource, QDate::currentDate());
namespace SupportBundle {

constexpr int LogDays = 3;

// The names of the log files of `today` and the two days before it.
QStringList logFileNames(const QDate& today);

// `queue` may be null (no queue: no events file).
QByteArray build(const Diagnostics& diagnostics, const UploadQueueSource* queue, const QDate& today);

} // namespace SupportBundle
