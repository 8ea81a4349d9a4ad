#pragma once

#include <QUrl>

// Addresses of this system's own pages on the local server, as the launcher,
// the tray menu and the browser action open them.
namespace LocalPages {

// The host the local server is reached at: "localhost" when it listens on every
// address, the listen address otherwise.
QString host();
// The front-end's start page for the bound point of sale, on the local server.
QUrl startPage();
// The diagnostics page of the local server.
QUrl diagnostics();

} // namespace LocalPages
