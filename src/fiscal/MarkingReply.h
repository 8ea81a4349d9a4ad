#pragma once

#include "CrmResult.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

// Reading the answers of the marking services into the check's result:
// error = "code", description = "description", doc_num = the whole answer,
// doc_num_ccm = "reqTimestamp" as decimal text, doc_fpd = "reqId". An answer
// that carries no numeric "code" is no verdict at all: `valid` is then false,
// and the caller must not let it pass for "may be sold".
namespace MarkingReply {

struct Parsed
{
    bool valid = false;
    CrmResult result;
};

// The local module's outCheck answer: the object itself carries the verdict.
Parsed fromLocalModule(const QByteArray& body, const QString& message);
// The TS PIoT answer: only the first element of "codesResponse" is read.
Parsed fromTsPiot(const QByteArray& body, const QString& message);

// A 64-bit number as decimal text; "0" for anything that is not a whole number.
QString timestampText(const QJsonValue& value);

} // namespace MarkingReply
