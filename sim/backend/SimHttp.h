#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

// The HTTP/1.1 pieces of the simulators: a request, a reply, a parser that
// works on bytes only and the serialisation of a reply. Written apart from the
// system's own server on purpose, so a fault there cannot hide behind the same
// code in the simulator.
namespace Sim {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct Request
{
    QByteArray method;
    // "HTTP/1.1" or "HTTP/1.0".
    QByteArray version;
    // The request target as sent: path and query, still percent-encoded.
    QByteArray target;
    QString path;
    QString query;
    HeaderList headers;
    QByteArray body;

    // The first header of that name (case-insensitive), or an empty array.
    QByteArray header(const QByteArray& name) const;
    // A cookie of the "Cookie" headers, or an empty string.
    QString cookie(const QString& name) const;
    // The body as a JSON object; `ok` tells whether it was one.
    QJsonObject jsonObject(bool* ok = nullptr) const;
};

struct Reply
{
    int status = 200;
    HeaderList headers;
    QByteArray body;
    // Wait this long before answering (on top of the server's own delay).
    int delayMs = 0;
    // Close the connection without any answer, as a crashed backend would.
    bool dropConnection = false;

    // Replaces a header of that name; addHeader() keeps earlier ones (several "Set-Cookie").
    Reply& setHeader(const QByteArray& name, const QByteArray& value);
    Reply& addHeader(const QByteArray& name, const QByteArray& value);

    static Reply json(const QJsonObject& object, int status = 200);
    static Reply text(const QByteArray& text, int status = 200,
                      const QByteArray& contentType = "text/plain; charset=UTF-8");
    // {"error": status, "message": message}
    static Reply error(int status, const QString& message = QString());
    static Reply drop();
};

using Handler = std::function<Reply(const Request&)>;

// Reads one request from the bytes received so far.
//
// Usage:
//     const Sim::ParseResult parsed = Sim::parseRequest(buffer, limit);
//     if (parsed.status == Sim::ParseResult::Incomplete) wait for more bytes
struct ParseResult
{
    enum Status { Incomplete, Complete, BadRequest, TooLarge, Unsupported };
    Status status = Incomplete;
    Request request;
    // The header block is complete (the request line and headers in `request` are valid).
    bool headersComplete = false;
    // The client waits for "100 Continue" before sending its body.
    bool expectsContinue = false;
    // Bytes of the buffer that the complete request took (header block and body).
    qint64 consumed = 0;
};

ParseResult parseRequest(const QByteArray& buffer, qint64 maxBodySize);

QByteArray reasonPhrase(int status);
// The gzip form of the data (header 1F 8B 08, deflate, CRC and size), as "gzip" writes it.
QByteArray gzip(const QByteArray& data);
// The data of a gzip stream; empty when it is not one or is damaged.
QByteArray gunzip(const QByteArray& data);
// Status line, the reply's headers, "Content-Length", "Connection: close" (or
// "keep-alive" when the connection stays open), the body (none for HEAD).
QByteArray serializeReply(const Reply& reply, bool headRequest = false, bool keepAlive = false);
// Group `group` of `pattern` matched against the whole `path` ("" when it does not match).
QString captured(const QString& pattern, const QString& path, int group);

} // namespace Sim
