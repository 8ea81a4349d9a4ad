/*
 * Detects gzip bodies by their magic bytes and inflates gzip or zlib data with a cap on the output
 * size. inflate hands zlib the whole input at once and drains the output through a 64 KiB stack
 * buffer into the result. It stops at the end of the stream, at an error, when the input ends
 * before the stream does, or when the limit is reached, in which case the result is cut there.
 * Each stop other than a clean end is logged, and what was inflated up to that point is returned.
 */
#include "Gzip.h"

#include "Log.h"

#include <zlib.h>

namespace {
constexpr int ChunkSize = 64 * 1024;
// 15 window bits plus 32: zlib detects a gzip or a zlib header by itself.
constexpr int AutoDetectWindowBits = 15 + 32;
} // namespace

namespace Gzip {

bool isGzip(const QByteArray& data)
{
    // Fewer than three bytes never count as gzip; zlib-format data fails this check even though
    // inflate accepts it.
    return data.size() >= 3 && static_cast<unsigned char>(data.at(0)) == 0x1F &&
           static_cast<unsigned char>(data.at(1)) == 0x8B && static_cast<unsigned char>(data.at(2)) == 0x08;
}

QByteArray inflate(const QByteArray& data, int limit)
{
    if (data.isEmpty())
        return QByteArray();

    // Zeroed, so zlib uses its default allocator and starts with no input pending.
    z_stream stream = {};
    if (inflateInit2(&stream, AutoDetectWindowBits) != Z_OK) {
        tWarning() << "gUncompress: inflateInit2 failed";
        return QByteArray();
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());

    QByteArray result;
    char chunk[ChunkSize];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = ChunkSize;
        status = ::inflate(&stream, Z_NO_FLUSH);
        const int produced = ChunkSize - static_cast<int>(stream.avail_out);
        // Any other zlib error stops the loop, and the output of that failing call is not
        // appended; the status is kept for the warning below.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            break;
        // The cut keeps exactly limit bytes, e.g. a limit of 100 with 90 bytes held and 20 new
        // ones appends 10 of them.
        if (result.size() + produced > limit) {
            result.append(chunk, limit - result.size());
            tWarning() << "gUncompress: Output data is too large, cut at " << limit << " bytes";
            inflateEnd(&stream);
            return result;
        }
        result.append(chunk, produced);
        // Z_BUF_ERROR: no progress was possible, i.e. the input ended before the stream did.
        if (status == Z_BUF_ERROR || (status == Z_OK && stream.avail_in == 0 && produced < ChunkSize)) {
            status = Z_BUF_ERROR;
            break;
        }
    }

    // Z_STREAM_END, the only clean end, logs nothing.
    if (status == Z_BUF_ERROR)
        tWarning() << "gUncompress: Input data is truncated";
    else if (status != Z_STREAM_END)
        tWarning() << "gUncompress: Input data is corrupted (" << (stream.msg ? stream.msg : "") << ")";
    inflateEnd(&stream);
    return result;
}

} // namespace Gzip
