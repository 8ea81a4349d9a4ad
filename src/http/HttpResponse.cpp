/*
 * Turns a handler's response into bytes in two forms: a stored form (code line, headers, blank
 * line, body) kept in cache files and read back, and the wire form with a status line and the
 * server's default headers filled in where the handler set none. Reason phrases come from a fixed
 * table of codes. A deferred response stays unready until complete() runs once, which emits
 * completed() for the server's middleware and then the waiting connection.
 */
#include "HttpResponse.h"

#include "HttpText.h"

#include <QHash>

namespace {

// The application name, as the "Server" header names it.
const QString ServerName = QStringLiteral("Велтис.маркет");

const QHash<int, QString>& statusTexts()
{
    // Built once on first use; a code missing from it, 429 for one, gives an empty phrase through
    // QHash::value.
    static const QHash<int, QString> texts = {
        {100, QStringLiteral("Continue")},
        {101, QStringLiteral("Switching Protocols")},
        {102, QStringLiteral("Processing")},
        {200, QStringLiteral("OK")},
        {201, QStringLiteral("Created")},
        {202, QStringLiteral("Accepted")},
        {203, QStringLiteral("Non-Authoritative Information")},
        {204, QStringLiteral("No Content")},
        {205, QStringLiteral("Reset Content")},
        {206, QStringLiteral("Partial Content")},
        {207, QStringLiteral("Multi-Status")},
        {300, QStringLiteral("Multiple Choices")},
        {301, QStringLiteral("Moved Permanently")},
        {302, QStringLiteral("Moved Temporarily")},
        {303, QStringLiteral("See Other")},
        {304, QStringLiteral("Not Modified")},
        {305, QStringLiteral("Use Proxy")},
        {307, QStringLiteral("Temporary Redirect")},
        {400, QStringLiteral("Bad Request")},
        {401, QStringLiteral("Unauthorized")},
        {402, QStringLiteral("Payment Required")},
        {403, QStringLiteral("Forbidden")},
        {404, QStringLiteral("Not Found")},
        {405, QStringLiteral("Method Not Allowed")},
        {406, QStringLiteral("Not Acceptable")},
        {407, QStringLiteral("Proxy Authentication Required")},
        {408, QStringLiteral("Request Time-out")},
        {409, QStringLiteral("Conflict")},
        {410, QStringLiteral("Gone")},
        {411, QStringLiteral("Length Required")},
        {412, QStringLiteral("Precondition Failed")},
        {413, QStringLiteral("Request Entity Too Large")},
        {414, QStringLiteral("Request-URI Too Large")},
        {415, QStringLiteral("Unsupported Media Type")},
        {416, QStringLiteral("Requested Range Not Satisfiable")},
        {417, QStringLiteral("Expectation Failed")},
        {418, QStringLiteral("I\"m a teapot")},
        {422, QStringLiteral("Unprocessable Entity")},
        {423, QStringLiteral("Locked")},
        {424, QStringLiteral("Failed Dependency")},
        {425, QStringLiteral("Unordered Collection")},
        {426, QStringLiteral("Upgrade Required")},
        {500, QStringLiteral("Internal Server Error")},
        {501, QStringLiteral("Not Implemented")},
        {502, QStringLiteral("Bad Gateway")},
        {503, QStringLiteral("Service Unavailable")},
        {504, QStringLiteral("Gateway Time-out")},
        {505, QStringLiteral("HTTP Version not supported")},
        {506, QStringLiteral("Variant Also Negotiates")},
        {507, QStringLiteral("Insufficient Storage")},
        {509, QStringLiteral("Bandwidth Limit Exceeded")},
        {510, QStringLiteral("Not Extended")},
    };
    return texts;
}

// Headers one per line in name order, then the blank line and the body.
QByteArray headersAndBody(const QMap<QString, QString>& headers, const QByteArray& body)
{
    // Writes each map entry as one line; Set-Cookie gets no lines of its own here, unlike in the
    // wire form.
    QByteArray out;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        out += it.key().toUtf8();
        out += ": ";
        out += it.value().toUtf8();
        out += '\n';
    }
    out += '\n';
    out += body;
    return out;
}

// The header lines and the blank line; every "Set-Cookie" entry gets a line of
// its own: cookies cannot be joined into one header value.
void appendWireHeaders(const AbstractHttp& http, QByteArray* out)
{
    const QMap<QString, QString> headers = http.headers();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        // Matched without regard to case; two cookies set on the response become two separate
        // Set-Cookie lines.
        const QStringList values = it.key().compare(QLatin1String("Set-Cookie"), Qt::CaseInsensitive) == 0
                                       ? http.headerValuesNamed(it.key())
                                       : QStringList{it.value()};
        for (const QString& value : values) {
            *out += it.key().toUtf8();
            *out += ": ";
            *out += value.toUtf8();
            *out += '\n';
        }
    }
    *out += '\n';
}

} // namespace

HttpResponse::HttpResponse(QObject* parent) : AbstractHttp(parent) {}

void HttpResponse::setJson(int status, const QJsonDocument& body, QJsonDocument::JsonFormat format)
{
    setStatusCode(status);
    if (!hasHeader(QStringLiteral("Content-Type")))
        setHeader(QStringLiteral("Content-Type"), jsonContentType());
    setBody(body.toJson(format));
}

QString HttpResponse::statusTextFor(int code)
{
    return statusTexts().value(code);
}

QByteArray HttpResponse::toStoredText() const
{
    // Status 200 with Content-Type text/plain and body hi becomes 200, Content-Type: text/plain,
    // an empty line and hi, each line ended by LF.
    return QByteArray::number(m_statusCode) + '\n' + headersAndBody(headers(), body());
}

void HttpResponse::fromStoredText(const QByteArray& text)
{
    // Starts from no headers and cookies, so reading into a used response does not mix in old
    // ones.
    clearHeadersAndCookies();
    int pos = 0;
    QByteArray line;
    HttpText::nextLine(text, pos, line);
    // A first line that is not a number gives status 0.
    m_statusCode = line.trimmed().toInt();
    while (HttpText::nextLine(text, pos, line)) {
        const QString decoded = QString::fromUtf8(line);
        if (decoded.trimmed().isEmpty())
            break;
        const auto header = HttpText::splitHeaderLine(decoded);
        addHeader(header.first.toLower(), header.second.toLower());
    }
    setBody(text.mid(pos));
}

QByteArray HttpResponse::toWireFormat()
{
    // wireHead may add headers, so this is not const, and the head reflects the body size at this
    // moment.
    QByteArray out = wireHead();
    out += body();
    return out;
}

QByteArray HttpResponse::wireHead()
{
    // Content-Length is taken from the body as it is now; the body must be final before this call
    // or the count no longer matches.
    if (!hasHeader(QStringLiteral("Content-Length")))
        setHeader(QStringLiteral("Content-Length"), QString::number(body().size()));
    if (!hasHeader(QStringLiteral("Server")))
        setHeader(QStringLiteral("Server"), ServerName);
    if (!hasHeader(QStringLiteral("Connection")))
        setHeader(QStringLiteral("Connection"), QStringLiteral("close"));

    // Codes without a phrase still get the space: 429 gives HTTP/1.1 429 followed by a space and
    // LF.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(m_statusCode) + ' ' + statusText().toUtf8() + '\n';
    appendWireHeaders(*this, &out);
    return out;
}

HttpResponder HttpResponse::defer()
{
    m_deferred = true;
    return HttpResponder(this);
}

void HttpResponse::complete()
{
    // Ignored for a response answered at once and after the first completion, so completed() fires
    // at most once.
    if (!m_deferred || m_completed)
        return;
    m_completed = true;
    emit completed();
}

void HttpResponder::complete()
{
    // The QPointer is null once the response was deleted with its connection, so a late completion
    // does nothing.
    if (m_response)
        m_response->complete();
}
