#pragma once

#include <QString>

class Shtrihm;

// Creating the Shtrih-M exchange from the settings at start.
//
// Usage (start-up routine, "shtrihm_enabled"):
//     if (!ShtrihmStartup::folderExists()) -> start error
//     Shtrihm* exchange = ShtrihmStartup::createExchange();   // then moved to its thread and started
namespace ShtrihmStartup {

// The exchange folder ("path") is an existing directory.
bool folderExists();
// The temporary folder: the cache directory followed by "/shtrihm".
QString temporaryFolder();
// Creates the temporary folder and the exchange object without a parent,
// configured with the backend URL and TLS settings, the login, the deciphered
// password, the client and POS identifiers, the data path, the push interval,
// both folders and the file names.
Shtrihm* createExchange();

} // namespace ShtrihmStartup
