/*
 * Helpers shared by the offline handlers for matching request paths, reading cookies, query
 * parameters and JSON bodies, and writing JSON, text and redirect replies; they keep no state, so
 * handlers can call them in any order.
 */
#include "OfflineReply.h"

#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"

#include <QDate>
#include <QUrl>

namespace {
const QString ContentType = QStringLiteral("Content-Type");
const QString SessionCookie = QStringLiteral("session");
} // namespace

namespace OfflineReply {

QRegularExpression pathPattern(const QString& pattern)
{
    // Anchoring makes the pattern match the whole path: "/id12/addons/retail_tablet/logout.php"
    // matches the logout pattern, "/x/id12/addons/retail_tablet/logout.php" does not.
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern));
}

QRegularExpressionMatch matchPath(const QRegularExpression& pattern, const HttpRequest* request)
{
    return pattern.match(request->path());
}

bool pathMatches(const QRegularExpression& pattern, const HttpRequest* request)
{
    return matchPath(pattern, request).hasMatch();
}

bool toSaleNumber(const QString& digits, qint64* number)
{
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    if (ok && number)
        *number = value;
    // Examples: "00123" stores 123 and returns true; "12a" returns false and leaves *number
    // unchanged; a null `number` only checks the digits.
    return ok && !digits.isEmpty();
}

QVariant sqlNumber(const QString& digits)
{
    qint64 number = 0;
    // A value that is not a number stays a string, so "42" binds as the integer 42 and "abc" as
    // the text "abc".
    return toSaleNumber(digits, &number) ? QVariant(number) : QVariant(digits);
}

void setJson(HttpResponse* response, int status, const QJsonDocument& body)
{
    response->setJson(status, body, QJsonDocument::Indented);
}

void setJson(HttpResponse* response, int status, const QJsonObject& body)
{
    setJson(response, status, QJsonDocument(body));
}

void setJson(HttpResponse* response, int status, const QJsonArray& body)
{
    setJson(response, status, QJsonDocument(body));
}

void setJsonText(HttpResponse* response, int status, const QByteArray& body)
{
    response->setStatusCode(status);
    // A Content-Type set earlier by the caller is kept; only a missing one is set to JSON.
    if (!response->hasHeader(ContentType))
        response->setHeader(ContentType, HttpResponse::jsonContentType());
    response->setBody(body);
}

void setListJson(HttpResponse* response, const QJsonObject& body)
{
    setJson(response, 200, body);
    // Set after setJson, so the status is 200 and the extra header joins the JSON content type.
    response->setHeader(QStringLiteral("X-Type"), QStringLiteral("Application"));
}

void setText(HttpResponse* response, int status, const QByteArray& body)
{
    // No Content-Type is set here; the body goes out as given.
    response->setStatusCode(status);
    response->setBody(body);
}

void setText(HttpResponse* response, int status, const QString& body)
{
    setText(response, status, body.toUtf8());
}

void redirect(HttpResponse* response, const QString& location)
{
    response->setStatusCode(302);
    response->setHeader(ContentType, HttpResponse::jsonContentType());
    response->setHeader(QStringLiteral("Location"), location);
    // The body is emptied, so anything written to the response before is dropped.
    response->setBody(QByteArray());
}

QString session(const HttpRequest* request)
{
    // Never a null string: the tables keep the session in NOT NULL columns.
    const QString value = request->cookie(SessionCookie);
    return value.isNull() ? QStringLiteral("") : value;
}

QMap<QString, QString> listParameters(const HttpRequest* request)
{
    QMap<QString, QString> parameters;
    const QString url = QUrl::fromPercentEncoding(request->url().toEncoded());
    const int question = url.indexOf(QLatin1Char('?'));
    if (question < 0)
        return parameters;
    QString query = url.mid(question + 1);
    // The whole URL is percent-decoded first, then '+' becomes a space; for "?a=1&b&c=x+y&=5" the
    // result is a:"1", b:"", c:"x y", and the pair with no name is skipped.
    query.replace(QLatin1Char('+'), QLatin1Char(' '));
    const QStringList pairs = query.split(QLatin1Char('&'));
    for (const QString& pair : pairs) {
        const int equals = pair.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? pair : pair.left(equals);
        if (!name.isEmpty())
            parameters.insert(name, equals < 0 ? QStringLiteral("") : pair.mid(equals + 1));
    }
    return parameters;
}

QString offlineId(qint64 number)
{
    // For 17 the id is "off_17_off".
    return QStringLiteral("off_") + QString::number(number) + QStringLiteral("_off");
}

QString documentDate()
{
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

QJsonDocument parseBody(const HttpRequest* request)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(request->body(), &error);
    // Invalid JSON gives an empty document instead of a partial one.
    return error.error == QJsonParseError::NoError ? document : QJsonDocument();
}

QString jsonText(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

QString jsonText(const QJsonArray& array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
}

} // namespace OfflineReply
