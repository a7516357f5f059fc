#pragma once

#include "log_level.h"
#include "tcp_time_wait.h"
#include "tun_fast_path.h"
#include "tun_packet.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace kerravo::corepeer {

// The far end of the device's point-to-point link, one address a family: the
// user-space stack's own address, and for the system's TCP the address the
// streams are made to come from. Every stream is rewritten to arrive there
// (or at the system's listener), from a port that names the stream (see
// TunNat), and rewritten back on the way out.
namespace tunlink {
constexpr quint32 stack4 = 0xac130002;  // 172.19.0.2
constexpr quint32 kernel4 = 0xac130001; // 172.19.0.1, the device's own
constexpr std::array<quint8, 16> stack6{0xfd, 0x19, 0x20, 0x85, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
constexpr std::array<quint8, 16> kernel6{0xfd, 0x19, 0x20, 0x85, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
// The user-space stack's listening port.
constexpr quint16 stackPort = 1;
inline tunpacket::Addr stack(bool v6) {
    return v6 ? tunpacket::Addr::v6(stack6) : tunpacket::Addr::v4(stack4);
}
inline tunpacket::Addr kernel(bool v6) {
    return v6 ? tunpacket::Addr::v6(kernel6) : tunpacket::Addr::v4(kernel4);
}
} // namespace tunlink

// The TUN stack's NAT table: every TCP stream the device carries (by its
// flow key, the application's addresses and ports) is given a port of its
// own, from which it reaches the user-space stack or the system's listener
// on the link's far address; that port names the stream on the way back.
//
// With the system's TCP the table is shared by the readers of the device's
// queues: they look entries up together (the table's lock shared), only a
// new stream takes it whole, and what every packet updates is atomic. The
// kernel turns most of those streams' packets itself (TunFastPath, an eBPF
// program on the device's sending side, "turning" being its NAT rewrite):
// the table learns of the streams it opened from its map. Without the
// system's TCP, one reader at a time uses the table and no lock is taken.
class TunNat {
public:
    using Tuple = tunpacket::Tuple;

    // All its bytes zero is an entry never used (see entries_).
    struct Entry {
        Tuple tuple{};
        bool used = false;
        bool open = false; // its stream runs or is being set up
        bool hasFlow = false;
        // The device's queue every packet of the system's stream is written
        // to (its descriptor plus one; 0: none): the system sends a stream's
        // packets to the queue its packets last came in on, so writing them
        // all to one keeps the stream on one reader, in order.
        int queue = 0;
        // The user-space stack's stream: the segment size the application's
        // side took (the stack itself sends larger ones).
        quint16 mss = 0;
        std::atomic<bool> closed{false}; // the system's stream: both FINs or a reset seen
        std::atomic<quint8> fins{0};
        // Closed by both FINs: the listener's side may wait in TIME-WAIT (if
        // it closed first, which the readers cannot tell: the kernel turns
        // the two FINs and they reach the readers in no certain order).
        std::atomic<bool> mayWait{false};
        std::atomic<std::chrono::steady_clock::rep> since{0};
        // The system's stream: the first sequence number of the SYN that
        // opened it (as it lies in the packet), which its connection must show.
        quint32 firstSequence = 0;
        void take(const Tuple &t, std::chrono::steady_clock::time_point now, int onQueue, quint32 first = 0);
        void touch(std::chrono::steady_clock::time_point now) {
            since.store(now.time_since_epoch().count(), std::memory_order_relaxed);
        }
        std::chrono::steady_clock::duration idle(std::chrono::steady_clock::time_point now) const {
            return now - std::chrono::steady_clock::time_point(
                             std::chrono::steady_clock::duration(since.load(std::memory_order_relaxed)));
        }
    };

    // The ports streams are given: from here to 65535.
    static constexpr quint16 firstPort = TunFastPath::firstPort;

    // `cursor`: the port to try first. `wake`: the stack's thread looks at
    // closingDueMs() again.
    TunNat(bool systemTcp, quint16 cursor, std::function<void()> wake, LogSink log);

    // With the system's TCP: the listeners' ports (0 for a family without
    // one), then the kernel's turning on the device `deviceIndex`, if it can.
    void setListeners(quint16 port4, quint16 port6);
    void openFastPath(int deviceIndex);
    void closeFastPath() { fast_.reset(); }
    quint16 listenPort(bool v6) const { return v6 ? listenPort6_ : listenPort4_; }
    quint16 cursor() const { return cursor_; }

    Entry &at(quint16 port) { return entries_[port]; }
    // The port of the stream `t` (0: none).
    quint16 find(const Tuple &t) const;
    // A port for a new stream of `tuple` (0 when all are taken); `queue`:
    // where the system's stream is written (see Entry); `first`: its SYN's
    // sequence number. The table held whole.
    quint16 allocate(const Tuple &tuple, int queue = -1, quint32 first = 0);

    // The system's TCP: rewrites a packet the system sent into the device in
    // place, from the application to the listener or back (`partial`: its
    // checksum is left to the reader); the queue to write it to, or nothing
    // for a packet that is not written (one the kernel turned already, one of
    // no stream). Its TCP header is whole.
    std::optional<int> turn(const tunpacket::View &v, bool partial, int queue);
    // The stream a connection the listener took from `peer` (the peer's
    // address and port) stands for: only one from the link's far address on
    // a port the table or the kernel gave that stream, whose SYN had the
    // stream's first sequence number `first` (any other connection to the
    // listener was made on this machine, not turned from the device).
    std::optional<Tuple> accepted(const tunpacket::Addr &peer, quint16 port, bool v6,
                                  std::optional<quint32> first);

    // The time until the first closed stream is due (-1: none), for the stack's wait.
    int closingDueMs(std::chrono::steady_clock::time_point now);
    // Gives closed streams' ports back when due.
    void releaseClosed();

private:
    // The kernel's table: the system's stream of `tuple` on `natPort` (both
    // ways), taken in or out (the application's way out only with `outToo`:
    // it is keyed by the tuple alone); false when the kernel has just opened
    // a stream of its own on the port.
    bool turnInKernel(const Tuple &tuple, quint16 natPort, bool turn, bool outToo = true, quint32 first = 0);
    // The stream's two ways as the device sends them: the application's, the listener's.
    std::pair<TunFastPath::Tuple, TunFastPath::Tuple> kernelWays(const Tuple &tuple, quint16 natPort) const;
    // The listener's way back on `natPort` as the kernel's table keys it
    // (with `natPort` 0, the listener's alone; its port is 0 when the family
    // has no listener).
    TunFastPath::Tuple backWay(quint16 natPort, bool v6) const;
    // The stream the kernel opened on `natPort`, taken into the table (which
    // must be held whole): whether the port has a stream the kernel knows.
    bool adopt(quint16 natPort, bool v6);
    // Whether the kernel holds `natPort` for a stream the table does not
    // have (what it held past holding is let go of).
    bool heldInKernel(const Entry &entry, quint16 natPort, std::chrono::steady_clock::time_point now);
    // Whether the kernel turned a packet of the stream on `port` after the
    // entry's `since` (which it then moves on).
    bool turnedInKernel(Entry &entry, quint16 port);
    // A closed stream's port is given up a while later.
    void closeLater(quint16 natPort, std::chrono::steady_clock::time_point now);
    TimeWaitEnder::Result endTimeWait(bool v6, quint16 natPort);

    const bool systemTcp_;
    std::function<void()> wake_;
    LogSink log_;
    std::shared_mutex mutex_;
    // A port each. Made as zero bytes and not written, so a port's page is
    // the process's memory only once a stream has used it (a table is 4.7 MB
    // and the user-space stack keeps one per queue).
    struct Free {
        void operator()(Entry *entries) const { std::free(entries); }
    };
    std::unique_ptr<Entry[], Free> entries_{static_cast<Entry *>(std::calloc(65536, sizeof(Entry)))};
    std::unordered_map<Tuple, quint16, tunpacket::TupleHash> index_;
    quint16 cursor_;
    quint16 listenPort4_ = 0, listenPort6_ = 0;
    std::unique_ptr<TunFastPath> fast_;
    // The system's streams that closed, by port, in the order they did, and
    // what ends their listener's TIME-WAIT (while the kernel allows it).
    std::mutex closingMutex_;
    std::deque<std::pair<quint16, std::chrono::steady_clock::time_point>> closing_;
    TimeWaitEnder timeWaits_;
    bool timeWaitsEnd_ = true;
};

} // namespace kerravo::corepeer
