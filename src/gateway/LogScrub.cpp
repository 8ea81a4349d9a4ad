#include "LogScrub.h"

#include "Masking.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// Member and field names whose values are secrets: password, AccessPassword, pwd,
// crpt_token, access_token, x_api_key, session, sessid, auth, credentials, ...
const QString SecretName =
    QStringLiteral("[A-Za-z0-9_\\-]*(?:pass(?:word|wd)?|pwd|token|secret|session|sess_?id|sid|api_?key|access_?key|"
                   "private_?key|auth|credentials?)(?:_?hash|_?id)?");

QString maskMatches(const QString& text, const QRegularExpression& pattern, const LogScrub::Mask& mask)
{
    QString result;
    int last = 0;
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += text.midRef(last, match.capturedStart(2) - last);
        result += mask(match.captured(2));
        last = match.capturedEnd(2);
    }
    result += text.midRef(last);
    return result;
}

// "name=value" pieces separated by `separator`, each value masked.
QString maskPairs(const QString& value, QChar separator)
{
    QStringList pieces = value.split(separator);
    for (QString& piece : pieces) {
        const int equals = piece.indexOf(QLatin1Char('='));
        if (equals >= 0)
            piece = piece.left(equals + 1) + Masking::secret(piece.mid(equals + 1).trimmed());
    }
    return pieces.join(separator);
}

} // namespace

namespace LogScrub {

QString headerValue(const QString& name, const QString& value)
{
    const QString key = name.trimmed().toLower();
    if (key == QLatin1String("cookie"))
        return maskPairs(value, QLatin1Char(';'));
    if (key == QLatin1String("set-cookie")) {
        // Only the cookie itself is secret; its attributes (path, expiry) help support staff.
        QStringList cookies = value.split(QLatin1Char('\n'));
        for (QString& cookie : cookies) {
            const int end = cookie.indexOf(QLatin1Char(';'));
            cookie = maskPairs(cookie.left(end), QLatin1Char(';')) + (end < 0 ? QString() : cookie.mid(end));
        }
        return cookies.join(QLatin1Char('\n'));
    }
    if (key == QLatin1String("authorization") || key == QLatin1String("proxy-authorization")) {
        const int space = value.indexOf(QLatin1Char(' '));
        return space < 0 ? Masking::secret(value) : value.left(space + 1) + Masking::secret(value.mid(space + 1));
    }
    if (key.contains(QLatin1String("token")) || key.contains(QLatin1String("api-key")) ||
        key.contains(QLatin1String("api_key")))
        return Masking::secret(value);
    return value;
}

QString text(const QString& original)
{
    return text(original, [](const QString& value) { return Masking::secret(value); });
}

QString text(const QString& original, const Mask& mask)
{
    // The quotes of a member may be escaped (JSON inside a JSON string, an INI
    // value or a log line): up to three backslashes before each. No closing quote
    // is needed: an abbreviated body may end inside the value.
    static const QRegularExpression jsonMember(
        QStringLiteral("(\\\\{0,3}\"%1\\\\{0,3}\"\\s*:\\s*\\\\{0,3}\")((?:[^\"\\\\]|\\\\++[^\"\\\\])*+)")
            .arg(SecretName),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression jsonNumber(
        QStringLiteral("(\\\\{0,3}\"%1\\\\{0,3}\"\\s*:\\s*)(-?[0-9][0-9.eE+\\-]*)").arg(SecretName),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression formField(
        QStringLiteral("((?:^|[?&;,\\s\"'(])%1=)([^&;,\\s\"')]*)").arg(SecretName),
        QRegularExpression::CaseInsensitiveOption);
    return maskMatches(maskMatches(maskMatches(original, jsonMember, mask), jsonNumber, mask), formField, mask);
}

QString body(const QByteArray& body)
{
    if (body.size() > LongBody) {
        return text(QString::fromUtf8(body.left(AbbreviatedLength))) + QStringLiteral(" and more ") +
               QString::number(body.size() - AbbreviatedLength) + QStringLiteral(" characters...");
    }
    return text(QString::fromUtf8(body));
}

} // namespace LogScrub
