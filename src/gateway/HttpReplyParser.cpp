/*
 * Parses an HTTP/1.x reply as it arrives. feed adds bytes to the buffer, run walks a state machine
 * from the status line through the header block to a body counted by Content-Length, sent in
 * chunks or read until the connection closes, and compact drops what was consumed. finishAtClose
 * ends a body read until close and fails any other unfinished reply. Size limits on the header
 * block and the body make the parse fail, and once failed it stays failed. Bytes after a complete
 * reply are recorded as trailing, which keepsConnection reads before allowing reuse.
 */
#include "HttpReplyParser.h"

#include "HttpText.h"

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

// Comma-separated tokens of a header value, trimmed and in lower case.
QList<QByteArray> tokens(const QByteArray& value)
{
    // Empty pieces are dropped, e.g. "Keep-Alive, , Upgrade" gives "keep-alive" and "upgrade".
    QList<QByteArray> result;
    const QList<QByteArray> parts = value.split(',');
    for (const QByteArray& part : parts) {
        const QByteArray token = part.trimmed().toLower();
        if (!token.isEmpty())
            result.append(token);
    }
    return result;
}

} // namespace

HttpReplyParser::Result HttpReplyParser::feed(const QByteArray& bytes)
{
    if (m_state == State::Error)
        return Failed;
    // Every byte is counted, also after the reply is done, so finishAtClose can tell a silent peer
    // from an incomplete reply.
    m_received += bytes.size();
    if (m_state == State::Done) {
        // Bytes after a complete reply are not parsed; they only mark the reply as followed by
        // more data.
        m_trailing = m_trailing || !bytes.isEmpty();
        return Complete;
    }
    // compact leaves m_position at 0, so either everything was consumed and the new bytes replace
    // the buffer, or the unconsumed rest stays at the front and the new bytes are appended after
    // it.
    if (m_position == m_buffer.size()) {
        m_buffer = bytes; // shares the data, no copy
        m_position = 0;
    } else {
        m_buffer.append(bytes);
    }
    run();
    compact();
    return result();
}

HttpReplyParser::Result HttpReplyParser::finishAtClose()
{
    // For a body read until close, the close is its normal end, and the connection is marked as
    // not reusable.
    if (m_state == State::BodyToClose) {
        m_state = State::Done;
        m_connectionClose = true;
    } else if (m_state != State::Done && m_state != State::Error)
        fail(m_received == 0 ? QStringLiteral("Connection closed without a reply")
                             : QStringLiteral("Connection closed before the reply was complete"));
    return result();
}

HttpReplyParser::Result HttpReplyParser::result() const
{
    if (m_state == State::Done)
        return Complete;
    if (m_state == State::Error)
        return Failed;
    return Incomplete;
}

QByteArray HttpReplyParser::header(const QByteArray& name) const
{
    return joinedHeader(m_headers, name);
}

QByteArray HttpReplyParser::joinedHeader(const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& name)
{
    // Set-Cookie values can contain commas, so their lines are joined by line feeds; others use ",
    // ", e.g. two Vary lines "a" and "b" give "a, b". No match gives an empty value.
    const bool cookie = name.compare("Set-Cookie", Qt::CaseInsensitive) == 0;
    QByteArray value;
    bool found = false;
    for (const auto& pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (found)
            value += cookie ? QByteArrayLiteral("\n") : QByteArrayLiteral(", ");
        value += pair.second;
        found = true;
    }
    return value;
}

bool HttpReplyParser::keepsConnection() const
{
    // No reuse unless the reply is complete, nothing followed it and it did not switch protocols
    // (101).
    if (m_state != State::Done || m_trailing || m_status == 101)
        return false;
    if (m_connectionClose)
        return false;
    // HTTP/1.1 keeps the connection by default, HTTP/1.0 only with "keep-alive", e.g. "HTTP/1.0
    // 200" without a Connection header gives false.
    return m_minorVersion >= 1 || m_connectionKeepAlive;
}

bool HttpReplyParser::takeLine(QByteArray* line)
{
    // Without a newline nothing is taken, but a pending rest longer than MaxHeaderBlock fails the
    // parse so one endless line cannot grow the buffer without bound. A bare LF ends a line as
    // well as CRLF does.
    const int end = m_buffer.indexOf('\n', m_position);
    if (end < 0) {
        if (m_buffer.size() - m_position > MaxHeaderBlock)
            fail(QStringLiteral("Header line too long"));
        return false;
    }
    int length = end - m_position;
    if (length > 0 && m_buffer.at(end - 1) == '\r')
        --length;
    *line = m_buffer.mid(m_position, length);
    m_position = end + 1;
    return true;
}

bool HttpReplyParser::takeCountedLine(QByteArray* line)
{
    const int before = m_position;
    if (!takeLine(line))
        return false;
    // The raw bytes, line ending included, count towards the header block limit.
    m_headerBytes += m_position - before;
    if (m_headerBytes > MaxHeaderBlock) {
        fail(QStringLiteral("Header block too large"));
        return false;
    }
    return true;
}

bool HttpReplyParser::couldBeStatusLine() const
{
    // Blank lines before the status line are tolerated; whatever follows must start like "HTTP/1.".
    static const QByteArray start = QByteArrayLiteral("HTTP/1.");
    int i = m_position;
    while (i < m_buffer.size() && (m_buffer.at(i) == '\r' || m_buffer.at(i) == '\n'))
        ++i;
    // Only the bytes present are compared, so "HT" passes as a possible start while "XYZ" fails at
    // once; a buffer of blank lines alone compares nothing and passes.
    const int length = qMin(m_buffer.size() - i, start.size());
    return qstrncmp(m_buffer.constData() + i, start.constData(), uint(length)) == 0;
}

bool HttpReplyParser::parseStatusLine(const QByteArray& line)
{
    // "HTTP/1.1 200 OK": the version, a space, three digits, an optional reason.
    if (!line.startsWith("HTTP/1.") || line.size() < 12 || line.at(8) != ' ') {
        fail(QStringLiteral("Not an HTTP reply"));
        return false;
    }
    const char minor = line.at(7);
    if (minor < '0' || minor > '9') {
        fail(QStringLiteral("Not an HTTP reply"));
        return false;
    }
    qint64 status = 0;
    // The three characters must read as a decimal of at least 100 and be followed by a space or
    // nothing; the reason is whatever follows, trimmed, and may be empty.
    if (!HttpText::parseDecimal(line.mid(9, 3), &status) || status < 100 || (line.size() > 12 && line.at(12) != ' ')) {
        fail(QStringLiteral("Invalid status line"));
        return false;
    }
    m_minorVersion = minor - '0';
    m_status = status;
    m_reason = line.mid(13).trimmed();
    return true;
}

bool HttpReplyParser::parseHeaderLine(const QByteArray& line)
{
    // run passes only non-empty lines, so the first character exists; a continuation with no
    // header before it is dropped.
    if (isSpace(line.at(0))) {
        // An old-style continuation of the previous value.
        if (!m_headers.isEmpty())
            m_headers.last().second += ' ' + line.trimmed();
        return true;
    }
    const int colon = line.indexOf(':');
    // A line without a colon or starting with one fails; name and value are both trimmed.
    if (colon <= 0) {
        fail(QStringLiteral("Invalid header line"));
        return false;
    }
    const QByteArray name = line.left(colon).trimmed();
    if (name.isEmpty()) {
        fail(QStringLiteral("Invalid header line"));
        return false;
    }
    m_headers.append({name, line.mid(colon + 1).trimmed()});
    return true;
}

void HttpReplyParser::headerBlockDone()
{
    // Interim replies other than 101 are discarded whole: headers cleared and parsing starts again
    // at a status line.
    if (m_status < 200 && m_status != 101) {
        // An interim reply; the real one follows.
        m_headers.clear();
        m_state = State::StatusLine;
        return;
    }

    QByteArray transferEncoding;
    QByteArray contentLength;
    bool lengthSeen = false;
    bool lengthsDiffer = false;
    // Connection options accumulate over all such lines, Transfer-Encoding lines are joined with
    // commas, and repeated Content-Length lines must all carry the same value.
    for (const auto& pair : m_headers) {
        const QByteArray name = pair.first.toLower();
        if (name == "connection") {
            const QList<QByteArray> options = tokens(pair.second);
            m_connectionClose = m_connectionClose || options.contains("close");
            m_connectionKeepAlive = m_connectionKeepAlive || options.contains("keep-alive");
        } else if (name == "transfer-encoding") {
            transferEncoding += (transferEncoding.isEmpty() ? "" : ",") + pair.second;
        } else if (name == "content-length") {
            if (lengthSeen && pair.second.trimmed() != contentLength)
                lengthsDiffer = true;
            contentLength = pair.second.trimmed();
            lengthSeen = true;
        }
    }

    // These replies end with their header block, whatever length or coding it names.
    if (m_headRequest || m_status == 204 || m_status == 304 || m_status == 101) {
        m_state = State::Done;
        return;
    }
    if (!transferEncoding.isEmpty()) {
        const QList<QByteArray> codings = tokens(transferEncoding);
        // Transfer-Encoding takes precedence over Content-Length; only a final "chunked" means
        // chunks, e.g. "gzip, chunked" is read in chunks while "chunked, gzip" is read until
        // close.
        m_state = !codings.isEmpty() && codings.last() == "chunked" ? State::ChunkSize : State::BodyToClose;
        return;
    }
    if (lengthSeen) {
        qint64 length = 0;
        // Two lines "10" and "10" pass, "10" and "12" fail; a length of 0 completes the reply at
        // once.
        if (lengthsDiffer || !HttpText::parseDecimal(contentLength, &length)) {
            fail(QStringLiteral("Invalid Content-Length"));
            return;
        }
        if (length > MaxBodySize) {
            fail(QStringLiteral("Reply body too large"));
            return;
        }
        // What the peer announces is not yet what it sends: room for a megabyte at most.
        m_body.reserve(int(qMin<qint64>(length, 1024 * 1024)));
        m_remaining = length;
        m_state = length == 0 ? State::Done : State::Body;
        return;
    }
    // Neither a length nor a coding: the body runs until the connection closes.
    m_state = State::BodyToClose;
}

bool HttpReplyParser::parseChunkSize(const QByteArray& line)
{
    QByteArray digits = line;
    const int extension = digits.indexOf(';');
    if (extension >= 0)
        digits.truncate(extension);
    digits = digits.trimmed();
    bool ok = false;
    // Chunk extensions after ';' are dropped and the rest is read as hex, at most 15 digits so the
    // value fits in qint64, e.g. "1a;x=y" gives 26; an empty size fails to convert and fails the
    // parse.
    const qint64 size = digits.size() <= 15 ? digits.toLongLong(&ok, 16) : -1;
    if (!ok || size < 0) {
        fail(QStringLiteral("Invalid chunk size"));
        return false;
    }
    // The limit is checked against the body so far plus the announced chunk, before any of its
    // data arrives.
    if (m_body.size() + size > MaxBodySize) {
        fail(QStringLiteral("Reply body too large"));
        return false;
    }
    m_remaining = size;
    // A chunk of size 0 ends the data; trailers follow.
    m_state = size == 0 ? State::Trailers : State::ChunkData;
    return true;
}

void HttpReplyParser::fail(const QString& why)
{
    // The first error message is kept; later failures do not overwrite it.
    if (m_state == State::Error)
        return;
    m_state = State::Error;
    m_error = why;
}

void HttpReplyParser::run()
{
    QByteArray line;
    // Each pass either consumes bytes and changes state or returns because it needs more input or
    // has reached Done or Error.
    for (;;) {
        switch (m_state) {
        case State::StatusLine: {
            const int before = m_position;
            if (!takeLine(&line)) {
                if (!couldBeStatusLine())
                    fail(QStringLiteral("Not an HTTP reply"));
                return;
            }
            // The count starts afresh with each line taken here, so the header block limit
            // includes the status line itself.
            m_headerBytes = m_position - before;
            // Blank lines before the status line are tolerated.
            if (!line.isEmpty() && parseStatusLine(line))
                m_state = State::Headers;
            break;
        }
        case State::Headers:
            if (!takeCountedLine(&line))
                return;
            if (line.isEmpty())
                headerBlockDone();
            else
                parseHeaderLine(line);
            break;
        case State::Body:
        case State::ChunkData: {
            const qint64 available = m_buffer.size() - m_position;
            if (available == 0)
                return;
            // At most m_remaining bytes are taken, so what follows the body or the chunk stays in
            // the buffer for the next state.
            const int take = int(qMin(available, m_remaining));
            m_body.append(m_buffer.constData() + m_position, take);
            m_position += take;
            m_remaining -= take;
            if (m_remaining == 0)
                m_state = m_state == State::Body ? State::Done : State::ChunkEnd;
            break;
        }
        case State::ChunkEnd:
            if (!takeLine(&line))
                return;
            // Chunk data must be followed by an empty line before the next size line.
            if (!line.isEmpty()) {
                fail(QStringLiteral("Invalid chunk end"));
                return;
            }
            m_state = State::ChunkSize;
            break;
        case State::ChunkSize:
            if (!takeLine(&line))
                return;
            // takeLine limits only a line still waiting for its newline; a complete line can be
            // longer and is checked here.
            if (line.size() > MaxHeaderBlock) {
                fail(QStringLiteral("Chunk size line too long"));
                return;
            }
            parseChunkSize(line);
            break;
        case State::Trailers:
            // Trailer lines count towards the header block limit but are not stored; an empty line
            // ends the reply.
            if (!takeCountedLine(&line))
                return;
            if (line.isEmpty())
                m_state = State::Done;
            break;
        case State::BodyToClose: {
            const int available = m_buffer.size() - m_position;
            // The whole buffer belongs to the body; more can come only with the next feed or end
            // with finishAtClose.
            if (m_body.size() + qint64(available) > MaxBodySize) {
                fail(QStringLiteral("Reply body too large"));
                return;
            }
            m_body.append(m_buffer.constData() + m_position, available);
            m_position = m_buffer.size();
            return;
        }
        case State::Done:
            // Anything left in the buffer after a complete reply marks it as followed by more
            // data.
            m_trailing = m_trailing || m_position < m_buffer.size();
            return;
        case State::Error:
            return;
        }
    }
}

void HttpReplyParser::compact()
{
    if (m_position == 0)
        return;
    // When everything was consumed the buffer is emptied; otherwise only the consumed front is
    // removed.
    if (m_position >= m_buffer.size()) {
        m_buffer.clear();
    } else {
        m_buffer.remove(0, m_position);
    }
    m_position = 0;
}
