#include "tun_lwip_pump_impl.h"

#include "tun_checksum.h"

#include <cstring>

namespace kerravo::corepeer {

using namespace tunpacket;

namespace {
// What lwip sends past this size goes to the device from its own buffer;
// the headers copied for rewriting fit in this much.
constexpr int largeSegment = 16 * 1024;
constexpr int headerRoom = 40 + 60;
} // namespace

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

void LwipPump::Impl::releaseWritten() {
    writer.written(written);
    for (void *p : written)
        lw.pbuf_free(static_cast<pbuf *>(p));
    written.clear();
}

void LwipPump::Impl::stop() {
    const LwipLock lock(lw);
    for (Flow *flow : std::vector<Flow *>(flows))
        kill(flow, true);
    // Closed streams lwip still sends are reset too (their error call back
    // lets their flows go), unless lwip let one go without a word.
    for (Flow *flow : std::vector<Flow *>(lingering)) {
        bool known = false;
        for (const tcp_pcb *pcb = *lw.tcp_active_pcbs; pcb && !known; pcb = pcb->next)
            known = pcb == flow->closing;
        if (known)
            lw.tcp_abort(flow->closing);
        else
            release(flow, true);
    }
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
    // What the streams' ends sent goes before the stack's buffers are let go.
    segments.flush();
    writer.drain();
    releaseWritten();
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
    if (!options.offload) {
        writer.write(data, length);
        return ERR_OK;
    }
    const quint16 mss = entry.mss ? entry.mss : static_cast<quint16>(options.mtu - (v.v6 ? 60 : 40));
    if (inPlace && v.length == length) {
        // A segment the writer took is held until written: lwip changes no
        // byte of a segment it sent (a split copies from it, and its heap,
        // the C library's, gives nothing of a shortened buffer back); the
        // core lock keeps it meanwhile.
        if (!segments.send(v, static_cast<const quint8 *>(p->payload) + v.transport + (tcp[12] >> 4) * 4, mss,
                           p))
            lw.pbuf_ref(p);
    } else
        segments.add(v, mss, batching && v.length == length);
    return ERR_OK;
}

} // namespace kerravo::corepeer
