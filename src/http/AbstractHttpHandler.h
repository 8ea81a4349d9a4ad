#pragma once

#include <QObject>

class HttpRequest;
class HttpResponse;

// A unit of the local HTTP API. The server asks handlers in registration order;
// the first whose canHandle() answers true fills the response. Handlers keep no
// per-request state in members: another request may run while one waits.
class AbstractHttpHandler : public QObject
{
    Q_OBJECT

public:
    explicit AbstractHttpHandler(QObject* parent = nullptr) : QObject(parent) {}

public slots:
    virtual bool canHandle(HttpRequest* request);
    virtual void handle(HttpRequest* request, HttpResponse* response);
};

// Runs around the handlers: processRequest() may answer a request before any
// handler sees it (return true with a complete response), processResponse()
// may adjust every response afterwards.
class AbstractHttpMiddleware : public QObject
{
    Q_OBJECT

public:
    explicit AbstractHttpMiddleware(QObject* parent = nullptr) : QObject(parent) {}

public slots:
    virtual bool processRequest(HttpRequest* request, HttpResponse* response) = 0;
    virtual void processResponse(HttpResponse* response) = 0;
};
