#include "WaitingList.h"

#include <QJsonDocument>
#include <QMutexLocker>

namespace {
// The array is a member of the root object (depth 1), so its elements sit at depth 2.
constexpr int IndentStep = 4;
const QByteArray ElementIndent(2 * IndentStep, ' ');
const QByteArray Separator(",\n");
const QByteArray Close = "\n" + QByteArray(IndentStep, ' ') + ']';
} // namespace

QByteArray WaitingList::fragment(int eventType, const QJsonObject& json)
{
    // The object written alone starts at depth 0 and ends with a line break; raw line
    // breaks occur only between tokens (strings escape theirs), so indenting every
    // line by two levels gives the element as the whole document would write it.
    QByteArray alone =
        QJsonDocument(QJsonObject{{QStringLiteral("event_type"), eventType}, {QStringLiteral("event_json"), json}})
            .toJson(QJsonDocument::Indented);
    if (alone.endsWith('\n'))
        alone.chop(1);
    alone.replace('\n', QByteArray("\n") + ElementIndent);
    return ElementIndent + alone;
}

void WaitingList::put(const QString& eventUid, int eventType, const QJsonObject& json)
{
    QByteArray text = fragment(eventType, json);
    QMutexLocker locker(&m_mutex);
    QByteArray& slot = m_fragments[eventUid.toUtf8()];
    m_bytes += text.size() - slot.size();
    slot = std::move(text);
}

void WaitingList::remove(const QString& eventUid)
{
    QMutexLocker locker(&m_mutex);
    const auto found = m_fragments.find(eventUid.toUtf8());
    if (found == m_fragments.end())
        return;
    m_bytes -= found->second.size();
    m_fragments.erase(found);
}

void WaitingList::clear()
{
    QMutexLocker locker(&m_mutex);
    m_fragments.clear();
    m_bytes = 0;
}

int WaitingList::size() const
{
    QMutexLocker locker(&m_mutex);
    return static_cast<int>(m_fragments.size());
}

QByteArray WaitingList::arrayText() const
{
    QByteArray text;
    appendArrayText(&text);
    return text;
}

bool WaitingList::appendArrayText(QByteArray* out, int extraBytes) const
{
    QMutexLocker locker(&m_mutex);
    if (m_fragments.empty())
        return false;
    out->reserve(out->size() + m_bytes + static_cast<int>(m_fragments.size()) * Separator.size() + Close.size() + 2 +
                 extraBytes);
    out->append("[\n");
    bool first = true;
    for (const auto& entry : m_fragments) {
        if (!first)
            out->append(Separator);
        first = false;
        out->append(entry.second);
    }
    out->append(Close);
    return true;
}
