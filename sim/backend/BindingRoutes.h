#pragma once

#include <QJsonObject>

class BackendSimulator;

// What a new cash desk asks when it is bound and when a new account is made:
//     GET  /id<N>/webapi/shop_list.php              {"shops": [{"name", "url_prefix"}]}
//     GET  /id<N>/webapi/<client>/pos_list.php      {"poses": [{"name", "id"}]} of that shop
//     POST /id<N>/webapi/ccm/pos_set.php           the settings dialog's report of the devices (JSON);
//                                                   kept, {"result": "ok"}; 400 when the body is no object
//     GET  /id<N>/webapi/ccm/pos_set.php            the last report kept ({} before any)
//     POST /register.php                            form: came_from, login, phone, promocode, password
//                                                   -> {"token": "..."}; the account can log in at once
// The lists and the report want a session cookie from a login (401 without). The shops are
// "id<N>" (the simulator's own client) and "id<N+1>"; each has two points of
// sale, ids 1 and 15.
namespace BindingRoutes {

void install(BackendSimulator* backend);
// The last report of the settings dialog the simulator received; empty before any.
QJsonObject lastSettingsReport(const BackendSimulator* backend);

} // namespace BindingRoutes
