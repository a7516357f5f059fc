#pragma once

#include "dns_fake_ip.h"
#include "log_level.h"

#include "runtime/clock.h"

#include <QString>

#include <functional>
#include <mutex>

namespace kerravo::corepeer {

// The fake-ip names kept across runs: a file in the core's home (its
// owner's only), written a moment after the names change and when the store
// ends, read when the range is set up. The pool is its owner's, changed
// under `poolLock`.
class FakeIpStore {
public:
    static constexpr const char *fileName = "fake-ip.json";
    using Warn = std::function<void(const QString &text)>;

    FakeIpStore(FakeIpPool &pool, std::mutex &poolLock, LogSink log, Warn warn);
    ~FakeIpStore();
    FakeIpStore(const FakeIpStore &) = delete;
    FakeIpStore &operator=(const FakeIpStore &) = delete;

    // Where, and whether ("store-fake-ip"), the names are kept. A copy not
    // to be kept is removed at once, so no stale one comes back later,
    // whether this core kept it or one before it. True when the home moved.
    bool place(const QString &homeDir, bool store);
    // The kept names into the pool (a copy of another range or unreadable:
    // the pool starts anew, said once).
    void load();
    // A write soon, unless one is due already.
    void scheduleSave();
    void save();
    // The kept copy and any write due are gone.
    void forget();

private:
    QString path() const;

    FakeIpPool &pool_;
    std::mutex &poolLock_;
    LogSink log_;
    Warn warn_;
    bool store_ = true;
    QString home_;
    ClockTimer saveTimer_;
};

} // namespace kerravo::corepeer
