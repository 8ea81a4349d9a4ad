#pragma once

#include <QJsonObject>
#include <QString>

// JSON calls to a simulator's control paths ("/sim/..."), for end-to-end tests.
// Each waits at most `timeoutMs` for the answer; no answer gives an empty object
// and a warning, so the test's own check fails with something to read.
//
// Usage:
//     const QJsonArray uploads = SimControl::getJson(backend.baseUrl() +
//     "/sim/shtrihm/uploads").value("uploads").toArray();
namespace SimControl {

constexpr int TimeoutMs = 20000;

QJsonObject getJson(const QString& url, int timeoutMs = TimeoutMs);
QJsonObject postJson(const QString& url, const QJsonObject& body, int timeoutMs = TimeoutMs);

} // namespace SimControl
