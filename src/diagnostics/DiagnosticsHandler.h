#pragma once

#include "AbstractHttpHandler.h"

#include <QPointer>

class Diagnostics;
class UploadQueueSource;

// The diagnostics of the running desk for the shop's staff and support:
// "/diagnostics" is the page (self-contained HTML that refreshes itself),
// "/api/diagnostics" its JSON, "/api/diagnostics/bundle" the support ZIP.
// GET only (the route table declares it), nothing is changed by any of them.
class DiagnosticsHandler final : public AbstractHttpHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DiagnosticsHandler)

public:
    static constexpr const char* PagePath = "/diagnostics";
    static constexpr const char* JsonPath = "/api/diagnostics";
    static constexpr const char* BundlePath = "/api/diagnostics/bundle";

    // `diagnostics` null: every path answers 503 (the collector was not made).
    DiagnosticsHandler(Diagnostics* diagnostics, UploadQueueSource* queue, QObject* parent = nullptr);

public slots:
    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

private:
    QPointer<Diagnostics> m_diagnostics;
    QPointer<UploadQueueSource> m_queue;
};
