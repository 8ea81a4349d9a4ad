#pragma once

#include <QJsonObject>
#include <QString>

class ActivityRecord;
class HttpResponse;

// What the scale and customer display APIs share: which paths they take and how
// they answer.
namespace PeripheralReply {

// True for `base` itself and for every path below it ("/api/scale", "/api/scale/...").
bool isUnder(const QString& path, const QString& base);

// The body as indented JSON, logged after `logPrefix`; HTTP 400 when "error" is
// 400 and 200 otherwise (a device failure is an answer, not a broken request).
// Notes the reply in the device's record: an answer when "error" is 0, an error otherwise.
void note(ActivityRecord& activity, const QJsonObject& body);

void send(HttpResponse* response, const QJsonObject& body, const QString& logPrefix);

} // namespace PeripheralReply
