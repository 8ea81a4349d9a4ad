/*
 * Turns a register's result into its HTTP reply body and its one-line log form.
 */
#include "CrmResult.h"

QJsonDocument CrmResult::toJson() const
{
    // A reply built elsewhere goes out whole; a default document is null and empty, so the keys
    // below are used.
    if (!rawReply.isEmpty() && !rawReply.isNull())
        return rawReply;
    return QJsonDocument(QJsonObject{
        {QStringLiteral("error"), error},
        {QStringLiteral("message"), message},
        {QStringLiteral("description"), description},
        {QStringLiteral("doc_num"), docNum},
        {QStringLiteral("doc_num_ccm"), docNumCcm},
        {QStringLiteral("doc_fpd"), docFpd},
    });
}

// A default result gives "(0): OK", since message starts empty and description starts as "OK".
QString CrmResult::toLogString() const
{
    return message + QLatin1Char('(') + QString::number(error) + QStringLiteral("): ") + description;
}
