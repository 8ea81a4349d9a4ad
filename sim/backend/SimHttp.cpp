/*
 * Parses and builds HTTP/1.1 messages as raw bytes. parseRequest() turns a receive buffer into a
 * Request and stops at the first piece that is missing or bad. A server answers with a Reply, and
 * serializeReply() turns it back into bytes with its own Content-Length and Connection headers.
 * Headers are kept as ordered name and value pairs and looked up case-insensitively. gzip() and
 * gunzip() wrap zlib for gzip-framed data, and captured() takes one group out of an anchored path
 * match.
 */
#include "SimHttp.h"

#include <QRegularExpression>

#include <QJsonDocument>

#include <zlib.h>

namespace Sim {

namespace {
const QByteArray CRLF = QByteArrayLiteral("\r\n");

// The end of the header block and the length of its terminator; -1 while it has not arrived.
QPair<int, int> headerEnd(const QByteArray& buffer)
{
    // Both terminators are searched because a client may end lines with a bare LF, and the earlier
    // one wins: "GET / HTTP/1.1\n\nX\r\n\r\n" ends at offset 14 with length 2.
    const int crlf = buffer.indexOf("\r\n\r\n");
    const int lf = buffer.indexOf("\n\n");
    if (crlf >= 0 && (lf < 0 || crlf < lf))
        return {crlf, 4};
    if (lf >= 0)
        return {lf, 2};
    return {-1, 0};
}

bool isToken(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        // Spaces, control bytes, bytes outside printable ASCII and the listed separators are
        // refused, so a header name such as "Content Type" fails.
        if (c <= ' ' || c >= 127 || QByteArrayLiteral("()<>@,;:\\\"/[]?={}").contains(c))
            return false;
    }
    return true;
}
} // namespace

QByteArray Request::header(const QByteArray& name) const
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}

QString Request::cookie(const QString& name) const
{
    for (const auto& header : headers) {
        if (header.first.compare("Cookie", Qt::CaseInsensitive) != 0)
            continue;
        // Each piece between semicolons is trimmed on both sides of its '='. A piece with no name
        // before '=' is skipped, and the first matching name across all Cookie headers wins.
        const QList<QByteArray> pieces = header.second.split(';');
        for (const QByteArray& piece : pieces) {
            const int equals = piece.indexOf('=');
            if (equals > 0 && QString::fromUtf8(piece.left(equals).trimmed()) == name)
                return QString::fromUtf8(piece.mid(equals + 1).trimmed());
        }
    }
    return QString();
}

QJsonObject Request::jsonObject(bool* ok) const
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // ok is true only for a well-formed JSON object. An array or a broken body still returns the
    // empty object of document.object().
    if (ok)
        *ok = error.error == QJsonParseError::NoError && document.isObject();
    return document.object();
}

Reply& Reply::setHeader(const QByteArray& name, const QByteArray& value)
{
    for (auto& header : headers) {
        // Only the first header of that name is replaced, and any later duplicates stay.
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return *this;
        }
    }
    headers.append({name, value});
    return *this;
}

Reply& Reply::addHeader(const QByteArray& name, const QByteArray& value)
{
    headers.append({name, value});
    return *this;
}

Reply Reply::json(const QJsonObject& object, int status)
{
    Reply reply;
    reply.status = status;
    reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    reply.setHeader("Content-Type", "application/json; charset=UTF-8");
    return reply;
}

Reply Reply::text(const QByteArray& text, int status, const QByteArray& contentType)
{
    Reply reply;
    reply.status = status;
    reply.body = text;
    reply.setHeader("Content-Type", contentType);
    return reply;
}

Reply Reply::error(int status, const QString& message)
{
    QJsonObject object{{QStringLiteral("error"), status}};
    // An empty message falls back to the reason phrase, so error(404) gives
    // {"error":404,"message":"Not Found"}.
    object.insert(QStringLiteral("message"), message.isEmpty() ? QString::fromLatin1(reasonPhrase(status)) : message);
    return json(object, status);
}

Reply Reply::drop()
{
    Reply reply;
    reply.dropConnection = true;
    return reply;
}

ParseResult parseRequest(const QByteArray& buffer, qint64 maxBodySize)
{
    ParseResult result;
    const auto [end, terminatorLength] = headerEnd(buffer);
    // Nothing is parsed until the whole header block has arrived. Until then the result stays
    // Incomplete with headersComplete false.
    if (end < 0)
        return result;

    // Lines are split on LF and a trailing CR is chopped, so CRLF lines and bare-LF lines are read
    // alike.
    QList<QByteArray> lines = buffer.left(end).split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    const QList<QByteArray> requestLine = lines.takeFirst().split(' ');
    // The request line must have exactly three parts split on single spaces. "GET  / HTTP/1.1"
    // with two spaces splits into four parts and is refused.
    if (requestLine.size() != 3 || !isToken(requestLine.at(0)) || !requestLine.at(1).startsWith('/') ||
        !requestLine.at(2).startsWith("HTTP/1.")) {
        result.status = ParseResult::BadRequest;
        return result;
    }
    Request& request = result.request;
    request.method = requestLine.at(0);
    request.target = requestLine.at(1);
    request.version = requestLine.at(2);
    // The query is everything after the first '?'. Neither path nor query is percent-decoded.
    const int question = request.target.indexOf('?');
    request.path = QString::fromUtf8(question < 0 ? request.target : request.target.left(question));
    if (question >= 0)
        request.query = QString::fromUtf8(request.target.mid(question + 1));

    for (const QByteArray& line : qAsConst(lines)) {
        const int colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.left(colon))) {
            result.status = ParseResult::BadRequest;
            return result;
        }
        // Values are trimmed, and repeated names are all kept in order, though header() returns
        // only the first.
        request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    // From here on the request line and headers are usable, even when the result ends as an error
    // or still waits for the body.
    result.headersComplete = true;

    // Any Transfer-Encoding is refused, chunked or not, so only Content-Length can frame a body.
    if (!request.header("Transfer-Encoding").isEmpty()) {
        result.status = ParseResult::Unsupported;
        return result;
    }
    qint64 bodySize = 0;
    const QByteArray contentLength = request.header("Content-Length");
    // A missing Content-Length means an empty body. A length that is not a number, or is negative,
    // is a bad request.
    if (!contentLength.isEmpty()) {
        bool ok = false;
        bodySize = contentLength.toLongLong(&ok);
        if (!ok || bodySize < 0) {
            result.status = ParseResult::BadRequest;
            return result;
        }
    }
    // The declared length is checked before the body arrives, so an oversized upload is refused
    // without waiting for its bytes.
    if (bodySize > maxBodySize) {
        result.status = ParseResult::TooLarge;
        return result;
    }
    const qint64 bodyStart = end + terminatorLength;
    // If the headers end at 100 with a 4-byte terminator, the body starts at 104, and with
    // Content-Length 10 the buffer needs 114 bytes. Until then the result is Incomplete and
    // records whether the client waits for 100 Continue.
    if (buffer.size() - bodyStart < bodySize) {
        result.expectsContinue = request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0;
        return result;
    }
    request.body = buffer.mid(int(bodyStart), int(bodySize));
    // consumed lets the caller remove exactly this request and keep any bytes of a next pipelined
    // one.
    result.consumed = bodyStart + bodySize;
    result.status = ParseResult::Complete;
    return result;
}

QByteArray reasonPhrase(int status)
{
    // Unlisted codes get the generic phrase "Status", so the status line still has all three
    // parts.
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

QByteArray gzip(const QByteArray& data)
{
    z_stream stream = {};
    // 15 window bits plus 16: a gzip header and trailer instead of the zlib ones.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    // The buffer is deflateBound plus 32 bytes, so that one deflate call with Z_FINISH is expected
    // to finish the stream. Any result short of Z_STREAM_END returns an empty array.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))) + 32, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const uLong written = stream.total_out;
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        return QByteArray();
    // Cut down to the bytes deflate actually wrote, taken from total_out.
    out.truncate(int(written));
    return out;
}

QByteArray gunzip(const QByteArray& data)
{
    z_stream stream = {};
    // 15 + 16 accepts only gzip framing, the form that gzip() writes.
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
        return QByteArray();
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    QByteArray out;
    char buffer[16384];
    int result = Z_OK;
    // Output is drained 16 KiB at a time until zlib reports the end of the stream. An error code
    // or a truncated stream yields an empty array, never partial data.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof(buffer);
        result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_OK || result == Z_STREAM_END)
            out.append(buffer, int(sizeof(buffer) - stream.avail_out));
        if (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)
            break; // truncated input
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

QByteArray serializeReply(const Reply& reply, bool headRequest, bool keepAlive)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + CRLF;
    for (const auto& header : reply.headers) {
        // The reply's own Content-Length and Connection headers are dropped and written afresh, so
        // the length always matches the body and the connection header matches keepAlive.
        if (header.first.compare("Content-Length", Qt::CaseInsensitive) == 0 ||
            header.first.compare("Connection", Qt::CaseInsensitive) == 0)
            continue;
        out += header.first + ": " + header.second + CRLF;
    }
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + CRLF;
    out += (keepAlive ? QByteArrayLiteral("Connection: keep-alive") : QByteArrayLiteral("Connection: close")) + CRLF +
           CRLF;
    // For HEAD the body's length is still announced, but the body itself is left out.
    if (!headRequest)
        out += reply.body;
    return out;
}

QString captured(const QString& pattern, const QString& path, int group)
{
    // The pattern is anchored, so "/a/(\d+)" matches "/a/12", while "/a/12/b" does not match and
    // gives an empty string.
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(path).captured(group);
}

} // namespace Sim
