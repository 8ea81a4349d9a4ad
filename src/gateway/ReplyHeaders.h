#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QStringList>

class HttpResponse;

// Copies the headers of a backend reply into a local response.
namespace ReplyHeaders {

enum class ContentLength { Drop, Keep };

// Adds each reply header whose lower-case name is not in `excluded`, with the
// name as received. Several "Set-Cookie" headers (one line each, or joined with
// line feeds) become one entry each; a line break in any other value turns
// into a space, so a value can never start a header line of its own. Values are
// read as UTF-8. "Content-Length" is dropped unless asked for: the local server
// writes the length of the body it actually sends.
void copy(const QList<QPair<QByteArray, QByteArray>>& headers, const QStringList& excluded, HttpResponse* response,
          ContentLength contentLength = ContentLength::Drop);

} // namespace ReplyHeaders
