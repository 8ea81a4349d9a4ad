#include "GoodsMirror.h"

#include "Log.h"
#include "ThreadDb.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <cstring>

namespace {

const QString Operation = QStringLiteral("GoodsMirror::read");
// A copy is read again once the database has not changed for this long: while a
// writer keeps changing it (an import writes a page every few tens of ms), searches
// go through SQL instead of reading every good again and again.
constexpr qint64 QuietMs = 500;

// What identifies a state of the database as the calling thread's connection sees it:
// the connection itself, the changes committed by others (data_version) and its own.
struct Version
{
    QString connection;
    quintptr handle = 0;
    qint64 others = -1;
    qint64 own = -1;

    bool operator==(const Version& other) const
    {
        return connection == other.connection && handle == other.handle && others == other.others && own == other.own;
    }
    bool operator!=(const Version& other) const { return !(*this == other); }
};

bool readVersion(ThreadDb* db, Version* version)
{
    QSqlQuery query = db->query(Operation);
    if (!query.exec(QStringLiteral("PRAGMA data_version;")) || !query.next())
        return false;
    version->others = query.value(0).toLongLong();
    query.finish();
    if (!query.exec(QStringLiteral("SELECT total_changes();")) || !query.next())
        return false;
    version->own = query.value(0).toLongLong();
    query.finish();
    const QSqlDatabase database = db->database(Operation);
    version->connection = database.connectionName();
    const QVariant handle = database.driver() ? database.driver()->handle() : QVariant();
    version->handle = handle.isValid() && handle.data() ? *static_cast<const quintptr*>(handle.constData()) : 0;
    return true;
}

struct Slot
{
    std::shared_ptr<const GoodsMirror> mirror;
    Version version; // of the mirror
    Version seen;    // the last one a search saw
    QElapsedTimer seenSince;
};

QMutex slotsMutex;
QHash<QString, Slot>& mirrorSlots()
{
    static QHash<QString, Slot> all;
    return all;
}

} // namespace

std::shared_ptr<const GoodsMirror> GoodsMirror::current(ThreadDb* db, Refresh refresh)
{
    Version now;
    if (!readVersion(db, &now))
        return nullptr;
    {
        QMutexLocker locker(&slotsMutex);
        Slot& slot = mirrorSlots()[db->name()];
        if (slot.mirror && slot.version == now)
            return slot.mirror;
        if (slot.seen != now || !slot.seenSince.isValid()) {
            slot.seen = now;
            slot.seenSince.start();
        }
        if (refresh == Refresh::WhenQuiet && slot.seenSince.elapsed() < QuietMs)
            return nullptr;
    }
    QElapsedTimer timer;
    timer.start();
    std::shared_ptr<GoodsMirror> mirror = read(db);
    if (!mirror)
        return nullptr;
    tDebug() << "Товары для поиска прочитаны в память: " << mirror->size() << " за " << timer.elapsed() << " мс";
    QMutexLocker locker(&slotsMutex);
    Slot& slot = mirrorSlots()[db->name()];
    // The version was read before the rows: the copy is at least as new as it, so a
    // search that sees this version again may use it.
    slot.mirror = mirror;
    slot.version = now;
    return mirror;
}

void GoodsMirror::forget(ThreadDb* db)
{
    QMutexLocker locker(&slotsMutex);
    mirrorSlots().remove(db->name());
}

QByteArray GoodsMirror::folded(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    for (char& c : bytes) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return bytes;
}

std::shared_ptr<GoodsMirror> GoodsMirror::read(ThreadDb* db)
{
    QSqlQuery query = db->query(Operation);
    query.setForwardOnly(true);
    // The conditions that do not depend on the search are worked out by SQLite, as the
    // search statements write them; NULL counts as false, as in their WHERE.
    if (!query.prepare(QStringLiteral(
            "SELECT client_id, good_id, good_name_lower, article_lower, barcode_lower, tags, is_favourite = 1, "
            "( avial > 0 OR ignore_good_count > 0 ), (marking_group != 'keg_beer' OR marking_group IS NULL) "
            "FROM goods_search ORDER BY client_id ASC, good_name ASC, good_id ASC;")) ||
        !db->execNoLock(query)) {
        tWarning() << "Товары для поиска не прочитаны: " << query.lastError().text();
        return nullptr;
    }
    auto mirror = std::make_shared<GoodsMirror>();
    QString client;
    Range* range = nullptr;
    while (query.next()) {
        const QString rowClient = query.value(0).toString();
        if (!range || rowClient != client) {
            client = rowClient;
            range = &mirror->m_clients[client];
            range->begin = mirror->m_goods.size();
        }
        Good good;
        good.id = query.value(1).toLongLong();
        const auto text = [&](int column) {
            const QVariant value = query.value(column);
            return mirror->keep(folded(value.toString()), value.isNull());
        };
        good.name = text(2);
        good.article = text(3);
        good.barcode = text(4);
        good.tags = text(5);
        good.flags = static_cast<quint8>((query.value(6).toInt() == 1 ? Favourite : 0) |
                                         (query.value(7).toInt() == 1 ? InStock : 0) |
                                         (query.value(8).toInt() == 1 ? NotKegBeer : 0));
        mirror->m_goods.append(good);
        range->end = mirror->m_goods.size();
    }
    if (query.lastError().isValid()) {
        tWarning() << "Товары для поиска не прочитаны: " << query.lastError().text();
        return nullptr;
    }
    mirror->m_goods.squeeze();
    mirror->m_texts.squeeze();
    return mirror;
}

GoodsMirror::Text GoodsMirror::keep(const QByteArray& text, bool isNull)
{
    Text kept;
    if (isNull)
        return kept;
    kept.at = m_texts.size();
    kept.length = text.size();
    m_texts.append(text);
    return kept;
}

bool GoodsMirror::contains(const Text& text, const QByteArray& needle) const
{
    if (text.length < 0)
        return false;
    const int n = needle.size();
    if (n == 0)
        return true;
    if (text.length < n)
        return false;
    // The texts are short: memmem's set-up for each of them would cost more than the
    // search. The needle's last byte is looked for (for Cyrillic, the byte that tells
    // letters apart; the first byte of every Cyrillic letter is one of two), then the rest.
    const char* const start = m_texts.constData() + text.at;
    const char* const end = start + text.length;
    const char* const needleBytes = needle.constData();
    const char last = needleBytes[n - 1];
    const char* p = start + n - 1;
    while (p < end) {
        p = static_cast<const char*>(std::memchr(p, last, static_cast<size_t>(end - p)));
        if (!p)
            return false;
        if (std::memcmp(p - (n - 1), needleBytes, static_cast<size_t>(n - 1)) == 0)
            return true;
        ++p;
    }
    return false;
}

bool GoodsMirror::passes(const Good& good, const Test& test) const
{
    if (test.favourites && !(good.flags & Favourite))
        return false;
    if (test.inStock && !(good.flags & InStock))
        return false;
    if (test.noKegBeer && !(good.flags & NotKegBeer))
        return false;
    for (const QByteArray& tag : test.tags) {
        if (!contains(good.tags, tag))
            return false;
    }
    if (!test.hasText)
        return true;
    bool inName = good.name.length >= 0;
    for (int i = 0; inName && i < test.words.size(); ++i)
        inName = contains(good.name, test.words.at(i));
    return inName || contains(good.barcode, test.barcode) || contains(good.article, test.article);
}

void GoodsMirror::scan(const QString& client, const Test& test, qint64 offset, qint64 size, QVector<qint64>* page,
                       int* count) const
{
    const Range range = m_clients.value(client);
    const qint64 first = qMax<qint64>(0, offset);
    int found = 0;
    for (int i = range.begin; i < range.end; ++i) {
        const Good& good = m_goods.at(i);
        if (!passes(good, test))
            continue;
        if (found >= first && (size < 0 || found - first < size))
            page->append(good.id);
        ++found;
    }
    *count = found;
}
