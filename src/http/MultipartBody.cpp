/*
 * Builds a multipart/form-data body by putting each part after a boundary delimiter and ending
 * with the closing delimiter.
 */
#include "MultipartBody.h"

namespace MultipartBody {

QByteArray write(const QList<Part>& parts, const QByteArray& boundary, const QByteArray& lineEnd)
{
    const QByteArray delimiter = "--" + boundary;
    QByteArray body;
    for (const Part& part : parts) {
        body += delimiter + lineEnd;
        body += "Content-Disposition: form-data; name=\"" + part.name + '"';
        if (!part.fileName.isEmpty())
            body += "; filename=\"" + part.fileName + '"';
        body += lineEnd;
        if (!part.contentType.isEmpty())
            body += "Content-Type: " + part.contentType + lineEnd;
        body += lineEnd;
        body += part.data;
        // For example, boundary "b", one field "x" with data "1" and Lf give
        // "--b\nContent-Disposition: form-data; name=\"x\"\n\n1\n--b--".
        body += lineEnd;
    }
    body += delimiter + "--";
    return body;
}

QByteArray contentType(const QByteArray& boundary)
{
    return "multipart/form-data; boundary=" + boundary;
}

} // namespace MultipartBody
