#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QRegularExpressionMatch>
#include <QString>
#include <QVariant>

class HttpRequest;
class HttpResponse;

// What every handler of the offline back office shares: its path patterns
// (regular expressions over the whole decoded path, case-sensitive), its JSON
// replies (indented, "application/json; charset=UTF-8"), plain-text error
// bodies, redirects and the session cookie of a request.
//
// Usage:
//     static const QRegularExpression pattern = OfflineReply::pathPattern("/id([0-9]+)/store/outcomepay([0-9]+).php");
//     const QRegularExpressionMatch match = OfflineReply::matchPath(pattern, request);
//     if (!match.hasMatch()) { OfflineReply::setText(response, 500, "error 1"); return; }
//     OfflineReply::setJson(response, 200, QJsonObject());
namespace OfflineReply {

// The pattern anchored at both ends of the path.
QRegularExpression pathPattern(const QString& pattern);
QRegularExpressionMatch matchPath(const QRegularExpression& pattern, const HttpRequest* request);
bool pathMatches(const QRegularExpression& pattern, const HttpRequest* request);

// A number of a path group that must fit a signed 64-bit integer (sale numbers
// become SQL integers and upload paths); false for anything longer.
bool toSaleNumber(const QString& digits, qint64* number);
// The digits of a path group as a bound SQL value: an integer when they fit 64
// bits (so "077" finds what the number 77 finds), else the digits as text.
QVariant sqlNumber(const QString& digits);

void setJson(HttpResponse* response, int status, const QJsonObject& body);
void setJson(HttpResponse* response, int status, const QJsonArray& body);
void setJson(HttpResponse* response, int status, const QJsonDocument& body);
// A JSON document already written as text (the JSON content type as setJson() sets it).
void setJsonText(HttpResponse* response, int status, const QByteArray& body);
// 200 with the JSON body and the header "X-Type" "Application", as the back
// office answers its list pages (goods, buyers).
void setListJson(HttpResponse* response, const QJsonObject& body);
// A plain-text body without a Content-Type of its own.
void setText(HttpResponse* response, int status, const QByteArray& body);
void setText(HttpResponse* response, int status, const QString& body);
// 302 with the JSON Content-Type, the Location and no body.
void redirect(HttpResponse* response, const QString& location);

// The request's "session" cookie, empty when there is none.
QString session(const HttpRequest* request);

// The parameters of a list page as the back office reads them: the whole URL
// percent-decoded, the text after its first "?", every "+" as a space, split
// into pairs at "&" and at the first "=" of each (a name without "=" is present
// with an empty value; of a name given twice the last value counts). A
// percent-encoded "&" therefore splits a value.
QMap<QString, QString> listParameters(const HttpRequest* request);

// "off_<n>_off": the identifier the front-end gets for a document numbered here.
QString offlineId(qint64 number);
// Today's local date as "yyyy-MM-dd", the "doc_date" of documents made here.
QString documentDate();

// Request bodies: the parsed document, or a null document for anything that is not JSON.
QJsonDocument parseBody(const HttpRequest* request);
// An object or array as stored in the tables: indented JSON text.
QString jsonText(const QJsonObject& object);
QString jsonText(const QJsonArray& array);

} // namespace OfflineReply
