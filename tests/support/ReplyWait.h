#pragma once

#include "HttpResponse.h"

#include <QSignalSpy>
#include <QTest>

// For tests that run a handler directly: a handler may defer its response and
// complete it later (a backend call, a device operation). Returns at once for a
// response answered in handle(); otherwise keeps the test's event loop running
// until the response is completed or the limit passes.
//
// Usage:
//     route.run(&request, &response);
//     QVERIFY(waitForReply(&response));
inline bool waitForReply(HttpResponse* response, int timeoutMs = 30000)
{
    if (response->isReady())
        return true;
    return QTest::qWaitFor([response] { return response->isReady(); }, timeoutMs);
}
