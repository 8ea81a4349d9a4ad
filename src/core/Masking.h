#pragma once

#include <QString>

// Passwords, tokens, cookies and session values never reach the log whole.
namespace Masking {

constexpr int ShownCharacters = 4;

// The first four characters followed by "…", or "<empty>". A value of eight
// characters or fewer shows only its first half, so a short secret is never
// written whole.
inline QString secret(const QString& value)
{
    if (value.isEmpty())
        return QStringLiteral("<empty>");
    const int shown = value.size() > 2 * ShownCharacters ? ShownCharacters : value.size() / 2;
    return value.left(shown) + QChar(0x2026);
}

} // namespace Masking
