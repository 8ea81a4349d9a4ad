#pragma once

#include <QString>

// Asks whoever holds our port whether it is this system: GET
// /tallyra_common/dktapp/off/status?startup, answered by a running instance
// with a JSON object carrying the string "app_version".
namespace StartupProbe {

enum Result { ThisSystem, OtherHttpServer, NoAnswer };

constexpr int TimeoutMs = 5000;

// `address` is the listen address; "0.0.0.0" is asked as "localhost".
Result probe(const QString& address, int port, int timeoutMs = TimeoutMs);

} // namespace StartupProbe
