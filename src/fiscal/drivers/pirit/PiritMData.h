#pragma once

#include <QByteArray>
#include <QList>

// The answers of the Pirit library's information requests ("MData"): a frame
// of STX, the packet id, the command (two characters), the error code (two
// hexadecimal digits), the fields separated by byte 28, ETX and the check sum.
// The fields are the bytes from offset 6 up to the first byte 3.
namespace PiritMData {

// Library error codes of a malformed answer.
constexpr int NotStx = 1001;
constexpr int NotEtx = 1005;
constexpr int TooShort = 1008;

struct Answer
{
    bool valid = false;
    // The register's error code of the answer, or one of the codes above for a malformed one.
    int errorCode = 0;
    QList<QByteArray> fields;

    QByteArray field(int index) const { return fields.value(index); }
};

Answer parse(const QByteArray& bytes);

// A well-formed answer (the simulator's, and tests').
QByteArray build(int command, int errorCode, const QList<QByteArray>& fields);

} // namespace PiritMData
