/*
 * Writes a ZIP archive into memory. add() compresses one file, appends its local header, name and
 * data to m_body and records an Entry. finish() copies the body and appends a central directory
 * built from those entries, followed by the end record. putSharedFields writes the fields both
 * headers hold, so the two always agree, and put16/put32 write every field little-endian. Before
 * writing anything, add() checks that the finished archive, with the whole directory, would still
 * fit MaxArchiveSize.
 */
#include "ZipWriter.h"

#include <QtEndian>

#include <zlib.h>

namespace {

constexpr quint32 LocalHeaderSignature = 0x04034b50;
constexpr quint32 CentralHeaderSignature = 0x02014b50;
constexpr quint32 EndSignature = 0x06054b50;
// The format encodes versions as major times ten plus minor, so 20 means 2.0.
constexpr quint16 VersionNeeded = 20;
// Bit 11: the name is UTF-8.
constexpr quint16 Utf8Flag = 0x0800;
constexpr quint16 Stored = 0;
constexpr quint16 Deflated = 8;
constexpr int LocalHeaderSize = 30;
constexpr int CentralHeaderSize = 46;
constexpr int EndRecordSize = 22;
// The end record holds the entry count in 16 bits, so add() refuses the 65536th entry.
constexpr int MaxEntries = 0xFFFF;

void put16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void put32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// Raw deflate (no zlib header), as ZIP keeps it; empty on failure.
QByteArray deflateRaw(const QByteArray& data)
{
    // A negative window size asks zlib for raw deflate. The output buffer is sized with
    // deflateBound so one Z_FINISH call can end the stream, and any result other than Z_STREAM_END
    // yields an empty array.
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out;
    out.resize(static_cast<int>(deflateBound(&stream, static_cast<uLong>(data.size()))));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const uLong produced = stream.total_out;
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        return {};
    out.resize(static_cast<int>(produced));
    return out;
}

// MS-DOS time and date; the format starts in 1980.
void dosDateTime(const QDateTime& when, quint16* time, quint16* date)
{
    // An invalid time stands for now. Years before 1980 are clamped to its first day, since the
    // year is stored as an offset from 1980. Seconds are halved to fit 5 bits, so 14:37:51 gives
    // (14<<11)|(37<<5)|25 = 28672+1184+25 = 29881.
    QDateTime local = when.isValid() ? when.toLocalTime() : QDateTime::currentDateTime();
    if (local.date().year() < 1980)
        local = QDateTime(QDate(1980, 1, 1), QTime(0, 0));
    const QDate d = local.date();
    const QTime t = local.time();
    *time = static_cast<quint16>((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
    *date = static_cast<quint16>(((d.year() - 1980) << 9) | (d.month() << 5) | d.day());
}

} // namespace

void ZipWriter::putSharedFields(QByteArray& out, const Entry& entry)
{
    put16(out, VersionNeeded);
    put16(out, Utf8Flag);
    put16(out, entry.method);
    put16(out, entry.dosTime);
    put16(out, entry.dosDate);
    put32(out, entry.crc);
    put32(out, entry.compressedSize);
    put32(out, entry.size);
    put16(out, static_cast<quint16>(entry.name.size()));
}

// "logs/a.log" passes. "/a", "c:x", "a\\b", "logs//a.log", "a/" and "../x" all fail, the last
// three for an empty or ".." segment.
bool ZipWriter::isSafeName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QLatin1Char(':')))
        return false;
    const QStringList parts = name.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String("..") || part == QLatin1String("."))
            return false;
    }
    return true;
}

bool ZipWriter::add(const QString& name, const QByteArray& data, const QDateTime& modified)
{
    if (!isSafeName(name) || m_entries.size() >= MaxEntries)
        return false;
    Entry entry;
    entry.name = name.toUtf8();
    entry.crc = static_cast<quint32>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size())));
    entry.size = static_cast<quint32>(data.size());
    QByteArray packed = deflateRaw(data);
    entry.method = Deflated;
    // Deflate output is kept only when strictly smaller. Empty data deflates to a short non-empty
    // stream, so an empty file is always Stored.
    if (packed.isEmpty() || packed.size() >= data.size()) {
        packed = data;
        entry.method = Stored;
    }
    entry.compressedSize = static_cast<quint32>(packed.size());
    dosDateTime(modified, &entry.dosTime, &entry.dosDate);

    // Counts the body after this entry plus a central record for every entry, this one included,
    // plus the end record. For a first entry "a.txt" with 100 packed bytes, that is 0+30+5+100 =
    // 135 plus 46+5+22 = 73, so 208 bytes.
    const qint64 grown = m_body.size() + LocalHeaderSize + entry.name.size() + packed.size();
    qint64 directory = 0;
    for (const Entry& existing : qAsConst(m_entries))
        directory += CentralHeaderSize + existing.name.size();
    directory += CentralHeaderSize + entry.name.size() + EndRecordSize;
    if (grown + directory > MaxArchiveSize)
        return false;

    entry.offset = static_cast<quint32>(m_body.size());
    put32(m_body, LocalHeaderSignature);
    putSharedFields(m_body, entry);
    put16(m_body, 0); // extra field
    m_body.append(entry.name);
    m_body.append(packed);
    m_entries.append(entry);
    return true;
}

// Works on a copy of m_body, so entries can still be added afterwards and a later call includes
// them.
QByteArray ZipWriter::finish() const
{
    QByteArray out = m_body;
    const quint32 directoryOffset = static_cast<quint32>(out.size());
    for (const Entry& entry : m_entries) {
        put32(out, CentralHeaderSignature);
        put16(out, VersionNeeded); // made by: MS-DOS, 2.0
        putSharedFields(out, entry);
        put16(out, 0); // extra field
        put16(out, 0); // comment
        put16(out, 0); // disk
        put16(out, 0); // internal attributes
        put32(out, 0); // external attributes
        put32(out, entry.offset);
        out.append(entry.name);
    }
    const quint32 directorySize = static_cast<quint32>(out.size()) - directoryOffset;
    put32(out, EndSignature);
    // The number of this disk and of the directory's disk, both 0 in a single-file archive.
    put16(out, 0);
    put16(out, 0);
    // The entries on this disk and in total, which are equal here.
    put16(out, static_cast<quint16>(m_entries.size()));
    put16(out, static_cast<quint16>(m_entries.size()));
    put32(out, directorySize);
    put32(out, directoryOffset);
    put16(out, 0);
    return out;
}
