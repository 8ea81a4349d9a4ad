#pragma once

#include <QByteArray>
#include <QString>

// Bytes written as hex text, the form device protocols are kept in here: the
// hex digits are read two by two and every other character is ignored, so
// "#05#12" gives 05 12 and "#80H" gives 80. A lone last digit is dropped.
namespace HexText {

QByteArray toBytes(const QString& text);

} // namespace HexText
