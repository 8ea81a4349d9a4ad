#pragma once

#include <QString>

// Passwords, tokens, cookies and session values never reach the log whole.
namespace Masking {

// The first four characters followed by "…", or "<empty>".
inline QString secret(const QString& value)
{
    if (value.isEmpty())
        return QStringLiteral("<empty>");
    return value.left(4) + QChar(0x2026);
}

} // namespace Masking
