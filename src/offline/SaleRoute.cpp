/*
 * Tells a sale request's kind from its HTTP method and path, taking the client number and, for
 * edits, the sale number out of the path. The request overload only passes method and path on to
 * the other one.
 */
#include "SaleRoute.h"

#include "HttpRequest.h"
#include "OfflineReply.h"

namespace SaleRoute {

OutcomeRequest classify(const HttpRequest* request)
{
    return classify(request->method(), request->path());
}

OutcomeRequest classify(int method, const QString& path)
{
    static const QRegularExpression created =
        OfflineReply::pathPattern(QStringLiteral("/id([0-9]+)/store/outcomeeditnull.php"));
    static const QRegularExpression edited =
        OfflineReply::pathPattern(QStringLiteral("/id([0-9]+)/store/outcomeedit([0-9]+).php"));

    OutcomeRequest info;
    // Only a POST to the "null" page creates. A GET there matches neither pattern and returns info
    // untouched.
    if (method == HttpRequest::HTTP_POST) {
        const QRegularExpressionMatch match = created.match(path);
        if (match.hasMatch()) {
            info.type = OutcomeRequest::Create;
            info.clientId = match.captured(1);
            return info;
        }
    }
    if (method == HttpRequest::HTTP_GET || method == HttpRequest::HTTP_POST) {
        const QRegularExpressionMatch match = edited.match(path);
        if (match.hasMatch()) {
            // The same edit page views on GET and updates on POST.
            info.type = method == HttpRequest::HTTP_GET ? OutcomeRequest::View : OutcomeRequest::Update;
            info.clientId = match.captured(1);
            info.outcomeId = match.captured(2);
        }
    }
    return info;
}

} // namespace SaleRoute
