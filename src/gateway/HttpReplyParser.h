#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Reads one HTTP/1.x reply as its bytes arrive: the status line, the header
// block and the body, framed by "Content-Length", by chunks or by the end of
// the connection. Interim replies (100 Continue and the like) are skipped. The
// parser only looks at what it was given: it never waits and never allocates
// more than the reply needs.
//
// Usage:
//     HttpReplyParser parser(isHead);
//     ... on every read: if (parser.feed(socket->readAll()) != HttpReplyParser::Incomplete) done();
//     ... when the peer closes first:  parser.finishAtClose();
class HttpReplyParser
{
public:
    enum Result { Incomplete, Complete, Failed };

    // Limits against a peer that sends without end.
    static constexpr int MaxHeaderBlock = 256 * 1024;
    static constexpr qint64 MaxBodySize = 512LL * 1024 * 1024;

    // A reply to HEAD has a header block and never a body.
    explicit HttpReplyParser(bool headRequest = false) : m_headRequest(headRequest) {}

    Result feed(const QByteArray& bytes);
    // The peer closed the connection: a body that runs to the close is complete
    // now; anything else that is not complete yet has failed.
    Result finishAtClose();

    Result result() const;
    bool isComplete() const { return m_state == State::Done; }
    bool hasFailed() const { return m_state == State::Error; }
    // Whether any byte of a reply arrived (a reused connection that closes
    // before the first byte may simply have been closed by the peer meanwhile).
    bool receivedAnything() const { return m_received > 0; }
    QString errorString() const { return m_error; }

    int status() const { return m_status; }
    QByteArray reasonPhrase() const { return m_reason; }
    // Header lines as received, one pair per line, names as sent.
    const QList<QPair<QByteArray, QByteArray>>& headers() const { return m_headers; }
    // The value of that header (case-insensitive); several lines are joined with
    // ", " ("Set-Cookie" lines with line feeds). Empty when absent.
    QByteArray header(const QByteArray& name) const;
    // The same lookup over any list of header lines.
    static QByteArray joinedHeader(const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& name);
    const QByteArray& body() const { return m_body; }
    // Whether the connection may carry another request after this reply.
    bool keepsConnection() const;
    // Bytes that came after the end of the reply (a peer that sends unasked).
    bool hasTrailingBytes() const { return m_trailing; }

private:
    enum class State { StatusLine, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailers, BodyToClose, Done, Error };

    bool takeLine(QByteArray* line);
    // A line of the header block or the trailers, counted against MaxHeaderBlock.
    bool takeCountedLine(QByteArray* line);
    bool couldBeStatusLine() const;
    bool parseStatusLine(const QByteArray& line);
    bool parseHeaderLine(const QByteArray& line);
    void headerBlockDone();
    bool parseChunkSize(const QByteArray& line);
    void fail(const QString& why);
    void run();
    void compact();

    bool m_headRequest = false;
    State m_state = State::StatusLine;
    QByteArray m_buffer;
    int m_position = 0;
    qint64 m_received = 0;
    int m_headerBytes = 0;
    int m_status = 0;
    int m_minorVersion = 1;
    QByteArray m_reason;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QByteArray m_body;
    qint64 m_remaining = 0;
    bool m_connectionClose = false;
    bool m_connectionKeepAlive = false;
    bool m_trailing = false;
    QString m_error;
};
