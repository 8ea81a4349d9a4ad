#pragma once

#include <QByteArray>

// Finds the end of a request's header block in the bytes read so far and picks
// up what the connection needs before the request is built: the announced body
// length and whether the client waits for "100 Continue". The request line
// takes part in the scan like any header line. Each call scans only the lines
// completed since the previous one; the buffer must keep its earlier bytes.
//
// Usage:
//     m_buffer += socket->readAll();
//     if (m_scanner.scan(m_buffer) == HttpHeaderScanner::Complete)
//         body = m_buffer.mid(m_scanner.headerSize());
class HttpHeaderScanner final
{
public:
    enum Status { Incomplete, Complete };

    Status scan(const QByteArray& buffer);

    bool isComplete() const { return m_complete; }
    // Bytes of the header block including the line that ends it.
    int headerSize() const { return m_headerSize; }
    // Whether a "content-length" line was seen, and whether its value (the last
    // one seen) is a plain decimal number.
    bool hasContentLength() const { return m_hasContentLength; }
    bool isContentLengthValid() const { return m_contentLengthValid; }
    qint64 contentLength() const { return m_contentLength; }
    // "expect: 100-continue" after a "content-length" above zero.
    bool expectsContinue() const { return m_expectsContinue; }
    // Whether the request line's first word (its method) is an HTTP token:
    // letters, digits and !#$%&'*+-.^_`|~ only. A request line that is empty
    // has no method and keeps the request's defaults.
    bool isMethodToken() const { return m_methodToken; }

private:
    void scanLine(const QByteArray& line);
    // The first word of a request line as the request parser splits it.
    static QByteArray methodOf(const QByteArray& requestLine);
    static bool isToken(const QByteArray& text);

    int m_offset = 0;
    // Where the search for the end of the open line goes on.
    int m_searched = 0;
    bool m_methodToken = true;
    bool m_complete = false;
    int m_headerSize = 0;
    bool m_hasContentLength = false;
    bool m_contentLengthValid = false;
    qint64 m_contentLength = 0;
    bool m_expectsContinue = false;
};
