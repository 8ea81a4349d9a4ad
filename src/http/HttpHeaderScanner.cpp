/*
 * Scans a growing request buffer one LF-ended line at a time, resuming where the previous call
 * stopped, until a line that trims to nothing ends the header block; each line before it goes to
 * scanLine for the body length and a 100-continue expectation.
 */
#include "HttpHeaderScanner.h"

#include "HttpText.h"

HttpHeaderScanner::Status HttpHeaderScanner::scan(const QByteArray& buffer)
{
    while (!m_complete) {
        const int end = buffer.indexOf('\n', m_offset);
        if (end < 0)
            break;
        // Trimming drops a CR too, so CRLF and bare LF end lines alike: for GET / HTTP/1.1
        // followed by two CRLFs, headerSize becomes 18.
        const QByteArray line = buffer.mid(m_offset, end - m_offset).trimmed();
        m_offset = end + 1;
        if (line.isEmpty()) {
            m_complete = true;
            m_headerSize = m_offset;
        } else {
            scanLine(line);
        }
    }
    return m_complete ? Complete : Incomplete;
}

void HttpHeaderScanner::scanLine(const QByteArray& line)
{
    const int colon = line.indexOf(':');
    if (colon < 0)
        return;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed().toLower();
    if (name == "content-length") {
        m_hasContentLength = true;
        qint64 length = 0;
        m_contentLengthValid = HttpText::parseDecimal(value, &length);
        m_contentLength = length;
    } else if (name == "expect" && value == "100-continue" && m_hasContentLength && m_contentLength > 0) {
        m_expectsContinue = true;
    }
}
