/*
 * Builds a request from the raw bytes the server read: the request line gives method, target and
 * version, the lines up to the first blank one become headers, and the rest is the body. Host and
 * cookie headers are applied only after all headers are in; a malformed request line is only
 * logged and the defaults stay.
 */
#include "HttpRequest.h"

#include "HttpText.h"
#include "Log.h"

#include <QMetaEnum>
#include <QStringList>

namespace {

int methodOf(const QString& text)
{
    // Looks the word up among the HttpMethod keys, so POST becomes HTTP_POST and 3, while an
    // unknown word such as FOO gives -1.
    static const QMetaEnum methods = QMetaEnum::fromType<HttpRequest::HttpMethod>();
    bool ok = false;
    const int value = methods.keyToValue(QByteArray("HTTP_" + text.toUtf8()).constData(), &ok);
    return ok ? value : -1;
}

} // namespace

HttpRequest::HttpRequest(const QByteArray& data, QObject* parent, quint16 localPort)
    : AbstractHttp(parent), m_localPort(localPort)
{
    m_url.setScheme(QStringLiteral("http"));
    m_url.setPath(QStringLiteral("/"));
    parse(data);
}

void HttpRequest::parse(const QByteArray& data)
{
    int pos = 0;
    QByteArray line;
    HttpText::nextLine(data, pos, line);

    // Runs of spaces collapse, but a target with a space in it makes more than three pieces and
    // the line counts as malformed.
    const QStringList pieces = QString::fromUtf8(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (pieces.size() == 3) {
        m_methodText = pieces.at(0).toUpper();
        const QString& target = pieces.at(1);
        // A '?' at the very start is not taken as a separator, so the whole target becomes the
        // path; an empty query after '?' sets no query.
        const int question = target.indexOf(QLatin1Char('?'));
        // The target arrives percent-encoded: path() decodes it, url() keeps it encoded.
        if (question >= 1) {
            m_url.setPath(target.left(question), QUrl::TolerantMode);
            const QString query = target.mid(question + 1);
            if (!query.isEmpty())
                m_url.setQuery(query, QUrl::TolerantMode);
        } else {
            m_url.setPath(target, QUrl::TolerantMode);
        }
        // Any other version word keeps 1.0.
        if (pieces.at(2).toUpper() == QLatin1String("HTTP/1.1"))
            m_version = QStringLiteral("1.1");
    } else {
        tCritical() << "Некорректный HTTP заголовок";
        tDebug() << "(" << pieces.join(QStringLiteral(", ")) << ")";
    }
    // After a malformed line m_methodText is still GET, so the method becomes HTTP_GET.
    m_method = methodOf(m_methodText);

    while (HttpText::nextLine(data, pos, line)) {
        const QString text = QString::fromUtf8(line);
        if (text.trimmed().isEmpty())
            break;
        const auto header = HttpText::splitHeaderLine(text);
        addHeader(header.first, header.second);
    }
    setBody(data.mid(pos));

    if (hasHeader(QStringLiteral("host")))
        applyHost(header(QStringLiteral("host")));
    if (hasHeader(QStringLiteral("cookie")))
        applyCookies(header(QStringLiteral("cookie")));
}

void HttpRequest::applyHost(const QString& host)
{
    QString name;
    // Stays 80 when the header names no port, so a plain localhost gives the URL an explicit port
    // 80.
    QString port = QStringLiteral("80");
    if (host.startsWith(QLatin1Char('['))) {
        // An IPv6 literal carries colons of its own.
        const int close = host.indexOf(QLatin1Char(']'));
        // [::1]:8080 gives host ::1 and port 8080; without a closing bracket everything after the
        // opening one becomes the name.
        name = host.mid(1, close < 0 ? -1 : close - 1);
        if (close >= 0 && host.mid(close + 1).startsWith(QLatin1Char(':')))
            port = host.mid(close + 2);
    } else {
        const int colon = host.indexOf(QLatin1Char(':'));
        name = colon < 0 ? host : host.left(colon);
        if (colon >= 0)
            port = host.mid(colon + 1);
    }
    QUrl url = m_url;
    url.setHost(name);
    bool ok = false;
    const int number = port.toInt(&ok);
    // A port that is not a number from 0 to 65535, as in example:abc, leaves the URL's port unset.
    if (ok && number >= 0 && number <= 0xFFFF)
        url.setPort(number);
    // A host QUrl refuses would make the whole URL invalid; the path must survive it.
    if (url.isValid())
        m_url = url;
}

void HttpRequest::applyCookies(const QString& value)
{
    // Splits at each ';' and then at the first '=', so a=1; b; c=x=y gives a as 1, b empty and c
    // as x=y.
    const QStringList pieces = value.split(QLatin1Char(';'));
    for (const QString& piece : pieces) {
        const int equals = piece.indexOf(QLatin1Char('='));
        if (equals < 0)
            setCookie(piece.trimmed(), QString());
        else
            setCookie(piece.left(equals).trimmed(), piece.mid(equals + 1).trimmed());
    }
}
