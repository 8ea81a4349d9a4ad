#pragma once

#include "AbstractHttpHandler.h"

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
