/*
 * Reads and writes the Arcus2 transaction block in place. The operation code is a little-endian
 * 32-bit integer at OperationOffset, and each text field is a run of local 8-bit bytes padded with
 * NULs and bounded by its width.
 */
#include "IngenicoBlock.h"

#include <QtEndian>

namespace IngenicoBlock {

QByteArray empty()
{
    return QByteArray(ArcusApi::BlockSize, '\0');
}

void setOperation(QByteArray& block, int operation)
{
    qToLittleEndian<qint32>(operation, block.data() + OperationOffset);
}

int operation(const QByteArray& block)
{
    return qFromLittleEndian<qint32>(block.constData() + OperationOffset);
}

void setText(QByteArray& block, Field field, const QString& text)
{
    // The text is cut to one byte less than the width, so a NUL always ends the field. For
    // example, Currency (width 4) keeps at most 3 bytes.
    const QByteArray bytes = text.toLocal8Bit().left(field.width - 1);
    char* start = block.data() + field.offset;
    // The whole field is zeroed first, so no bytes from a longer earlier value survive after the
    // new text.
    std::fill(start, start + field.width, '\0');
    std::copy(bytes.cbegin(), bytes.cend(), start);
}

QString text(const QByteArray& block, Field field)
{
    const char* start = block.constData() + field.offset;
    // A field with no NUL stops at its width, so reading never runs past the field.
    const char* end = std::find(start, start + field.width, '\0');
    return QString::fromLocal8Bit(start, static_cast<int>(end - start));
}

} // namespace IngenicoBlock
