#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// A ZIP archive built in memory: each file stored deflated (or as is when
// deflating does not make it smaller), names in UTF-8, no encryption, no
// ZIP64 (the support bundle stays far below 4 GiB; larger input is refused).
//
// Usage:
//     ZipWriter zip;
//     zip.add(QStringLiteral("logs/13_12_26.log"), logBytes, modified);
//     const QByteArray archive = zip.finish();
class ZipWriter final
{
public:
    // The largest archive this writer makes: beyond it the offsets need ZIP64.
    static constexpr qint64 MaxArchiveSize = 0xFFFFFFF0LL;

    ZipWriter() = default;
    Q_DISABLE_COPY_MOVE(ZipWriter)

    // Adds one file; false (and nothing added) when the archive would grow
    // beyond MaxArchiveSize or the name is empty, absolute or climbs out with "..".
    bool add(const QString& name, const QByteArray& data, const QDateTime& modified = QDateTime::currentDateTime());
    int count() const { return m_entries.size(); }
    // The archive: the files, the central directory and its end record.
    QByteArray finish() const;

    static bool isSafeName(const QString& name);

private:
    struct Entry
    {
        QByteArray name;
        quint32 crc = 0;
        quint32 compressedSize = 0;
        quint32 size = 0;
        quint16 method = 0;
        quint16 dosTime = 0;
        quint16 dosDate = 0;
        quint32 offset = 0;
    };

    // The fields the local header and the central directory share, from "version needed" to the name's length.
    static void putSharedFields(QByteArray& out, const Entry& entry);

    QByteArray m_body;
    QList<Entry> m_entries;
};
