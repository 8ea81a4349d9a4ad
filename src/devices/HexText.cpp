/*
 * Keeps only ASCII hex digits (the < 128 test keeps isxdigit within range), drops an odd last one,
 * then decodes pairs.
 */
#include "HexText.h"

namespace HexText {

QByteArray toBytes(const QString& text)
{
    QByteArray digits;
    for (const QChar c : text) {
        if (c.unicode() < 128 && isxdigit(c.unicode()))
            digits.append(static_cast<char>(c.unicode()));
    }
    if (digits.size() % 2 != 0)
        digits.chop(1);
    return QByteArray::fromHex(digits);
}

} // namespace HexText
