#pragma once

class QCoreApplication;

namespace Sim {

// SIGINT and SIGTERM end the event loop, so a simulator exits with status 0
// (elsewhere the default handling of Ctrl+C ends the process).
bool installStopHandler(QCoreApplication& app);

} // namespace Sim
