#pragma once

class BackendSimulator;

// What a new cash desk asks when it is bound and when a new account is made:
//     GET  /id<N>/webapi/shop_list.php              {"shops": [{"name", "url_prefix"}]}
//     GET  /id<N>/webapi/<client>/pos_list.php      {"poses": [{"name", "id"}]} of that shop
//     POST /register.php                            form: came_from, login, phone, promocode, password
//                                                   -> {"token": "..."}; the account can log in at once
// The lists want a session cookie from a login (401 without). The shops are
// "id<N>" (the simulator's own client) and "id<N+1>"; each has two points of
// sale, ids 1 and 15.
namespace BindingRoutes {

void install(BackendSimulator* backend);

} // namespace BindingRoutes
