#pragma once

#include "OfflineHandler.h"

class ThreadDb;

// Registered when "outcomelist_handler_enabled" is set, yet it takes no
// request: the sales-list page ("/id<client>/store/outcomelist.php") always
// goes on to the backend.
class OutcomelistHandler final : public OfflineHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OutcomelistHandler)

public:
    explicit OutcomelistHandler(ThreadDb* dbRef, QObject* parent = nullptr) : OfflineHandler(parent), m_dbRef(dbRef) {}

    bool canHandle(HttpRequest*) override { return false; }
    void handle(HttpRequest*, HttpResponse*) override {}

    ThreadDb* database() const { return m_dbRef; }

private:
    ThreadDb* m_dbRef = nullptr;
};
