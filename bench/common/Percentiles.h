#pragma once

#include <QList>

#include <algorithm>
#include <cmath>

// Median, 99th percentile and maximum of a list of times (nearest-rank method:
// the p99 of 200 samples is the 198th smallest).
struct Percentiles
{
    int count = 0;
    double median = 0;
    double p99 = 0;
    double max = 0;

    static Percentiles of(QList<double> samples)
    {
        std::sort(samples.begin(), samples.end());
        Percentiles p;
        p.count = samples.size();
        if (samples.isEmpty())
            return p;
        p.median = samples.at(samples.size() / 2);
        p.p99 = samples.at(std::max(0, static_cast<int>(std::ceil(0.99 * samples.size())) - 1));
        p.max = samples.last();
        return p;
    }
};
