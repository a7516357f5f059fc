#pragma once

// The parts of the user-space stack's pump: the device's side (its
// interface, what goes in and out of it: tun_lwip_netif.cpp) and the
// streams' (tun_lwip_pump.cpp). With lwIP's headers: for those two only.

#include "tun_device_writer.h"
#include "tun_lwip_pump.h"
#include "tun_lwip_queue.h"
#include "tun_segments.h"

#include <array>
#include <chrono>
#include <optional>

// <netinet/tcp.h> names a socket option TCP_MSS; lwIP's options give the
// stack's segment size the same name.
#undef TCP_MSS
extern "C" {
#include "lwip/init.h"
#include "lwip/ip.h"
#include "lwip/ip4.h"
#include "lwip/ip6.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
}

#include "lwip_stacks.h"

namespace kerravo::corepeer {

struct LwipPump::Impl {
    struct Flow : TunWatched {
        Flow() : TunWatched(TunWatched::flow) {}
        Impl *stack = nullptr;
        tcp_pcb *pcb = nullptr;
        int fd = -1;
        quint16 natPort = 0;
        quint16 mss = 0;            // the application's segment size
        tcp_pcb *closing = nullptr; // closed with bytes still to send (see kill())
        QByteArray toFd;            // from the device's peer, not yet taken by the socket
        QByteArray toPcb;           // from the socket, not yet taken by the stack
        bool fdEnded = false, pcbEnded = false, txShut = false, fdShut = false, dead = false;
        bool peerGone = false;          // the socket's other end is closed: nothing more reaches it
        bool aborted = false;           // reset inside an lwip call back: it must say so
        bool delivered = false;         // the socket gave bytes at least once
        bool acking = false;            // bytes came in: acknowledged at the turn's end
        quint64 bulkSpan = ~quint64(0); // the span of turns it last queued a large segment in
        quint32 events = 0;
    };

    int deviceFd;
    TunStack::Options options;
    TunNat &nat;
    Stream onStream;
    // The user-space stack this one runs (lwip's state is its library's).
    LwipStack &lw;
    int epoll = -1;
    netif nif{};
    bool netifAdded = false;
    tcp_pcb *listener = nullptr;
    std::vector<Flow *> flows;
    std::vector<Flow *> graveyard;
    // Flows whose stream was closed with bytes still to send: lwip sends them
    // on by itself, its send queue mended as for an open stream, until all is
    // acknowledged or the stream fails.
    std::vector<Flow *> lingering;
    // The flows that received bytes since the last turn's end. lwip would
    // acknowledge them at its next fast timer (a quarter of a second on),
    // past the application's shortest retransmission time: a request sent
    // right after a stream opened was sent again, the application's side
    // taking it for lost (6 % of the hundred's streams).
    std::vector<Flow *> acking;
    std::array<char, 65536> chunk{};
    // What the stack sends goes to the device through the writer; a large
    // segment the writer's thread takes is held (lwip's buffer, referenced
    // once more) until written, and let go at a turn's start or end: the
    // acknowledgements of what it wrote bring the next turn.
    TunDeviceWriter writer{deviceFd};
    std::vector<void *> written;
    // What the stack sends, made into one packet first; the segments of one
    // stream it sends in a row within a turn go to a device with offloads as
    // one large segment.
    TunSegmentBatch segments{writer};
    bool batching = false; // within a turn of the stack's thread
    // How many streams queued large segments (read in bulk) in this span of
    // `bulkSpan` turns and the one before. Once a lone stream read in bulk
    // in a turn, the turn's writes go to the writer (the thread reads on
    // meanwhile); in a turn it reads nothing, the thread writes them
    // itself; with others reading on the stack too, so do they all.
    static constexpr quint64 bulkSpan = 16;
    quint64 turn = 0;
    int bulkFlows = 0, lastBulkFlows = 0;
    // Since when the stack carries nothing, once it has carried something
    // since it last gave memory back (see giveBackWhenIdle()).
    std::optional<std::chrono::steady_clock::time_point> idleSince;
    bool carried = false;

    Impl(int fd, const TunStack::Options &o, TunNat &n, Stream s)
        : deviceFd(fd), options(o), nat(n), onStream(std::move(s)), lw(LwipStack::at(o.userSpaceStack)) {}

    QString start();
    void stop();
    void input(const tunpacket::View &v);
    err_t output(pbuf *p);
    // Lets go of the buffers the writer is done with.
    void releaseWritten();
    // The flows; everything below runs with the stack's core lock held.
    err_t accept(tcp_pcb *pcb);
    void serve(Flow *flow, quint32 events);
    void fromFd(Flow *flow);
    void flushToPcb(Flow *flow);
    err_t write(tcp_pcb *pcb, const void *data, int length);
    // Queues `p` (a buffer of the stack's, its first `length` bytes read
    // from the stream's socket) as the stream's next segment; false if it
    // could not (`p` is still the caller's then, its bytes in place).
    bool queue(tcp_pcb *pcb, pbuf *p, u16_t length);
    void flushToFd(Flow *flow);
    void received(Flow *flow, pbuf *p);
    void settle(Flow *flow);
    void resend(Flow *flow, tcp_pcb *pcb) { mendSendQueue(lw, pcb, flow->mss, options.offload); }
    // A closed stream's turn on an acknowledgement or lwip's timer: its queue mended, the flow let go once
    // all is sent.
    void sendOn(Flow *flow, tcp_pcb *pcb);
    // Lets a closed stream's flow go once lwip is done with its stream
    // (`freed`: lwip freed the stream already).
    void release(Flow *flow, bool freed);
    void want(Flow *flow, quint32 events);
    // Ends the flow: its stream closed (or reset) and its socket closed.
    void kill(Flow *flow, bool reset);
};

} // namespace kerravo::corepeer
