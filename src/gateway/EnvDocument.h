#pragma once

#include <QByteArray>
#include <QString>

// The front-end's environment document ("/<client>/addons/retail_tablet/<pos>/env")
// carries the marking-service token; the proxy and the page cache look into it on
// the way to the browser and store a new token. The document itself is passed on
// unchanged.
namespace EnvDocument {

// Whether a (decoded) request path names the environment document: it ends with "env".
bool isEnvPath(const QString& path);

enum class Source { Backend, Cache };

// Logs the document, inflates a gzip body, and stores a non-empty "crpt_token" as
// "x_api_key" of ChZSettings (which signals only when the value changes).
void inspect(const QByteArray& body, Source source);

} // namespace EnvDocument
