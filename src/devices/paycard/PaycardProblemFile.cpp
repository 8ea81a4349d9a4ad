/*
 * Reads and writes the persisted list of unresolved late-approval problems as one JSON object.
 * parse() checks each entry and rebuilds lastId, and serialize() writes the same shape back.
 * read() turns a missing file into an empty list and moves an unparsable file aside, and write()
 * hands the serialized bytes to DurableFile.
 */
#include "PaycardProblemFile.h"

#include "DurableFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <climits>

namespace {

const QString LastIdKey = QStringLiteral("last_id");
const QString ProblemsKey = QStringLiteral("problems");
const QString IdKey = QStringLiteral("id");
const QString AmountKey = QStringLiteral("amount");
const QString RrnKey = QStringLiteral("rrn");
const QString TransactionKey = QStringLiteral("transaction_id");
const QString ApprovedAtKey = QStringLiteral("approved_at");
const QString TextKey = QStringLiteral("text");
const QString DamagedSuffix = QStringLiteral(".damaged");

// Ids and amounts are whole numbers that a JSON double holds exactly.
bool wholeNumber(const QJsonValue& value, qint64 low, qint64 high, qint64* number)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    if (!(d >= double(low) && d <= double(high)) || d != double(qint64(d)))
        return false;
    *number = qint64(d);
    return true;
}

} // namespace

namespace PaycardProblemFile {

bool parse(const QByteArray& bytes, Contents* contents, int* skipped)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return false;
    const QJsonObject root = document.object();
    Contents read;
    qint64 lastId = 0;
    // A missing or invalid last_id leaves lastId at 0; the loop below still raises it to the
    // largest id kept.
    if (wholeNumber(root.value(LastIdKey), 0, INT_MAX, &lastId))
        read.lastId = int(lastId);
    int left = 0;
    QSet<int> seen;
    for (const QJsonValue& value : root.value(ProblemsKey).toArray()) {
        const QJsonObject entry = value.toObject();
        qint64 id = 0;
        qint64 amount = 0;
        // An id must lie in 1..INT_MAX and be new, and the amount in 0..2^52 so a double holds it
        // exactly. Of two entries with the same id the first is kept: ids 3, 3 and -1 keep one
        // entry and count two as skipped.
        if (!wholeNumber(entry.value(IdKey), 1, INT_MAX, &id) || seen.contains(int(id)) ||
            !wholeNumber(entry.value(AmountKey), 0, Q_INT64_C(1) << 52, &amount)) {
            ++left;
            continue;
        }
        seen.insert(int(id));
        PaycardProblem problem;
        problem.id = int(id);
        problem.amount = amount;
        problem.rrn = entry.value(RrnKey).toString();
        problem.transactionId = entry.value(TransactionKey).toString();
        // An unreadable timestamp gives an invalid QDateTime rather than dropping the entry.
        problem.approvedAt = QDateTime::fromString(entry.value(ApprovedAtKey).toString(), Qt::ISODateWithMs);
        problem.text = entry.value(TextKey).toString();
        read.problems << problem;
        read.lastId = qMax(read.lastId, problem.id);
    }
    if (skipped)
        *skipped = left;
    *contents = read;
    return true;
}

QByteArray serialize(const Contents& contents)
{
    QJsonArray problems;
    for (const PaycardProblem& problem : contents.problems)
        problems.append(QJsonObject{{IdKey, problem.id},
                                    {AmountKey, double(problem.amount)},
                                    {RrnKey, problem.rrn},
                                    {TransactionKey, problem.transactionId},
                                    {ApprovedAtKey, problem.approvedAt.toString(Qt::ISODateWithMs)},
                                    {TextKey, problem.text}});
    return QJsonDocument(QJsonObject{{LastIdKey, contents.lastId}, {ProblemsKey, problems}})
        .toJson(QJsonDocument::Indented);
}

bool read(const QString& path, Contents* contents, QString* error)
{
    *contents = Contents();
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    if (parse(bytes, contents))
        return true;
    // Kept for whoever sorts it out by hand; the next write starts a new file.
    QFile::remove(path + DamagedSuffix);
    const bool kept = QFile::rename(path, path + DamagedSuffix);
    *error = QStringLiteral("файл повреждён") +
             (kept ? QStringLiteral(", сохранён как ") + path + DamagedSuffix : QString());
    return false;
}

bool write(const QString& path, const Contents& contents, QString* error)
{
    return DurableFile::write(path, serialize(contents), error);
}

} // namespace PaycardProblemFile
