#pragma once

#include <QByteArray>
#include <QDate>
#include <QJsonObject>
#include <QStringList>

class Diagnostics;
class UploadQueueSource;

// The ZIP support staff ask for: the log files of the last three days, the
// settings file with every secret hidden (as stored, and as readable UTF-8
// text), the diagnostics document, the devices' last results in words, the
// upload queue's waiting events as stored and, when device simulators are in
// use, their journals' last lines and their state. Nothing else of the disk
// goes in, and the secrets the settings hold are wiped from every file.
//
// Usage:
//     const QByteArray zip = SupportBundle::build(*diagnostics, queueSource, QDate::currentDate());
namespace SupportBundle {

constexpr int LogDays = 3;

// The names of the log files of `today` and the two days before it.
QStringList logFileNames(const QDate& today);

// Every setting as "key = value" under its group, in UTF-8 (the stored file keeps Qt's
// escapes for other characters), with the value of each secret key hidden.
QByteArray readableSettings(const QStringList& secrets);
// Each device of the diagnostics document with its state, last answer and last error.
QByteArray lastResults(const QJsonObject& document);
// The folder of the device simulators' files; "" when the settings are not set up.
QString simulatorDirectory();

// `queue` may be null (no queue: no events file).
QByteArray build(const Diagnostics& diagnostics, const UploadQueueSource* queue, const QDate& today);

} // namespace SupportBundle
