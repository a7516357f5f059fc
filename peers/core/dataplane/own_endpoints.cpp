/*
 * Keeps a record of a plane's listening ports and of the streams it has opened, so a stream that
 * would loop back into the plane can be recognised. Addresses are brought to one spelling before
 * they are compared. Tracking a stream files its two ends in a shard chosen by local port and
 * hands out a handle whose release undoes the entry; a lookup for an accepted stream swaps the
 * ends and goes to the same shard. Handles without a record take the early return everywhere. No
 * two of the mutexes are held together.
 */
#include "own_endpoints.h"

#include <QNetworkInterface>
#include <QObject>
#include <mutex>

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <map>
#include <set>
#include <vector>

namespace kerravo::corepeer {

namespace {

// IPv4 addresses in their plain form, also when written as IPv6-mapped.
QHostAddress plain(const QHostAddress &address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

bool isAnyAddress(const QHostAddress &address) {
    return address == QHostAddress(QHostAddress::Any) || address == QHostAddress(QHostAddress::AnyIPv4) ||
           address == QHostAddress(QHostAddress::AnyIPv6);
}

// Expects an address already passed through plain(), since the interface addresses are compared in
// that form.
bool isThisMachine(const QHostAddress &address) {
    if (address.isLoopback())
        return true;
    for (const QHostAddress &own : QNetworkInterface::allAddresses())
        if (plain(own) == address)
            return true;
    return false;
}

// The same, for every stream the plane opens: this machine's addresses are
// asked of the system at most every few seconds.
bool isThisMachineNow(const QHostAddress &address) {
    if (address.isLoopback())
        return true;
    using Clock = std::chrono::steady_clock;
    // One cache for all threads and all records, guarded by its own mutex.
    static std::mutex mutex;
    static QList<QHostAddress> own;
    static Clock::time_point asked;
    const std::lock_guard lock(mutex);
    // With a list read at second 10, a call at 14 uses it and one at 16 reads again. An address
    // added in between is unknown until then.
    if (const Clock::time_point now = Clock::now(); own.isEmpty() || now - asked > std::chrono::seconds(5)) {
        own.clear();
        for (const QHostAddress &a : QNetworkInterface::allAddresses())
            own << plain(a);
        asked = now;
    }
    return own.contains(address);
}

// One end of a stream as bytes: an IPv4 address in its IPv6-mapped form, so
// both spellings of it meet.
using EndKey = std::pair<std::array<quint8, 16>, quint16>;
EndKey keyOf(const QHostAddress &address, quint16 port) {
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    EndKey key{{}, port};
    std::copy(std::begin(bytes.c), std::end(bytes.c), key.first.begin());
    return key;
}
} // namespace

struct OwnEndpoints::Record {
    std::mutex mutex; // for the listeners
    // A multiset, so an address added twice stays known until it is removed twice. Addresses are
    // kept as text because QHostAddress has no ordering.
    std::multiset<std::pair<QString, quint16>> listeners;
    // The streams the plane opened, local end then peer, spread over shards
    // by the local port: the relay loops open and end them all the time.
    struct Shard {
        std::mutex mutex;
        std::set<std::pair<EndKey, EndKey>> outgoing;
    };
    std::array<Shard, 16> shards;
    // Local port 50001 gives shard 1 (50001 % 16). Insert, erase and lookup must all pass the
    // opened stream's local port, or they search the wrong shard.
    Shard &shardOf(quint16 localPort) { return shards[localPort % shards.size()]; }
    // The far ends on this machine of those streams, with how many go there.
    std::mutex localMutex;
    std::map<EndKey, int> localPeers;
};

OwnEndpoints OwnEndpoints::make() {
    OwnEndpoints endpoints;
    endpoints.record_ = std::make_shared<Record>();
    return endpoints;
}

void OwnEndpoints::addListener(const QHostAddress &address, quint16 port) const {
    if (!record_)
        return;
    const std::lock_guard lock(record_->mutex);
    record_->listeners.insert({plain(address).toString(), port});
}

void OwnEndpoints::removeListener(const QHostAddress &address, quint16 port) const {
    if (!record_)
        return;
    const std::lock_guard lock(record_->mutex);
    auto &listeners = record_->listeners;
    // Erases through the iterator to drop one entry; erasing by value would drop all duplicates.
    if (const auto it = listeners.find({plain(address).toString(), port}); it != listeners.end())
        listeners.erase(it);
}

bool OwnEndpoints::isOwnListener(const QHostAddress &address, quint16 port) const {
    if (!record_)
        return false;
    const QHostAddress peer = plain(address);
    // Matching listeners are copied out so that the interface query below runs without the lock.
    std::vector<QHostAddress> bound;
    {
        const std::lock_guard lock(record_->mutex);
        for (const auto &[text, listening] : record_->listeners)
            if (listening == port)
                bound.emplace_back(text);
    }
    for (const QHostAddress &listening : bound)
        if (listening == peer || (isAnyAddress(listening) && isThisMachine(peer)) ||
            (listening.isLoopback() && peer.isLoopback()))
            return true;
    return false;
}

void OwnEndpoints::trackOutgoing(QTcpSocket *socket) const {
    // The ends are read here, so the socket must already be connected.
    std::shared_ptr<void> tracked =
        trackOutgoing(socket->localAddress(), socket->localPort(), socket->peerAddress(), socket->peerPort());
    // The empty lambda exists for its capture: the handle is released when the connection goes
    // away with the socket.
    if (tracked)
        QObject::connect(socket, &QObject::destroyed, [tracked] {});
}

std::shared_ptr<void> OwnEndpoints::trackOutgoing(const QHostAddress &local, quint16 localPort,
                                                  const QHostAddress &peer, quint16 peerPort) const {
    if (!record_)
        return {};
    const std::pair key{keyOf(local, localPort), keyOf(peer, peerPort)};
    Record::Shard &shard = record_->shardOf(localPort);
    {
        const std::lock_guard lock(shard.mutex);
        shard.outgoing.insert(key);
    }
    // Decided once and captured below, so the count is lowered exactly when it was raised, even if
    // the machine's addresses change meanwhile.
    const bool here = isThisMachineNow(plain(peer));
    if (here) {
        const std::lock_guard lock(record_->localMutex);
        ++record_->localPeers[key.second];
    }
    // Never null, so that it also tells whether anything is tracked.
    return std::shared_ptr<void>(record_.get(), [key, here, record = record_](void *) {
        {
            // The captured record keeps this shard alive after the last OwnEndpoints copy is gone.
            Record::Shard &shard = record->shardOf(key.first.second);
            const std::lock_guard lock(shard.mutex);
            shard.outgoing.erase(key);
        }
        if (here) {
            const std::lock_guard lock(record->localMutex);
            // With two streams to one node, the first release takes the count from 2 to 1 and the
            // entry stays; the second removes it.
            if (const auto it = record->localPeers.find(key.second);
                it != record->localPeers.end() && --it->second <= 0)
                record->localPeers.erase(it);
        }
    });
}

std::vector<std::pair<QHostAddress, quint16>> OwnEndpoints::localPeers() const {
    std::vector<std::pair<QHostAddress, quint16>> peers;
    if (!record_)
        return peers;
    const std::lock_guard lock(record_->localMutex);
    for (const auto &[end, count] : record_->localPeers) {
        Q_IPV6ADDR bytes;
        std::copy(end.first.begin(), end.first.end(), std::begin(bytes.c));
        // Keys hold the mapped form, so plain() turns IPv4 ends back into IPv4 addresses.
        peers.emplace_back(plain(QHostAddress(bytes)), end.second);
    }
    return peers;
}

bool OwnEndpoints::isFromOwnSocket(const QTcpSocket &accepted) const {
    return isFromOwnSocket(accepted.peerAddress(), accepted.peerPort(), accepted.localAddress(),
                           accepted.localPort());
}

bool OwnEndpoints::isFromOwnSocket(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local,
                                   quint16 localPort) const {
    if (!record_)
        return false;
    // The accepted stream's peer is the local end of the one opened.
    Record::Shard &shard = record_->shardOf(peerPort);
    const std::pair key{keyOf(peer, peerPort), keyOf(local, localPort)};
    const std::lock_guard lock(shard.mutex);
    return shard.outgoing.count(key) > 0;
}

bool OwnEndpoints::isFromOwnSocket(const QHostAddress &peer, quint16 peerPort,
                                   const std::function<std::pair<QHostAddress, quint16>()> &local) const {
    if (!record_)
        return false;
    const EndKey from = keyOf(peer, peerPort);
    {
        Record::Shard &shard = record_->shardOf(peerPort);
        const std::lock_guard lock(shard.mutex);
        // An all-zero second end sorts before any other, so this lands on the first stream opened
        // from that local end, whatever its peer.
        const auto it = shard.outgoing.lower_bound({from, EndKey{}});
        if (it == shard.outgoing.end() || it->first != from)
            return false;
    }
    // Runs after the shard's lock is released: the call below takes the same mutex, which is not
    // recursive. The full pair is checked there because one local end can have streams to several
    // peers.
    const auto [address, port] = local();
    return isFromOwnSocket(peer, peerPort, address, port);
}

} // namespace kerravo::corepeer
