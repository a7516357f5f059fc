#include "tun_stack.h"

#include "tun_dns_stream.h"
#include "tun_listener.h"
#include "tun_lwip_pump.h"
#include "tun_nat.h"
#include "tun_packet.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace kerravo::corepeer {

using namespace tunpacket;

// Where packets made here go from any thread: the device, while the stack runs.
struct DeviceSink {
    std::mutex mutex;
    int fd = -1;
    bool offload = false;
    void write(const QByteArray &packet) {
        if (packet.isEmpty())
            return;
        const std::lock_guard lock(mutex);
        if (fd < 0)
            return;
        VnetHeader none{};
        iovec parts[2] = {{&none, sizeof none},
                          {const_cast<char *>(packet.constData()), static_cast<size_t>(packet.size())}};
        (void)::writev(fd, offload ? parts : parts + 1, offload ? 2 : 1);
    }
};

// One queue's stack: the device's packets read, and each handed to what
// carries it (the NAT table and the system's listeners, or the user-space
// stack; the DNS of hijacked addresses; the UDP handler; echo answered).
struct TunStack::Impl {
    struct HijackAt {
        Addr address;
        bool any = false, v6 = false, udp = true, tcp = true;
        quint16 port = 53;
    };

    TunStack *owner;
    int deviceFd;
    Options options;
    FlowHandler onFlow;
    LogSink log;
    std::shared_ptr<DeviceSink> sink = std::make_shared<DeviceSink>();
    UdpHandler onUdp;
    DnsHandler onDns;
    std::function<void(QByteArray)> toDevice = [weak = std::weak_ptr<DeviceSink>(sink)](QByteArray packet) {
        if (const auto out = weak.lock())
            out->write(packet);
    };
    std::vector<HijackAt> hijacks;
    // The system's listeners the device's streams are turned to, a family each.
    TunListener listen4, listen6;
    int epoll = -1;
    // Wakes the stack's thread (to stop, or to look at the closed streams again).
    int wake = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
    // The readers of the device's other queues, and what ends them.
    std::vector<std::thread> queueReaders;
    int queuesStop = -1;
    // What is not the system's TCP is taken by one reader at a time.
    std::mutex inputMutex;
    // Where this one's NAT ports carry on from (the run before on the same user-space stack).
    std::atomic<quint16> &natCursor;
    TunNat nat;
    TunDnsStreams dnsStreams;
    std::unique_ptr<LwipPump> pump;
    // A packet read (an IPv6 one of 64 KiB has its header on top), behind
    // room for a virtio-net header.
    std::array<quint8, vnetSize + maxPacket + 64> frame{};
    quint64 loggedDrops = 0;
    // Tags of the descriptors that are not flows.
    char deviceTag = 0, wakeTag = 0, listenTag4 = 0, listenTag6 = 0;

    Impl(TunStack *o, int fd, Options opts, FlowHandler f, DnsHandler d, LogSink l)
        : owner(o), deviceFd(fd), options(std::move(opts)), onFlow(std::move(f)), log(std::move(l)), onDns(d),
          natCursor(LwipPump::natCursor(options.userSpaceStack)),
          nat(
              options.systemTcp, natCursor.load(), [this] { signal(); }, log),
          dnsStreams(std::move(d), o->hijacked_) {
        for (const Hijack &h : options.dnsHijack) {
            HijackAt at;
            at.any = h.address.isNull();
            at.v6 = !at.any && h.address.protocol() != QAbstractSocket::IPv4Protocol;
            if (!at.any)
                at.address = Addr::of(h.address);
            at.port = h.port;
            at.udp = h.udp;
            at.tcp = h.tcp;
            hijacks.push_back(at);
        }
    }
    ~Impl() {
        for (const int fd : {epoll, wake})
            if (fd >= 0)
                ::close(fd);
    }

    QString start();
    QString startListeners();
    void stop();
    void run();
    void signal() { (void)::eventfd_write(wake, 1); }
    void readDevice();
    void readQueue(int fd);
    // `queue`: the descriptor of the device's queue it came from.
    void input(quint8 *frameStart, int frameLength, int queue);
    void inputUdp(const View &v);
    void inputIcmp(const View &v);
    void refuse(const View &v, quint8 code);
    bool hijacked(const Tuple &t, bool tcp) const;
    void drop(const QString &what);
    void acceptSystem(TunListener &listener);
    // A stream of `tuple` taken (from either stack), handed on as what it is.
    void stream(int fd, const Tuple &tuple);
};

QString TunStack::Impl::start() {
    epoll = epoll_create1(EPOLL_CLOEXEC);
    wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll < 0 || wake < 0 || !dnsStreams.watchIn(epoll))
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
    if (options.systemTcp) {
        if (QString failed = startListeners(); !failed.isEmpty())
            return failed;
        if (options.deviceIndex > 0)
            nat.openFastPath(options.deviceIndex);
    } else {
        pump = std::make_unique<LwipPump>(deviceFd, options, nat,
                                          [this](int fd, const Tuple &tuple) { stream(fd, tuple); });
        if (QString failed = pump->start(epoll); !failed.isEmpty())
            return failed;
    }
    {
        const std::lock_guard lock(sink->mutex);
        sink->fd = deviceFd;
        sink->offload = options.offload;
    }
    // A thread the system will not give fails the start, which says why.
    try {
        thread = std::thread([this] { run(); });
        if (options.systemTcp && !options.moreQueues.empty()) {
            queuesStop = eventfd(0, EFD_CLOEXEC);
            for (const int fd : options.moreQueues)
                queueReaders.emplace_back([this, fd] { readQueue(fd); });
        }
    } catch (const std::system_error &error) {
        return QStringLiteral("tun: cannot start a thread: %1").arg(QString::fromLocal8Bit(error.what()));
    }
    return {};
}

void TunStack::Impl::stop() {
    {
        const std::lock_guard lock(sink->mutex);
        sink->fd = -1;
    }
    if (thread.joinable()) {
        stopping = true;
        signal();
        thread.join();
    }
    if (queuesStop >= 0) {
        const quint64 one = 1;
        (void)::write(queuesStop, &one, sizeof one);
        for (std::thread &reader : queueReaders)
            reader.join();
        queueReaders.clear();
        ::close(queuesStop);
        queuesStop = -1;
    }
    nat.closeFastPath();
    natCursor.store(nat.cursor());
    dnsStreams.closeAll();
    listen4.close();
    listen6.close();
    if (pump)
        pump->stop();
}

void TunStack::Impl::run() {
    std::array<epoll_event, 64> ready{};
    while (!stopping) {
        if (pump)
            pump->collect();
        // DNS streams are looked at now and then, to close those left idle;
        // closed streams' ports are given back when due.
        const auto now = std::chrono::steady_clock::now();
        if (pump)
            pump->giveBackWhenIdle(now);
        const int closingMs = nat.closingDueMs(now);
        // The soonest of what is due (-1: nothing).
        const auto soonest = [](int a, int b) { return a < 0 ? b : b < 0 ? a : std::min(a, b); };
        const int waitMs =
            soonest(soonest(closingMs, !dnsStreams.empty() ? 1000 : -1), pump ? pump->idleDueMs(now) : -1);
        const int n = epoll_wait(epoll, ready.data(), static_cast<int>(ready.size()), waitMs);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            log(LogLevel::error, QStringLiteral("tun: the device cannot be watched: %1")
                                     .arg(QString::fromLocal8Bit(strerror(errno))));
            return;
        }
        if (!dnsStreams.empty())
            dnsStreams.sweep();
        if (closingMs >= 0)
            nat.releaseClosed();
        // The user-space stack is taken for the whole turn, and what it sends
        // in the turn goes out at its end. The system's TCP needs no lock.
        if (pump)
            pump->turnBegin();
        for (int i = 0; i < n && !stopping; ++i) {
            void *tag = ready[i].data.ptr;
            const quint32 events = ready[i].events;
            if (tag == &deviceTag) {
                readDevice();
            } else if (tag == &wakeTag) {
                quint64 count = 0;
                (void)::read(wake, &count, sizeof count);
            } else if (tag == &listenTag4 || tag == &listenTag6) {
                acceptSystem(tag == &listenTag4 ? listen4 : listen6);
            } else if (auto *watched = static_cast<TunWatched *>(tag); watched->kind == TunWatched::flow) {
                pump->serve(watched, events);
                // What the device brought meanwhile (new streams' SYNs, the
                // acknowledgements that let the streams send on) is not left
                // to wait for the turn's end: a turn of many streams moves
                // megabytes.
                readDevice();
            } else {
                dnsStreams.serve(watched, events);
            }
        }
        if (pump)
            pump->turnEnd();
    }
}

void TunStack::Impl::readQueue(int fd) {
    std::vector<quint8> buffer(frame.size());
    pollfd watched[2] = {{fd, POLLIN, 0}, {queuesStop, POLLIN, 0}};
    while (!stopping) {
        if (::poll(watched, 2, -1) < 0 && errno != EINTR)
            return;
        if (watched[1].revents)
            return;
        for (int i = 0; i < 256; ++i) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n <= 0)
                break;
            input(buffer.data(), static_cast<int>(n), fd);
        }
    }
}

QString TunStack::Impl::startListeners() {
    for (const bool v6 : {false, true}) {
        if (v6 && !options.ipv6)
            continue;
        TunListener &listener = v6 ? listen6 : listen4;
        if (QString failed = listener.open(v6); !failed.isEmpty())
            return failed;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = v6 ? &listenTag6 : &listenTag4;
        epoll_ctl(epoll, EPOLL_CTL_ADD, listener.fd(), &event);
    }
    nat.setListeners(listen4.port(), listen6.port());
    return {};
}

void TunStack::Impl::readDevice() {
    const int skip = options.offload ? 0 : vnetSize;
    // A turn takes a bounded number of packets, so the streams get their turn too.
    for (int i = 0; i < 256; ++i) {
        const ssize_t n = ::read(deviceFd, frame.data() + skip, frame.size() - skip);
        if (n <= 0)
            return;
        input(frame.data() + skip, static_cast<int>(n), deviceFd);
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
        log(LogLevel::info, QStringLiteral("tun: dropped %1 (%2 dropped so far)").arg(what).arg(count));
    }
}

void TunStack::Impl::input(quint8 *frameStart, int frameLength, int queue) {
    quint8 *data = frameStart;
    int length = frameLength;
    const VnetHeader *header = nullptr;
    if (options.offload) {
        if (length < vnetSize)
            return;
        header = reinterpret_cast<const VnetHeader *>(frameStart);
        data += vnetSize;
        length -= vnetSize;
    }
    View v;
    QString why;
    if (!parse(data, length, v, why)) {
        drop(why);
        return;
    }
    const bool partial = header && (header->flags & needsChecksum);
    if (v.protocol == tcp && v.payloadLength() < 20) {
        drop(QStringLiteral("a malformed packet"));
        return;
    }
    if (v.protocol == tcp && options.systemTcp && (!v.v6 || options.ipv6)) {
        // A full queue drops the packet; TCP sends it again.
        if (const std::optional<int> to = nat.turn(v, partial, queue))
            (void)::write(*to, frameStart, static_cast<size_t>(frameLength));
        return;
    }
    const std::lock_guard lock(inputMutex);
    if (v.v6 && !options.ipv6) {
        // Refused at once, so applications turn to IPv4 without waiting:
        // "administratively prohibited" is an error the system's UDP takes
        // as final too (a connected socket hears of it, a resolver moves on).
        refuse(v, prohibited6);
        drop(QStringLiteral("an IPv6 packet to %1 (IPv6 is off)")
                 .arg(Addr::at(v.destination(), true).host(true).toString()));
        return;
    }
    // What is carried on from here has its checksum whole.
    if (partial && header->checksumStart == v.transport &&
        v.transport + header->checksumOffset + 2 <= v.length) {
        store16(data + header->checksumStart + header->checksumOffset, 0);
        store16(data + header->checksumStart + header->checksumOffset, transportSum(v));
    }
    switch (v.protocol) {
    case tcp:
        if (pump) {
            pump->input(v);
            return;
        }
        break;
    case udp:
        inputUdp(v);
        return;
    case icmp:
    case icmp6:
        if ((v.protocol == icmp6) == v.v6) {
            inputIcmp(v);
            return;
        }
        break;
    default:
        break;
    }
    drop(QStringLiteral("a packet of protocol %1").arg(v.protocol));
}

bool TunStack::Impl::hijacked(const Tuple &t, bool tcp) const {
    for (const HijackAt &h : hijacks)
        if ((tcp ? h.tcp : h.udp) && h.port == t.port &&
            (h.any || (h.v6 == t.v6 && h.address == t.destination)))
            return true;
    return false;
}

void TunStack::Impl::inputUdp(const View &v) {
    const quint8 *datagram = v.payload();
    const int udpLength = v.payloadLength() >= 8 ? load16(datagram + 4) : 0;
    if (udpLength < 8 || udpLength > v.payloadLength()) {
        drop(QStringLiteral("a malformed packet"));
        return;
    }
    const Tuple t = v.tuple();
    if (!hijacked(t, false) && onUdp) {
        onUdp(QByteArray(reinterpret_cast<const char *>(v.ip), v.length), toDevice);
        return;
    }
    if (!hijacked(t, false)) {
        drop(QStringLiteral("a UDP packet to %1").arg(t.destinationText()));
        refuse(v, v.v6 ? portUnreachable6 : portUnreachable4);
        return;
    }
    owner->hijacked_.fetch_add(1, std::memory_order_relaxed);
    QByteArray query(reinterpret_cast<const char *>(datagram + 8), udpLength - 8);
    std::weak_ptr<DeviceSink> weak = sink;
    onDns(std::move(query), t.sourceText(), [weak, t](QByteArray answer) {
        // The answer comes back from the address the query went to.
        if (const auto out = weak.lock(); out && !answer.isEmpty())
            out->write(udpPacket(t.reversed(), answer));
    });
}

void TunStack::Impl::inputIcmp(const View &v) {
    const quint8 *icmp = v.payload();
    if (v.payloadLength() < 8) {
        drop(QStringLiteral("a malformed packet"));
        return;
    }
    const quint8 echo = v.v6 ? 128 : 8;
    const Addr to = Addr::at(v.destination(), v.v6);
    const bool group = v.v6 ? to.b[0] == 0xff : (to.b[12] >= 224);
    if (icmp[0] != echo || group) {
        drop(QStringLiteral("an ICMP%1 message of type %2")
                 .arg(v.v6 ? QStringLiteral("v6") : QString())
                 .arg(icmp[0]));
        return;
    }
    // Answered here, for whatever address it went to: the stack stands for them all.
    QByteArray message(reinterpret_cast<const char *>(icmp), v.payloadLength());
    message[0] = char(v.v6 ? 129 : 0);
    message[2] = message[3] = 0;
    sink->write(build(v.v6, v.protocol, to, Addr::at(v.source(), v.v6), message, 2));
}

void TunStack::Impl::refuse(const View &v, quint8 code) {
    sink->write(unreachable(v, code));
}

void TunStack::Impl::acceptSystem(TunListener &listener) {
    while (const std::optional<TunListener::Connection> c = listener.take()) {
        // A connection made on this machine to the listener from a stream's
        // NAT port (any local user can bind one) is not the stream the
        // device carries: it is refused before it reaches the rules.
        const std::optional<Tuple> tuple =
            nat.accepted(c->peer, c->peerPort, &listener == &listen6, c->first);
        if (!tuple) {
            TunListener::refuse(c->fd);
            drop(QStringLiteral("a connection to the listener not made through the device, from %1")
                     .arg(Tuple{c->peer, {}, c->peerPort, 0, &listener == &listen6}.sourceText()));
            continue;
        }
        stream(c->fd, *tuple);
    }
}

void TunStack::Impl::stream(int fd, const Tuple &tuple) {
    if (hijacked(tuple, true)) {
        dnsStreams.add(fd, tuple.sourceText());
        return;
    }
    TunStack::Flow flow;
    flow.source = tuple.source.host(tuple.v6);
    flow.sourcePort = tuple.sourcePort;
    flow.destination = tuple.destination.host(tuple.v6);
    flow.port = tuple.port;
    onFlow(fd, flow);
}

TunStack::TunStack(int deviceFd, Options options, FlowHandler onFlow, DnsHandler onDns, LogSink log) {
    // The user-space stack runs a stack of its own for each of the device's
    // queues (the system sends a stream's packets to one queue).
    std::vector<int> ownQueues;
    if (!options.systemTcp)
        std::swap(ownQueues, options.moreQueues);
    impls_.push_back(std::make_unique<Impl>(this, deviceFd, options, onFlow, onDns, log));
    for (size_t i = 0; i < ownQueues.size(); ++i) {
        Options more = options;
        more.userSpaceStack = int(i + 1);
        impls_.push_back(std::make_unique<Impl>(this, ownQueues[i], std::move(more), onFlow, onDns, log));
    }
}

TunStack::~TunStack() {
    for (const std::unique_ptr<Impl> &impl : impls_)
        impl->stop();
}

void TunStack::setUdpHandler(UdpHandler onUdp) {
    for (const std::unique_ptr<Impl> &impl : impls_)
        impl->onUdp = onUdp;
}

QString TunStack::start() {
    for (const std::unique_ptr<Impl> &impl : impls_)
        if (QString failed = impl->start(); !failed.isEmpty())
            return failed;
    return {};
}

int TunStack::userSpaceStacks(int wanted) {
    return LwipPump::stacks(wanted);
}

bool TunStack::parseHijack(const QString &text, Hijack &out) {
    QString rest = text.trimmed();
    Hijack h;
    if (rest.startsWith(QLatin1String("tcp://"))) {
        h.udp = false;
        rest = rest.mid(6);
    } else if (rest.startsWith(QLatin1String("udp://"))) {
        h.tcp = false;
        rest = rest.mid(6);
    }
    const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    bool ok = false;
    const uint port = rest.mid(colon + 1).toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return false;
    QString host = rest.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    h.port = static_cast<quint16>(port);
    if (host != QLatin1String("any") && host != QLatin1String("0.0.0.0") && host != QLatin1String("::")) {
        h.address = QHostAddress(host);
        if (h.address.isNull())
            return false;
        // An IPv4 address written as IPv6 is the IPv4 one.
        bool mapped = false;
        const quint32 v4 = h.address.toIPv4Address(&mapped);
        if (mapped)
            h.address = QHostAddress(v4);
    }
    out = h;
    return true;
}

} // namespace kerravo::corepeer
