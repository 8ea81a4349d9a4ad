#pragma once

#include "AbstractHttpHandler.h"

// Keeps pages of other sites away from what only this computer's own pages may
// use: a request to "/api/" or to the diagnostics page is refused (OriginRule's
// 403, no CORS header, nothing done) when its "Host" does not name this computer
// (DNS rebinding), when it carries a foreign "Origin", or when a browser marks it
// cross-site. One place for every route under those paths, whatever its method.
class LocalWebMiddleware final : public AbstractHttpMiddleware
{
    Q_OBJECT

public:
    explicit LocalWebMiddleware(QObject* parent = nullptr) : AbstractHttpMiddleware(parent) {}

    static bool isGuarded(const HttpRequest* request);

    bool processRequest(HttpRequest* request, HttpResponse* response) override;
    void processResponse(HttpResponse*) override {}
};

// Keeps the front-end on this cash desk's own home page: a home page of another
// client or POS is redirected (302) to the stored one.
class ClientPosIdUpdateMiddleware final : public AbstractHttpMiddleware
{
    Q_OBJECT

public:
    explicit ClientPosIdUpdateMiddleware(QObject* parent = nullptr) : AbstractHttpMiddleware(parent) {}

    bool processRequest(HttpRequest* request, HttpResponse* response) override;
    void processResponse(HttpResponse*) override {}
};

// Makes backend cookies usable on the local plain-HTTP origin: removes the
// domain attribute and the first "secure;" from each "Set-Cookie" header.
class CookieDomainMiddleware final : public AbstractHttpMiddleware
{
    Q_OBJECT

public:
    explicit CookieDomainMiddleware(QObject* parent = nullptr) : AbstractHttpMiddleware(parent) {}

    bool processRequest(HttpRequest*, HttpResponse*) override { return false; }
    void processResponse(HttpResponse* response) override;
};
