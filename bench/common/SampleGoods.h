#pragma once

#include "GoodsRow.h"
#include "GoodsSample.h"
#include "ThreadDb.h"

#include <QElapsedTimer>
#include <QJsonArray>

#include <algorithm>
#include <functional>

// The goods updater's page size.
constexpr int SampleGoodsPageSize = 500;

// Writes `count` sample goods into goods.db the way the goods updater writes
// them, pages of 500, each page handed to `onPage` as well when one is given.
// Returns the nanoseconds spent storing, or -1 when a page was refused.
inline qint64 storeSampleGoods(ThreadDb* goodsDb, int count, quint32 seed,
                               const std::function<void(const QJsonArray&)>& onPage = {},
                               GoodsSample::Profile profile = GoodsSample::Profile::Mixed)
{
    GoodsSample sample(seed, profile);
    QElapsedTimer timer;
    qint64 storingNs = 0;
    for (int first = 1; first <= count; first += SampleGoodsPageSize) {
        const QJsonArray page = sample.goods(first, std::min(SampleGoodsPageSize, count - first + 1));
        if (onPage)
            onPage(page);
        timer.start();
        if (!GoodsRow::storePage(goodsDb, page, QStringLiteral("77"), QStringLiteral("bench")))
            return -1;
        storingNs += timer.nsecsElapsed();
    }
    return storingNs;
}
