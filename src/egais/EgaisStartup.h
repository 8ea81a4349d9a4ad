#pragma once

class AbstractCRM;
class Egais;
class EgaisCrmHandler;
struct DatabaseSet;

// Creating the EGAIS pieces from the settings at start.
//
// Usage (start-up routine, EGAIS "enabled"):
//     EgaisCrmHandler* handler = EgaisStartup::createCrmHandler(crm, &databases);
//     Egais* relay = EgaisStartup::createRelay();   // then moved to its thread and started
namespace EgaisStartup {

// The fiscal handler with the EGAIS step: the UTM URL and "ignore_slip_error", logged.
EgaisCrmHandler* createCrmHandler(AbstractCRM* crm, const DatabaseSet* databases);
// The UTM relay, without a parent, configured with the backend URL and TLS settings,
// the login, the deciphered password, "client_id" and "pos_id" as a number.
Egais* createRelay();

} // namespace EgaisStartup
