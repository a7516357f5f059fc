#pragma once

#include "proxy_session.h"

#include <QHash>
#include <QString>
#include <mutex>

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace kerravo::corepeer {

class UdpFlows;

// What the core carries, as its connections list and traffic figures show
// it: the open sessions and the inbounds' UDP flows, the rows of requests
// that ended, and the byte totals with their rates. Any thread, except where
// said.
//
// The sessions are opened and closed on the relay loops, spread over shards
// by session so that loops opening and ending sessions at once seldom wait
// for each other. Each shard also keeps the rows of requests that ended
// there until the plane's thread takes them: one hand-over carries all that
// gathered within a moment.
class SessionLedger {
public:
    using Row = std::pair<quint64, ProxySession::Record>; // in order of ending

    void opened(ProxySession *session);
    // Takes the session off the list. Its record: to be reported now (`keep`
    // false) or kept for `takeEnded` (`keep`, for a session ended on a
    // relay loop); nothing for a session not listed.
    std::optional<ProxySession::Record> closed(ProxySession *session, bool keep);
    std::vector<Row> takeEnded();
    // Lists nothing from here on (the plane going): ending sessions report nothing.
    void forgetAll();

    // The inbounds' UDP flows, listed among the connections while they live.
    void flowsOpened(UdpFlows *flows);
    void flowsClosed(UdpFlows *flows);

    nlohmann::json connections() const;
    // Ends the session or flow of that id, each on its own thread.
    void close(const QString &id);
    void closeAll();
    // Ends the sessions the TUN device carried.
    void closeTun();

    void count(qint64 up, qint64 down, bool proxied);
    // Once a second (the plane's thread): the rates of the second past.
    void sample();
    nlohmann::json rate(bool onlyProxy) const;
    nlohmann::json total(bool onlyProxy) const;
    void resetTraffic();

private:
    struct Counters {
        qint64 up = 0, down = 0;
    };
    // Added to by the relay loops.
    struct LiveCounters {
        std::atomic<qint64> up{0}, down{0};
        Counters load() const {
            return {up.load(std::memory_order_relaxed), down.load(std::memory_order_relaxed)};
        }
        void store(Counters c) {
            up.store(c.up, std::memory_order_relaxed);
            down.store(c.down, std::memory_order_relaxed);
        }
    };
    struct Shard {
        // Recursive: a session closed on this thread leaves the list while it is read.
        mutable std::recursive_mutex mutex;
        std::map<quint64, ProxySession *> sessions; // by order of opening
        QHash<const ProxySession *, quint64> keys;  // the sessions' keys
        std::vector<Row> ended;
    };
    static constexpr std::size_t shardCount = 16;
    Shard &shardOf(const ProxySession *session) const;

    mutable std::array<Shard, shardCount> shards_;
    std::atomic<quint64> nextSession_{1}, nextEnded_{1};
    // An inbound leaves the list first thing as it ends.
    mutable std::mutex flowsMutex_;
    std::vector<UdpFlows *> flows_;
    LiveCounters total_, totalProxy_;
    Counters lastTotal_, lastTotalProxy_, rate_, rateProxy_; // the plane's thread
};

} // namespace kerravo::corepeer
