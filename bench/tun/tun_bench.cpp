// Downloads from a server in another network namespace, one large and a
// hundred in parallel, every way in the same run: directly (sockets marked
// past the device), through the core's TUN device with each stack (a client
// with no proxy settings), and through the core's mixed port (SOCKS5). The
// core runs through the helper, as in the TUN tests; needs root.
//
// Neither end is the limit: the server and the client are plain sockets on
// half the processors' worth of threads each (a thread for the one),
// writing from and reading into large buffers, so the direct figures are
// the machine's. Each stack's "ratio" row gives its TUN figures as parts of
// the direct ones measured just before ("of_direct"), and as measured with
// direct and TUN taken in turns for a few seconds ("in_turns", which a host
// whose speed drifts between two benchmarks moves far less); the mixed port's
// ratio row gives its figures the same two ways. Each stack's
// "curl" row takes the same downloads with curl, as a user would, in turns
// direct and through TUN: curl_*_direct_MBps is what curl itself reaches
// here (one process, so below the machine's figure for the hundred). The
// bare relay's rows give what a relay that splices every byte over the
// system's TCP costs here: a SOCKS5 server of a few lines splicing each
// direction on a thread of its own, nothing else, to set the mixed port's
// figures against.

#include "dataplane/dns_message.h"
#include "support/run_task.h"
#include "tun_world.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUdpSocket>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kerravo;

namespace {

constexpr qint64 largeBytes = 256LL * 1024 * 1024;
constexpr int parallel = 100;
constexpr qint64 eachOfParallelBytes = 4LL * 1024 * 1024;
constexpr quint16 blastPort = 9090;
constexpr quint32 markPastTheDevice = 0x2085;
constexpr size_t bufferBytes = 1 << 20;

// Processors' worth of threads for each end of the hundred: a browser's
// hundred downloads are a few threads' work too, and the core's relay loops
// compete with these for processors as with any program.
int threadsPerEnd() {
    return std::max(2, int(std::thread::hardware_concurrency()) / 2);
}

// Answers "GET /<n> ..." with n bytes and closes, from a few threads that
// each serve their share of the connections.
class BlastServer {
public:
    ~BlastServer() {
        stopping_ = true;
        if (listener_ >= 0)
            ::shutdown(listener_, SHUT_RDWR);
        if (acceptor_.joinable())
            acceptor_.join();
        for (Loop &loop : loops_) {
            const quint64 one = 1;
            (void)::write(loop.wake, &one, sizeof one);
        }
        for (Loop &loop : loops_)
            loop.thread.join();
        if (listener_ >= 0)
            ::close(listener_);
    }
    // Called in the server namespace.
    bool listen() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(blastPort);
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
            ::listen(listener_, 1024) != 0)
            return false;
        loops_ = std::vector<Loop>(size_t(threadsPerEnd()));
        for (Loop &loop : loops_) {
            loop.epoll = epoll_create1(EPOLL_CLOEXEC);
            loop.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.ptr = nullptr;
            epoll_ctl(loop.epoll, EPOLL_CTL_ADD, loop.wake, &event);
            loop.thread = std::thread([this, &loop] { run(loop); });
        }
        acceptor_ = std::thread([this] {
            for (size_t next = 0; !stopping_; ++next) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0)
                    continue;
                Loop &loop = loops_[next % loops_.size()];
                auto *c = new Connection{fd};
                epoll_event event{};
                event.events = EPOLLIN | EPOLLOUT | EPOLLET;
                event.data.ptr = c;
                epoll_ctl(loop.epoll, EPOLL_CTL_ADD, fd, &event);
            }
        });
        return true;
    }

private:
    struct Connection {
        int fd;
        std::string head;
        std::string answer; // the header, then the body
        qint64 left = -1;   // body bytes to send (-1: the request is not in)
        bool ended = false; // shut down for writing: waits for the client's end
    };
    struct Loop {
        int epoll = -1, wake = -1;
        std::thread thread;
    };
    void run(Loop &loop) {
        static const std::vector<char> block(bufferBytes, 'x');
        std::array<epoll_event, 64> ready{};
        while (!stopping_) {
            const int n = epoll_wait(loop.epoll, ready.data(), int(ready.size()), -1);
            for (int i = 0; i < n; ++i) {
                auto *c = static_cast<Connection *>(ready[size_t(i)].data.ptr);
                if (c && !step(*c, block)) {
                    // Out of the set first: a copy of the descriptor in a child
                    // the rig is starting would keep it there past the close.
                    epoll_ctl(loop.epoll, EPOLL_CTL_DEL, c->fd, nullptr);
                    ::close(c->fd);
                    delete c;
                }
            }
        }
        ::close(loop.epoll);
        ::close(loop.wake);
    }
    // Moves a connection on as far as it goes now; false once it is over.
    static bool step(Connection &c, const std::vector<char> &block) {
        char bytes[512];
        while (c.left < 0) {
            const ssize_t n = ::recv(c.fd, bytes, sizeof bytes, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN))
                return false;
            if (n < 0)
                return true;
            c.head.append(bytes, size_t(n));
            if (c.head.find("\r\n\r\n") != std::string::npos) {
                c.left = std::atoll(c.head.c_str() + c.head.find('/') + 1);
                c.answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.left) +
                           "\r\nConnection: close\r\n\r\n";
            }
        }
        while (!c.answer.empty()) {
            const ssize_t n = ::send(c.fd, c.answer.data(), c.answer.size(), MSG_NOSIGNAL);
            if (n < 0)
                return errno == EAGAIN;
            c.answer.erase(0, size_t(n));
        }
        while (c.left > 0) {
            const ssize_t n = ::send(c.fd, block.data(),
                                     size_t(std::min<qint64>(c.left, qint64(block.size()))), MSG_NOSIGNAL);
            if (n < 0)
                return errno == EAGAIN;
            c.left -= n;
        }
        if (!c.ended) {
            ::shutdown(c.fd, SHUT_WR);
            c.ended = true;
        }
        // Closed once the client has closed, so no reset cuts what it still reads.
        for (;;) {
            const ssize_t n = ::recv(c.fd, bytes, sizeof bytes, 0);
            if (n <= 0)
                return n < 0 && errno == EAGAIN;
        }
    }
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::vector<Loop> loops_;
};

bool sendAll(int fd, const std::string &bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}
bool receiveExactly(int fd, char *into, size_t size) {
    for (size_t got = 0; got < size;) {
        const ssize_t n = ::recv(fd, into + got, size - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Answers a SOCKS5 connect (no authentication, a name) with a connection to
// the download server past the device, then splices each direction through
// a pipe on a thread of its own with blocking calls: what a relay that
// splices every byte over the system's TCP costs. Called in the client
// namespace.
class BareRelay {
public:
    ~BareRelay() {
        if (listener_ >= 0)
            ::shutdown(listener_, SHUT_RDWR);
        if (acceptor_.joinable())
            acceptor_.join();
        if (listener_ >= 0)
            ::close(listener_);
    }
    bool listen() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
            ::listen(listener_, 1024) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&at), &size) != 0)
            return false;
        port_ = ntohs(at.sin_port);
        acceptor_ = std::thread([this] {
            for (;;) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) {
                    if (errno == EINTR || errno == ECONNABORTED)
                        continue;
                    return;
                }
                std::thread(serve, client).detach();
            }
        });
        return true;
    }
    quint16 port() const { return port_; }

private:
    static void pass(int from, int to) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            return;
        ::fcntl(pipe[1], F_SETPIPE_SZ, int(bufferBytes));
        for (ssize_t n; (n = ::splice(from, nullptr, pipe[1], nullptr, bufferBytes, SPLICE_F_MOVE)) > 0;)
            for (ssize_t sent; n > 0; n -= sent)
                if ((sent = ::splice(pipe[0], nullptr, to, nullptr, size_t(n), SPLICE_F_MOVE)) <= 0)
                    goto out;
    out:
        ::shutdown(to, SHUT_WR);
        ::close(pipe[0]);
        ::close(pipe[1]);
    }
    static void serve(int client) {
        char head[262];
        const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        setsockopt(upstream, SOL_SOCKET, SO_MARK, &markPastTheDevice, sizeof markPastTheDevice);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = inet_addr(test::TunWorld::serverAddress);
        // Greeting (3), then the request up to the name's length (5), the name and the port.
        if (receiveExactly(client, head, 3) && ::send(client, "\x05\x00", 2, MSG_NOSIGNAL) == 2 &&
            receiveExactly(client, head, 5) && receiveExactly(client, head + 5, size_t(quint8(head[4])) + 2)) {
            const size_t at = 5 + size_t(quint8(head[4]));
            to.sin_port = htons(quint16(quint8(head[at]) << 8 | quint8(head[at + 1])));
            if (::connect(upstream, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0 &&
                ::send(client, "\x05\x00\x00\x01\0\0\0\0\0\0", 10, MSG_NOSIGNAL) == 10) {
                std::thread up(pass, client, upstream);
                pass(upstream, client);
                up.join();
            }
        }
        ::close(upstream);
        ::close(client);
    }
    int listener_ = -1;
    quint16 port_ = 0;
    std::thread acceptor_;
};

struct Rig {
    std::unique_ptr<test::TunWorld> world;
    std::unique_ptr<test::TunRun> run;
    BlastServer server;
    BareRelay relay;
    QString stack;
    QString problem;
    QHostAddress fakeAddress; // what the device's resolver gives direct.test

    Rig() {
        problem = test::TunWorld::unavailable();
        if (!problem.isEmpty())
            return;
        world = std::make_unique<test::TunWorld>();
        if (problem = world->setUp(); !problem.isEmpty())
            return;
        const bool listening = world->enterServer() && forgetPastStreams() && server.listen();
        if (!world->enterClient() || !forgetPastStreams() || !listening || !relay.listen())
            problem = QStringLiteral("the download server or the bare relay does not listen");
    }
    // In the namespace entered: each stream starts afresh. The system keeps
    // what past streams to an address learnt (their round trip, reordering)
    // for the next ones, and here direct and the relayed ways share their
    // addresses: each turn's downloads began with what the other way's had
    // left, which slowed the relayed ways' turns and sped direct's (see
    // NOTES.md), where a machine whose streams all take one way only ever
    // meets its own.
    static bool forgetPastStreams() {
        QFile setting(QStringLiteral("/proc/sys/net/ipv4/tcp_no_metrics_save"));
        return setting.open(QIODevice::WriteOnly) && setting.write("1") == 1;
    }
    // The core with TUN's `stack` (a run of another stack ends first).
    void use(const QString &wanted) {
        if (!problem.isEmpty() || (run && stack == wanted))
            return;
        run.reset();
        stack = wanted;
        test::TunRun::Options options;
        options.stack = wanted;
        run = std::make_unique<test::TunRun>(*world, options);
        if (problem = run->start(); !problem.isEmpty())
            return;
        // Asked as any program of the namespace asks: the device takes the query.
        QUdpSocket udp;
        udp.writeDatagram(corepeer::dns::buildQuery(7, QStringLiteral("direct.test"), corepeer::dns::typeA),
                          QHostAddress(test::TunWorld::resolverAddress), 53);
        test::waitUntil([&] { return udp.hasPendingDatagrams(); }, 5000);
        const auto answer = corepeer::dns::Message::parse(udp.receiveDatagram().data());
        if (answer && !answer->addresses().empty())
            fakeAddress = answer->addresses().front();
        else
            problem = QStringLiteral("the device's resolver does not answer");
        if (getenv("SHELLCMD")) {
            setenv("FAKE", qPrintable(fakeAddress.toString()), 1);
            setenv("VETH", qPrintable(QStringLiteral("kvc%1").arg(getpid())), 1);
            std::thread([] {
                int r = system(getenv("SHELLCMD"));
                (void)r;
            }).join();
        }
    }
    static Rig &instance() {
        static std::unique_ptr<Rig> rig;
        if (!rig) {
            rig = std::make_unique<Rig>();
            // Down while the application still stands: the namespaces go with it.
            qAddPostRoutine([] { rig.reset(); });
        }
        return *rig;
    }
};

// How a download reaches the server.
struct Way {
    QHostAddress address;
    quint16 port = blastPort;
    quint32 mark = 0;
    quint16 socksPort = 0; // through the mixed port (or the bare relay), to direct.test
};

// How long the connections' connect calls took, for the figures of each benchmark.
std::atomic<qint64> connectNs{0}, connects{0};
// How long the mixed port took to answer a SOCKS5 request (the core's dial).
std::atomic<qint64> replyNs{0}, replies{0};

qint64 nanosecondsSince(std::chrono::steady_clock::time_point then) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - then)
        .count();
}

// A connection on its way to the download server, or to the SOCKS port for
// it (-1 on a failure); `flags` as socket()'s.
int connectTo(const Way &way, int flags) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    if (way.mark)
        setsockopt(fd, SOL_SOCKET, SO_MARK, &way.mark, sizeof way.mark);
    // What the system gives a socket by itself unless CLIENT_RCVBUF says otherwise.
    static const int receiveBuffer = getenv("CLIENT_RCVBUF") ? atoi(getenv("CLIENT_RCVBUF")) : 0;
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(way.socksPort ? way.socksPort : way.port);
    to.sin_addr.s_addr = htonl(way.socksPort ? INADDR_LOOPBACK : way.address.toIPv4Address());
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The SOCKS5 greeting (no authentication) and connect to direct.test, in one.
std::string socksRequest(const Way &way) {
    const std::string host = "direct.test";
    std::string request{'\x05', '\x01', '\x00', '\x05', '\x01', '\x00', '\x03', char(host.size())};
    request += host;
    request += char(way.port >> 8);
    request += char(way.port & 0xff);
    return request;
}
// The SOCKS5 answers to it: the greeting's (2 bytes) and the connect's (10).
constexpr size_t socksAnswerBytes = 12;

std::string httpRequest(qint64 bytes) {
    return "GET /" + std::to_string(bytes) + " HTTP/1.1\r\nHost: direct.test\r\n\r\n";
}

// A connection that has asked for `bytes` (-1 on a failure).
int ask(const Way &way, qint64 bytes) {
    const auto connecting = std::chrono::steady_clock::now();
    const int fd = connectTo(way, 0);
    if (fd < 0)
        return -1;
    connectNs += nanosecondsSince(connecting);
    ++connects;
    const auto fail = [fd] {
        ::close(fd);
        return -1;
    };
    if (way.socksPort) {
        char answer[socksAnswerBytes];
        const auto asking = std::chrono::steady_clock::now();
        if (!sendAll(fd, socksRequest(way)) || !receiveExactly(fd, answer, sizeof answer) || answer[3] != 0)
            return fail();
        replyNs += nanosecondsSince(asking);
        ++replies;
    }
    if (!sendAll(fd, httpRequest(bytes)))
        return fail();
    return fd;
}

// One download of `bytes`: the bytes read, headers included (0 on a failure).
qint64 download(const Way &way, qint64 bytes) {
    const int fd = ask(way, bytes);
    if (fd < 0)
        return 0;
    thread_local std::vector<char> buffer(bufferBytes);
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        total += n;
    }
    ::close(fd);
    return total >= bytes ? total : 0;
}

// `count` downloads at once, shared among a few threads: the bytes of them
// all (0 when one failed). As a browser opens its downloads, every
// connection is started at once and goes on as its own answers come (the
// connect, the SOCKS answer, then the bytes), so no download waits for the
// set-up of those started before it.
qint64 downloads(const Way &way, int count, qint64 each) {
    struct Download {
        int fd = -1;
        enum { connecting, greeted, reading } step = connecting;
        std::chrono::steady_clock::time_point since;
        std::string answer; // the SOCKS answer as it comes
        qint64 got = 0;
    };
    const std::string socks = socksRequest(way), request = httpRequest(each);
    std::vector<std::thread> threads;
    std::atomic<qint64> total{0};
    std::atomic<bool> failed{false};
    const int readers = std::min(count, threadsPerEnd());
    for (int r = 0; r < readers; ++r)
        threads.emplace_back([&, r] {
            const int epoll = epoll_create1(EPOLL_CLOEXEC);
            std::vector<Download> mine;
            for (int i = r; i < count; i += readers)
                mine.emplace_back();
            size_t open = 0;
            for (Download &d : mine) {
                d.since = std::chrono::steady_clock::now();
                if ((d.fd = connectTo(way, SOCK_NONBLOCK)) < 0) {
                    failed = true;
                    continue;
                }
                epoll_event event{};
                event.events = EPOLLIN | EPOLLOUT | EPOLLET;
                event.data.ptr = &d;
                epoll_ctl(epoll, EPOLL_CTL_ADD, d.fd, &event);
                ++open;
            }
            const auto end = [&](Download &d) {
                if (d.got < each)
                    failed = true;
                total += d.got;
                epoll_ctl(epoll, EPOLL_CTL_DEL, d.fd, nullptr);
                ::close(d.fd);
                d.fd = -1;
                --open;
            };
            std::vector<char> buffer(bufferBytes);
            std::array<epoll_event, 64> ready{};
            while (open > 0) {
                const int n = epoll_wait(epoll, ready.data(), int(ready.size()), 10000);
                if (n <= 0) {
                    failed = true;
                    break;
                }
                for (int i = 0; i < n; ++i) {
                    Download &d = *static_cast<Download *>(ready[size_t(i)].data.ptr);
                    if (d.fd < 0)
                        continue;
                    if (d.step == Download::connecting) {
                        int error = 0;
                        socklen_t size = sizeof error;
                        getsockopt(d.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                        if (error != 0 || !(ready[size_t(i)].events & EPOLLOUT)) {
                            if (error != 0)
                                end(d);
                            continue;
                        }
                        connectNs += nanosecondsSince(d.since);
                        ++connects;
                        d.since = std::chrono::steady_clock::now();
                        d.step = way.socksPort ? Download::greeted : Download::reading;
                        if (!sendAll(d.fd, way.socksPort ? socks : request)) {
                            end(d);
                            continue;
                        }
                    }
                    for (;;) {
                        const ssize_t read = ::recv(d.fd, buffer.data(), buffer.size(), 0);
                        if (read < 0 && errno == EAGAIN)
                            break;
                        if (read <= 0) {
                            end(d);
                            break;
                        }
                        if (d.step == Download::greeted) {
                            d.answer.append(buffer.data(), size_t(read));
                            if (d.answer.size() < socksAnswerBytes)
                                continue;
                            if (d.answer.size() > socksAnswerBytes || d.answer[3] != 0 || !sendAll(d.fd, request)) {
                                end(d);
                                break;
                            }
                            replyNs += nanosecondsSince(d.since);
                            ++replies;
                            d.step = Download::reading;
                            continue;
                        }
                        d.got += read;
                    }
                }
            }
            ::close(epoll);
        });
    for (std::thread &t : threads)
        t.join();
    return failed ? 0 : total.load();
}

// Bytes a second of each benchmark, by name, for the ratio rows.
std::map<std::string, double> &rates() {
    static std::map<std::string, double> all;
    return all;
}

enum class Path { direct, tun, mixedPort, bareRelay };

std::string nameOf(Path path) {
    switch (path) {
    case Path::direct:
        return "direct";
    case Path::tun:
        return "tun";
    case Path::mixedPort:
        return "mixed_port";
    case Path::bareRelay:
        return "bare_relay";
    }
    return {};
}

Way wayOf(const Rig &rig, Path path) {
    Way way;
    switch (path) {
    case Path::direct:
        way.address = QHostAddress(test::TunWorld::serverAddress);
        way.mark = markPastTheDevice;
        break;
    case Path::tun:
        way.address = rig.fakeAddress;
        break;
    case Path::mixedPort:
        way.socksPort = rig.run->mixedPort();
        break;
    case Path::bareRelay:
        way.socksPort = rig.relay.port();
        break;
    }
    return way;
}

void measure(benchmark::State &state, const QString &stack, Path path, bool hundred,
             const std::string &name) {
    Rig &rig = Rig::instance();
    rig.use(stack);
    if (!rig.problem.isEmpty()) {
        state.SkipWithError(qPrintable(rig.problem));
        return;
    }
    const Way way = wayOf(rig, path);
    qint64 total = 0;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const qint64 got =
            hundred ? downloads(way, parallel, eachOfParallelBytes) : download(way, largeBytes);
        if (got == 0) {
            state.SkipWithError("a download failed");
            return;
        }
        total += got;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetBytesProcessed(total);
    // A connection's making, in microseconds (the hundred's make theirs a few threads at once).
    state.counters["connect_us"] =
        connects ? double(connectNs.exchange(0)) / 1000 / double(connects.exchange(0)) : 0;
    if (replies)
        state.counters["socks_reply_us"] = double(replyNs.exchange(0)) / 1000 / double(replies.exchange(0));
    rates()[name] = seconds > 0 ? double(total) / seconds : 0;
}

// Direct bytes a second and those of the other way (TUN or the mixed port),
// measured in turns for `seconds` with `fetch(other)` giving the bytes of one
// turn (0 on a failure, which ends it with no figures).
struct Turns {
    double direct = 0, other = 0;
};
Turns inTurns(double seconds, const std::function<qint64(bool other)> &fetch) {
    double bytes[2] = {}, spent[2] = {};
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < 2; ++i) {
            const auto started = std::chrono::steady_clock::now();
            const qint64 got = fetch(i == 1);
            if (got == 0)
                return {};
            bytes[i] += double(got);
            spent[i] += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        }
    }
    return spent[0] > 0 && spent[1] > 0 ? Turns{bytes[0] / spent[0], bytes[1] / spent[1]} : Turns{};
}

// `path` (TUN or the mixed port) over direct with the two taken in turns, a
// download (or a hundred) of each at a time for `seconds`: what the host does
// meanwhile weighs on both alike (0 when a download failed).
double alternating(const Rig &rig, Path path, bool hundred, double seconds) {
    const Way ways[2] = {wayOf(rig, Path::direct), wayOf(rig, path)};
    const Turns turns = inTurns(seconds, [&](bool other) {
        return hundred ? downloads(ways[other], parallel, eachOfParallelBytes)
                       : download(ways[other], largeBytes);
    });
    return turns.direct > 0 ? turns.other / turns.direct : 0;
}

// The ratio row of `path` (TUN, the mixed port or the bare relay) while the core runs TUN's
// `stack`: its figures as parts of direct's just before (`of_direct`) and
// taken in turns with direct (`in_turns`).
void ratios(benchmark::State &state, const std::string &stack, Path path) {
    Rig &rig = Rig::instance();
    rig.use(QString::fromStdString(stack));
    for (auto _ : state) {
    }
    const std::string way = nameOf(path);
    for (const char *kind : {"one", "hundred"}) {
        const double direct = rates()[stack + "/direct/" + kind],
                     other = rates()[stack + "/" + way + "/" + kind];
        state.counters[way + "_" + kind + "_of_direct"] = direct > 0 ? other / direct : 0;
        if (rig.problem.isEmpty())
            state.counters[way + "_" + kind + "_in_turns"] =
                alternating(rig, path, std::string(kind) == "hundred", 6);
    }
    connectNs = 0;
    connects = 0;
}

// curl, as a user runs it, in turns direct (bound to the link past the
// device) and through TUN to the name's fake address: one download, and a
// hundred at once in one curl, each on a connection of its own from the start.
// The bytes it downloaded (0 on a failure).
qint64 curlDownload(const QString &program, const Rig &rig, bool tun, bool hundred) {
    const QString host =
        tun ? rig.fakeAddress.toString() : QString::fromLatin1(test::TunWorld::serverAddress);
    const auto url = [&](qint64 bytes) {
        return QStringLiteral("http://%1:%2/%3").arg(host).arg(blastPort).arg(bytes);
    };
    QStringList args{QStringLiteral("-sS"), QStringLiteral("-w"), QStringLiteral("%{size_download}\n")};
    if (!tun)
        args << QStringLiteral("--interface") << test::TunWorld::clientLink();
    QTemporaryFile list;
    if (hundred) {
        if (!list.open())
            return 0;
        for (int i = 0; i < parallel; ++i)
            list.write(QStringLiteral("url = \"%1\"\noutput = \"/dev/null\"\n")
                           .arg(url(eachOfParallelBytes))
                           .toUtf8());
        list.flush();
        args << QStringLiteral("-Z") << QStringLiteral("--parallel-immediate")
             << QStringLiteral("--parallel-max") << QString::number(parallel) << QStringLiteral("-K")
             << list.fileName();
    } else {
        args << QStringLiteral("-o") << QStringLiteral("/dev/null") << url(largeBytes);
    }
    QProcess curl;
    curl.setStandardErrorFile(QProcess::nullDevice());
    curl.start(program, args);
    if (!curl.waitForFinished(60000) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0)
        return 0;
    qint64 bytes = 0;
    for (const QByteArray &line : curl.readAllStandardOutput().split('\n'))
        bytes += line.trimmed().toLongLong();
    return bytes >= (hundred ? parallel * eachOfParallelBytes : largeBytes) ? bytes : 0;
}

void curlRatios(benchmark::State &state, const std::string &stack) {
    Rig &rig = Rig::instance();
    rig.use(QString::fromStdString(stack));
    const QString program = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (!rig.problem.isEmpty() || program.isEmpty()) {
        state.SkipWithError(program.isEmpty() ? "curl is not installed" : qPrintable(rig.problem));
        return;
    }
    for (auto _ : state) {
    }
    for (const bool hundred : {false, true}) {
        const std::string kind = hundred ? "hundred" : "one";
        const Turns turns = inTurns(6, [&](bool tun) { return curlDownload(program, rig, tun, hundred); });
        if (turns.direct == 0) {
            state.SkipWithError("a curl download failed");
            return;
        }
        state.counters["curl_" + kind + "_direct_MBps"] = turns.direct / 1e6;
        state.counters["curl_" + kind + "_in_turns"] = turns.other / turns.direct;
    }
}

// Registered in this order, so each stack's TUN figures follow direct ones of the same moment.
const bool registered = [] {
    for (const char *stack : {"system", "gvisor", "mixed"}) {
        const std::string s = stack;
        for (const bool hundred : {false, true}) {
            const std::string kind = hundred ? "hundred" : "one";
            for (const Path path : {Path::direct, Path::tun, Path::mixedPort, Path::bareRelay}) {
                if (path >= Path::mixedPort && s != "system")
                    continue; // the mixed port does not depend on the stack
                const std::string name = s + "/" + nameOf(path) + "/" + kind;
                benchmark::RegisterBenchmark(("BM_Download/" + name).c_str(),
                                             [stack, path, hundred, name](benchmark::State &state) {
                                                 measure(state, QString::fromLatin1(stack), path, hundred,
                                                         name);
                                             })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->MinTime(2);
            }
        }
        benchmark::RegisterBenchmark(("BM_Ratio/" + s).c_str(), [s](benchmark::State &state) {
            ratios(state, s, Path::tun);
        })->Iterations(1);
        if (s == "system")
            for (const Path path : {Path::mixedPort, Path::bareRelay})
                benchmark::RegisterBenchmark(("BM_Ratio/" + nameOf(path)).c_str(),
                                             [s, path](benchmark::State &state) { ratios(state, s, path); })
                    ->Iterations(1);
        benchmark::RegisterBenchmark(("BM_Curl/" + s).c_str(), [s](benchmark::State &state) {
            curlRatios(state, s);
        })->Iterations(1);
    }
    return true;
}();

} // namespace
