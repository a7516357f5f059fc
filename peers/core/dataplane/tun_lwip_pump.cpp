#include "tun_lwip_pump_impl.h"

#include "heap_bounds.h"
#include "tun_checksum.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kerravo::corepeer {

using namespace tunpacket;

namespace {
// How long the stack carries nothing before its thread's heap gives back what a load left.
constexpr std::chrono::seconds idleGiveBack{2};
// A block freed at once: past the size whose free makes the C library look at its heap's end.
constexpr size_t trimTrigger = 256 * 1024;
// What a stream of the user-space stack may have unacknowledged, in large segments.
constexpr u32_t largeSendBuffer = 4 * 1024 * 1024;
// The send buffer of each end of a stream's socket pair (see accept()).
constexpr int pairBuffer = 1024 * 1024;
} // namespace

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
    // origin's bytes piling up in the relay's socket while the stack's
    // thread was idle most of the time (bench/tun/NOTES.md). 4 MiB moved
    // no more than this (the system books twice it), and held four times as
    // much of a slow reader's download.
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
    flow->mss = pcb->mss;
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
        f->stack->resend(f, f->pcb);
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
                f->stack->resend(f, f->pcb);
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

bool LwipPump::Impl::queue(tcp_pcb *pcb, pbuf *p, u16_t length) {
    // What lwip's write does for a segment it made, but for the copy: the
    // bytes are already where lwip sends them from (after room for the
    // headers), so the segment goes to the device from there too.
    auto *seg = static_cast<tcp_seg *>(lw.memp_malloc(MEMP_TCP_SEG));
    if (!seg)
        return false;
    lw.pbuf_realloc(p, length);
    if (lw.pbuf_add_header(p, TCP_HLEN) != 0) {
        lw.memp_free(MEMP_TCP_SEG, seg);
        return false;
    }
    *seg = {};
    seg->p = p;
    seg->len = length;
    // Its checksum is the device's to complete (see write()): lwip sums the header only.
    seg->flags = TF_SEG_DATA_CHECKSUMMED;
    seg->tcphdr = static_cast<tcp_hdr *>(p->payload);
    seg->tcphdr->src = lwip_htons(pcb->local_port);
    seg->tcphdr->dest = lwip_htons(pcb->remote_port);
    seg->tcphdr->seqno = lwip_htonl(pcb->snd_lbb);
    seg->tcphdr->ackno = 0;
    TCPH_HDRLEN_FLAGS_SET(seg->tcphdr, 5, TCP_PSH); // lwip sets ACK, the number and window as it sends
    seg->tcphdr->wnd = 0;
    seg->tcphdr->chksum = 0;
    seg->tcphdr->urgp = 0;
    tcp_seg **tail = &pcb->unsent;
    while (*tail)
        tail = &(*tail)->next;
    *tail = seg;
    // No room to append into: the last segment is this full one.
    pcb->unsent_oversize = 0;
    pcb->snd_lbb += length;
    pcb->snd_buf -= length;
    pcb->snd_queuelen += 1;
    return true;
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
        // Behind a device with offloads the bytes are read straight into a
        // segment of the stack's own (see queue()), not copied into one.
        pbuf *segment = nullptr;
        if (options.offload && (flow->pcb->state == ESTABLISHED || flow->pcb->state == CLOSE_WAIT)) {
            const u16_t half = TCPWND_MIN16(flow->pcb->snd_wnd_max / 2);
            const int size = std::min<int>({room, flow->pcb->mss, half > 0 ? half : flow->pcb->mss});
            segment = lw.pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(size), PBUF_RAM);
        }
        char *into = segment ? static_cast<char *>(segment->payload) : chunk.data();
        const int asked = segment ? segment->len : room;
        const ssize_t n = ::read(flow->fd, into, static_cast<size_t>(asked));
        if (n <= 0 && segment)
            lw.pbuf_free(std::exchange(segment, nullptr));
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
        // A segment filled at least half is queued as it is (it holds its
        // whole size); the stack copies a smaller read into one of its own.
        const bool queued = segment && n * 2 >= asked && queue(flow->pcb, segment, static_cast<u16_t>(n));
        if (queued) {
            if (const quint64 span = turn / bulkSpan; flow->bulkSpan != span) {
                flow->bulkSpan = span;
                ++bulkFlows;
            }
            // Read in bulk: the thread reads on while the writer writes (see bulkSpan).
            writer.handOff(lastBulkFlows <= 1 && bulkFlows <= 1);
        } else {
            // Straight to the stack; what it has no room for yet waits.
            const err_t err = write(flow->pcb, into, static_cast<int>(n));
            if (err == ERR_MEM)
                flow->toPcb.append(into, n);
            if (segment)
                lw.pbuf_free(segment);
            if (err != ERR_OK && err != ERR_MEM) {
                kill(flow, true);
                return;
            }
        }
        lw.tcp_output(flow->pcb);
        // A closed socket is not watched: what it still holds is read as the stack takes it.
        if (!flow->peerGone && n < asked)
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

void LwipPump::Impl::kill(Flow *flow, bool reset) {
    if (flow->dead)
        return;
    flow->dead = true;
    if (tcp_pcb *pcb = std::exchange(flow->pcb, nullptr)) {
        lw.tcp_recv(pcb, nullptr);
        // Closed with bytes still queued, the stream goes on sending them
        // (lwip frees it without a word once the application's end arrives
        // after its own: not met from CLOSE-WAIT on). Its queue needs the
        // same mending as an open stream's: left to lwip, a run the
        // application dropped stopped it for good.
        const bool queued = pcb->unsent || pcb->unacked;
        const bool sendsOn =
            !reset && queued && pcb->state != CLOSE_WAIT && pcb->state != LAST_ACK &&
            pcb->state != TIME_WAIT && pcb->state != CLOSED &&
            !(pcb->state == ESTABLISHED && (pcb->refused_data || pcb->rcv_wnd != TCP_WND_MAX(pcb)));
        if (sendsOn) {
            flow->closing = pcb;
            lingering.push_back(flow);
            lw.tcp_sent(pcb, [](void *arg, tcp_pcb *p, u16_t) -> err_t {
                static_cast<Flow *>(arg)->stack->sendOn(static_cast<Flow *>(arg), p);
                return ERR_OK;
            });
            lw.tcp_poll(
                pcb,
                [](void *arg, tcp_pcb *p) -> err_t {
                    static_cast<Flow *>(arg)->stack->sendOn(static_cast<Flow *>(arg), p);
                    return ERR_OK;
                },
                1);
            lw.tcp_err(pcb, [](void *arg, err_t) {
                auto *f = static_cast<Flow *>(arg);
                f->stack->release(f, true);
            });
        } else {
            lw.tcp_arg(pcb, nullptr);
            lw.tcp_sent(pcb, nullptr);
            lw.tcp_err(pcb, nullptr);
        }
        if (reset || lw.tcp_close(pcb) != ERR_OK) {
            release(flow, false);
            flow->aborted = true;
            lw.tcp_abort(pcb);
        }
    }
    epoll_ctl(epoll, EPOLL_CTL_DEL, flow->fd, nullptr);
    ::close(std::exchange(flow->fd, -1));
    TunNat::Entry &entry = nat.at(flow->natPort);
    entry.open = false;
    entry.hasFlow = false;
    std::erase(flows, flow);
    if (flow->acking)
        std::erase(acking, flow);
    if (!flow->closing)
        graveyard.push_back(flow);
}

void LwipPump::Impl::sendOn(Flow *flow, tcp_pcb *pcb) {
    resend(flow, pcb);
    // Once every byte is acknowledged (the end may still be on its way) the
    // flow lets go: lwip says nothing more of a stream whose last
    // acknowledgement was only of its end, and frees it by itself later.
    for (const tcp_seg *queue : {pcb->unsent, pcb->unacked})
        for (const tcp_seg *seg = queue; seg; seg = seg->next)
            if (seg->len > 0)
                return;
    release(flow, false);
}

void LwipPump::Impl::release(Flow *flow, bool freed) {
    tcp_pcb *pcb = std::exchange(flow->closing, nullptr);
    if (!pcb)
        return;
    if (!freed) {
        lw.tcp_arg(pcb, nullptr);
        lw.tcp_sent(pcb, nullptr);
        lw.tcp_poll(pcb, nullptr, 0);
        lw.tcp_err(pcb, nullptr);
    }
    std::erase(lingering, flow);
    // Still held by kill() when it lets go at once.
    if (flow->fd < 0)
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

int LwipPump::idleDueMs(std::chrono::steady_clock::time_point now) const {
    if (!impl_->idleSince)
        return -1;
    const auto due = *impl_->idleSince + idleGiveBack - now;
    return int(std::max<qint64>(0, std::chrono::ceil<std::chrono::milliseconds>(due).count()));
}

void LwipPump::giveBackWhenIdle(std::chrono::steady_clock::time_point now) {
    Impl &d = *impl_;
    bool idle = false;
    {
        // lwIP's timers end flows too.
        const LwipLock lock(d.lw);
        idle = d.flows.empty() && d.lingering.empty();
    }
    if (!idle) {
        d.carried = true;
        d.idleSince.reset();
        return;
    }
    if (!d.carried)
        return;
    if (!d.idleSince) {
        d.idleSince = now;
        return;
    }
    if (now - *d.idleSince < idleGiveBack)
        return;
    d.carried = false;
    d.idleSince.reset();
    // The free end of a thread's heap is given back only past a bound kept
    // high during loads (heap_bounds.h): it is lowered for one free in this
    // thread's heap, where the stack's segments were made.
    static std::mutex lowered;
    const std::lock_guard lock(lowered);
    mallopt(M_TRIM_THRESHOLD, 0);
    // (Through a volatile, or the compiler drops the pair.)
    void *volatile block = std::malloc(trimTrigger);
    std::free(block);
    mallopt(M_TRIM_THRESHOLD, heapTrimThreshold);
    malloc_trim(0);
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
    impl_->releaseWritten();
    // The turn's writes are the thread's own until a lone stream reads in bulk (see bulkSpan).
    if (++impl_->turn % Impl::bulkSpan == 0)
        impl_->lastBulkFlows = std::exchange(impl_->bulkFlows, 0);
    impl_->writer.handOff(false);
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
    impl_->releaseWritten();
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

std::atomic<quint16> &LwipPump::natCursor(int stack) {
    return LwipStack::at(stack).natCursor;
}

} // namespace kerravo::corepeer
