#pragma once

#include "BackendForwarder.h"
#include "OfflineHandler.h"

#include <QPointer>

class ThreadDb;

// "/id<client>/good<n>_set_favourite.php": the favourite flag of a good is set
// in the local goods table first and then passed on to the backend through the
// forwarder (the proxy handler), whose answer is the reply. A flag that cannot be stored here
// is not forwarded. It answers online and offline alike and follows no
// connectivity signal; it is registered after the page cache, before the proxy.
class FavouriteGoodsHandler final : public OfflineHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FavouriteGoodsHandler)

public:
    FavouriteGoodsHandler(BackendForwarder* backend, ThreadDb* dbGoods, QObject* parent = nullptr);

    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

private:
    ForwarderRef m_backend;
    ThreadDb* m_dbGoods = nullptr;
};
