#include "tun_nat.h"

#include <QtEndian>

#include <cstring>
#include <new>

namespace kerravo::corepeer {

using namespace tunpacket;

namespace {

// A stream whose SYN came but that the stack never took keeps its port this long.
constexpr auto unacceptedHold = std::chrono::seconds(30);
// A stream of the system's TCP keeps its port this long after its last
// packet. Closed (both FINs or a reset), it gives the port up once its last
// packets had time to be sent again; where the listener's side closed first,
// its TIME-WAIT is ended then too, and where the kernel does not allow that,
// the port waits the TIME-WAIT out.
constexpr auto quietHold = std::chrono::minutes(10);
constexpr auto closedRelease = std::chrono::seconds(3);
constexpr auto closedHold = std::chrono::seconds(70);

TunFastPath::Tuple fastTuple(const Addr &source, const Addr &destination, quint16 sourcePort, quint16 port,
                             bool v6) {
    TunFastPath::Tuple t;
    t.v6 = v6;
    std::memcpy(t.source.data(), source.bytes(v6), v6 ? 16 : 4);
    std::memcpy(t.destination.data(), destination.bytes(v6), v6 ? 16 : 4);
    t.sourcePort = qToBigEndian(sourcePort);
    t.port = qToBigEndian(port);
    return t;
}
// The application's way out of the stream `t` as the kernel's table keys it.
TunFastPath::Tuple wayOut(const Tuple &t) {
    return fastTuple(t.source, t.destination, t.sourcePort, t.port, t.v6);
}
// The stream a way the kernel's table turns stands for: the application's
// addresses and ports, from what its way back becomes.
Tuple streamOf(const TunFastPath::Tuple &backTo) {
    return {Addr::at(backTo.destination.data(), backTo.v6), Addr::at(backTo.source.data(), backTo.v6),
            qFromBigEndian(backTo.port), qFromBigEndian(backTo.sourcePort), backTo.v6};
}

} // namespace

void TunNat::Entry::take(const Tuple &t, std::chrono::steady_clock::time_point now, int onQueue,
                         quint32 first) {
    tuple = t;
    firstSequence = first;
    used = open = true;
    hasFlow = false;
    queue = onQueue + 1;
    mss = 0;
    closed = false;
    fins = 0;
    mayWait = false;
    touch(now);
}

TunNat::TunNat(bool systemTcp, quint16 cursor, std::function<void()> wake, LogSink log)
    : systemTcp_(systemTcp), wake_(std::move(wake)), log_(std::move(log)),
      cursor_(std::max(cursor, firstPort)) {
    if (!entries_)
        throw std::bad_alloc();
}

void TunNat::setListeners(quint16 port4, quint16 port6) {
    listenPort4_ = port4;
    listenPort6_ = port6;
}

void TunNat::openFastPath(int deviceIndex) {
    QString why;
    fast_ = TunFastPath::open(deviceIndex, backWay(0, false), backWay(0, true), why);
    log_(LogLevel::info,
         fast_ ? QStringLiteral("tun: the system's streams are turned in the kernel")
               : QStringLiteral("tun: the system's streams are turned by the core's readers (%1)").arg(why));
}

quint16 TunNat::find(const Tuple &t) const {
    const auto found = index_.find(t);
    return found != index_.end() ? found->second : 0;
}

quint16 TunNat::allocate(const Tuple &tuple, int queue, quint32 first) {
    const auto now = std::chrono::steady_clock::now();
    for (int tries = 0; tries < 65536 - firstPort; ++tries) {
        const quint16 port = cursor_;
        cursor_ = cursor_ == 65535 ? firstPort : static_cast<quint16>(cursor_ + 1);
        Entry &entry = entries_[port];
        if (systemTcp_ && heldInKernel(entry, port, now))
            continue;
        if (entry.used) {
            const auto held = [&] {
                return entry.idle(now) < (!entry.closed   ? quietHold
                                          : entry.mayWait ? closedHold
                                                          : closedRelease);
            };
            const bool busy = systemTcp_ ? held() || (turnedInKernel(entry, port) && held())
                                         : entry.hasFlow || (entry.open && entry.idle(now) < unacceptedHold);
            if (busy)
                continue;
            const auto old = index_.find(entry.tuple);
            // The same addresses and ports may name a newer stream on another port.
            const bool own = old != index_.end() && old->second == port;
            if (own)
                index_.erase(old);
            if (systemTcp_)
                turnInKernel(entry.tuple, port, false, own);
        }
        if (systemTcp_ && !turnInKernel(tuple, port, true, true, first))
            continue;
        entry.take(tuple, now, queue, first);
        index_[tuple] = port;
        return port;
    }
    return 0;
}

std::pair<TunFastPath::Tuple, TunFastPath::Tuple> TunNat::kernelWays(const Tuple &tuple,
                                                                     quint16 natPort) const {
    // As turnTcp rewrites them: the application's packets to the listener,
    // the listener's back as if from where they went.
    return {wayOut(tuple), backWay(natPort, tuple.v6)};
}

TunFastPath::Tuple TunNat::backWay(quint16 natPort, bool v6) const {
    return fastTuple(tunlink::kernel(v6), tunlink::stack(v6), v6 ? listenPort6_ : listenPort4_, natPort, v6);
}

bool TunNat::adopt(quint16 natPort, bool v6) {
    if (!fast_ || natPort < firstPort || (v6 ? listenPort6_ : listenPort4_) == 0)
        return false;
    const auto to = fast_->turnedTo(backWay(natPort, v6));
    if (!to)
        return false;
    const Tuple tuple = streamOf(*to);
    Entry &entry = entries_[natPort];
    if (entry.used && entry.tuple == tuple)
        return true;
    if (entry.used)
        if (const auto old = index_.find(entry.tuple); old != index_.end() && old->second == natPort)
            index_.erase(old);
    entry.take(tuple, std::chrono::steady_clock::now(), -1, to->firstSequence);
    index_[tuple] = natPort;
    return true;
}

bool TunNat::heldInKernel(const Entry &entry, quint16 natPort, std::chrono::steady_clock::time_point now) {
    if (!fast_)
        return false;
    for (const bool v6 : {false, true}) {
        if ((v6 ? listenPort6_ : listenPort4_) == 0)
            continue;
        qint64 turnedAt = 0;
        const TunFastPath::Tuple back = backWay(natPort, v6);
        const auto to = fast_->turnedTo(back, &turnedAt);
        if (!to)
            continue;
        const Tuple stream = streamOf(*to);
        if (entry.used && entry.tuple == stream)
            continue; // the table's own
        // A stream the kernel opened and the table never took in (it was
        // never accepted, nor did the readers see it end): held as a closed one is.
        const auto since = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(turnedAt));
        if (turnedAt != 0 && now - since < closedHold)
            return true;
        fast_->removeIfFrom(wayOut(stream), qToBigEndian(natPort));
        fast_->remove(back);
    }
    return false;
}

void TunNat::closeLater(quint16 natPort, std::chrono::steady_clock::time_point now) {
    bool first = false;
    {
        const std::lock_guard lock(closingMutex_);
        first = closing_.empty();
        closing_.emplace_back(natPort, now);
    }
    // The stack's thread may wait with no end in sight: it looks again.
    if (first)
        wake_();
}

int TunNat::closingDueMs(std::chrono::steady_clock::time_point now) {
    const std::lock_guard lock(closingMutex_);
    if (closing_.empty())
        return -1;
    const auto left = closing_.front().second + closedRelease - now;
    return static_cast<int>(
        std::max<qint64>(0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1));
}

void TunNat::releaseClosed() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<quint16> due, later;
    {
        const std::lock_guard lock(closingMutex_);
        // A few at a time, so the streams being opened meanwhile wait little.
        while (!closing_.empty() && now - closing_.front().second >= closedRelease && due.size() < 64) {
            due.push_back(closing_.front().first);
            closing_.pop_front();
        }
    }
    if (due.empty())
        return;
    struct Closed {
        quint16 port;
        Tuple tuple;
        bool waits;
    };
    std::vector<Closed> ending;
    {
        const std::shared_lock lock(mutex_);
        for (const quint16 port : due) {
            const Entry &entry = entries_[port];
            if (!entry.used || !entry.closed)
                continue; // another stream has the port by now
            if (entry.idle(now) < closedRelease)
                later.push_back(port); // its last packets still come
            else
                ending.push_back({port, entry.tuple, entry.mayWait});
        }
    }
    // The TIME-WAITs are ended with the table free: nobody takes the port
    // while the listener's way holds it. Without its TIME-WAIT ended the port
    // waits it out (see allocate).
    std::erase_if(ending, [&](const Closed &closed) {
        if (!closed.waits)
            return false;
        const TimeWaitEnder::Result ended = endTimeWait(closed.tuple.v6, closed.port);
        if (ended == TimeWaitEnder::Result::busy)
            later.push_back(closed.port);
        return ended == TimeWaitEnder::Result::busy || ended == TimeWaitEnder::Result::unsupported;
    });
    const auto unchanged = [&](const Closed &closed) {
        const Entry &entry = entries_[closed.port];
        return entry.used && entry.closed && entry.tuple == closed.tuple;
    };
    if (fast_) {
        // Shared with the readers, not with a port's taking. The
        // application's way may turn a newer stream of the same addresses
        // and ports already; the listener's way goes last, for the kernel may
        // open a stream on the port from then on.
        const std::shared_lock lock(mutex_);
        for (const Closed &closed : ending) {
            if (!unchanged(closed))
                continue;
            fast_->removeIfFrom(wayOut(closed.tuple), qToBigEndian(closed.port));
            fast_->remove(backWay(closed.port, closed.tuple.v6));
        }
    }
    {
        const std::unique_lock whole(mutex_);
        for (const Closed &closed : ending) {
            if (!unchanged(closed))
                continue; // taken by a stream the kernel opened on it since
            Entry &entry = entries_[closed.port];
            if (const auto own = index_.find(entry.tuple); own != index_.end() && own->second == closed.port)
                index_.erase(own);
            entry.used = entry.open = false;
        }
    }
    if (!later.empty()) {
        const std::lock_guard lock(closingMutex_);
        for (const quint16 port : later)
            closing_.emplace_back(port, now);
    }
}

TimeWaitEnder::Result TunNat::endTimeWait(bool v6, quint16 natPort) {
    if (!timeWaitsEnd_)
        return TimeWaitEnder::Result::unsupported;
    const Addr listener = tunlink::kernel(v6);
    const Addr far = tunlink::stack(v6);
    const TimeWaitEnder::Result ended =
        timeWaits_.end(v6, listener.bytes(v6), v6 ? listenPort6_ : listenPort4_, far.bytes(v6), natPort);
    if (ended != TimeWaitEnder::Result::unsupported)
        return ended;
    timeWaitsEnd_ = false;
    log_(LogLevel::info, QStringLiteral("tun: the listener's TIME-WAIT cannot be ended here (%1); a "
                                        "stream's port waits it out after the stream closed")
                             .arg(QString::fromLocal8Bit(strerror(errno))));
    return ended;
}

bool TunNat::turnInKernel(const Tuple &tuple, quint16 natPort, bool turn, bool outToo, quint32 first) {
    if (!fast_)
        return true;
    const auto [out, back] = kernelWays(tuple, natPort);
    if (!turn) {
        if (outToo)
            fast_->removeIfFrom(out, qToBigEndian(natPort));
        fast_->remove(back);
        return true;
    }
    // Each way becomes the other's addresses and ports, swapped. The
    // listener's way is taken first: the kernel may have opened a stream on
    // the port since the table was looked at. A stream the table cannot take
    // is turned by the readers.
    const auto swapped = [first](const TunFastPath::Tuple &t) {
        TunFastPath::Tuple r = t;
        std::swap(r.source, r.destination);
        std::swap(r.sourcePort, r.port);
        r.firstSequence = first;
        return r;
    };
    switch (fast_->add(back, swapped(out), true)) {
    case TunFastPath::Added::there:
        return false;
    case TunFastPath::Added::failed:
        return true;
    case TunFastPath::Added::yes:
        break;
    }
    if (fast_->add(out, swapped(back)) != TunFastPath::Added::yes)
        fast_->remove(back);
    return true;
}

bool TunNat::turnedInKernel(Entry &entry, quint16 port) {
    if (!fast_)
        return false;
    const auto since = entry.since.load(std::memory_order_relaxed);
    auto latest = since;
    const auto [out, back] = kernelWays(entry.tuple, port);
    for (const TunFastPath::Tuple *way : {&out, &back})
        if (const auto at = fast_->lastTurned(*way))
            latest = std::max<std::chrono::steady_clock::rep>(latest, *at);
    if (latest == since)
        return false;
    entry.since.store(latest, std::memory_order_relaxed);
    return true;
}

std::optional<int> TunNat::turn(const View &v, bool partial, int queue) {
    quint8 *tcp = v.payload();
    quint8 *tcpSum = tcp + 16;
    const quint8 flags = tcp[13];
    const Addr far = tunlink::stack(v.v6);
    const Addr kernel = tunlink::kernel(v.v6);
    const quint16 listenPort = v.v6 ? listenPort6_ : listenPort4_;
    const quint16 sourcePort = load16(tcp), port = load16(tcp + 2);
    const auto now = std::chrono::steady_clock::now();
    std::shared_lock lock(mutex_);
    Entry *entry = nullptr;
    quint8 side = 0;
    const auto known = [&](quint16 natPort) {
        const Entry &e = entries_[natPort];
        return natPort >= firstPort && e.used && e.tuple.v6 == v.v6;
    };
    // A stream the kernel opened, and the table has not taken in yet.
    const auto takeIn = [&](quint16 natPort) {
        lock.unlock();
        bool taken = false;
        {
            const std::unique_lock whole(mutex_);
            taken = adopt(natPort, v.v6);
        }
        lock.lock();
        return taken;
    };
    // The end of a stream (a FIN or a reset) the kernel turned and handed on
    // already: the table only learns of it.
    bool turned = false;
    if (sourcePort == listenPort && Addr::at(v.destination(), v.v6) == far) {
        // From the listener's stream back to the application, as if from where it went.
        if (!known(port) && fast_)
            takeIn(port);
        if (!known(port))
            return std::nullopt;
        entry = &entries_[port];
        side = 2;
        rewriteAddress(v, v.source(), entry->tuple.destination, tcpSum, partial);
        rewritePort(tcp, entry->tuple.port, tcpSum, partial);
        rewriteAddress(v, v.destination(), entry->tuple.source, tcpSum, partial);
        rewritePort(tcp + 2, entry->tuple.sourcePort, tcpSum, partial);
    } else if (fast_ && port == listenPort && Addr::at(v.destination(), v.v6) == kernel &&
               Addr::at(v.source(), v.v6) == far) {
        // The application's end of the stream, turned to the listener.
        if (!known(sourcePort))
            takeIn(sourcePort);
        if (!known(sourcePort))
            return std::nullopt;
        entry = &entries_[sourcePort];
        side = 1;
        turned = true;
    } else {
        const Tuple tuple{Addr::at(v.source(), v.v6), Addr::at(v.destination(), v.v6), sourcePort, port,
                          v.v6};
        const bool opening = (flags & 0x02) && !(flags & 0x10); // SYN without ACK
        // The stream of `t` the kernel's way `to` turns to, taken in.
        const auto takeInTo = [&](const std::optional<TunFastPath::Tuple> &to, const Tuple &t) -> quint16 {
            return to && takeIn(qFromBigEndian(to->sourcePort)) ? find(t) : 0;
        };
        const auto fromKernel = [&](const Tuple &t) { return takeInTo(fast_->turnedTo(wayOut(t)), t); };
        quint16 natPort = find(tuple);
        if (opening && (natPort == 0 || entries_[natPort].closed)) {
            // A new stream takes the table whole (looked up again: another
            // reader may have taken the same SYN sent again).
            lock.unlock();
            {
                const std::unique_lock whole(mutex_);
                natPort = find(tuple);
                if (natPort == 0 || entries_[natPort].closed) {
                    quint32 first;
                    std::memcpy(&first, tcp + 4, sizeof first);
                    natPort = allocate(tuple, queue, first);
                }
            }
            lock.lock();
        } else if (natPort == 0 && fast_) {
            natPort = fromKernel(tuple);
        } else if (fast_ && entries_[natPort].closed) {
            // The kernel may have opened a newer stream of the same addresses
            // and ports (the table does not have it yet).
            if (const auto to = fast_->turnedTo(wayOut(tuple));
                to && qFromBigEndian(to->sourcePort) != natPort)
                if (const quint16 newer = takeInTo(to, tuple))
                    natPort = newer;
        }
        if (natPort == 0 && fast_ && (flags & 0x05)) {
            // The listener's end of the stream, turned to the application as
            // if from where the stream went.
            const Tuple stream{tuple.destination, tuple.source, tuple.port, tuple.sourcePort, v.v6};
            quint16 streamPort = find(stream);
            if (streamPort == 0)
                streamPort = fromKernel(stream);
            if (streamPort != 0) {
                entry = &entries_[streamPort];
                side = 2;
                turned = true;
            }
        }
        if (!entry) {
            if (natPort == 0)
                return std::nullopt; // a late packet of a stream long gone: the sender gives up by itself
            entry = &entries_[natPort];
            side = 1;
            rewriteAddress(v, v.source(), far, tcpSum, partial);
            rewritePort(tcp, natPort, tcpSum, partial);
            rewriteAddress(v, v.destination(), kernel, tcpSum, partial);
            rewritePort(tcp + 2, listenPort, tcpSum, partial);
        }
    }
    entry->touch(now);
    bool closes = (flags & 0x04) != 0;
    if (flags & 0x01) {
        const quint8 before = entry->fins.fetch_or(side);
        if ((before | side) == 3) {
            closes = true;
            if (!(flags & 0x04))
                entry->mayWait = true;
        }
    }
    const auto entryPort = static_cast<quint16>(entry - entries_.get());
    if (closes && !entry->closed.exchange(true))
        closeLater(entryPort, now);
    if (fast_ && (flags & 0x05) && entry->closed) {
        // A SYN of the same addresses and ports from now on opens a new
        // stream on a port of its own (the kernel would turn it to this one,
        // which stays held a while).
        if (const auto own = index_.find(entry->tuple); own != index_.end() && own->second == entryPort)
            fast_->removeIfFrom(wayOut(entry->tuple), qToBigEndian(entryPort));
    }
    if (turned)
        return std::nullopt;
    return entry->queue > 0 ? entry->queue - 1 : queue;
}

std::optional<TunNat::Tuple> TunNat::accepted(const Addr &peer, quint16 port, bool v6,
                                              std::optional<quint32> first) {
    if (!(peer == tunlink::stack(v6)) || port < firstPort || !first)
        return std::nullopt;
    const std::unique_lock lock(mutex_);
    // The kernel opens most streams (see TunFastPath): what it holds for the
    // port is the stream's.
    adopt(port, v6);
    const Entry &entry = entries_[port];
    if (!entry.used || entry.tuple.v6 != v6 || entry.firstSequence != *first)
        return std::nullopt;
    return entry.tuple;
}

} // namespace kerravo::corepeer
