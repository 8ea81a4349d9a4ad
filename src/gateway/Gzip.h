#pragma once

#include <QByteArray>

// Inflates gzip and zlib bodies of backend replies (the header kind is detected).
namespace Gzip {

// A body beyond this size after inflation is cut there: a small reply must not
// be able to fill the memory.
constexpr int DefaultInflatedLimit = 64 * 1024 * 1024;

// Whether the bytes start with the gzip magic and the deflate method (1F 8B 08).
bool isGzip(const QByteArray& data);

// What the data inflates to. Truncated input logs the warning "gUncompress: Input
// data is truncated" and yields what was inflated up to there; damaged input logs
// a warning and yields what was inflated before the damage.
QByteArray inflate(const QByteArray& data, int limit = DefaultInflatedLimit);

} // namespace Gzip
