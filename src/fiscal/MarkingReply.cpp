/*
 * Turns a marking service's JSON answer into a Parsed verdict. The body is parsed and the verdict
 * object is picked: the whole object for the local module, or the first codesResponse element for
 * TS PIoT. fromVerdict() then copies its members into the CrmResult. A body that fails to parse,
 * or that has no such object, yields an invalid Parsed with error Ok and only the message set.
 */
#include "MarkingReply.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

// 2^63: doubles at or above it do not fit a signed 64-bit number.
constexpr double Int64Bound = 9223372036854775808.0;

MarkingReply::Parsed fromVerdict(const QJsonObject& verdict, const QJsonDocument& whole, const QString& message)
{
    MarkingReply::Parsed parsed;
    const QJsonValue code = verdict.value(QStringLiteral("code"));
    const double number = code.toDouble();
    // A code that is no whole number of the int range is as good as none.
    parsed.valid = code.isDouble() && std::trunc(number) == number && std::fabs(number) <= 2147483647.0;
    parsed.result.error = parsed.valid ? int(number) : 0;
    parsed.result.message = message;
    parsed.result.description = verdict.value(QStringLiteral("description")).toString();
    parsed.result.docNum = QString::fromUtf8(whole.toJson(QJsonDocument::Compact));
    parsed.result.docNumCcm = MarkingReply::timestampText(verdict.value(QStringLiteral("reqTimestamp")));
    parsed.result.docFpd = verdict.value(QStringLiteral("reqId")).toString();
    return parsed;
}

QJsonDocument parse(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // A malformed body becomes an empty document, which the callers then treat as having no
    // verdict object.
    return error.error == QJsonParseError::NoError ? document : QJsonDocument();
}

MarkingReply::Parsed invalid(const QString& message)
{
    MarkingReply::Parsed parsed;
    parsed.result = CrmResult(CrmResult::Ok, message, QString());
    return parsed;
}

} // namespace

namespace MarkingReply {

QString timestampText(const QJsonValue& value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Whole doubles within the signed 64-bit range print exactly. 2^63 itself does not fit and
        // gives "0", as does 1.5.
        if (std::trunc(number) == number && number < Int64Bound && number >= -Int64Bound)
            return QString::number(qint64(number));
        return QStringLiteral("0");
    }
    if (value.isString()) {
        bool ok = false;
        const qint64 number = value.toString().toLongLong(&ok);
        // The string must parse fully as a 64-bit integer: "123" gives "123", and "12a" gives "0".
        return ok ? QString::number(number) : QStringLiteral("0");
    }
    return QStringLiteral("0");
}

Parsed fromLocalModule(const QByteArray& body, const QString& message)
{
    const QJsonDocument document = parse(body);
    if (!document.isObject())
        return invalid(message);
    return fromVerdict(document.object(), document, message);
}

Parsed fromTsPiot(const QByteArray& body, const QString& message)
{
    const QJsonDocument document = parse(body);
    const QJsonValue first = document.object().value(QStringLiteral("codesResponse")).toArray().first();
    if (!first.isObject())
        return invalid(message);
    return fromVerdict(first.toObject(), document, message);
}

} // namespace MarkingReply
