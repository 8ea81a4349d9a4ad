#include "HttpHeaderScanner.h"

#include "HttpText.h"

#include <QList>

HttpHeaderScanner::Status HttpHeaderScanner::scan(const QByteArray& buffer)
{
    while (!m_complete) {
        // A line still open is not searched again from its start: a client that
        // sends a long line in many pieces would cost a search of it per piece.
        const int end = buffer.indexOf('\n', qMax(m_offset, m_searched));
        if (end < 0) {
            m_searched = buffer.size();
            break;
        }
        if (m_offset == 0)
            m_methodToken = isToken(methodOf(buffer.left(end))) || buffer.left(end).trimmed().isEmpty();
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

QByteArray HttpHeaderScanner::methodOf(const QByteArray& requestLine)
{
    QByteArray line = requestLine;
    if (line.endsWith('\r'))
        line.chop(1);
    for (const QByteArray& piece : line.split(' ')) {
        if (!piece.isEmpty())
            return piece;
    }
    return QByteArray();
}

bool HttpHeaderScanner::isToken(const QByteArray& text)
{
    static const QByteArray punctuation("!#$%&'*+-.^_`|~");
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && !punctuation.contains(c))
            return false;
    }
    return true;
}
