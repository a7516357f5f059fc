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

#include "bulk_downloads.h"
#include "core_queues.h"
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
// How long the core is left idle after a ratio row's load before its memory is read.
constexpr int idleMs = 10000;

// Processors' worth of threads for each end of the hundred: a browser's
// hundred downloads are a few threads' work too, and the core's relay loops
// compete with these for processors as with any program.
int threadsPerEnd() {
    return std::max(2, int(std::thread::hardware_concurrency()) / 2);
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
            receiveExactly(client, head, 5) &&
            receiveExactly(client, head + 5, size_t(quint8(head[4])) + 2)) {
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
    test::BulkServer server;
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
        const bool listening =
            world->enterServer() && forgetPastStreams() && server.listen(blastPort, threadsPerEnd());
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
            setenv("CORE_PID", qPrintable(QString::number(run->corePid())), 1);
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

using Way = test::BulkWay;

// How long the connections' set-ups took, for the figures of each benchmark.
test::BulkTimes times;

// `count` downloads of `each` at once: the bytes of them all, every one
// checked (0 when one failed).
qint64 downloads(const Way &way, int count, qint64 each) {
    const test::BulkResult result = test::bulkDownloads(way, count, each, threadsPerEnd(), &times);
    return result.ok() ? result.bytes : 0;
}
qint64 download(const Way &way, qint64 bytes) {
    return downloads(way, 1, bytes);
}

// Bytes a second of each benchmark, by name, for the ratio rows.
std::map<std::string, double> &rates() {
    static std::map<std::string, double> all;
    return all;
}
// The core's processor seconds per GB of each benchmark through it, by name.
std::map<std::string, double> &cpuPerGB() {
    static std::map<std::string, double> all;
    return all;
}

// The processor time process `pid` has spent, in seconds (its threads' user and system time).
double cpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // After the command's name in parentheses: utime and stime are fields 14 and 15.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12
               ? double(fields[11].toLongLong() + fields[12].toLongLong()) / sysconf(_SC_CLK_TCK)
               : 0;
}
// A figure of /proc/PID/status ("VmRSS" in kB, "Threads").
qint64 status(qint64 pid, const QByteArray &key) {
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return 0;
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
    way.port = blastPort;
    static const int receiveBuffer = getenv("CLIENT_RCVBUF") ? atoi(getenv("CLIENT_RCVBUF")) : 0;
    way.receiveBuffer = receiveBuffer;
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
    const qint64 core = rig.run->corePid();
    const double cpuBefore = cpuSeconds(core);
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
    // What the core spent on the bytes (none on the direct ones and the bare relay's).
    if (path == Path::tun || path == Path::mixedPort) {
        cpuPerGB()[name] = total > 0 ? (cpuSeconds(core) - cpuBefore) / (double(total) / 1e9) : 0;
        state.counters["core_cpu_s_per_GB"] = cpuPerGB()[name];
    }
    // A connection's making, in microseconds (the hundred's make theirs a few threads at once).
    const qint64 connects = times.connects.exchange(0), replies = times.replies.exchange(0);
    state.counters["connect_us"] =
        connects ? double(times.connectNs.exchange(0)) / 1000 / double(connects) : 0;
    if (replies)
        state.counters["socks_reply_us"] = double(times.replyNs.exchange(0)) / 1000 / double(replies);
    if (const qint64 firsts = times.firstBytes.exchange(0))
        state.counters["first_byte_us"] = double(times.firstByteNs.exchange(0)) / 1000 / double(firsts);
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
// meanwhile weighs on both alike (no figures when a download failed).
Turns alternating(const Rig &rig, Path path, bool hundred, double seconds) {
    const Way ways[2] = {wayOf(rig, Path::direct), wayOf(rig, path)};
    return inTurns(seconds, [&](bool other) {
        return hundred ? downloads(ways[other], parallel, eachOfParallelBytes)
                       : download(ways[other], largeBytes);
    });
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
        if (rig.problem.isEmpty()) {
            const Turns turns = alternating(rig, path, std::string(kind) == "hundred", 6);
            state.counters[way + "_" + kind + "_in_turns"] =
                turns.direct > 0 ? turns.other / turns.direct : 0;
            state.counters[std::string("direct_") + kind + "_MBps"] = turns.direct / 1e6;
        }
    }
    // The core's processor time per GB against the system stack's, as the
    // download rows took it.
    if (path == Path::tun)
        for (const char *kind : {"one", "hundred"}) {
            const double own = cpuPerGB()[stack + "/tun/" + kind],
                         system = cpuPerGB()[std::string("system/tun/") + kind];
            state.counters[std::string("cpu_s_per_GB_") + kind] = own;
            state.counters[std::string("cpu_of_system_") + kind] = system > 0 ? own / system : 0;
        }
    // What the core holds once the load is over: at once, and after a while idle.
    if (rig.problem.isEmpty()) {
        const qint64 core = rig.run->corePid();
        state.counters["core_rss_MB_after"] = double(status(core, "VmRSS")) / 1024;
        state.counters["core_threads_after"] = double(status(core, "Threads"));
        test::waitUntil([] { return false; }, idleMs);
        state.counters["core_rss_MB_idle"] = double(status(core, "VmRSS")) / 1024;
        state.counters["core_threads_idle"] = double(status(core, "Threads"));
    }
    times.connectNs = 0;
    times.connects = 0;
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

// The hundred 100 MB downloads at once, ten times, every byte checked, one
// way (`path`) with the core running TUN's `stack`: how long the slowest
// round took, and the most the core held queued in its sockets meanwhile
// (received and not read, written and not sent: all its sockets together
// and the largest one). BATCH_ROUNDS and BATCH_MB change the rounds and
// each download's size.
void batches(benchmark::State &state, const std::string &stack, Path path) {
    Rig &rig = Rig::instance();
    rig.use(QString::fromStdString(stack));
    if (!rig.problem.isEmpty()) {
        state.SkipWithError(qPrintable(rig.problem));
        return;
    }
    const int rounds = getenv("BATCH_ROUNDS") ? atoi(getenv("BATCH_ROUNDS")) : 10;
    const qint64 each = (getenv("BATCH_MB") ? atoll(getenv("BATCH_MB")) : 100) * 1000 * 1000;
    const Way way = wayOf(rig, path);
    double slowest = 0, seconds = 0;
    qint64 bytes = 0;
    test::SocketQueues peak;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            test::QueueWatch watch(rig.run->corePid());
            const auto started = std::chrono::steady_clock::now();
            const test::BulkResult result =
                test::bulkDownloads(way, parallel, each, threadsPerEnd(), nullptr, 60000);
            const double took =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            peak.keepLargest(watch.stop());
            if (!result.ok()) {
                state.SkipWithError(
                    qPrintable(QStringLiteral("round %1: %2").arg(round).arg(result.faults())));
                return;
            }
            slowest = std::max(slowest, took);
            seconds += took;
            bytes += result.bytes;
        }
    }
    state.counters["MBps"] = seconds > 0 ? double(bytes) / seconds / 1e6 : 0;
    state.counters["slowest_round_s"] = slowest;
    state.counters["core_received_MB"] = double(peak.received) / 1e6;
    state.counters["core_unsent_MB"] = double(peak.unsent) / 1e6;
    state.counters["core_largest_received_MB"] = double(peak.largestReceived) / 1e6;
    state.counters["core_largest_unsent_MB"] = double(peak.largestUnsent) / 1e6;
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
    for (const auto &[stack, path] : {std::pair{"system", Path::direct}, std::pair{"system", Path::tun},
                                      std::pair{"system", Path::mixedPort}, std::pair{"gvisor", Path::tun},
                                      std::pair{"mixed", Path::tun}}) {
        const std::string name = path == Path::tun ? stack : nameOf(path);
        benchmark::RegisterBenchmark(
            ("BM_Batch/" + name).c_str(),
            [s = std::string(stack), path](benchmark::State &state) { batches(state, s, path); })
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kSecond);
    }
    return true;
}();

} // namespace
