#pragma once

class AbstractCRM;
class DeviceWorker;
class Egais;
class EgaisCrmHandler;
struct DatabaseSet;

// Creating the EGAIS pieces from the settings at start.
//
// Usage (start-up routine, EGAIS "enabled"):
//     EgaisCrmHandler* handler = EgaisStartup::createCrmHandler(worker, crm, &databases);
//     Egais* relay = EgaisStartup::createRelay();   // then moved to its thread and started
namespace EgaisStartup {

// The fiscal handler with the EGAIS step: the UTM URL and "ignore_slip_error", logged.
// `crm` lives in `worker`'s thread.
EgaisCrmHandler* createCrmHandler(DeviceWorker* worker, AbstractCRM* crm, const DatabaseSet* databases);
// The UTM relay, without a parent, configured with the backend URL and TLS settings,
// the login, the deciphered password, "client_id" and "pos_id" as a number.
Egais* createRelay();

} // namespace EgaisStartup
