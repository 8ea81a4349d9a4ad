#pragma once

#include <QByteArray>
#include <QList>

// Writes a "multipart/form-data" body byte for byte: each part opens with "--"
// and the boundary, carries its "Content-Disposition" (and "Content-Type" when
// given), an empty line and its data unchanged; the body ends with the closing
// delimiter and nothing after it. The line end is a parameter because peers
// differ: the UTM takes CR LF, other services are written with LF.
//
// Usage:
//     const QByteArray body = MultipartBody::write({{"xml_file", "egais.xml", "application/xml", xml}},
//                                                  boundary, MultipartBody::Crlf);
//     request.setRawHeader("Content-Type", MultipartBody::contentType(boundary));
namespace MultipartBody {

inline const QByteArray Crlf = QByteArrayLiteral("\r\n");
inline const QByteArray Lf = QByteArrayLiteral("\n");

struct Part
{
    QByteArray name;
    // Empty: the part is a plain field without "filename".
    QByteArray fileName;
    // Empty: no "Content-Type" line.
    QByteArray contentType;
    QByteArray data;
};

QByteArray write(const QList<Part>& parts, const QByteArray& boundary, const QByteArray& lineEnd);

// "multipart/form-data; boundary=" followed by the boundary.
QByteArray contentType(const QByteArray& boundary);

} // namespace MultipartBody
