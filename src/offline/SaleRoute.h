#pragma once

#include "OutcomeRequest.h"

class HttpRequest;

// The sale endpoints' paths: which of view, create and update a request is.
namespace SaleRoute {

OutcomeRequest classify(const HttpRequest* request);
OutcomeRequest classify(int method, const QString& path);

} // namespace SaleRoute
