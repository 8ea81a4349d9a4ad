/*
 * Answers the three diagnostics paths of the built-in HTTP server. The page path always gets the
 * static HTML. The JSON and bundle paths need the collector and answer 503 once the QPointer to it
 * is empty. Every answer forbids caching, so each request shows fresh state.
 */
#include "DiagnosticsHandler.h"

#include "ComponentSources.h"
#include "Diagnostics.h"
#include "DiagnosticsPage.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "SupportBundle.h"

#include <QDateTime>
#include <QJsonDocument>

namespace {

const QString CacheControl = QStringLiteral("Cache-Control");
const QString NoStore = QStringLiteral("no-store");

} // namespace

DiagnosticsHandler::DiagnosticsHandler(Diagnostics* diagnostics, UploadQueueSource* queue, QObject* parent)
    : AbstractHttpHandler(parent), m_diagnostics(diagnostics), m_queue(queue)
{
}

bool DiagnosticsHandler::canHandle(HttpRequest* request)
{
    const QString path = request->path();
    // Only exact path matches are claimed; handle() relies on this, treating any path other than
    // the page or JSON as the bundle.
    return path == QLatin1String(PagePath) || path == QLatin1String(JsonPath) || path == QLatin1String(BundlePath);
}

void DiagnosticsHandler::handle(HttpRequest* request, HttpResponse* response)
{
    const QString path = request->path();
    // Set before branching so the 503 answer is not cached either.
    response->setHeader(CacheControl, NoStore);
    if (path == QLatin1String(PagePath)) {
        response->setStatusCode(200);
        response->setHeader(QStringLiteral("Content-Type"), QStringLiteral("text/html; charset=UTF-8"));
        response->setBody(DiagnosticsPage::html());
        return;
    }
    // Reached only for the JSON and bundle paths; the page is still served without a collector and
    // shows the failure from its own fetch.
    if (!m_diagnostics) {
        response->setJson(503, QJsonDocument(QJsonObject{{QStringLiteral("error"), 503}}), QJsonDocument::Compact);
        return;
    }
    if (path == QLatin1String(JsonPath)) {
        response->setJson(200, QJsonDocument(m_diagnostics->document()), QJsonDocument::Compact);
        return;
    }
    tInfo() << "Собран архив для техподдержки";
    const QDateTime now = QDateTime::currentDateTime();
    response->setStatusCode(200);
    response->setHeader(QStringLiteral("Content-Type"), QStringLiteral("application/zip"));
    // The file name carries the local time in yyyyMMdd-HHmmss form, so repeated downloads do not
    // overwrite one another.
    response->setHeader(QStringLiteral("Content-Disposition"),
                        QStringLiteral("attachment; filename=\"tallyra-support-%1.zip\"")
                            .arg(now.toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    // m_queue can be null here when that source was destroyed; the bundle gets the null pointer as
    // it is.
    response->setBody(SupportBundle::build(*m_diagnostics, m_queue, now.date()));
}
