#pragma once

#include "runtime/clock.h"

#include <QHash>
#include <QString>

#include <algorithm>

namespace kerravo::corepeer {

// A token bucket per source: `burst` at once, then `perSecond` (on the one
// clock). Sources that have been quiet long enough to be full again are
// forgotten once many are held, so that spoofed sources cannot grow it
// without end.
class PerSourceLimit {
public:
    PerSourceLimit(double perSecond, double burst) : perSecond_(perSecond), burst_(burst) {}

    bool take(const QString &source) {
        const qint64 now = Clock::instance().monotonicMs();
        if (buckets_.size() >= maxSources)
            forgetFull(now);
        auto it = buckets_.find(source);
        if (it == buckets_.end())
            it = buckets_.insert(source, Bucket{burst_, now});
        Bucket &b = *it;
        b.tokens = std::min(burst_, b.tokens + double(now - b.lastMs) * perSecond_ / 1000.0);
        b.lastMs = now;
        if (b.tokens < 1.0)
            return false;
        b.tokens -= 1.0;
        return true;
    }

    static constexpr qsizetype maxSources = 4096;

private:
    struct Bucket {
        double tokens = 0;
        qint64 lastMs = 0;
    };
    void forgetFull(qint64 now) {
        const qint64 refillMs = qint64(burst_ * 1000.0 / perSecond_) + 1;
        buckets_.removeIf([&](const auto &entry) { return now - entry.value().lastMs >= refillMs; });
        if (buckets_.size() >= maxSources)
            buckets_.clear(); // all busy at once: a flood of sources; start again
    }
    double perSecond_, burst_;
    QHash<QString, Bucket> buckets_;
};

} // namespace kerravo::corepeer
