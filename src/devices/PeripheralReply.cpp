/*
 * Shared helpers for the device handlers: a path test with a slash boundary, a body noted into an
 * ActivityRecord as compact JSON, and a reply whose status follows the error field.
 */
#include "PeripheralReply.h"

#include "ActivityRecord.h"
#include "HttpResponse.h"
#include "Log.h"

#include <QJsonDocument>

namespace PeripheralReply {

bool isUnder(const QString& path, const QString& base)
{
    // The slash keeps "/api/scalex" from matching the base "/api/scale".
    return path == base || path.startsWith(base + QLatin1Char('/'));
}

void note(ActivityRecord& activity, const QJsonObject& body)
{
    const int error = body.value(QStringLiteral("error")).toInt();
    activity.record(error == 0, QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)));
}

void send(HttpResponse* response, const QJsonObject& body, const QString& logPrefix)
{
    constexpr int UnknownCommand = 400;
    const QJsonDocument document(body);
    const int status = body.value(QStringLiteral("error")).toInt() == UnknownCommand ? 400 : 200;
    response->setJson(status, document, QJsonDocument::Indented);
    tDebug() << logPrefix << QString::fromUtf8(document.toJson(QJsonDocument::Indented));
}

} // namespace PeripheralReply
