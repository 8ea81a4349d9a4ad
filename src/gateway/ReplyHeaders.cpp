/*
 * Walks the reply's header pairs once, in the reply's order, filtering each by its trimmed
 * lower-case name and handing every kept one to addHeader.
 */
#include "ReplyHeaders.h"

#include "HttpResponse.h"

namespace ReplyHeaders {

void copy(const QList<QPair<QByteArray, QByteArray>>& headers, const QStringList& excluded, HttpResponse* response,
          ContentLength contentLength)
{
    for (const auto& header : headers) {
        const QString name = QString::fromUtf8(header.first).trimmed();
        const QString key = name.toLower();
        // A name of only spaces trims to empty and is skipped; `excluded` must already be lower
        // case, as ProxyHandler::setExcludedHeaders makes it.
        if (name.isEmpty() || excluded.contains(key))
            continue;
        if (key == QLatin1String("content-length") && contentLength == ContentLength::Drop)
            continue;
        const QString value = QString::fromUtf8(header.second);
        if (key == QLatin1String("set-cookie")) {
            // For example, "a=1\n\nb=2" becomes two headers, "a=1" and "b=2": the empty part is
            // skipped and each part is trimmed.
            const QStringList cookies = value.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            for (const QString& cookie : cookies)
                response->addHeader(name, cookie.trimmed());
            continue;
        }
        QString flat = value;
        flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        response->addHeader(name, flat);
    }
}

} // namespace ReplyHeaders
