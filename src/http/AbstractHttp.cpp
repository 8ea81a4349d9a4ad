#include "AbstractHttp.h"

void AbstractHttp::addHeader(const QString& name, const QString& value)
{
    // QMultiMap puts a new entry in front of the older ones of the same key,
    // so value() and the first entry of a key are always the latest.
    m_headers.insert(keyOf(name), qMakePair(name.trimmed(), value));
}

void AbstractHttp::setHeader(const QString& name, const QString& value)
{
    const QString key = keyOf(name);
    m_headers.remove(key);
    m_headers.insert(key, qMakePair(name.trimmed(), value));
}

void AbstractHttp::rewriteHeaderNamed(const QString& exactName, const std::function<QString(const QString&)>& rewrite)
{
    for (auto it = m_headers.begin(); it != m_headers.end(); ++it) {
        if (it.value().first == exactName)
            it.value().second = rewrite(it.value().second);
    }
}

QStringList AbstractHttp::headerValuesNamed(const QString& exactName) const
{
    QStringList values;
    const auto range = m_headers.equal_range(keyOf(exactName));
    for (auto it = range.first; it != range.second; ++it) {
        // Entries of one key come latest first.
        if (it.value().first == exactName)
            values.prepend(it.value().second);
    }
    return values;
}

void AbstractHttp::removeHeader(const QString& name)
{
    m_headers.remove(keyOf(name));
}

bool AbstractHttp::hasHeader(const QString& name) const
{
    return m_headers.contains(keyOf(name));
}

QString AbstractHttp::header(const QString& name) const
{
    return m_headers.value(keyOf(name)).second;
}

QMap<QString, QString> AbstractHttp::headers() const
{
    return flatten(m_headers);
}

bool AbstractHttp::hasCookie(const QString& name) const
{
    return m_cookies.contains(keyOf(name));
}

QString AbstractHttp::cookie(const QString& name) const
{
    return m_cookies.value(keyOf(name)).second;
}

QMap<QString, QString> AbstractHttp::cookies() const
{
    return flatten(m_cookies);
}

void AbstractHttp::clearHeadersAndCookies()
{
    m_headers.clear();
    m_cookies.clear();
}

void AbstractHttp::setCookie(const QString& name, const QString& value)
{
    const QString key = keyOf(name);
    m_cookies.remove(key);
    m_cookies.insert(key, qMakePair(name.trimmed(), value));
}

QMap<QString, QString> AbstractHttp::flatten(const Entries& entries)
{
    // Entries of one key come latest first: the first value seen for a name wins.
    QMap<QString, QString> result;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (!result.contains(it.value().first))
            result.insert(it.value().first, it.value().second);
    }
    return result;
}
