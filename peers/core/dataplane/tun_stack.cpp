#include "tun_stack.h"

#include "tcp_time_wait.h"
#include "tun_checksum.h"
#include "tun_fast_path.h"

#include <QtEndian>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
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

namespace {

// The far end of the device's point-to-point link, one address a family: the
// user-space stack's own address, and for the system's TCP the address the
// streams are made to come from. Every stream is rewritten to arrive there
// (or at the system's listener), from a port that names the stream (see Nat),
// and rewritten back on the way out.
constexpr quint32 stackAddress = 0xac130002;  // 172.19.0.2
constexpr quint32 kernelAddress = 0xac130001; // 172.19.0.1, the device's own
constexpr std::array<quint8, 16> stackAddress6{0xfd, 0x19, 0x20, 0x85, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
constexpr std::array<quint8, 16> kernelAddress6{0xfd, 0x19, 0x20, 0x85, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr quint16 stackPort = 1;
constexpr quint16 firstNatPort = TunFastPath::firstPort;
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
// A DNS stream with nothing to do is closed after this long.
constexpr auto dnsStreamIdle = std::chrono::seconds(30);
constexpr size_t maxDnsStreams = 64;
constexpr int maxPacket = 65535;
// What a stream of the user-space stack may have unacknowledged, in large segments.
constexpr u32_t largeSendBuffer = 4 * 1024 * 1024;
// The send buffer of each end of a stream's socket pair (see accept()).
constexpr int pairBuffer = 4 * 1024 * 1024;
// The virtio-net header before each packet of a device with offloads, in the
// machine's byte order.
struct VnetHeader {
    quint8 flags;
    quint8 gsoType;
    quint16 headerLength, gsoSize, checksumStart, checksumOffset;
};
constexpr quint8 needsChecksum = 1; // the transport checksum is left to the reader
constexpr int vnetSize = sizeof(VnetHeader);
static_assert(vnetSize == 10);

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

// Adjusts a one's complement checksum for 16-bit words that changed (RFC
// 1624). A `partial` one is the pseudo header's sum the system completes
// later, kept uncomplemented.
void adjustSum(quint8 *sum, const quint8 *before, const quint8 *after, int length, bool partial = false) {
    quint32 acc = partial ? load16(sum) : (~load16(sum) & 0xffffu);
    for (int i = 0; i < length; i += 2) {
        acc += ~load16(before + i) & 0xffffu;
        acc += load16(after + i);
    }
    while (acc >> 16)
        acc = (acc & 0xffffu) + (acc >> 16);
    store16(sum, static_cast<quint16>(partial ? acc : ~acc & 0xffffu));
}

// The sum of big-endian 16-bit words (the memory-order sum, byte-swapped
// where the machine is little-endian), added to `acc` unfolded.
quint32 sumBytes(const quint8 *p, int length, quint32 acc = 0) {
    return acc + qFromBigEndian<quint16>(lwip_standard_chksum(p, length));
}
quint16 finishSum(quint32 acc) {
    while (acc >> 16)
        acc = (acc & 0xffffu) + (acc >> 16);
    return static_cast<quint16>(~acc & 0xffffu);
}

// An address of either family; IPv4 ones are kept as mapped IPv6 addresses.
struct Addr {
    std::array<quint8, 16> b{};
    static Addr v4(quint32 a) {
        Addr r;
        r.b[10] = r.b[11] = 0xff;
        store32(r.b.data() + 12, a);
        return r;
    }
    static Addr v6(const std::array<quint8, 16> &a) {
        Addr r;
        r.b = a;
        return r;
    }
    static Addr at(const quint8 *p, bool v6) {
        Addr r;
        if (!v6)
            return v4(load32(p));
        std::memcpy(r.b.data(), p, 16);
        return r;
    }
    static Addr of(const QHostAddress &a) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            return v4(a.toIPv4Address());
        Addr r;
        const Q_IPV6ADDR raw = a.toIPv6Address();
        std::memcpy(r.b.data(), raw.c, 16);
        return r;
    }
    const quint8 *bytes(bool v6) const { return v6 ? b.data() : b.data() + 12; }
    QHostAddress host(bool v6) const {
        return v6 ? QHostAddress(b.data()) : QHostAddress(load32(b.data() + 12));
    }
    bool operator==(const Addr &) const = default;
};

struct Tuple {
    Addr source, destination;
    quint16 sourcePort = 0, port = 0;
    bool v6 = false;
    bool operator==(const Tuple &) const = default;
};
struct TupleHash {
    size_t operator()(const Tuple &t) const {
        quint64 h = (quint64(t.sourcePort) << 17) ^ (quint64(t.port) << 1) ^ quint64(t.v6);
        for (const Addr *a : {&t.source, &t.destination})
            for (int i = 0; i < 16; i += 8) {
                quint64 word;
                std::memcpy(&word, a->b.data() + i, 8);
                h = (h ^ word) * 0x9e3779b97f4a7c15ULL;
            }
        return std::hash<quint64>()(h);
    }
};

// One IP packet read from the device: where its transport header starts and
// what it carries.
struct View {
    quint8 *ip = nullptr;
    int length = 0; // the packet's own length (the IP header says)
    bool v6 = false;
    int transport = 0;
    quint8 protocol = 0;
    quint8 *source() const { return ip + (v6 ? 8 : 12); }
    quint8 *destination() const { return ip + (v6 ? 24 : 16); }
    int addressSize() const { return v6 ? 16 : 4; }
    quint8 *payload() const { return ip + transport; }
    int payloadLength() const { return length - transport; }
};

// Reads the IP header of `data`; false, with what was wrong, for what cannot be carried.
bool parse(quint8 *data, int length, View &v, QString &why) {
    why = QStringLiteral("a malformed packet");
    if (length < 1)
        return false;
    v.ip = data;
    if ((data[0] >> 4) == 4) {
        const int header = (data[0] & 0x0f) * 4;
        const int total = length >= 20 ? load16(data + 2) : 0;
        if (length < 20 || header < 20 || total < header || total > length)
            return false;
        // Fragments would need reassembling before their ports can be read.
        if ((load16(data + 6) & 0x3fff) != 0) {
            why = QStringLiteral("a fragment");
            return false;
        }
        v.v6 = false;
        v.length = total;
        v.transport = header;
        v.protocol = data[9];
        return true;
    }
    if ((data[0] >> 4) != 6 || length < 40)
        return false;
    const int total = 40 + load16(data + 4);
    if (total > length)
        return false;
    int next = data[6], at = 40;
    // Hop-by-hop, routing and destination options are passed over.
    while (next == 0 || next == 43 || next == 60) {
        if (at + 8 > total)
            return false;
        next = data[at];
        at += (data[at + 1] + 1) * 8;
    }
    if (at > total)
        return false;
    if (next == 44) {
        why = QStringLiteral("a fragment");
        return false;
    }
    v.v6 = true;
    v.length = total;
    v.transport = at;
    v.protocol = static_cast<quint8>(next);
    return true;
}

// The transport checksum of `v` over its pseudo header (none for ICMPv4), its
// own field counted as it stands.
quint16 transportSum(const View &v) {
    quint32 acc = 0;
    if (!(v.protocol == 1 && !v.v6)) {
        acc = sumBytes(v.source(), 2 * v.addressSize());
        acc += v.protocol + static_cast<quint32>(v.payloadLength());
    }
    return finishSum(sumBytes(v.payload(), v.payloadLength(), acc));
}

// Rewrites an address (of `v`'s family) or a port in place, keeping the IPv4
// header's and the transport checksum right.
void rewriteAddress(const View &v, quint8 *field, const Addr &to, quint8 *transportSum, bool partial) {
    const quint8 *after = to.bytes(v.v6);
    if (!v.v6)
        adjustSum(v.ip + 10, field, after, 4);
    adjustSum(transportSum, field, after, v.addressSize(), partial);
    std::memcpy(field, after, static_cast<size_t>(v.addressSize()));
}
void rewritePort(quint8 *field, quint16 value, quint8 *transportSum, bool partial) {
    quint8 after[2];
    store16(after, value);
    // A partial sum covers the pseudo header only; the ports are summed later.
    if (!partial)
        adjustSum(transportSum, field, after, 2);
    std::memcpy(field, after, 2);
}

// An IP packet of `protocol` from `from` to `to` around `transport`, whose
// checksum (at `sumAt` in it, -1 for none) is filled in.
QByteArray buildPacket(bool v6, quint8 protocol, const Addr &from, const Addr &to,
                       const QByteArray &transport, int sumAt) {
    const int header = v6 ? 40 : 20;
    QByteArray packet(header + transport.size(), '\0');
    auto *p = reinterpret_cast<quint8 *>(packet.data());
    if (v6) {
        p[0] = 0x60;
        store16(p + 4, static_cast<quint16>(transport.size()));
        p[6] = protocol;
        p[7] = 64;
        std::memcpy(p + 8, from.bytes(true), 16);
        std::memcpy(p + 24, to.bytes(true), 16);
    } else {
        p[0] = 0x45;
        store16(p + 2, static_cast<quint16>(packet.size()));
        p[8] = 64;
        p[9] = protocol;
        std::memcpy(p + 12, from.bytes(false), 4);
        std::memcpy(p + 16, to.bytes(false), 4);
        store16(p + 10, finishSum(sumBytes(p, 20)));
    }
    std::memcpy(p + header, transport.constData(), static_cast<size_t>(transport.size()));
    if (sumAt >= 0) {
        View v;
        v.ip = p;
        v.length = static_cast<int>(packet.size());
        v.v6 = v6;
        v.transport = header;
        v.protocol = protocol;
        quint16 sum = transportSum(v);
        if (sum == 0 && protocol == 17)
            sum = 0xffff;
        store16(p + header + sumAt, sum);
    }
    return packet;
}

// Tags of the descriptors the stack's thread watches that are not a fixed one.
struct Watched {
    enum Kind { flow, dnsStream };
    explicit Watched(Kind k) : kind(k) {}
    Kind kind;
};

// Answers that come back from other threads for the stack's DNS streams,
// and the descriptor that wakes the stack's thread (its own, closed with it).
struct Mailbox {
    std::mutex mutex;
    std::vector<std::pair<quint64, QByteArray>> answers;
    int wake = -1;
    ~Mailbox() {
        if (wake >= 0)
            ::close(wake);
    }
    void post(quint64 id, QByteArray answer) {
        const std::lock_guard lock(mutex);
        answers.emplace_back(id, std::move(answer));
        const quint64 one = 1;
        (void)::write(wake, &one, sizeof one);
    }
};

// The streams' sockets on the listener's side (they take these from it).
// Their packets go out through the device and their acknowledgements come
// back through it, each after a reader of the device was woken: the round
// trip is as long as the machine is busy. A loss-based congestion control
// fills the window as over loopback, where a model-based one takes those
// swings for a slow path and paces below what the device carries (under
// load, a hundred streams ran at 0.5-0.7 of the rate). And what is sent
// stays held until its acknowledgement is back: the system's largest send
// buffer (4 MiB here) then bounds a download, which ran at 0.5-0.7 of direct
// with it and at 0.85-0.9 with this one (filled only as far as the origin
// outruns the application).
constexpr int listenerSendBuffer = 8 * 1024 * 1024;
void tuneListener(int fd) {
    for (const char *control : {"cubic", "reno"})
        if (setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, control,
                       static_cast<socklen_t>(std::strlen(control))) == 0)
            break;
    // Beyond the system's limit with the rights the device needs anyway.
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &listenerSendBuffer, sizeof listenerSendBuffer) < 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &listenerSendBuffer, sizeof listenerSendBuffer);
}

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

// Where packets made here go from any thread: the device, while the stack runs.
struct DeviceSink {
    std::mutex mutex;
    int fd = -1;
    bool offload = false;
    void write(const QByteArray &packet) {
        const std::lock_guard lock(mutex);
        if (fd < 0)
            return;
        VnetHeader none{};
        iovec parts[2] = {{&none, sizeof none},
                          {const_cast<char *>(packet.constData()), static_cast<size_t>(packet.size())}};
        (void)::writev(fd, offload ? parts : parts + 1, offload ? 2 : 1);
    }
};

struct TunStack::Impl {
    struct Flow : Watched {
        Flow() : Watched(Watched::flow) {}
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
    // DNS over TCP to a hijacked address: two-byte lengths before each message.
    struct DnsStream : Watched {
        DnsStream() : Watched(Watched::dnsStream) {}
        int fd = -1;
        quint64 id = 0;
        QString from;
        QByteArray in, out;
        bool ended = false;
        int pending = 0;
        quint32 events = 0;
        std::chrono::steady_clock::time_point active;
    };
    // With the system's TCP, the readers of the device's queues look entries
    // up together (the table's lock shared) and only a new stream takes it
    // whole; what every packet updates is atomic.
    struct NatEntry {
        Tuple tuple{};
        bool used = false;
        bool open = false; // its stream runs or is being set up
        bool hasFlow = false;
        // The device's queue every packet of the system's stream is written
        // to: the system sends a stream's packets to the queue its packets
        // last came in on, so writing them all to one keeps the stream on one
        // reader, in order.
        int queue = -1;
        // The user-space stack's stream: the segment size the application's
        // side took (the stack itself sends larger ones, see accept()).
        quint16 mss = 0;
        std::atomic<bool> closed{false}; // the system's stream: both FINs or a reset seen
        std::atomic<quint8> fins{0};
        // Closed by both FINs: the listener's side may wait in TIME-WAIT (if
        // it closed first, which the readers cannot tell: the kernel turns
        // the two FINs and they reach the readers in no certain order).
        std::atomic<bool> mayWait{false};
        std::atomic<std::chrono::steady_clock::rep> since{0};
        void take(const Tuple &t, std::chrono::steady_clock::time_point now, int onQueue) {
            tuple = t;
            used = open = true;
            hasFlow = false;
            queue = onQueue;
            mss = 0;
            closed = false;
            fins = 0;
            mayWait = false;
            touch(now);
        }
        void touch(std::chrono::steady_clock::time_point now) {
            since.store(now.time_since_epoch().count(), std::memory_order_relaxed);
        }
        std::chrono::steady_clock::duration idle(std::chrono::steady_clock::time_point now) const {
            return now - std::chrono::steady_clock::time_point(
                             std::chrono::steady_clock::duration(since.load(std::memory_order_relaxed)));
        }
    };
    struct HijackAt {
        Addr address;
        bool any = false, v6 = false, udp = true, tcp = true;
        quint16 port = 53;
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
    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
    std::vector<HijackAt> hijacks;
    netif nif{};
    bool netifAdded = false;
    tcp_pcb *listener = nullptr;
    // The system's listeners the device's streams are turned to, a family each.
    int listen4 = -1, listen6 = -1;
    quint16 listenPort4 = 0, listenPort6 = 0;
    int epoll = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
    // The readers of the device's other queues, and what ends them.
    std::vector<std::thread> queueReaders;
    int queuesStop = -1;
    // The streams' table is shared by the readers; what is not the system's
    // TCP is taken by one reader at a time.
    std::shared_mutex natMutex;
    std::mutex inputMutex;
    // The system's streams' packets turned in the kernel, where it can.
    std::unique_ptr<TunFastPath> fast;
    std::vector<Flow *> flows;
    std::vector<Flow *> graveyard;
    std::unordered_map<quint64, DnsStream *> dnsStreams;
    quint64 nextStreamId = 1;
    std::vector<NatEntry> nat = std::vector<NatEntry>(65536);
    std::unordered_map<Tuple, quint16, TupleHash> natIndex;
    // The system's streams that closed, by port, in the order they did, and
    // what ends their listener's TIME-WAIT (while the kernel allows it).
    std::mutex closingMutex;
    std::deque<std::pair<quint16, std::chrono::steady_clock::time_point>> closing;
    TimeWaitEnder timeWaits;
    bool timeWaitsEnd = true;
    // The user-space stack this one runs (lwip's state is its library's).
    LwipStack &lw;
    // Carried on from the run before on the same stack: the streams it closed
    // may still wait out their last packets in lwip under the ports it used last.
    static inline std::array<std::atomic<quint16>, 8> lastCursor{};
    quint16 natCursor = std::max(lastCursor[size_t(lw.index)].load(), firstNatPort);
    // A packet read (an IPv6 one of 64 KiB has its header on top), behind
    // room for a virtio-net header.
    std::array<quint8, vnetSize + maxPacket + 64> frame{};
    std::array<char, 65536> chunk{};
    // What the user-space stack sends, made into one packet first, and the
    // segments of one stream it sends in a row within a turn, written to a
    // device with offloads as one large segment that the system takes apart
    // (or takes whole): a write for many segments, not one for each. A packet
    // that starts a batch trades buffers with it rather than being copied.
    std::array<std::unique_ptr<quint8[]>, 2> frames{std::make_unique<quint8[]>(vnetSize + maxPacket + 64),
                                                    std::make_unique<quint8[]>(vnetSize + maxPacket + 64)};
    quint8 *out = frames[0].get();
    quint8 *batch = frames[1].get();
    int batchLength = 0; // the packet's, 0 for no batch
    int batchHeader = 0; // IP and TCP headers
    int batchSegments = 0;
    quint16 batchMss = 0;  // the segments the device's side takes (the system cuts the batch into them)
    quint32 batchNext = 0; // the sequence number that follows
    bool batching = false; // within a turn of the stack's thread
    quint64 loggedDrops = 0;
    // Tags of the descriptors that are not flows.
    char deviceTag = 0, wakeTag = 0, listenTag4 = 0, listenTag6 = 0;

    Impl(TunStack *o, int fd, Options opts, FlowHandler f, DnsHandler d, Log l)
        : owner(o), deviceFd(fd), options(std::move(opts)), onFlow(std::move(f)), onDns(std::move(d)),
          log(std::move(l)), lw(LwipStack::at(options.userSpaceStack)) {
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

    QString start();
    QString startListeners();
    void stop();
    void run();
    void readDevice();
    void readQueue(int fd);
    // `queue`: the descriptor of the device's queue it came from.
    void input(quint8 *frameStart, int frameLength, int queue);
    void inputTcp(const View &v);
    void turnTcp(quint8 *frameStart, int frameLength, const View &v, bool partial, int queue);
    void inputUdp(const View &v);
    void inputIcmp(const View &v);
    void refuse(const View &v, quint8 code);
    bool hijacked(const Tuple &t, bool tcp) const;
    void drop(const QString &what);
    err_t output(pbuf *p);
    bool joinBatch(const View &v, int tcpHeader, int payload);
    void flushBatch();
    // `queue`: where the system's stream is written (see NatEntry).
    quint16 allocate(const Tuple &tuple, int queue = -1);
    // The kernel's table: the system's stream of `tuple` on `natPort` (both
    // ways), taken in or out (the application's way out only with `outToo`:
    // it is keyed by the tuple alone); false when the kernel has just opened
    // a stream of its own on the port.
    bool turnInKernel(const Tuple &tuple, quint16 natPort, bool turn, bool outToo = true);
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
    bool heldInKernel(const NatEntry &entry, quint16 natPort, std::chrono::steady_clock::time_point now);
    // A closed stream's port is given up a while later (see closedRelease).
    void closeLater(quint16 natPort, std::chrono::steady_clock::time_point now);
    // The time until the first closed stream is due (-1: none), for the stack's wait.
    int closingDueMs(std::chrono::steady_clock::time_point now);
    void releaseClosed();
    TimeWaitEnder::Result endTimeWait(bool v6, quint16 natPort);
    // Whether the kernel turned a packet of the stream on `port` after the
    // entry's `since` (which it then moves on).
    bool turnedInKernel(NatEntry &entry, quint16 port);
    void acceptSystem(int listenFd);
    TunStack::Flow flowOf(const Tuple &t) const;

    void startDnsStream(int fd, const Tuple &t);
    void serveDnsStream(DnsStream *stream, quint32 events);
    void flushDnsStream(DnsStream *stream);
    void closeDnsStream(DnsStream *stream);
    void takeAnswers();
    void sweepDnsStreams();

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
    lw.start();
    epoll = epoll_create1(EPOLL_CLOEXEC);
    mailbox->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll < 0 || mailbox->wake < 0)
        return QStringLiteral("tun: cannot watch the device: %1")
            .arg(QString::fromLocal8Bit(strerror(errno)));
    epoll_event device{};
    device.events = EPOLLIN;
    device.data.ptr = &deviceTag;
    epoll_event waker{};
    waker.events = EPOLLIN;
    waker.data.ptr = &wakeTag;
    if (epoll_ctl(epoll, EPOLL_CTL_ADD, deviceFd, &device) < 0 ||
        epoll_ctl(epoll, EPOLL_CTL_ADD, mailbox->wake, &waker) < 0)
        return QStringLiteral("tun: cannot watch the device: %1")
            .arg(QString::fromLocal8Bit(strerror(errno)));
    if (options.systemTcp) {
        if (QString failed = startListeners(); !failed.isEmpty())
            return failed;
        if (options.deviceIndex > 0) {
            QString why;
            fast = TunFastPath::open(options.deviceIndex, backWay(0, false), backWay(0, true), why);
            log(QStringLiteral("info"),
                fast ? QStringLiteral("tun: the system's streams are turned in the kernel")
                     : QStringLiteral("tun: the system's streams are turned by the core's readers (%1)")
                           .arg(why));
        }
    } else {
        const LwipLock lock(lw);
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
            n->output_ip6 = [](netif *self, pbuf *p, const ip6_addr_t *) -> err_t {
                return static_cast<Impl *>(self->state)->output(p);
            };
            // With offloads the stack's segments are cut by the system, not
            // split into fragments here (the streams' segment size still
            // comes from the application's side).
            const Options &o = static_cast<Impl *>(n->state)->options;
            n->mtu = static_cast<u16_t>(o.offload ? maxPacket : o.mtu);
            n->mtu6 = n->mtu;
            n->flags = 0;
            return ERR_OK;
        };
        if (!lw.netif_add(&nif, &address, &mask, &gateway, this, init, lw.ip_input))
            return QStringLiteral("tun: the stack refused its interface");
        netifAdded = true;
        ip6_addr_t address6{};
        std::memcpy(address6.addr, stackAddress6.data(), 16);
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
        if (lw.tcp_bind(pcb, IP_ANY_TYPE, stackPort) != ERR_OK) {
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
    }
    {
        const std::lock_guard lock(sink->mutex);
        sink->fd = deviceFd;
        sink->offload = options.offload;
    }
    thread = std::thread([this] { run(); });
    if (options.systemTcp && !options.moreQueues.empty()) {
        queuesStop = eventfd(0, EFD_CLOEXEC);
        for (const int fd : options.moreQueues)
            queueReaders.emplace_back([this, fd] { readQueue(fd); });
    }
    return {};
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
    const auto open = [this](bool v6, int &fd, quint16 &port, char *tag) -> QString {
        fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_storage at{};
        socklen_t size = 0;
        if (v6) {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&at);
            a->sin6_family = AF_INET6;
            std::memcpy(&a->sin6_addr, kernelAddress6.data(), 16);
            size = sizeof *a;
        } else {
            auto *a = reinterpret_cast<sockaddr_in *>(&at);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(kernelAddress);
            size = sizeof *a;
        }
        const int one = 1;
        if (fd >= 0 && v6)
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        if (fd >= 0)
            tuneListener(fd);
        if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0 ||
            ::bind(fd, reinterpret_cast<sockaddr *>(&at), size) < 0 || ::listen(fd, 4096) < 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&at), &size) < 0)
            return QStringLiteral("tun: the system's TCP cannot take the device's streams: %1")
                .arg(QString::fromLocal8Bit(strerror(errno)));
        port = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&at)->sin6_port
                        : reinterpret_cast<sockaddr_in *>(&at)->sin_port);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = tag;
        epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
        return {};
    };
    if (QString failed = open(false, listen4, listenPort4, &listenTag4); !failed.isEmpty())
        return failed;
    if (options.ipv6)
        if (QString failed = open(true, listen6, listenPort6, &listenTag6); !failed.isEmpty())
            return failed;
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
        (void)::write(mailbox->wake, &one, sizeof one);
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
    fast.reset();
    lastCursor[size_t(lw.index)].store(natCursor);
    for (auto &[id, stream] : std::unordered_map<quint64, DnsStream *>(dnsStreams))
        closeDnsStream(stream);
    for (int *fd : {&listen4, &listen6})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    {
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
    if (epoll >= 0)
        ::close(epoll);
    epoll = -1;
}

void TunStack::Impl::run() {
    std::array<epoll_event, 64> ready{};
    while (!stopping) {
        if (!graveyard.empty()) {
            const LwipLock lock(lw);
            for (Flow *flow : graveyard)
                delete flow;
            graveyard.clear();
        }
        // DNS streams are looked at now and then, to close those left idle;
        // closed streams' ports are given back when due.
        const int closingMs = closingDueMs(std::chrono::steady_clock::now());
        const int waitMs =
            !dnsStreams.empty() ? (closingMs >= 0 ? std::min(closingMs, 1000) : 1000) : closingMs;
        const int n = epoll_wait(epoll, ready.data(), static_cast<int>(ready.size()), waitMs);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            log(QStringLiteral("error"), QStringLiteral("tun: the device cannot be watched: %1")
                                             .arg(QString::fromLocal8Bit(strerror(errno))));
            return;
        }
        if (!dnsStreams.empty())
            sweepDnsStreams();
        if (closingMs >= 0)
            releaseClosed();
        // The user-space stack is taken for the whole turn, and what it sends
        // in the turn goes out at its end. The system's TCP needs no lock.
        std::optional<LwipLock> lock;
        if (!options.systemTcp) {
            lock.emplace(lw);
            batching = true;
        }
        for (int i = 0; i < n && !stopping; ++i) {
            void *tag = ready[i].data.ptr;
            const quint32 events = ready[i].events;
            if (tag == &deviceTag) {
                readDevice();
                continue;
            }
            if (tag == &wakeTag) {
                quint64 count = 0;
                (void)::read(mailbox->wake, &count, sizeof count);
                takeAnswers();
                continue;
            }
            if (tag == &listenTag4 || tag == &listenTag6) {
                acceptSystem(tag == &listenTag4 ? listen4 : listen6);
                continue;
            }
            if (static_cast<Watched *>(tag)->kind == Watched::dnsStream) {
                serveDnsStream(static_cast<DnsStream *>(tag), events);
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
        if (lock) {
            flushBatch();
            batching = false;
        }
    }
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
        log(QStringLiteral("info"),
            QStringLiteral("tun: dropped %1 (%2 dropped so far)").arg(what).arg(count));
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
    if (v.protocol == 6 && options.systemTcp && (!v.v6 || options.ipv6)) {
        turnTcp(frameStart, frameLength, v, partial, queue);
        return;
    }
    const std::lock_guard lock(inputMutex);
    if (v.v6 && !options.ipv6) {
        // Refused at once, so applications turn to IPv4 without waiting.
        if (!(v.protocol == 58 && v.payloadLength() >= 1 && v.payload()[0] < 128))
            refuse(v, 0);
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
    case 6:
        inputTcp(v);
        return;
    case 17:
        inputUdp(v);
        return;
    case 1:
    case 58:
        if ((v.protocol == 58) == v.v6) {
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

quint16 TunStack::Impl::allocate(const Tuple &tuple, int queue) {
    const auto now = std::chrono::steady_clock::now();
    for (int tries = 0; tries < 65536 - firstNatPort; ++tries) {
        const quint16 port = natCursor;
        natCursor = natCursor == 65535 ? firstNatPort : static_cast<quint16>(natCursor + 1);
        NatEntry &entry = nat[port];
        if (options.systemTcp && heldInKernel(entry, port, now))
            continue;
        if (entry.used) {
            const auto held = [&] {
                return entry.idle(now) < (!entry.closed   ? quietHold
                                          : entry.mayWait ? closedHold
                                                          : closedRelease);
            };
            const bool busy = options.systemTcp
                                  ? held() || (turnedInKernel(entry, port) && held())
                                  : entry.hasFlow || (entry.open && entry.idle(now) < unacceptedHold);
            if (busy)
                continue;
            const auto old = natIndex.find(entry.tuple);
            // The same addresses and ports may name a newer stream on another port.
            const bool own = old != natIndex.end() && old->second == port;
            if (own)
                natIndex.erase(old);
            if (options.systemTcp)
                turnInKernel(entry.tuple, port, false, own);
        }
        if (options.systemTcp && !turnInKernel(tuple, port, true))
            continue;
        entry.take(tuple, now, queue);
        natIndex[tuple] = port;
        return port;
    }
    return 0;
}

void TunStack::Impl::inputTcp(const View &v) {
    if (v.payloadLength() < 20) {
        drop(QStringLiteral("a malformed packet"));
        return;
    }
    quint8 *tcp = v.payload();
    const Tuple tuple{Addr::at(v.source(), v.v6), Addr::at(v.destination(), v.v6), load16(tcp),
                      load16(tcp + 2), v.v6};
    const quint8 flags = tcp[13];
    const bool opening = (flags & 0x02) && !(flags & 0x10); // SYN without ACK
    quint16 port = 0;
    if (const auto known = natIndex.find(tuple); known != natIndex.end())
        port = known->second;
    if (opening && (port == 0 || !nat[port].open))
        port = allocate(tuple);
    if (port == 0)
        return; // a late packet of a stream long gone: the sender gives up by itself
    quint8 *tcpSum = tcp + 16;
    rewriteAddress(v, v.destination(), v.v6 ? Addr::v6(stackAddress6) : Addr::v4(stackAddress), tcpSum,
                   false);
    rewritePort(tcp, port, tcpSum, false);
    rewritePort(tcp + 2, stackPort, tcpSum, false);
    pbuf *p = lw.pbuf_alloc(PBUF_RAW, static_cast<u16_t>(v.length), PBUF_RAM);
    if (!p)
        return;
    lw.pbuf_take(p, v.ip, static_cast<u16_t>(v.length));
    if (nif.input(p, &nif) != ERR_OK)
        lw.pbuf_free(p);
}

std::pair<TunFastPath::Tuple, TunFastPath::Tuple> TunStack::Impl::kernelWays(const Tuple &tuple,
                                                                             quint16 natPort) const {
    // As turnTcp rewrites them: the application's packets to the listener,
    // the listener's back as if from where they went.
    return {wayOut(tuple), backWay(natPort, tuple.v6)};
}

TunFastPath::Tuple TunStack::Impl::backWay(quint16 natPort, bool v6) const {
    return fastTuple(v6 ? Addr::v6(kernelAddress6) : Addr::v4(kernelAddress),
                     v6 ? Addr::v6(stackAddress6) : Addr::v4(stackAddress), v6 ? listenPort6 : listenPort4,
                     natPort, v6);
}

bool TunStack::Impl::adopt(quint16 natPort, bool v6) {
    if (!fast || natPort < firstNatPort || (v6 ? listenPort6 : listenPort4) == 0)
        return false;
    const auto to = fast->turnedTo(backWay(natPort, v6));
    if (!to)
        return false;
    const Tuple tuple = streamOf(*to);
    NatEntry &entry = nat[natPort];
    if (entry.used && entry.tuple == tuple)
        return true;
    if (entry.used)
        if (const auto old = natIndex.find(entry.tuple); old != natIndex.end() && old->second == natPort)
            natIndex.erase(old);
    entry.take(tuple, std::chrono::steady_clock::now(), -1);
    natIndex[tuple] = natPort;
    return true;
}

bool TunStack::Impl::heldInKernel(const NatEntry &entry, quint16 natPort,
                                  std::chrono::steady_clock::time_point now) {
    if (!fast)
        return false;
    for (const bool v6 : {false, true}) {
        if ((v6 ? listenPort6 : listenPort4) == 0)
            continue;
        qint64 turnedAt = 0;
        const TunFastPath::Tuple back = backWay(natPort, v6);
        const auto to = fast->turnedTo(back, &turnedAt);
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
        fast->removeIfFrom(wayOut(stream), qToBigEndian(natPort));
        fast->remove(back);
    }
    return false;
}

void TunStack::Impl::closeLater(quint16 natPort, std::chrono::steady_clock::time_point now) {
    bool first = false;
    {
        const std::lock_guard lock(closingMutex);
        first = closing.empty();
        closing.emplace_back(natPort, now);
    }
    // The stack's thread may wait with no end in sight: it looks again.
    if (first) {
        const quint64 one = 1;
        (void)::write(mailbox->wake, &one, sizeof one);
    }
}

int TunStack::Impl::closingDueMs(std::chrono::steady_clock::time_point now) {
    const std::lock_guard lock(closingMutex);
    if (closing.empty())
        return -1;
    const auto left = closing.front().second + closedRelease - now;
    return static_cast<int>(
        std::max<qint64>(0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1));
}

void TunStack::Impl::releaseClosed() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<quint16> due, later;
    {
        const std::lock_guard lock(closingMutex);
        // A few at a time, so the streams being opened meanwhile wait little.
        while (!closing.empty() && now - closing.front().second >= closedRelease && due.size() < 64) {
            due.push_back(closing.front().first);
            closing.pop_front();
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
        const std::shared_lock lock(natMutex);
        for (const quint16 port : due) {
            const NatEntry &entry = nat[port];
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
        const NatEntry &entry = nat[closed.port];
        return entry.used && entry.closed && entry.tuple == closed.tuple;
    };
    if (fast) {
        // Shared with the readers, not with a port's taking. The
        // application's way may turn a newer stream of the same addresses
        // and ports already; the listener's way goes last, for the kernel may
        // open a stream on the port from then on.
        const std::shared_lock lock(natMutex);
        for (const Closed &closed : ending) {
            if (!unchanged(closed))
                continue;
            fast->removeIfFrom(wayOut(closed.tuple), qToBigEndian(closed.port));
            fast->remove(backWay(closed.port, closed.tuple.v6));
        }
    }
    {
        const std::unique_lock whole(natMutex);
        for (const Closed &closed : ending) {
            if (!unchanged(closed))
                continue; // taken by a stream the kernel opened on it since
            NatEntry &entry = nat[closed.port];
            if (const auto own = natIndex.find(entry.tuple);
                own != natIndex.end() && own->second == closed.port)
                natIndex.erase(own);
            entry.used = entry.open = false;
        }
    }
    if (!later.empty()) {
        const std::lock_guard lock(closingMutex);
        for (const quint16 port : later)
            closing.emplace_back(port, now);
    }
}

TimeWaitEnder::Result TunStack::Impl::endTimeWait(bool v6, quint16 natPort) {
    if (!timeWaitsEnd)
        return TimeWaitEnder::Result::unsupported;
    const Addr listener = v6 ? Addr::v6(kernelAddress6) : Addr::v4(kernelAddress);
    const Addr far = v6 ? Addr::v6(stackAddress6) : Addr::v4(stackAddress);
    const TimeWaitEnder::Result ended =
        timeWaits.end(v6, listener.bytes(v6), v6 ? listenPort6 : listenPort4, far.bytes(v6), natPort);
    if (ended != TimeWaitEnder::Result::unsupported)
        return ended;
    timeWaitsEnd = false;
    log(QStringLiteral("info"), QStringLiteral("tun: the listener's TIME-WAIT cannot be ended here (%1); a "
                                               "stream's port waits it out after the stream closed")
                                    .arg(QString::fromLocal8Bit(strerror(errno))));
    return ended;
}

bool TunStack::Impl::turnInKernel(const Tuple &tuple, quint16 natPort, bool turn, bool outToo) {
    if (!fast)
        return true;
    const auto [out, back] = kernelWays(tuple, natPort);
    if (!turn) {
        if (outToo)
            fast->removeIfFrom(out, qToBigEndian(natPort));
        fast->remove(back);
        return true;
    }
    // Each way becomes the other's addresses and ports, swapped. The
    // listener's way is taken first: the kernel may have opened a stream on
    // the port since the table was looked at. A stream the table cannot take
    // is turned by the readers.
    const auto swapped = [](const TunFastPath::Tuple &t) {
        TunFastPath::Tuple r = t;
        std::swap(r.source, r.destination);
        std::swap(r.sourcePort, r.port);
        return r;
    };
    switch (fast->add(back, swapped(out), true)) {
    case TunFastPath::Added::there:
        return false;
    case TunFastPath::Added::failed:
        return true;
    case TunFastPath::Added::yes:
        break;
    }
    if (fast->add(out, swapped(back)) != TunFastPath::Added::yes)
        fast->remove(back);
    return true;
}

bool TunStack::Impl::turnedInKernel(NatEntry &entry, quint16 port) {
    if (!fast)
        return false;
    const auto since = entry.since.load(std::memory_order_relaxed);
    auto latest = since;
    const auto [out, back] = kernelWays(entry.tuple, port);
    for (const TunFastPath::Tuple *way : {&out, &back})
        if (const auto at = fast->lastTurned(*way))
            latest = std::max<std::chrono::steady_clock::rep>(latest, *at);
    if (latest == since)
        return false;
    entry.since.store(latest, std::memory_order_relaxed);
    return true;
}

void TunStack::Impl::turnTcp(quint8 *frameStart, int frameLength, const View &v, bool partial, int queue) {
    if (v.payloadLength() < 20) {
        drop(QStringLiteral("a malformed packet"));
        return;
    }
    quint8 *tcp = v.payload();
    quint8 *tcpSum = tcp + 16;
    const quint8 flags = tcp[13];
    const Addr far = v.v6 ? Addr::v6(stackAddress6) : Addr::v4(stackAddress);
    const Addr kernel = v.v6 ? Addr::v6(kernelAddress6) : Addr::v4(kernelAddress);
    const quint16 listenPort = v.v6 ? listenPort6 : listenPort4;
    const quint16 sourcePort = load16(tcp), port = load16(tcp + 2);
    const auto now = std::chrono::steady_clock::now();
    std::shared_lock lock(natMutex);
    NatEntry *entry = nullptr;
    quint8 side = 0;
    const auto known = [&](quint16 natPort) {
        const NatEntry &e = nat[natPort];
        return natPort >= firstNatPort && e.used && e.tuple.v6 == v.v6;
    };
    // A stream the kernel opened, and the table has not taken in yet.
    const auto takeIn = [&](quint16 natPort) {
        lock.unlock();
        bool taken = false;
        {
            const std::unique_lock whole(natMutex);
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
        if (!known(port) && fast)
            takeIn(port);
        if (!known(port))
            return;
        entry = &nat[port];
        side = 2;
        rewriteAddress(v, v.source(), entry->tuple.destination, tcpSum, partial);
        rewritePort(tcp, entry->tuple.port, tcpSum, partial);
        rewriteAddress(v, v.destination(), entry->tuple.source, tcpSum, partial);
        rewritePort(tcp + 2, entry->tuple.sourcePort, tcpSum, partial);
    } else if (fast && port == listenPort && Addr::at(v.destination(), v.v6) == kernel &&
               Addr::at(v.source(), v.v6) == far) {
        // The application's end of the stream, turned to the listener.
        if (!known(sourcePort))
            takeIn(sourcePort);
        if (!known(sourcePort))
            return;
        entry = &nat[sourcePort];
        side = 1;
        turned = true;
    } else {
        const Tuple tuple{Addr::at(v.source(), v.v6), Addr::at(v.destination(), v.v6), sourcePort, port,
                          v.v6};
        const bool opening = (flags & 0x02) && !(flags & 0x10); // SYN without ACK
        const auto find = [&](const Tuple &t) -> quint16 {
            const auto found = natIndex.find(t);
            return found != natIndex.end() ? found->second : 0;
        };
        // The stream of `t` the kernel's way `to` turns to, taken in.
        const auto takeInTo = [&](const std::optional<TunFastPath::Tuple> &to, const Tuple &t) -> quint16 {
            return to && takeIn(qFromBigEndian(to->sourcePort)) ? find(t) : 0;
        };
        const auto fromKernel = [&](const Tuple &t) { return takeInTo(fast->turnedTo(wayOut(t)), t); };
        quint16 natPort = find(tuple);
        if (opening && (natPort == 0 || nat[natPort].closed)) {
            // A new stream takes the table whole (looked up again: another
            // reader may have taken the same SYN sent again).
            lock.unlock();
            {
                const std::unique_lock whole(natMutex);
                natPort = find(tuple);
                if (natPort == 0 || nat[natPort].closed)
                    natPort = allocate(tuple, queue);
            }
            lock.lock();
        } else if (natPort == 0 && fast) {
            natPort = fromKernel(tuple);
        } else if (fast && nat[natPort].closed) {
            // The kernel may have opened a newer stream of the same addresses
            // and ports (the table does not have it yet).
            if (const auto to = fast->turnedTo(wayOut(tuple));
                to && qFromBigEndian(to->sourcePort) != natPort)
                if (const quint16 newer = takeInTo(to, tuple))
                    natPort = newer;
        }
        if (natPort == 0 && fast && (flags & 0x05)) {
            // The listener's end of the stream, turned to the application as
            // if from where the stream went.
            const Tuple stream{tuple.destination, tuple.source, tuple.port, tuple.sourcePort, v.v6};
            quint16 streamPort = find(stream);
            if (streamPort == 0)
                streamPort = fromKernel(stream);
            if (streamPort != 0) {
                entry = &nat[streamPort];
                side = 2;
                turned = true;
            }
        }
        if (!entry) {
            if (natPort == 0)
                return; // a late packet of a stream long gone: the sender gives up by itself
            entry = &nat[natPort];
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
    const auto entryPort = static_cast<quint16>(entry - nat.data());
    if (closes && !entry->closed.exchange(true))
        closeLater(entryPort, now);
    if (fast && (flags & 0x05) && entry->closed) {
        // A SYN of the same addresses and ports from now on opens a new
        // stream on a port of its own (the kernel would turn it to this one,
        // which stays held a while).
        if (const auto own = natIndex.find(entry->tuple); own != natIndex.end() && own->second == entryPort)
            fast->removeIfFrom(wayOut(entry->tuple), qToBigEndian(entryPort));
    }
    if (turned)
        return;
    const int to = entry->queue >= 0 ? entry->queue : queue;
    lock.unlock();
    // A full queue drops the packet; TCP sends it again.
    (void)::write(to, frameStart, static_cast<size_t>(frameLength));
}

void TunStack::Impl::acceptSystem(int listenFd) {
    for (;;) {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        const int fd =
            ::accept4(listenFd, reinterpret_cast<sockaddr *>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        const bool v6 = peer.ss_family == AF_INET6;
        const quint16 port = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&peer)->sin6_port
                                      : reinterpret_cast<sockaddr_in *>(&peer)->sin_port);
        Tuple tuple;
        {
            const std::unique_lock lock(natMutex);
            // The kernel opens most streams (see TunFastPath): what it holds
            // for the port is the stream's.
            adopt(port, v6);
            const NatEntry &entry = nat[port];
            if (port < firstNatPort || !entry.used || entry.tuple.v6 != v6) {
                ::close(fd);
                continue;
            }
            tuple = entry.tuple;
        }
        if (hijacked(tuple, true))
            startDnsStream(fd, tuple);
        else
            onFlow(fd, flowOf(tuple));
    }
}

TunStack::Flow TunStack::Impl::flowOf(const Tuple &t) const {
    TunStack::Flow info;
    info.source = t.source.host(t.v6);
    info.sourcePort = t.sourcePort;
    info.destination = t.destination.host(t.v6);
    info.port = t.port;
    return info;
}

err_t TunStack::Impl::output(pbuf *p) {
    // Runs with the core lock held: on the stack's thread or on lwip's timers.
    const int length = p->tot_len;
    quint8 *data = out + vnetSize;
    if (lw.pbuf_copy_partial(p, data, p->tot_len, 0) != p->tot_len)
        return ERR_OK;
    View v;
    QString why;
    if (!parse(data, length, v, why) || v.protocol != 6 || v.payloadLength() < 20)
        return ERR_OK;
    quint8 *tcp = v.payload();
    const quint16 port = load16(tcp + 2);
    const NatEntry &entry = nat[port];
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
    const int tcpHeader = (tcp[12] >> 4) * 4;
    const int payload = v.payloadLength() - tcpHeader;
    // Data with nothing but ACK (and PSH) may join the segments before it.
    const bool joinable =
        batching && payload > 0 && (tcp[13] & ~0x08) == 0x10 && v.length == length && tcpHeader >= 20;
    if (joinable && joinBatch(v, tcpHeader, payload))
        return ERR_OK;
    flushBatch();
    // This packet is the batch now; one that joins nothing goes at once.
    std::swap(out, batch);
    batchLength = length;
    batchHeader = v.transport + tcpHeader;
    batchSegments = 1;
    batchMss = entry.mss ? entry.mss : static_cast<quint16>(options.mtu - (v.v6 ? 60 : 40));
    batchNext = load32(tcp + 4) + static_cast<quint32>(payload);
    if (!joinable)
        flushBatch();
    return ERR_OK;
}

bool TunStack::Impl::joinBatch(const View &v, int tcpHeader, int payload) {
    if (batchLength == 0 || batchHeader != v.transport + tcpHeader || batchLength + payload > maxPacket)
        return false;
    quint8 *head = batch + vnetSize;
    const bool v6 = (head[0] >> 4) == 6;
    const int addresses = v6 ? 32 : 8;
    const quint8 *tcp = v.payload();
    quint8 *batchTcp = head + v.transport;
    // The same stream (addresses and ports), the very next bytes.
    if (v6 != v.v6 || std::memcmp(head + (v6 ? 8 : 12), v.source(), static_cast<size_t>(addresses)) != 0 ||
        std::memcmp(batchTcp, tcp, 4) != 0 || load32(tcp + 4) != batchNext ||
        std::memcmp(batchTcp + 20, tcp + 20, static_cast<size_t>(tcpHeader - 20)) != 0)
        return false;
    std::memcpy(head + batchLength, tcp + tcpHeader, static_cast<size_t>(payload));
    batchLength += payload;
    batchNext += static_cast<quint32>(payload);
    ++batchSegments;
    // The latest acknowledgement and window stand for the whole.
    std::memcpy(batchTcp + 8, tcp + 8, 4);
    std::memcpy(batchTcp + 14, tcp + 14, 2);
    batchTcp[13] |= tcp[13] & 0x08;
    return true;
}

void TunStack::Impl::flushBatch() {
    if (batchLength == 0)
        return;
    quint8 *head = batch + vnetSize;
    VnetHeader header{};
    const int payload = batchLength - batchHeader;
    if (batchSegments > 1 || payload > batchMss) {
        const bool v6 = (head[0] >> 4) == 6;
        const int ipHeader = v6 ? 40 : (head[0] & 0x0f) * 4;
        if (v6) {
            store16(head + 4, static_cast<quint16>(batchLength - 40));
        } else {
            store16(head + 2, static_cast<quint16>(batchLength));
            store16(head + 10, 0);
            store16(head + 10, finishSum(sumBytes(head, ipHeader)));
        }
        // The transport checksum is the system's to complete: the pseudo
        // header's sum, uncomplemented.
        quint32 acc = sumBytes(head + (v6 ? 8 : 12), v6 ? 32 : 8);
        acc += 6 + static_cast<quint32>(batchLength - ipHeader);
        store16(head + ipHeader + 16, static_cast<quint16>(~finishSum(acc)));
        header.flags = needsChecksum;
        if (payload > batchMss) {
            header.gsoType = v6 ? 4 : 1; // TCP over IPv6, over IPv4
            header.headerLength = static_cast<quint16>(batchHeader);
            header.gsoSize = batchMss;
        }
        header.checksumStart = static_cast<quint16>(ipHeader);
        header.checksumOffset = 16;
    }
    std::memcpy(batch, &header, vnetSize);
    (void)::write(deviceFd, batch, static_cast<size_t>(vnetSize + batchLength));
    batchLength = 0;
    batchSegments = 0;
}

void TunStack::Impl::inputUdp(const View &v) {
    const quint8 *udp = v.payload();
    const int udpLength = v.payloadLength() >= 8 ? load16(udp + 4) : 0;
    if (udpLength < 8 || udpLength > v.payloadLength()) {
        drop(QStringLiteral("a malformed packet"));
        return;
    }
    const Tuple t{Addr::at(v.source(), v.v6), Addr::at(v.destination(), v.v6), load16(udp), load16(udp + 2),
                  v.v6};
    const QString to = v.v6 ? QStringLiteral("[%1]:%2").arg(t.destination.host(true).toString()).arg(t.port)
                            : QStringLiteral("%1:%2").arg(t.destination.host(false).toString()).arg(t.port);
    if (!hijacked(t, false) && onUdp) {
        onUdp(QByteArray(reinterpret_cast<const char *>(v.ip), v.length), toDevice);
        return;
    }
    if (!hijacked(t, false)) {
        drop(QStringLiteral("a UDP packet to %1").arg(to));
        refuse(v, v.v6 ? 4 : 3); // port unreachable
        return;
    }
    owner->hijacked_.fetch_add(1, std::memory_order_relaxed);
    QByteArray query(reinterpret_cast<const char *>(udp + 8), udpLength - 8);
    const QString from = v.v6
                             ? QStringLiteral("[%1]:%2").arg(t.source.host(true).toString()).arg(t.sourcePort)
                             : QStringLiteral("%1:%2").arg(t.source.host(false).toString()).arg(t.sourcePort);
    std::weak_ptr<DeviceSink> weak = sink;
    onDns(std::move(query), from, [weak, t](QByteArray answer) {
        const auto out = weak.lock();
        if (!out || answer.isEmpty() || answer.size() > maxPacket - 48)
            return;
        // The answer comes back from the address the query went to.
        QByteArray datagram(8, '\0');
        auto *u = reinterpret_cast<quint8 *>(datagram.data());
        store16(u, t.port);
        store16(u + 2, t.sourcePort);
        store16(u + 4, static_cast<quint16>(8 + answer.size()));
        datagram += answer;
        out->write(buildPacket(t.v6, 17, t.destination, t.source, datagram, 6));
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
    sink->write(buildPacket(v.v6, v.protocol, to, Addr::at(v.source(), v.v6), message, 2));
}

void TunStack::Impl::refuse(const View &v, quint8 code) {
    const Addr from = Addr::at(v.source(), v.v6), to = Addr::at(v.destination(), v.v6);
    // Never about an error message, nor to or from a group or no address.
    if (v.v6) {
        if ((v.protocol == 58 && (v.payloadLength() < 1 || v.payload()[0] < 128)) || to.b[0] == 0xff ||
            from.b[0] == 0xff || from == Addr())
            return;
    } else {
        const quint8 type = v.payloadLength() >= 1 ? v.payload()[0] : 0;
        if ((v.protocol == 1 && type != 8) || to.b[12] >= 224 || from.b[12] >= 224 || from == Addr::v4(0))
            return;
    }
    // As much of the packet as the smallest link carries.
    const int quoted = std::min(v.length, v.v6 ? 1280 - 48 : 576 - 28);
    QByteArray message(8, '\0');
    message[0] = char(v.v6 ? 1 : 3);
    message[1] = char(code);
    message.append(reinterpret_cast<const char *>(v.ip), quoted);
    // From where the packet went, as a router on the way says it.
    sink->write(buildPacket(v.v6, v.v6 ? 58 : 1, to, from, message, 2));
}

void TunStack::Impl::startDnsStream(int fd, const Tuple &t) {
    if (dnsStreams.size() >= maxDnsStreams) {
        ::close(fd);
        return;
    }
    auto *stream = new DnsStream;
    stream->fd = fd;
    stream->id = nextStreamId++;
    stream->from = t.v6 ? QStringLiteral("[%1]:%2").arg(t.source.host(true).toString()).arg(t.sourcePort)
                        : QStringLiteral("%1:%2").arg(t.source.host(false).toString()).arg(t.sourcePort);
    stream->active = std::chrono::steady_clock::now();
    dnsStreams[stream->id] = stream;
    epoll_event event{};
    event.events = stream->events = EPOLLIN | EPOLLRDHUP;
    event.data.ptr = stream;
    epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
}

void TunStack::Impl::serveDnsStream(DnsStream *stream, quint32 events) {
    if (events & EPOLLERR) {
        closeDnsStream(stream);
        return;
    }
    if (events & EPOLLOUT)
        flushDnsStream(stream);
    if (!stream->ended && (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP))) {
        for (;;) {
            const ssize_t n = ::read(stream->fd, chunk.data(), chunk.size());
            if (n == 0)
                stream->ended = true;
            if (n <= 0)
                break;
            stream->in.append(chunk.data(), n);
            stream->active = std::chrono::steady_clock::now();
            // One message at most 64 KiB with its length: more is not DNS.
            if (stream->in.size() > 2 * 65537) {
                closeDnsStream(stream);
                return;
            }
        }
        const auto *p = reinterpret_cast<const quint8 *>(stream->in.constData());
        qsizetype at = 0;
        while (stream->in.size() - at >= 2) {
            const int size = load16(p + at);
            if (size == 0) {
                closeDnsStream(stream);
                return;
            }
            if (stream->in.size() - at - 2 < size)
                break;
            QByteArray query = stream->in.mid(at + 2, size);
            at += 2 + size;
            ++stream->pending;
            owner->hijacked_.fetch_add(1, std::memory_order_relaxed);
            std::weak_ptr<Mailbox> weak = mailbox;
            const quint64 id = stream->id;
            onDns(std::move(query), stream->from, [weak, id](QByteArray answer) {
                if (const auto box = weak.lock())
                    box->post(id, std::move(answer));
            });
        }
        stream->in.remove(0, at);
    }
    // A peer gone whole takes no answer any more.
    if ((events & EPOLLHUP) || (stream->ended && stream->pending == 0 && stream->out.isEmpty())) {
        closeDnsStream(stream);
        return;
    }
    const quint32 wanted = (stream->ended ? 0u : quint32(EPOLLIN | EPOLLRDHUP)) |
                           (stream->out.isEmpty() ? 0u : quint32(EPOLLOUT));
    if (wanted != stream->events) {
        epoll_event event{};
        event.events = stream->events = wanted;
        event.data.ptr = stream;
        epoll_ctl(epoll, EPOLL_CTL_MOD, stream->fd, &event);
    }
}

void TunStack::Impl::flushDnsStream(DnsStream *stream) {
    while (!stream->out.isEmpty()) {
        const ssize_t n = ::send(stream->fd, stream->out.constData(), static_cast<size_t>(stream->out.size()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0)
            break;
        stream->out.remove(0, n);
    }
}

void TunStack::Impl::closeDnsStream(DnsStream *stream) {
    epoll_ctl(epoll, EPOLL_CTL_DEL, stream->fd, nullptr);
    ::close(stream->fd);
    dnsStreams.erase(stream->id);
    delete stream;
}

void TunStack::Impl::takeAnswers() {
    std::vector<std::pair<quint64, QByteArray>> answers;
    {
        const std::lock_guard lock(mailbox->mutex);
        answers.swap(mailbox->answers);
    }
    for (auto &[id, answer] : answers) {
        const auto found = dnsStreams.find(id);
        if (found == dnsStreams.end())
            continue;
        DnsStream *stream = found->second;
        --stream->pending;
        stream->active = std::chrono::steady_clock::now();
        if (!answer.isEmpty() && answer.size() <= 65535) {
            quint8 size[2];
            store16(size, static_cast<quint16>(answer.size()));
            stream->out.append(reinterpret_cast<const char *>(size), 2);
            stream->out.append(answer);
        }
        flushDnsStream(stream);
        serveDnsStream(stream, 0);
    }
}

void TunStack::Impl::sweepDnsStreams() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<DnsStream *> idle;
    for (const auto &[id, stream] : dnsStreams)
        if (now - stream->active > dnsStreamIdle)
            idle.push_back(stream);
    for (DnsStream *stream : idle)
        closeDnsStream(stream);
}

err_t TunStack::Impl::accept(tcp_pcb *pcb) {
    NatEntry &entry = nat[pcb->remote_port];
    int pair[2];
    if (!entry.used || pcb->remote_port < firstNatPort ||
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
        f->stack->fromFd(f);
        if (!f->dead)
            f->stack->settle(f);
        return f->aborted ? ERR_ABRT : ERR_OK;
    });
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
    if (hijacked(entry.tuple, true))
        startDnsStream(pair[1], entry.tuple);
    else
        onFlow(pair[1], flowOf(entry.tuple));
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
    const int room = std::min<int>(
        {static_cast<int>(tcp_sndbuf(flow->pcb)), static_cast<int>(flow->toPcb.size()), 0xffff});
    if (room <= 0 || tcp_sndqueuelen(flow->pcb) >= TCP_SND_QUEUELEN - 2)
        return;
    const err_t err =
        lw.tcp_write(flow->pcb, flow->toPcb.constData(), static_cast<u16_t>(room), TCP_WRITE_FLAG_COPY);
    if (err == ERR_MEM)
        return;
    if (err != ERR_OK) {
        kill(flow, true);
        return;
    }
    flow->toPcb.remove(0, room);
    lw.tcp_output(flow->pcb);
}

void TunStack::Impl::fromFd(Flow *flow) {
    flushToPcb(flow);
    // Several reads a turn while the stack takes them: a turn then moves
    // what a round trip allows, not one read's worth.
    for (int reads = 0; flow->peerGone || reads < 16; ++reads) {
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
        const err_t err = lw.tcp_write(flow->pcb, chunk.data(), static_cast<u16_t>(n), TCP_WRITE_FLAG_COPY);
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

void TunStack::Impl::received(Flow *flow, pbuf *p) {
    if (!p) {
        flow->pcbEnded = true;
    } else {
        const qsizetype at = flow->toFd.size();
        flow->toFd.resize(at + p->tot_len);
        lw.pbuf_copy_partial(p, flow->toFd.data() + at, p->tot_len, 0);
        lw.pbuf_free(p);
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
            lw.tcp_recved(flow->pcb, step);
            left -= step;
        }
    }
}

void TunStack::Impl::settle(Flow *flow) {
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

void TunStack::Impl::kill(Flow *flow, bool reset) {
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
    NatEntry &entry = nat[flow->natPort];
    entry.open = false;
    entry.hasFlow = false;
    std::erase(flows, flow);
    graveyard.push_back(flow);
}

TunStack::TunStack(int deviceFd, Options options, FlowHandler onFlow, DnsHandler onDns, Log log) {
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
    return LwipStack::available(wanted);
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
