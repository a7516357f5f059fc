#include "tun_lwip_pump.h"

#include "tun_checksum.h"
#include "tun_segments.h"

#include <QtEndian>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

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

using namespace tunpacket;

namespace {
// What a stream of the user-space stack may have unacknowledged, in large segments.
constexpr u32_t largeSendBuffer = 4 * 1024 * 1024;
// The send buffer of each end of a stream's socket pair (see accept()).
constexpr int pairBuffer = 4 * 1024 * 1024;
// What lwip sends past this size goes to the device from its own buffer;
// the headers copied for rewriting fit in this much.
constexpr int largeSegment = 16 * 1024;
constexpr int headerRoom = 40 + 60;
} // namespace

struct LwipPump::Impl {
    struct Flow : TunWatched {
        Flow() : TunWatched(TunWatched::flow) {}
        Impl *stack = nullptr;
        tcp_pcb *pcb = nullptr;
        int fd = -1;
        quint16 natPort = 0;
        QByteArray toFd;  // from the device's peer, not yet taken by the socket
        QByteArray toPcb; // from the socket, not yet taken by the stack
        bool fdEnded = false, pcbEnded = false, txShut = false, fdShut = false, dead = false;
        bool peerGone = false;  // the socket's other end is closed: nothing more reaches it
        bool aborted = false;   // reset inside an lwip call back: it must say so
        bool delivered = false; // the socket gave bytes at least once
        bool acking = false;    // bytes came in: acknowledged at the turn's end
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
    // The flows that received bytes since the last turn's end. lwip would
    // acknowledge them at its next fast timer (a quarter of a second on),
    // past the application's shortest retransmission time: a request sent
    // right after a stream opened was sent again, the application's side
    // taking it for lost (6 % of the hundred's streams).
    std::vector<Flow *> acking;
    std::array<char, 65536> chunk{};
    // What the stack sends, made into one packet first; the segments of one
    // stream it sends in a row within a turn go to a device with offloads as
    // one large segment.
    TunSegmentBatch segments{deviceFd};
    bool batching = false; // within a turn of the stack's thread

    Impl(int fd, const TunStack::Options &o, TunNat &n, Stream s)
        : deviceFd(fd), options(o), nat(n), onStream(std::move(s)), lw(LwipStack::at(o.userSpaceStack)) {}

    QString start();
    void stop();
    void input(const View &v);
    err_t output(pbuf *p);
    // The flows; everything below runs with the stack's core lock held.
    err_t accept(tcp_pcb *pcb);
    void serve(Flow *flow, quint32 events);
    void fromFd(Flow *flow);
    void flushToPcb(Flow *flow);
    err_t write(tcp_pcb *pcb, const void *data, int length);
    void flushToFd(Flow *flow);
    void received(Flow *flow, pbuf *p);
    void settle(Flow *flow);
    // After a retransmission: what lwip queues to send in order, and cut to a window narrower than a segment.
    void resend(Flow *flow);
    void want(Flow *flow, quint32 events);
    // Ends the flow: its stream closed (or reset) and its socket closed.
    void kill(Flow *flow, bool reset);
};

QString LwipPump::Impl::start() {
    lw.start();
    const LwipLock lock(lw);
    ip4_addr_t address, mask, gateway;
    address.addr = lwip_htonl(tunlink::stack4);
    mask.addr = 0;
    gateway.addr = 0;
    const auto init = [](netif *n) -> err_t {
        n->name[0] = 'k';
        n->name[1] = 't';
        n->output = [](netif *self, pbuf *p, const ip4_addr_t *) -> err_t {
            return static_cast<Impl *>(self->state)->output(p);
        };
        n->output_ip6 = [](netif *self, pbuf *p, const ip6_addr_t *) -> err_t {
            return static_cast<Impl *>(self->state)->output(p);
        };
        // With offloads the stack's segments are cut by the system, not
        // split into fragments here (the streams' segment size still
        // comes from the application's side).
        const TunStack::Options &o = static_cast<Impl *>(n->state)->options;
        n->mtu = static_cast<u16_t>(o.offload ? maxPacket : o.mtu);
        n->mtu6 = n->mtu;
        n->flags = 0;
        return ERR_OK;
    };
    if (!lw.netif_add(&nif, &address, &mask, &gateway, this, init, lw.ip_input))
        return QStringLiteral("tun: the stack refused its interface");
    netifAdded = true;
    ip6_addr_t address6{};
    std::memcpy(address6.addr, tunlink::stack6.data(), 16);
    lw.netif_ip6_addr_set(&nif, 0, &address6);
    lw.netif_ip6_addr_set_state(&nif, 0, IP6_ADDR_PREFERRED);
    lw.netif_set_default(&nif);
    lw.netif_set_link_up(&nif);
    lw.netif_set_up(&nif);
    tcp_pcb *pcb = lw.tcp_new_ip_type(IPADDR_TYPE_ANY);
    if (!pcb)
        return QStringLiteral("tun: the stack has no memory");
    // Streams of an earlier run in this process may still wait in
    // TIME-WAIT on this port (a stack's tables last as the process does); the
    // rewritten source ports keep counting on, so none of them is met again.
    ip_set_option(pcb, SOF_REUSEADDR);
    if (lw.tcp_bind(pcb, IP_ANY_TYPE, tunlink::stackPort) != ERR_OK) {
        lw.tcp_close(pcb);
        return QStringLiteral("tun: the stack cannot take streams");
    }
    listener = lw.tcp_listen_with_backlog(pcb, TCP_DEFAULT_LISTEN_BACKLOG);
    if (!listener) {
        lw.tcp_close(pcb);
        return QStringLiteral("tun: the stack cannot take streams");
    }
    lw.tcp_arg(listener, this);
    lw.tcp_accept(listener, [](void *arg, tcp_pcb *newPcb, err_t err) -> err_t {
        if (err != ERR_OK || !newPcb)
            return ERR_VAL;
        return static_cast<Impl *>(arg)->accept(newPcb);
    });
    return {};
}

void LwipPump::Impl::stop() {
    const LwipLock lock(lw);
    for (Flow *flow : std::vector<Flow *>(flows))
        kill(flow, true);
    for (Flow *flow : graveyard)
        delete flow;
    graveyard.clear();
    if (listener) {
        lw.tcp_arg(listener, nullptr);
        lw.tcp_close(listener);
        listener = nullptr;
    }
    if (netifAdded) {
        lw.netif_set_down(&nif);
        lw.netif_remove(&nif);
        netifAdded = false;
    }
}

void LwipPump::Impl::serve(Flow *flow, quint32 events) {
    if (flow->dead)
        return;
    if (events & EPOLLERR) {
        kill(flow, true);
        return;
    }
    // Reported whatever the interest: such a socket is watched no more.
    if (events & EPOLLHUP)
        flow->peerGone = true;
    if (events & EPOLLOUT)
        flushToFd(flow);
    if (!flow->dead && (events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP)))
        fromFd(flow);
    if (!flow->dead)
        settle(flow);
}

void LwipPump::Impl::input(const View &v) {
    if (v.payloadLength() < 20)
        return;
    quint8 *tcp = v.payload();
    const Tuple tuple = v.tuple();
    const quint8 flags = tcp[13];
    const bool opening = (flags & 0x02) && !(flags & 0x10); // SYN without ACK
    quint16 port = nat.find(tuple);
    if (opening && (port == 0 || !nat.at(port).open))
        port = nat.allocate(tuple);
    if (port == 0)
        return; // a late packet of a stream long gone: the sender gives up by itself
    quint8 *tcpSum = tcp + 16;
    rewriteAddress(v, v.destination(), tunlink::stack(v.v6), tcpSum, false);
    rewritePort(tcp, port, tcpSum, false);
    rewritePort(tcp + 2, tunlink::stackPort, tcpSum, false);
    pbuf *p = lw.pbuf_alloc(PBUF_RAW, static_cast<u16_t>(v.length), PBUF_RAM);
    if (!p)
        return;
    lw.pbuf_take(p, v.ip, static_cast<u16_t>(v.length));
    if (nif.input(p, &nif) != ERR_OK)
        lw.pbuf_free(p);
}

err_t LwipPump::Impl::output(pbuf *p) {
    // Runs with the core lock held: on the stack's thread or on lwip's timers.
    const int length = p->tot_len;
    quint8 *data = segments.next();
    // A large segment in one buffer (as lwip makes them) has only its
    // headers copied, to be rewritten (lwip sends the segment's own again
    // when it retransmits); its bytes go to the device from lwip's buffer.
    const bool inPlace = options.offload && !p->next && length > largeSegment;
    const int copied = inPlace ? std::min(length, headerRoom) : length;
    if (lw.pbuf_copy_partial(p, data, static_cast<u16_t>(copied), 0) != copied)
        return ERR_OK;
    View v;
    QString why;
    if (!parse(data, length, v, why) || v.protocol != tunpacket::tcp || v.payloadLength() < 20 ||
        v.transport + (v.payload()[12] >> 4) * 4 > copied)
        return ERR_OK;
    quint8 *tcp = v.payload();
    const quint16 port = load16(tcp + 2);
    const TunNat::Entry &entry = nat.at(port);
    if (!entry.used || entry.tuple.v6 != v.v6 || !(entry.tuple.source == Addr::at(v.destination(), v.v6)))
        return ERR_OK;
    quint8 *tcpSum = tcp + 16;
    rewriteAddress(v, v.source(), entry.tuple.destination, tcpSum, false);
    rewritePort(tcp, entry.tuple.port, tcpSum, false);
    rewritePort(tcp + 2, entry.tuple.sourcePort, tcpSum, false);
    // A full queue drops the packet; TCP sends it again.
    if (!options.offload) {
        (void)::write(deviceFd, data, static_cast<size_t>(length));
        return ERR_OK;
    }
    const quint16 mss = entry.mss ? entry.mss : static_cast<quint16>(options.mtu - (v.v6 ? 60 : 40));
    if (inPlace && v.length == length)
        segments.send(v, static_cast<const quint8 *>(p->payload) + v.transport + (tcp[12] >> 4) * 4, mss);
    else
        segments.add(v, mss, batching && v.length == length);
    return ERR_OK;
}

err_t LwipPump::Impl::accept(tcp_pcb *pcb) {
    TunNat::Entry &entry = nat.at(pcb->remote_port);
    int pair[2];
    if (!entry.used || pcb->remote_port < TunNat::firstPort ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) < 0) {
        lw.tcp_abort(pcb);
        return ERR_ABRT;
    }
    // What the relay writes into the pair waits there for this thread's
    // turn, and what the pair holds is what moves per wake-up: with the
    // system's default (about 200 KB) a download waited on the wake-ups, the
    // origin's bytes piling up in the relay's socket (12 MB of them) while
    // the stack's thread was idle three quarters of the time.
    for (const int end : pair)
        if (setsockopt(end, SOL_SOCKET, SO_SNDBUFFORCE, &pairBuffer, sizeof pairBuffer) < 0)
            setsockopt(end, SOL_SOCKET, SO_SNDBUF, &pairBuffer, sizeof pairBuffer);
    auto *flow = new Flow;
    flow->stack = this;
    flow->pcb = pcb;
    flow->fd = pair[0];
    flow->natPort = pcb->remote_port;
    entry.hasFlow = true;
    flows.push_back(flow);
    lw.tcp_arg(pcb, flow);
    tcp_nagle_disable(pcb);
    // More in flight than lwip's own default buffer lets a fast link carry:
    // what is sent is bounded by the segments lwip queues (a few hundred).
    // Behind a device with offloads those segments are large ones that the
    // system takes as it takes its own (cut into the application's segment
    // size, or whole when the application is on this machine): the stream's
    // round trip runs through the device's reader, so a download moves as
    // much as is in flight per round trip, and a segment per 1,460 bytes
    // held one at about 0.3 of direct.
    entry.mss = pcb->mss;
    if (options.offload && pcb->mss > 0) {
        pcb->mss = static_cast<u16_t>((maxPacket - 120) / pcb->mss * pcb->mss);
        pcb->snd_buf = largeSendBuffer;
        pcb->ssthresh = largeSendBuffer;
    } else {
        pcb->snd_buf = 4 * TCP_SND_BUF;
        pcb->ssthresh = 4 * TCP_SND_BUF;
    }
    lw.tcp_recv(pcb, [](void *arg, tcp_pcb *, pbuf *p, err_t) -> err_t {
        auto *f = static_cast<Flow *>(arg);
        // (kill() clears the argument and the receiver under one lock: not met.)
        if (!f)
            return ERR_MEM; // the stack holds the bytes and offers them again
        f->stack->received(f, p);
        return f->aborted ? ERR_ABRT : ERR_OK;
    });
    lw.tcp_sent(pcb, [](void *arg, tcp_pcb *, u16_t) -> err_t {
        auto *f = static_cast<Flow *>(arg);
        if (!f)
            return ERR_OK;
        f->stack->resend(f);
        f->stack->fromFd(f);
        if (!f->dead)
            f->stack->settle(f);
        return f->aborted ? ERR_ABRT : ERR_OK;
    });
    // On lwip's slow timer (twice a second), after its retransmission timeout
    // and before the output that follows.
    lw.tcp_poll(
        pcb,
        [](void *arg, tcp_pcb *) -> err_t {
            if (auto *f = static_cast<Flow *>(arg))
                f->stack->resend(f);
            return ERR_OK;
        },
        1);
    lw.tcp_err(pcb, [](void *arg, err_t) {
        // The stack has freed the stream already.
        if (auto *f = static_cast<Flow *>(arg)) {
            f->pcb = nullptr;
            f->stack->kill(f, false);
        }
    });
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.ptr = flow;
    flow->events = event.events;
    epoll_ctl(epoll, EPOLL_CTL_ADD, flow->fd, &event);
    onStream(pair[1], entry.tuple);
    return ERR_OK;
}

void LwipPump::Impl::want(Flow *flow, quint32 events) {
    if (flow->dead || events == flow->events)
        return;
    epoll_event event{};
    event.events = events;
    event.data.ptr = flow;
    flow->events = events;
    // Nothing wanted: out of the set, or a hung-up socket would be reported on every turn.
    if (events == 0)
        epoll_ctl(epoll, EPOLL_CTL_DEL, flow->fd, nullptr);
    else if (epoll_ctl(epoll, EPOLL_CTL_MOD, flow->fd, &event) < 0 && errno == ENOENT)
        epoll_ctl(epoll, EPOLL_CTL_ADD, flow->fd, &event);
}

err_t LwipPump::Impl::write(tcp_pcb *pcb, const void *data, int length) {
    // Behind a device with offloads the library sums none of the bytes it
    // copies (only while it copies them: what it sends is summed as ever):
    // every TCP packet goes to the device with its checksum left to the
    // system (see TunSegmentBatch), which skips it for a packet that stays
    // on this machine.
    const LwipSumsLeftToDevice sums(options.offload);
    return lw.tcp_write(pcb, data, static_cast<u16_t>(length), TCP_WRITE_FLAG_COPY);
}

void LwipPump::Impl::flushToPcb(Flow *flow) {
    if (!flow->pcb || flow->toPcb.isEmpty())
        return;
    const int room = std::min<int>(
        {static_cast<int>(tcp_sndbuf(flow->pcb)), static_cast<int>(flow->toPcb.size()), 0xffff});
    if (room <= 0 || tcp_sndqueuelen(flow->pcb) >= TCP_SND_QUEUELEN - 2)
        return;
    const err_t err = write(flow->pcb, flow->toPcb.constData(), room);
    if (err == ERR_MEM)
        return;
    if (err != ERR_OK) {
        kill(flow, true);
        return;
    }
    flow->toPcb.remove(0, room);
    lw.tcp_output(flow->pcb);
}

void LwipPump::Impl::fromFd(Flow *flow) {
    flushToPcb(flow);
    // A few reads (up to 256 KiB) at a time while the stack takes them, not
    // one read's worth; what the socket holds beyond is read when it is
    // reported again, after the device (new streams' SYNs, the
    // acknowledgements) and the other streams had their turn.
    for (int reads = 0; flow->peerGone || reads < 4; ++reads) {
        if (flow->dead || !flow->pcb || flow->fdEnded || !flow->toPcb.isEmpty())
            return;
        const int room = std::min<int>(tcp_sndbuf(flow->pcb), 0xffff);
        if (room <= 0 || tcp_sndqueuelen(flow->pcb) >= TCP_SND_QUEUELEN - 2)
            return; // settle() stops reading until the stack sent something
        const ssize_t n = ::read(flow->fd, chunk.data(), static_cast<size_t>(room));
        if (n == 0) {
            // Closed without a byte: the stream was refused (rejected, or its
            // dial failed), and the application hears so at once.
            if (flow->peerGone && !flow->delivered) {
                kill(flow, true);
                return;
            }
            flow->fdEnded = true;
            return;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR)
                kill(flow, true);
            return;
        }
        flow->delivered = true;
        // Straight to the stack; what it has no room for yet waits.
        const err_t err = write(flow->pcb, chunk.data(), static_cast<int>(n));
        if (err != ERR_OK && err != ERR_MEM) {
            kill(flow, true);
            return;
        }
        if (err == ERR_MEM)
            flow->toPcb.append(chunk.data(), n);
        lw.tcp_output(flow->pcb);
        // A closed socket is not watched: what it still holds is read as the stack takes it.
        if (!flow->peerGone && n < room)
            return; // drained for now
    }
}

void LwipPump::Impl::received(Flow *flow, pbuf *p) {
    if (!p) {
        flow->pcbEnded = true;
    } else {
        const qsizetype at = flow->toFd.size();
        flow->toFd.resize(at + p->tot_len);
        lw.pbuf_copy_partial(p, flow->toFd.data() + at, p->tot_len, 0);
        lw.pbuf_free(p);
        if (!flow->acking) {
            flow->acking = true;
            acking.push_back(flow);
        }
    }
    flushToFd(flow);
    if (!flow->dead)
        settle(flow);
}

void LwipPump::Impl::flushToFd(Flow *flow) {
    qsizetype written = 0;
    while (written < flow->toFd.size()) {
        const ssize_t n =
            ::send(flow->fd, flow->toFd.constData() + written,
                   static_cast<size_t>(flow->toFd.size() - written), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN) {
                kill(flow, true);
                return;
            }
            break;
        }
        written += n;
    }
    if (written > 0) {
        flow->toFd.remove(0, written);
        // The window opens as far as the socket took the bytes.
        for (qsizetype left = written; left > 0 && flow->pcb;) {
            const auto step = static_cast<u16_t>(std::min<qsizetype>(left, 0xffff));
            lw.tcp_recved(flow->pcb, step);
            left -= step;
        }
    }
}

void LwipPump::Impl::settle(Flow *flow) {
    if (flow->pcb && flow->fdEnded && flow->toPcb.isEmpty() && !flow->txShut) {
        flow->txShut = true;
        lw.tcp_shutdown(flow->pcb, 0, 1);
        if (flow->dead)
            return;
    }
    if (flow->pcbEnded && flow->toFd.isEmpty() && !flow->fdShut) {
        flow->fdShut = true;
        ::shutdown(flow->fd, SHUT_WR);
    }
    if (flow->fdEnded && flow->toPcb.isEmpty() &&
        ((flow->pcbEnded && flow->toFd.isEmpty()) || flow->peerGone || !flow->pcb)) {
        kill(flow, false); // both ways ended: lwip finishes the stream on its own
        return;
    }
    if (flow->peerGone) {
        want(flow, 0);
        return;
    }
    quint32 events = flow->fdEnded ? 0u : quint32(EPOLLRDHUP);
    const bool canSend =
        flow->pcb && tcp_sndbuf(flow->pcb) > 0 && tcp_sndqueuelen(flow->pcb) < TCP_SND_QUEUELEN - 2;
    if (!flow->fdEnded && flow->toPcb.isEmpty() && canSend)
        events |= EPOLLIN;
    if (!flow->toFd.isEmpty())
        events |= EPOLLOUT;
    want(flow, events);
}

void LwipPump::Impl::resend(Flow *flow) {
    tcp_pcb *pcb = flow->pcb;
    if (!pcb || pcb->unacked || !pcb->unsent)
        return;
    // A fast retransmission that the window holds back leaves the first
    // unacknowledged segment queued to send; the retransmission timeout then
    // puts what is still in flight ahead of it, so the queue starts past the
    // first byte the application lacks. lwip sends a segment only once all
    // before it are acknowledged, and the stream stopped for good: the
    // application, short of memory for TCP, had dropped a run of large
    // segments and then acknowledged nothing more. Kept in order of sequence
    // (a list of at most a few hundred, rarely out of order).
    bool moved = false;
    for (tcp_seg **at = &pcb->unsent; (*at)->next;) {
        tcp_seg *next = (*at)->next;
        if (!TCP_SEQ_LT(lwip_ntohl(next->tcphdr->seqno), lwip_ntohl((*at)->tcphdr->seqno))) {
            at = &(*at)->next;
            continue;
        }
        (*at)->next = next->next;
        tcp_seg **into = &pcb->unsent;
        while (TCP_SEQ_LT(lwip_ntohl((*into)->tcphdr->seqno), lwip_ntohl(next->tcphdr->seqno)))
            into = &(*into)->next;
        next->next = *into;
        *into = next;
        moved = true;
    }
    // The room lwip appends into belongs to the last segment, which may be another now.
    if (moved)
        pcb->unsent_oversize = 0;
    // The application's window, narrowed below the segments made for the one
    // it had (its system short of memory clamps it to a few segments), takes
    // none of them: lwip sends a piece only when its persist timer cuts one
    // (after a second and more, backing off), and the stream crawls while the
    // memory it holds keeps the system short. Cut to what the window offers,
    // it goes on at its round trip's pace, as the system's own TCP sends.
    const u32_t window = std::min<u32_t>(pcb->snd_wnd, pcb->cwnd);
    const tcp_seg *head = pcb->unsent;
    if (window == 0 || lwip_ntohl(head->tcphdr->seqno) != pcb->lastack || head->len <= window)
        return;
    u32_t room = window;
    const u16_t mss = nat.at(flow->natPort).mss;
    if (mss > 0 && room > mss)
        room -= room % mss;
    const bool ends = TCPH_FLAGS(head->tcphdr) & TCP_FIN;
    const LwipSumsLeftToDevice sums(options.offload);
    if (lw.tcp_split_unsent_seg(pcb, static_cast<u16_t>(room)) != ERR_OK)
        return;
    // The end goes with the rest (lwip moves it there but leaves it on the
    // piece too, which would end the stream that many bytes early).
    if (ends)
        TCPH_FLAGS_SET(pcb->unsent->tcphdr, TCPH_FLAGS(pcb->unsent->tcphdr) & ~TCP_FIN);
    lw.tcp_output(pcb);
}

void LwipPump::Impl::kill(Flow *flow, bool reset) {
    if (flow->dead)
        return;
    flow->dead = true;
    if (flow->pcb) {
        tcp_pcb *pcb = flow->pcb;
        lw.tcp_arg(pcb, nullptr);
        lw.tcp_recv(pcb, nullptr);
        lw.tcp_sent(pcb, nullptr);
        lw.tcp_err(pcb, nullptr);
        flow->pcb = nullptr;
        if (reset || lw.tcp_close(pcb) != ERR_OK) {
            flow->aborted = true;
            lw.tcp_abort(pcb);
        }
    }
    epoll_ctl(epoll, EPOLL_CTL_DEL, flow->fd, nullptr);
    ::close(flow->fd);
    TunNat::Entry &entry = nat.at(flow->natPort);
    entry.open = false;
    entry.hasFlow = false;
    std::erase(flows, flow);
    if (flow->acking)
        std::erase(acking, flow);
    graveyard.push_back(flow);
}

LwipPump::LwipPump(int deviceFd, const TunStack::Options &options, TunNat &nat, Stream onStream)
    : impl_(std::make_unique<Impl>(deviceFd, options, nat, std::move(onStream))) {}

LwipPump::~LwipPump() {
    stop();
}

QString LwipPump::start(int epoll) {
    impl_->epoll = epoll;
    return impl_->start();
}

void LwipPump::stop() {
    impl_->stop();
}

void LwipPump::collect() {
    // Flows killed before the last wait (lwip's timers kill some meanwhile:
    // those wait for the next one, their events may still be in hand).
    if (impl_->graveyard.empty())
        return;
    const LwipLock lock(impl_->lw);
    for (Impl::Flow *flow : impl_->graveyard)
        delete flow;
    impl_->graveyard.clear();
}

void LwipPump::turnBegin() {
    impl_->lw.sys_lock_tcpip_core();
    impl_->batching = true;
}

void LwipPump::turnEnd() {
    for (Impl::Flow *flow : std::exchange(impl_->acking, {})) {
        flow->acking = false;
        if (flow->pcb) {
            flow->pcb->flags |= TF_ACK_NOW;
            impl_->lw.tcp_output(flow->pcb);
        }
    }
    impl_->segments.flush();
    impl_->batching = false;
    impl_->lw.sys_unlock_tcpip_core();
}

void LwipPump::input(const View &v) {
    impl_->input(v);
}

void LwipPump::serve(TunWatched *flow, quint32 events) {
    impl_->serve(static_cast<Impl::Flow *>(flow), events);
}

int LwipPump::stacks(int wanted) {
    return LwipStack::available(wanted);
}

} // namespace kerravo::corepeer
