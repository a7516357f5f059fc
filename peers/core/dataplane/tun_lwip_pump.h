#pragma once

#include "tun_dns_stream.h"
#include "tun_nat.h"
#include "tun_packet.h"
#include "tun_stack.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace kerravo::corepeer {

struct LwipStack;

// The user-space stack's side of a TUN stack: the device's TCP packets,
// rewritten through the NAT table to its listener, go into one of the
// process's lwIP stacks; each stream it takes is one end of a local socket
// pair whose other end is handed on, and the bytes are pumped between the
// two (the pair's socket watched by the stack's thread). What lwIP sends is
// rewritten back and written into the device; behind a device with offloads,
// the segments of one stream sent in a row within a turn go as one large
// segment the system cuts (or takes whole).
//
// Everything runs on the stack's thread within a turn (turnBegin() to
// turnEnd(), lwIP's core lock held), but for start() and stop().
class LwipPump {
public:
    // A stream the stack took: `fd` is its socket's other end, `tuple` where it went.
    using Stream = std::function<void(int fd, const tunpacket::Tuple &tuple)>;

    LwipPump(int deviceFd, const TunStack::Options &options, TunNat &nat, Stream onStream);
    ~LwipPump();
    LwipPump(const LwipPump &) = delete;
    LwipPump &operator=(const LwipPump &) = delete;

    // The stack's interface and listener; the flows are watched by `epoll`.
    QString start(int epoll);
    void stop();

    // Frees the flows that ended, before the thread waits again.
    void collect();
    // Once the stack has carried nothing for a while after a load, the heap
    // of this thread gives back what the load left: the time until that is
    // due (-1: nothing to give back), and what does it when due.
    int idleDueMs(std::chrono::steady_clock::time_point now) const;
    void giveBackWhenIdle(std::chrono::steady_clock::time_point now);
    void turnBegin();
    void turnEnd();
    // A TCP packet of the device, its checksum whole.
    void input(const tunpacket::View &v);
    // A flow's socket is ready.
    void serve(TunWatched *flow, quint32 events);

    // How many stacks this process can run, up to `wanted` (one at least).
    static int stacks(int wanted);
    // The NAT port a TUN stack on stack `stack` tries first (see LwipStack::natCursor).
    static std::atomic<quint16> &natCursor(int stack);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace kerravo::corepeer
