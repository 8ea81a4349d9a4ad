#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// A card payment the terminal approved after the front-end was told it failed, and
// that could not be cancelled: the customer has been charged, and someone must
// return the money. Shown on the diagnostics page until acknowledged.
struct PaycardProblem
{
    int id = 0;
    // Kopecks.
    qint64 amount = 0;
    QString rrn;
    QString transactionId;
    // When the terminal approved the payment.
    QDateTime approvedAt;
    QString text;
};

// The problems kept across restarts, in one small file of the desk's data folder
// (FileName), rewritten whole after every change (DurableFile). The last id handed
// out is kept too, so an id is never used twice: a diagnostics page still showing an
// acknowledged problem can never acknowledge a newer one by mistake.
//
//     {"last_id": 3, "problems": [{"id": 3, "amount": 1999, "rrn": "...", "transaction_id": "...",
//                                  "approved_at": "2026-12-14T19:40:00.123+03:00", "text": "..."}]}
//
// Usage:
//     PaycardProblemFile::Contents kept;
//     if (!PaycardProblemFile::read(path, &kept, &error)) ...
//     kept.problems << problem;
//     PaycardProblemFile::write(path, kept, &error);
namespace PaycardProblemFile {

constexpr const char* FileName = "paycard_problems.json";

struct Contents
{
    QList<PaycardProblem> problems;
    int lastId = 0;
};

// The file's bytes read back. Entries that are not a whole problem (no positive id, an id
// seen before, no amount) are left out and counted in `skipped`; `lastId` is never below
// the largest id read. False when the bytes are not such a JSON object at all.
bool parse(const QByteArray& bytes, Contents* contents, int* skipped = nullptr);
QByteArray serialize(const Contents& contents);

// A missing file is an empty list. False with `error` set when the file cannot be read
// or parsed; a file that cannot be parsed is moved aside ("<name>.damaged"), never overwritten.
bool read(const QString& path, Contents* contents, QString* error);
bool write(const QString& path, const Contents& contents, QString* error);

} // namespace PaycardProblemFile
