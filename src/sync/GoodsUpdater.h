#pragma once

#include "ReferenceUpdater.h"

class ThreadDb;

// Copies the goods of this client from the backend into the `goods` table of
// dbGoods, page by page and, once a run has gone through, only what changed
// since the "server_time" of that run ("last_update_goods"). Each page is
// written in one transaction; a page that fails ends the run and leaves
// "last_update_goods" as it was, so the next run asks again from the same point.
// Every page also refreshes "server_time_delta". Lives in a thread of its own.
//
// Usage:
//     auto* goods = new GoodsUpdater(databases.dbGoods);
//     goods->moveToThread(goodsThread);
//     connect(timer, &QTimer::timeout, goods, &GoodsUpdater::update);
class GoodsUpdater final : public ReferenceUpdater
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GoodsUpdater)

public:
    static constexpr int RequestTimeoutMs = 60000;
    static constexpr int DefaultPageSize = 500;
    static constexpr const char* Path = "/dktapp/off/cache/goods";
    static constexpr const char* InsertOperation = "GoodsUpdater::updateGood.insert";

    explicit GoodsUpdater(ThreadDb* dbGoods, QObject* parent = nullptr);

    void setRequestTimeout(int ms) { m_requestTimeoutMs = ms; }

signals:
    void startUpdate();
    void finishUpdate();

protected:
    void run() override;

private:
    // Returns the "length" of the page, or -1 when the page failed.
    int loadPage(int page, int pageSize, const QString& from, const QString& clientNumber, const QString& session);
    void pageLoop(const QString& clientNumber, const QString& session);

    ThreadDb* m_db = nullptr;
    int m_requestTimeoutMs = RequestTimeoutMs;
};
