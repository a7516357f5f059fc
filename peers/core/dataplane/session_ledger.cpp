/*
 * Keeps account of open sessions, UDP flows and traffic totals. Sessions are spread over shards,
 * each with its own lock; a shard lists its sessions by key and separately maps each session back
 * to its key. Closing from here unlists a session and asks it to end, while its key stays until
 * closed() reports the end and, if wanted, queues the record for takeEnded(). Byte counts go into
 * atomic totals, from which sample() derives rates. Shard locks and flowsMutex_ are taken one
 * after another, not nested.
 */
#include "session_ledger.h"

#include "thread_handoff.h"
#include "udp_flows.h"

#include <QMetaObject>
#include <QThread>
#include <mutex>

#include <algorithm>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;

json counters(qint64 up, qint64 down) {
    return json{{"up", up}, {"down", down}};
}

// Records gathered from the shards, in the order their keys give.
void sortByKey(std::vector<std::pair<quint64, ProxySession::Record>> &records) {
    std::sort(records.begin(), records.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
}

// Ends a session on its own loop; one of this thread ends now.
void closeOnItsLoop(ProxySession *session) {
    if (session->thread() == QThread::currentThread())
        session->close();
    else
        runOnThreadOf(
            session, [session] { session->close(); }, Qt::QueuedConnection);
}
} // namespace

SessionLedger::Shard &SessionLedger::shardOf(const ProxySession *session) const {
    // Sessions are allocated some way apart: the low bits say little.
    const auto address = reinterpret_cast<std::uintptr_t>(session);
    // The address alone picks the shard, so opened() and closed() meet in the same one. For
    // 0x12340 the shifts give 0x48D and 0x12, their XOR is 0x49F, and its remainder by shardCount
    // is the index.
    return shards_[(address >> 6 ^ address >> 12) % shardCount];
}

void SessionLedger::opened(ProxySession *session) {
    const quint64 key = nextSession_.fetch_add(1, std::memory_order_relaxed);
    Shard &shard = shardOf(session);
    const std::lock_guard lock(shard.mutex);
    shard.sessions.emplace(key, session);
    shard.keys.insert(session, key);
}

std::optional<ProxySession::Record> SessionLedger::closed(ProxySession *session, bool keep) {
    Shard &shard = shardOf(session);
    const std::lock_guard lock(shard.mutex);
    const auto it = shard.keys.find(session);
    // No key means the session is unknown here, for instance after forgetAll(). The caller gets
    // nothing, just as when the record is kept.
    if (it == shard.keys.end())
        return std::nullopt;
    // Changes nothing if close(), closeAll() or closeTun() has already unlisted the session. It
    // has to run before the next line, which erases the entry holding the key.
    shard.sessions.erase(*it);
    shard.keys.erase(it);
    ProxySession::Record record = session->record();
    if (!keep)
        return record;
    shard.ended.emplace_back(nextEnded_.fetch_add(1, std::memory_order_relaxed), std::move(record));
    return std::nullopt;
}

std::vector<SessionLedger::Row> SessionLedger::takeEnded() {
    std::vector<Row> rows;
    for (Shard &shard : shards_) {
        const std::lock_guard lock(shard.mutex);
        std::move(shard.ended.begin(), shard.ended.end(), std::back_inserter(rows));
        shard.ended.clear();
    }
    // The order holds within one batch only: a session ending in a shard already emptied waits for
    // the next call, even if a later end from another shard is in this one.
    sortByKey(rows);
    return rows;
}

// Both containers are cleared without closing anything, so a later closed() for these sessions
// finds no key and queues no record. Rows already in ended stay for takeEnded().
void SessionLedger::forgetAll() {
    for (Shard &shard : shards_) {
        const std::lock_guard lock(shard.mutex);
        shard.sessions.clear();
        shard.keys.clear();
    }
}

// Only a bare pointer is kept, and other methods call through it under flowsMutex_, so
// flowsClosed() has to come before the object is destroyed.
void SessionLedger::flowsOpened(UdpFlows *flows) {
    const std::lock_guard lock(flowsMutex_);
    flows_.push_back(flows);
}

void SessionLedger::flowsClosed(UdpFlows *flows) {
    const std::lock_guard lock(flowsMutex_);
    std::erase(flows_, flows);
}

json SessionLedger::connections() const {
    // Taken shard by shard (a session is read while its shard holds it),
    // listed in order of opening.
    std::vector<Row> open;
    for (Shard &shard : shards_) {
        const std::lock_guard lock(shard.mutex);
        for (const auto &[key, session] : shard.sessions)
            open.emplace_back(key, session->record());
    }
    sortByKey(open);
    json list = json::array();
    for (const auto &[key, record] : open)
        list.push_back(ProxySession::infoOf(record));
    {
        const std::lock_guard lock(flowsMutex_);
        for (const UdpFlows *flows : flows_)
            for (json &row : flows->rows())
                list.push_back(std::move(row));
    }
    const Counters all = total_.load();
    return json{{"connections", std::move(list)}, {"uploadTotal", all.up}, {"downloadTotal", all.down}};
}

void SessionLedger::close(const QString &id) {
    for (Shard &shard : shards_) {
        // Held while the close is handed over: a listed session still exists.
        const std::lock_guard lock(shard.mutex);
        for (auto it = shard.sessions.begin(); it != shard.sessions.end(); ++it) {
            ProxySession *session = it->second;
            if (session->id() != id)
                continue;
            // Unlisted at once, though its loop may end it a moment later;
            // its key stays, so its end is still reported among the requests.
            shard.sessions.erase(it);
            closeOnItsLoop(session);
            return;
        }
    }
    const std::lock_guard lock(flowsMutex_);
    for (UdpFlows *flows : flows_)
        if (flows->close(id))
            return;
}

void SessionLedger::closeAll() {
    for (Shard &shard : shards_) {
        const std::lock_guard lock(shard.mutex);
        // The keys stay until each session reports its end.
        const auto open = std::exchange(shard.sessions, {});
        for (const auto &[key, session] : open)
            closeOnItsLoop(session);
    }
    const std::lock_guard lock(flowsMutex_);
    for (UdpFlows *flows : flows_)
        flows->closeAll();
}

void SessionLedger::closeTun() {
    for (Shard &shard : shards_) {
        const std::lock_guard lock(shard.mutex);
        for (auto it = shard.sessions.begin(); it != shard.sessions.end();) {
            ProxySession *session = it->second;
            if (!session->fromTun()) {
                ++it;
                continue;
            }
            // erase() gives the next position, so the walk can go on. The lock makes a closed() on
            // another thread wait until the close is handed over.
            it = shard.sessions.erase(it);
            closeOnItsLoop(session);
        }
    }
}

void SessionLedger::count(qint64 up, qint64 down, bool proxied) {
    total_.up.fetch_add(up, std::memory_order_relaxed);
    total_.down.fetch_add(down, std::memory_order_relaxed);
    // Proxied bytes are added to both totals, so the proxied total is a part of the whole.
    if (proxied) {
        totalProxy_.up.fetch_add(up, std::memory_order_relaxed);
        totalProxy_.down.fetch_add(down, std::memory_order_relaxed);
    }
}

void SessionLedger::sample() {
    const Counters all = total_.load();
    const Counters proxied = totalProxy_.load();
    // A rate is the bytes counted since the previous call: totals of 5000 and then 8000 give 3000.
    // The rates and last totals are plain fields used without a lock, so sample(), rate() and
    // resetTraffic() need to run on one thread.
    rate_ = {all.up - lastTotal_.up, all.down - lastTotal_.down};
    rateProxy_ = {proxied.up - lastTotalProxy_.up, proxied.down - lastTotalProxy_.down};
    lastTotal_ = all;
    lastTotalProxy_ = proxied;
    for (Shard &shard : shards_) {
        const std::lock_guard lock(shard.mutex);
        for (const auto &[key, session] : shard.sessions)
            session->sampleSpeed();
    }
    const std::lock_guard lock(flowsMutex_);
    for (UdpFlows *flows : flows_)
        flows->sampleSpeeds();
}

json SessionLedger::rate(bool onlyProxy) const {
    const Counters &c = onlyProxy ? rateProxy_ : rate_;
    return counters(c.up, c.down);
}

json SessionLedger::total(bool onlyProxy) const {
    const Counters c = onlyProxy ? totalProxy_.load() : total_.load();
    return counters(c.up, c.down);
}

void SessionLedger::resetTraffic() {
    total_.store({});
    totalProxy_.store({});
    // The last totals must be cleared along with the running ones: with 8000 left in place, a new
    // total of 500 would give a rate of -7500.
    lastTotal_ = lastTotalProxy_ = rate_ = rateProxy_ = Counters{};
}

} // namespace kerravo::corepeer
