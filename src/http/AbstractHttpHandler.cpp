/*
 * Default handler: accepts no request and leaves every response untouched.
 */
#include "AbstractHttpHandler.h"

bool AbstractHttpHandler::canHandle(HttpRequest*)
{
    return false;
}

void AbstractHttpHandler::handle(HttpRequest*, HttpResponse*) {}
