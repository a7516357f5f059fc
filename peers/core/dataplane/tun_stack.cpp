#include "tun_stack.h"

#include <QtEndian>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include "lwip/init.h"
#include "lwip/ip4.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
}

namespace kerravo::corepeer {

namespace {

// The stack's own address inside the device's link and the one port it
// listens on: every stream is rewritten to arrive there, from a port that
// names the stream (see Nat), and rewritten back on the way out.
constexpr quint32 stackAddress = 0xac130002; // 172.19.0.2
constexpr quint16 stackPort = 1;
constexpr quint16 firstNatPort = 1024;
// A stream whose SYN came but that the stack never took keeps its port this long.
constexpr auto unacceptedHold = std::chrono::seconds(30);
constexpr int maxPacket = 65535;

quint16 load16(const quint8 *p) {
    return qFromBigEndian<quint16>(p);
}
quint32 load32(const quint8 *p) {
    return qFromBigEndian<quint32>(p);
}
void store16(quint8 *p, quint16 v) {
    qToBigEndian(v, p);
}
void store32(quint8 *p, quint32 v) {
    qToBigEndian(v, p);
}

// Adjusts a one's complement checksum for 16-bit words that changed (RFC 1624).
void adjustSum(quint8 *sum, const quint8 *before, const quint8 *after, int length) {
    quint32 acc = ~load16(sum) & 0xffffu;
    for (int i = 0; i < length; i += 2) {
        acc += ~load16(before + i) & 0xffffu;
        acc += load16(after + i);
    }
    while (acc >> 16)
        acc = (acc & 0xffffu) + (acc >> 16);
    store16(sum, static_cast<quint16>(~acc & 0xffffu));
}

quint32 sumBytes(const quint8 *p, int length, quint32 acc = 0) {
    for (int i = 0; i + 1 < length; i += 2)
        acc += load16(p + i);
    if (length & 1)
        acc += quint32(p[length - 1]) << 8;
    return acc;
}
quint16 finishSum(quint32 acc) {
    while (acc >> 16)
        acc = (acc & 0xffffu) + (acc >> 16);
    return static_cast<quint16>(~acc & 0xffffu);
}

// Rewrites a 32-bit address or a 16-bit port at `field`, keeping the IP
// header's and the TCP checksum right.
void rewrite32(quint8 *field, quint32 value, quint8 *ipSum, quint8 *tcpSum) {
    quint8 after[4];
    store32(after, value);
    if (ipSum)
        adjustSum(ipSum, field, after, 4);
    adjustSum(tcpSum, field, after, 4);
    std::memcpy(field, after, 4);
}
void rewrite16(quint8 *field, quint16 value, quint8 *tcpSum) {
    quint8 after[2];
    store16(after, value);
    adjustSum(tcpSum, field, after, 2);
    std::memcpy(field, after, 2);
}

struct Tuple {
    quint32 source, destination;
    quint16 sourcePort, port;
    bool operator==(const Tuple &) const = default;
};
struct TupleHash {
    size_t operator()(const Tuple &t) const {
        quint64 a = (quint64(t.source) << 32) | t.destination;
        quint64 b = (quint64(t.sourcePort) << 16) | t.port;
        return std::hash<quint64>()(a * 0x9e3779b97f4a7c15ULL ^ b);
    }
};

// One lwip stack per process: its thread and its timers start once.
void startLwip() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::promise<void> ready;
        tcpip_init([](void *arg) { static_cast<std::promise<void> *>(arg)->set_value(); }, &ready);
        ready.get_future().wait();
    });
}

struct CoreLock {
    CoreLock() { LOCK_TCPIP_CORE(); }
    ~CoreLock() { UNLOCK_TCPIP_CORE(); }
    CoreLock(const CoreLock &) = delete;
    CoreLock &operator=(const CoreLock &) = delete;
};

} // namespace

// Where DNS answers go: the device, while the stack runs.
struct DeviceSink {
    std::mutex mutex;
    int fd = -1;
    void write(const QByteArray &packet) {
        const std::lock_guard lock(mutex);
        if (fd >= 0)
            (void)::write(fd, packet.constData(), static_cast<size_t>(packet.size()));
    }
};

struct TunStack::Impl {
    struct Flow {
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
        quint32 events = 0;
    };
    struct NatEntry {
        Tuple tuple{};
        bool used = false;
        bool open = false; // its stream runs or is being set up
        bool hasFlow = false;
        std::chrono::steady_clock::time_point since;
    };

    TunStack *owner;
    int deviceFd;
    Options options;
    FlowHandler onFlow;
    DnsHandler onDns;
    Log log;
    std::shared_ptr<DeviceSink> sink = std::make_shared<DeviceSink>();
    UdpHandler onUdp;
    std::function<void(QByteArray)> toDevice = [weak = std::weak_ptr<DeviceSink>(sink)](QByteArray packet) {
        if (const auto out = weak.lock())
            out->write(packet);
    };
    netif nif{};
    bool netifAdded = false;
    tcp_pcb *listener = nullptr;
    int epoll = -1;
    int wake = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::vector<Flow *> flows;
    std::vector<Flow *> graveyard;
    std::vector<NatEntry> nat = std::vector<NatEntry>(65536);
    std::unordered_map<Tuple, quint16, TupleHash> natIndex;
    // Carried on from the stack before: the streams it closed may still wait
    // out their last packets in lwip under the ports it used last.
    static inline std::atomic<quint16> lastCursor{firstNatPort};
    quint16 natCursor = lastCursor.load();
    std::array<quint8, maxPacket> packet{};
    std::array<char, 65536> chunk{};
    quint64 loggedDrops = 0;
    // Tags of the two descriptors that are not flows.
    char deviceTag = 0, wakeTag = 0;

    Impl(TunStack *o, int fd, Options opts, FlowHandler f, DnsHandler d, Log l)
        : owner(o), deviceFd(fd), options(std::move(opts)), onFlow(std::move(f)), onDns(std::move(d)),
          log(std::move(l)) {}

    QString start();
    void stop();
    void run();
    void readDevice();
    void input(quint8 *data, int length);
    void inputTcp(quint8 *data, int length, int headerLength);
    void inputUdp(const quint8 *data, int length, int headerLength);
    void drop(const QString &what);
    err_t output(pbuf *p);
    quint16 allocate(const Tuple &tuple);

    // The flows; everything below runs with the stack's core lock held.
    err_t accept(tcp_pcb *pcb);
    void fromFd(Flow *flow);
    void flushToPcb(Flow *flow);
    void flushToFd(Flow *flow);
    void received(Flow *flow, pbuf *p);
    void settle(Flow *flow);
    void want(Flow *flow, quint32 events);
    // Ends the flow: its stream closed (or reset) and its socket closed.
    void kill(Flow *flow, bool reset);
};

QString TunStack::Impl::start() {
    startLwip();
    epoll = epoll_create1(EPOLL_CLOEXEC);
    wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll < 0 || wake < 0)
        return QStringLiteral("tun: cannot watch the device: %1")
            .arg(QString::fromLocal8Bit(strerror(errno)));
    epoll_event device{};
    device.events = EPOLLIN;
    device.data.ptr = &deviceTag;
    epoll_event waker{};
    waker.events = EPOLLIN;
    waker.data.ptr = &wakeTag;
    if (epoll_ctl(epoll, EPOLL_CTL_ADD, deviceFd, &device) < 0 ||
        epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &waker) < 0)
        return QStringLiteral("tun: cannot watch the device: %1")
            .arg(QString::fromLocal8Bit(strerror(errno)));
    {
        const CoreLock lock;
        ip4_addr_t address, mask, gateway;
        address.addr = lwip_htonl(stackAddress);
        mask.addr = 0;
        gateway.addr = 0;
        const auto init = [](netif *n) -> err_t {
            n->name[0] = 'k';
            n->name[1] = 't';
            n->output = [](netif *self, pbuf *p, const ip4_addr_t *) -> err_t {
                return static_cast<Impl *>(self->state)->output(p);
            };
            n->mtu = static_cast<Impl *>(n->state)->options.mtu;
            n->flags = 0;
            return ERR_OK;
        };
        if (!netif_add(&nif, &address, &mask, &gateway, this, init, ip4_input))
            return QStringLiteral("tun: the stack refused its interface");
        netifAdded = true;
        netif_set_default(&nif);
        netif_set_link_up(&nif);
        netif_set_up(&nif);
        tcp_pcb *pcb = tcp_new_ip_type(IPADDR_TYPE_V4);
        if (!pcb)
            return QStringLiteral("tun: the stack has no memory");
        ip_addr_t any;
        ip_addr_set_zero_ip4(&any);
        // Streams of an earlier run in this process may still wait in
        // TIME-WAIT on this port (lwip's tables are the process's); the
        // rewritten source ports keep counting on, so none of them is met again.
        ip_set_option(pcb, SOF_REUSEADDR);
        if (tcp_bind(pcb, &any, stackPort) != ERR_OK) {
            tcp_close(pcb);
            return QStringLiteral("tun: the stack cannot take streams");
        }
        listener = tcp_listen(pcb);
        if (!listener) {
            tcp_close(pcb);
            return QStringLiteral("tun: the stack cannot take streams");
        }
        tcp_arg(listener, this);
        tcp_accept(listener, [](void *arg, tcp_pcb *newPcb, err_t err) -> err_t {
            if (err != ERR_OK || !newPcb)
                return ERR_VAL;
            return static_cast<Impl *>(arg)->accept(newPcb);
        });
    }
    {
        const std::lock_guard lock(sink->mutex);
        sink->fd = deviceFd;
    }
    thread = std::thread([this] { run(); });
    return {};
}

void TunStack::Impl::stop() {
    {
        const std::lock_guard lock(sink->mutex);
        sink->fd = -1;
    }
    if (thread.joinable()) {
        stopping = true;
        const quint64 one = 1;
        (void)::write(wake, &one, sizeof one);
        thread.join();
    }
    lastCursor.store(natCursor);
    {
        const CoreLock lock;
        for (Flow *flow : std::vector<Flow *>(flows))
            kill(flow, true);
        for (Flow *flow : graveyard)
            delete flow;
        graveyard.clear();
        if (listener) {
            tcp_arg(listener, nullptr);
            tcp_close(listener);
            listener = nullptr;
        }
        if (netifAdded) {
            netif_set_down(&nif);
            netif_remove(&nif);
            netifAdded = false;
        }
    }
    if (epoll >= 0)
        ::close(epoll);
    if (wake >= 0)
        ::close(wake);
    epoll = wake = -1;
}

void TunStack::Impl::run() {
    std::array<epoll_event, 64> ready{};
    while (!stopping) {
        {
            const CoreLock lock;
            for (Flow *flow : graveyard)
                delete flow;
            graveyard.clear();
        }
        const int n = epoll_wait(epoll, ready.data(), static_cast<int>(ready.size()), -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            log(QStringLiteral("error"), QStringLiteral("tun: the device cannot be watched: %1")
                                             .arg(QString::fromLocal8Bit(strerror(errno))));
            return;
        }
        const CoreLock lock;
        for (int i = 0; i < n && !stopping; ++i) {
            void *tag = ready[i].data.ptr;
            const quint32 events = ready[i].events;
            if (tag == &deviceTag) {
                readDevice();
                continue;
            }
            if (tag == &wakeTag) {
                quint64 count = 0;
                (void)::read(wake, &count, sizeof count);
                continue;
            }
            Flow *flow = static_cast<Flow *>(tag);
            if (flow->dead)
                continue;
            if (events & EPOLLERR) {
                kill(flow, true);
                continue;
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
    }
}

void TunStack::Impl::readDevice() {
    // A turn takes a bounded number of packets, so the streams get their turn too.
    for (int i = 0; i < 256; ++i) {
        const ssize_t n = ::read(deviceFd, packet.data(), packet.size());
        if (n <= 0)
            return;
        input(packet.data(), static_cast<int>(n));
    }
}

void TunStack::Impl::drop(const QString &what) {
    const quint64 count = owner->dropped_.fetch_add(1, std::memory_order_relaxed) + 1;
    // Said for the first few and then at each power of ten.
    if (count <= 3 || count == loggedDrops * 10) {
        if (count > 3)
            loggedDrops = count;
        else
            loggedDrops = 1;
        log(QStringLiteral("info"),
            QStringLiteral("tun: dropped %1 (%2 dropped so far; only TCP and hijacked DNS are carried)")
                .arg(what)
                .arg(count));
    }
}

void TunStack::Impl::input(quint8 *data, int length) {
    if (onUdp && length >= 40 && (data[0] >> 4) == 6 && data[6] == 17) {
        onUdp(QByteArray(reinterpret_cast<const char *>(data), length), toDevice);
        return;
    }
    if (length < 20 || (data[0] >> 4) != 4) {
        drop(length > 0 && (data[0] >> 4) == 6 ? QStringLiteral("an IPv6 packet")
                                               : QStringLiteral("a malformed packet"));
        return;
    }
    const int headerLength = (data[0] & 0x0f) * 4;
    const int total = load16(data + 2);
    if (headerLength < 20 || total < headerLength || total > length) {
        drop(QStringLiteral("a malformed packet"));
        return;
    }
    // Fragments would need reassembling before their ports can be read.
    if ((load16(data + 6) & 0x3fff) != 0) {
        drop(QStringLiteral("a fragment"));
        return;
    }
    switch (data[9]) {
    case 6:
        inputTcp(data, total, headerLength);
        return;
    case 17:
        inputUdp(data, total, headerLength);
        return;
    default:
        drop(QStringLiteral("a packet of protocol %1").arg(data[9]));
    }
}

quint16 TunStack::Impl::allocate(const Tuple &tuple) {
    const auto now = std::chrono::steady_clock::now();
    for (int tries = 0; tries < 65536 - firstNatPort; ++tries) {
        const quint16 port = natCursor;
        natCursor = natCursor == 65535 ? firstNatPort : static_cast<quint16>(natCursor + 1);
        NatEntry &entry = nat[port];
        if (entry.used && (entry.hasFlow || (entry.open && now - entry.since < unacceptedHold)))
            continue;
        if (entry.used) {
            const auto old = natIndex.find(entry.tuple);
            if (old != natIndex.end() && old->second == port)
                natIndex.erase(old);
        }
        entry = NatEntry{tuple, true, true, false, now};
        natIndex[tuple] = port;
        return port;
    }
    return 0;
}

void TunStack::Impl::inputTcp(quint8 *data, int length, int headerLength) {
    if (length - headerLength < 20) {
        drop(QStringLiteral("a malformed packet"));
        return;
    }
    quint8 *tcp = data + headerLength;
    const Tuple tuple{load32(data + 12), load32(data + 16), load16(tcp), load16(tcp + 2)};
    const quint8 flags = tcp[13];
    const bool opening = (flags & 0x02) && !(flags & 0x10); // SYN without ACK
    quint16 port = 0;
    if (const auto known = natIndex.find(tuple); known != natIndex.end())
        port = known->second;
    if (opening && (port == 0 || !nat[port].open))
        port = allocate(tuple);
    if (port == 0)
        return; // a late packet of a stream long gone: the sender gives up by itself
    quint8 *ipSum = data + 10;
    quint8 *tcpSum = tcp + 16;
    rewrite32(data + 16, stackAddress, ipSum, tcpSum);
    rewrite16(tcp, port, tcpSum);
    rewrite16(tcp + 2, stackPort, tcpSum);
    pbuf *p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(length), PBUF_RAM);
    if (!p)
        return;
    pbuf_take(p, data, static_cast<u16_t>(length));
    if (nif.input(p, &nif) != ERR_OK)
        pbuf_free(p);
}

err_t TunStack::Impl::output(pbuf *p) {
    // Runs with the core lock held: on the stack's thread or on lwip's timers.
    thread_local std::array<quint8, maxPacket> out;
    const int length = p->tot_len;
    if (pbuf_copy_partial(p, out.data(), p->tot_len, 0) != p->tot_len || length < 40)
        return ERR_OK;
    quint8 *data = out.data();
    const int headerLength = (data[0] & 0x0f) * 4;
    if ((data[0] >> 4) != 4 || data[9] != 6 || length < headerLength + 20)
        return ERR_OK;
    quint8 *tcp = data + headerLength;
    const quint16 port = load16(tcp + 2);
    const NatEntry &entry = nat[port];
    if (!entry.used || entry.tuple.source != load32(data + 16))
        return ERR_OK;
    quint8 *tcpSum = tcp + 16;
    rewrite32(data + 12, entry.tuple.destination, data + 10, tcpSum);
    rewrite16(tcp, entry.tuple.port, tcpSum);
    rewrite16(tcp + 2, entry.tuple.sourcePort, tcpSum);
    // A full queue drops the packet; TCP sends it again.
    (void)::write(deviceFd, data, static_cast<size_t>(length));
    return ERR_OK;
}

void TunStack::Impl::inputUdp(const quint8 *data, int length, int headerLength) {
    if (length - headerLength < 8) {
        drop(QStringLiteral("a malformed packet"));
        return;
    }
    const quint8 *udp = data + headerLength;
    const quint32 source = load32(data + 12), destination = load32(data + 16);
    const quint16 sourcePort = load16(udp), port = load16(udp + 2);
    const int udpLength = load16(udp + 4);
    if (udpLength < 8 || udpLength > length - headerLength) {
        drop(QStringLiteral("a malformed packet"));
        return;
    }
    bool hijacked = false;
    for (const Hijack &h : options.dnsHijack)
        hijacked =
            hijacked || (h.port == port && (h.address.isNull() || h.address.toIPv4Address() == destination));
    const QString to = QStringLiteral("%1:%2").arg(QHostAddress(destination).toString()).arg(port);
    if (!hijacked && onUdp) {
        onUdp(QByteArray(reinterpret_cast<const char *>(data), length), toDevice);
        return;
    }
    if (!hijacked) {
        drop(QStringLiteral("a UDP packet to %1").arg(to));
        return;
    }
    owner->hijacked_.fetch_add(1, std::memory_order_relaxed);
    QByteArray query(reinterpret_cast<const char *>(udp + 8), udpLength - 8);
    const QString from = QStringLiteral("%1:%2").arg(QHostAddress(source).toString()).arg(sourcePort);
    std::weak_ptr<DeviceSink> weak = sink;
    onDns(std::move(query), from, [weak, source, destination, sourcePort, port](QByteArray answer) {
        const auto out = weak.lock();
        if (!out || answer.isEmpty() || answer.size() > maxPacket - 28)
            return;
        // The answer comes back from the address the query went to.
        QByteArray packet(28 + answer.size(), '\0');
        auto *p = reinterpret_cast<quint8 *>(packet.data());
        p[0] = 0x45;
        store16(p + 2, static_cast<quint16>(packet.size()));
        p[8] = 64;
        p[9] = 17;
        store32(p + 12, destination);
        store32(p + 16, source);
        store16(p + 10, finishSum(sumBytes(p, 20)));
        quint8 *u = p + 20;
        store16(u, port);
        store16(u + 2, sourcePort);
        store16(u + 4, static_cast<quint16>(8 + answer.size()));
        std::memcpy(u + 8, answer.constData(), static_cast<size_t>(answer.size()));
        quint32 acc = sumBytes(p + 12, 8);
        acc += 17 + 8 + answer.size();
        acc = sumBytes(u, 8 + answer.size(), acc);
        quint16 sum = finishSum(acc);
        store16(u + 6, sum == 0 ? 0xffff : sum);
        out->write(packet);
    });
}

err_t TunStack::Impl::accept(tcp_pcb *pcb) {
    NatEntry &entry = nat[pcb->remote_port];
    int pair[2];
    if (!entry.used || pcb->remote_port < firstNatPort ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) < 0) {
        tcp_abort(pcb);
        return ERR_ABRT;
    }
    auto *flow = new Flow;
    flow->stack = this;
    flow->pcb = pcb;
    flow->fd = pair[0];
    flow->natPort = pcb->remote_port;
    entry.hasFlow = true;
    flows.push_back(flow);
    tcp_arg(pcb, flow);
    tcp_nagle_disable(pcb);
    tcp_recv(pcb, [](void *arg, tcp_pcb *, pbuf *p, err_t) -> err_t {
        auto *f = static_cast<Flow *>(arg);
        if (!f) {
            if (p)
                pbuf_free(p);
            return ERR_OK;
        }
        f->stack->received(f, p);
        return f->aborted ? ERR_ABRT : ERR_OK;
    });
    tcp_sent(pcb, [](void *arg, tcp_pcb *, u16_t) -> err_t {
        auto *f = static_cast<Flow *>(arg);
        if (!f)
            return ERR_OK;
        f->stack->fromFd(f);
        if (!f->dead)
            f->stack->settle(f);
        return f->aborted ? ERR_ABRT : ERR_OK;
    });
    tcp_err(pcb, [](void *arg, err_t) {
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
    TunStack::Flow info;
    info.source = QHostAddress(entry.tuple.source);
    info.sourcePort = entry.tuple.sourcePort;
    info.destination = QHostAddress(entry.tuple.destination);
    info.port = entry.tuple.port;
    onFlow(pair[1], info);
    return ERR_OK;
}

void TunStack::Impl::want(Flow *flow, quint32 events) {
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

void TunStack::Impl::flushToPcb(Flow *flow) {
    if (!flow->pcb || flow->toPcb.isEmpty())
        return;
    const int room = std::min<int>(tcp_sndbuf(flow->pcb), static_cast<int>(flow->toPcb.size()));
    if (room <= 0 || tcp_sndqueuelen(flow->pcb) >= TCP_SND_QUEUELEN - 2)
        return;
    const err_t err =
        tcp_write(flow->pcb, flow->toPcb.constData(), static_cast<u16_t>(room), TCP_WRITE_FLAG_COPY);
    if (err == ERR_MEM)
        return;
    if (err != ERR_OK) {
        kill(flow, true);
        return;
    }
    flow->toPcb.remove(0, room);
    tcp_output(flow->pcb);
}

void TunStack::Impl::fromFd(Flow *flow) {
    flushToPcb(flow);
    if (flow->dead || !flow->pcb || flow->fdEnded || !flow->toPcb.isEmpty())
        return;
    const int room = std::min<int>(tcp_sndbuf(flow->pcb), static_cast<int>(chunk.size()));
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
    flow->toPcb.append(chunk.data(), n);
    flushToPcb(flow);
    // A closed socket is not watched: what it still holds is read as the stack takes it.
    if (flow->peerGone && !flow->dead && flow->toPcb.isEmpty())
        fromFd(flow);
}

void TunStack::Impl::received(Flow *flow, pbuf *p) {
    if (!p) {
        flow->pcbEnded = true;
    } else {
        const qsizetype at = flow->toFd.size();
        flow->toFd.resize(at + p->tot_len);
        pbuf_copy_partial(p, flow->toFd.data() + at, p->tot_len, 0);
        pbuf_free(p);
    }
    flushToFd(flow);
    if (!flow->dead)
        settle(flow);
}

void TunStack::Impl::flushToFd(Flow *flow) {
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
            tcp_recved(flow->pcb, step);
            left -= step;
        }
    }
}

void TunStack::Impl::settle(Flow *flow) {
    if (flow->pcb && flow->fdEnded && flow->toPcb.isEmpty() && !flow->txShut) {
        flow->txShut = true;
        tcp_shutdown(flow->pcb, 0, 1);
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

void TunStack::Impl::kill(Flow *flow, bool reset) {
    if (flow->dead)
        return;
    flow->dead = true;
    if (flow->pcb) {
        tcp_pcb *pcb = flow->pcb;
        tcp_arg(pcb, nullptr);
        tcp_recv(pcb, nullptr);
        tcp_sent(pcb, nullptr);
        tcp_err(pcb, nullptr);
        flow->pcb = nullptr;
        if (reset || tcp_close(pcb) != ERR_OK) {
            flow->aborted = true;
            tcp_abort(pcb);
        }
    }
    epoll_ctl(epoll, EPOLL_CTL_DEL, flow->fd, nullptr);
    ::close(flow->fd);
    NatEntry &entry = nat[flow->natPort];
    entry.open = false;
    entry.hasFlow = false;
    std::erase(flows, flow);
    graveyard.push_back(flow);
}

TunStack::TunStack(int deviceFd, Options options, FlowHandler onFlow, DnsHandler onDns, Log log)
    : impl_(std::make_unique<Impl>(this, deviceFd, std::move(options), std::move(onFlow), std::move(onDns),
                                   std::move(log))) {}

TunStack::~TunStack() {
    impl_->stop();
}

void TunStack::setUdpHandler(UdpHandler onUdp) {
    impl_->onUdp = std::move(onUdp);
}

QString TunStack::start() {
    return impl_->start();
}

bool TunStack::parseHijack(const QString &text, Hijack &out) {
    QString rest = text.trimmed();
    if (rest.startsWith(QLatin1String("tcp://")))
        return false;
    if (rest.startsWith(QLatin1String("udp://")))
        rest = rest.mid(6);
    const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    bool ok = false;
    const uint port = rest.mid(colon + 1).toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return false;
    const QString host = rest.left(colon);
    Hijack h;
    h.port = static_cast<quint16>(port);
    if (host != QLatin1String("any") && host != QLatin1String("0.0.0.0")) {
        h.address = QHostAddress(host);
        if (h.address.protocol() != QAbstractSocket::IPv4Protocol)
            return false;
    }
    out = h;
    return true;
}

} // namespace kerravo::corepeer
