/*
 * Reads and writes the frames that information requests answer. parse checks the start byte, the
 * end byte and the hex error code, then splits the fields. build lays out a frame the same way and
 * appends a two-digit XOR check sum.
 */
#include "PiritMData.h"

#include "Log.h"

namespace PiritMData {

namespace {
constexpr char Stx = 0x02;
constexpr char Etx = 0x03;
constexpr char FieldSeparator = 0x1c;
constexpr int HeaderSize = 6;
} // namespace

Answer parse(const QByteArray& bytes)
{
    tDebug() << "Parse MData: " << bytes.toHex();
    Answer answer;
    if (bytes.size() < HeaderSize) {
        answer.errorCode = TooShort;
    } else if (bytes.at(0) != Stx) {
        answer.errorCode = NotStx;
    } else {
        // ETX is searched from offset 6, so a byte 3 inside the header never ends the fields. The
        // check sum after ETX is not verified.
        const int end = bytes.indexOf(Etx, HeaderSize);
        bool hex = false;
        // Bytes 4–5 are the error code in hex, e.g. "0A" gives 10. Non-hex digits are reported as
        // TooShort.
        const int code = bytes.mid(4, 2).toInt(&hex, 16);
        if (end < 0) {
            answer.errorCode = NotEtx;
        } else if (!hex) {
            answer.errorCode = TooShort;
        } else {
            answer.valid = true;
            answer.errorCode = code;
            answer.fields = bytes.mid(HeaderSize, end - HeaderSize).split(FieldSeparator);
        }
    }
    if (!answer.valid)
        tWarning() << "MData error: " << answer.errorCode;
    return answer;
}

QByteArray build(int command, int errorCode, const QList<QByteArray>& fields)
{
    QByteArray frame;
    frame += Stx;
    frame += '1';
    // Only the last two decimal digits are kept: 122 gives "22", and 5 gives "05".
    frame += QByteArray::number(command % 100).rightJustified(2, '0');
    frame += QByteArray::number(errorCode & 0xff, 16).rightJustified(2, '0').toUpper();
    for (int i = 0; i < fields.size(); ++i) {
        if (i > 0)
            frame += FieldSeparator;
        frame += fields.at(i);
    }
    frame += Etx;
    // XOR of every byte after STX, up to and including ETX, written as two upper-case hex digits.
    quint8 sum = 0;
    for (int i = 1; i < frame.size(); ++i)
        sum ^= quint8(frame.at(i));
    frame += QByteArray::number(sum, 16).rightJustified(2, '0').toUpper();
    return frame;
}

} // namespace PiritMData
