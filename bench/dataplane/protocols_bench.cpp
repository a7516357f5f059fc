// Traffic through each node type (ss, trojan, vmess, vless) relative to the
// same traffic without a proxy, next to the same traffic through that
// protocol's own reference client (Debian's ss-local, trojan as a client,
// v2ray as a client), all against the protocol's reference server on
// loopback. Two measures per type: one large download, and 100 clients at once
// doing small requests. Both paths are SOCKS5 tunnels: the reference clients
// speak nothing else.

#include "bench_traffic.h"
#include "core_driver.h"
#include "protocol_peers.h"
#include "support/run_task.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

using namespace kerravo;
using namespace kerravo::test;
using json = nlohmann::json;

namespace {

constexpr qint64 downloadBytes = 128LL * 1024 * 1024;
constexpr int concurrentClients = 100;
constexpr int requestsPerClient = 10;

enum class Kind { ss, trojan, vmess, vless };

const char *nameOf(Kind kind) {
    switch (kind) {
    case Kind::ss:
        return "ss";
    case Kind::trojan:
        return "trojan";
    case Kind::vmess:
        return "vmess";
    case Kind::vless:
        return "vless";
    }
    return "";
}

ReferenceServer *serverOf(Kind kind) {
    Peers &peers = Peers::instance();
    switch (kind) {
    case Kind::ss:
        return peers.ss(QStringLiteral("aes-128-gcm"));
    case Kind::trojan:
        return peers.trojan();
    case Kind::vmess:
        return peers.v2ray("vmess", "tcp", false);
    case Kind::vless:
        return peers.v2ray("vless", "tcp", false);
    }
    return nullptr;
}

// The node as a subscription lists it.
json nodeOf(Kind kind, quint16 port) {
    json node{{"name", nameOf(kind)}, {"server", "127.0.0.1"}, {"port", port}};
    switch (kind) {
    case Kind::ss:
        node.update({{"type", "ss"}, {"cipher", "aes-128-gcm"}, {"password", "secret"}});
        break;
    case Kind::trojan:
        node.update({{"type", "trojan"},
                     {"password", "secret"},
                     {"sni", "localhost"},
                     {"skip-cert-verify", true},
                     {"alpn", {"http/1.1"}}});
        break;
    case Kind::vmess:
        node.update({{"type", "vmess"},
                     {"uuid", referenceUserId.toStdString()},
                     {"alterId", 0},
                     {"cipher", "aes-128-gcm"}});
        break;
    case Kind::vless:
        node.update({{"type", "vless"}, {"uuid", referenceUserId.toStdString()}});
        break;
    }
    return node;
}

// The protocol's own client, as a SOCKS5 port on loopback.
std::unique_ptr<ReferenceServer> startReferenceClient(Kind kind, quint16 serverPort) {
    auto client = std::make_unique<ReferenceServer>();
    bool started = false;
    switch (kind) {
    case Kind::ss:
        started = client->start(QStringLiteral("ss-local"), [serverPort](quint16 port, const QString &) {
            return QStringList{"-s", "127.0.0.1", "-p", QString::number(serverPort),
                               "-b", "127.0.0.1", "-l", QString::number(port),
                               "-k", "secret",    "-m", "aes-128-gcm"};
        });
        break;
    case Kind::trojan:
        started = client->start(QStringLiteral("trojan"), [serverPort](quint16 port, const QString &dir) {
            const json config{{"run_type", "client"},
                              {"local_addr", "127.0.0.1"},
                              {"local_port", port},
                              {"remote_addr", "127.0.0.1"},
                              {"remote_port", serverPort},
                              {"password", {"secret"}},
                              {"log_level", 2},
                              {"ssl",
                               {{"verify", false},
                                {"verify_hostname", false},
                                {"cert", ""},
                                {"sni", "localhost"},
                                {"alpn", {"http/1.1"}},
                                {"reuse_session", true},
                                {"session_ticket", false},
                                {"curves", ""}}},
                              {"tcp", {{"no_delay", true}, {"keep_alive", true}, {"fast_open", false}}}};
            writeJson(dir + "/trojan-client.json", config);
            return QStringList{"-c", dir + "/trojan-client.json"};
        });
        break;
    case Kind::vmess:
    case Kind::vless: {
        const bool vmess = kind == Kind::vmess;
        started =
            client->start(QStringLiteral("v2ray"), [serverPort, vmess](quint16 port, const QString &dir) {
                json user{{"id", referenceUserId.toStdString()}};
                if (vmess)
                    user.update({{"alterId", 0}, {"security", "aes-128-gcm"}});
                else
                    user["encryption"] = "none";
                const json config{
                    {"log", {{"loglevel", "warning"}}},
                    {"inbounds", json::array({{{"listen", "127.0.0.1"},
                                               {"port", port},
                                               {"protocol", "socks"},
                                               {"settings", {{"auth", "noauth"}, {"udp", false}}}}})},
                    {"outbounds",
                     json::array({{{"protocol", vmess ? "vmess" : "vless"},
                                   {"settings",
                                    {{"vnext", json::array({{{"address", "127.0.0.1"},
                                                             {"port", serverPort},
                                                             {"users", json::array({user})}}})}}}}})}};
                writeJson(dir + "/v2ray-client.json", config);
                return QStringList{"-config", dir + "/v2ray-client.json"};
            });
        break;
    }
    }
    return started ? std::move(client) : nullptr;
}

// The real core with one node, every connection through it; its mixed port.
struct CoreWithNode {
    CoreThread core;
    quint16 mixedPort = 0;

    bool start(const json &node) {
        const bool started =
            core.start(json{{"mode", "rule"},
                            {"proxies", json::array({node})},
                            {"rules", json::array({"MATCH," + node["name"].get<std::string>()})}});
        mixedPort = core.mixedPort();
        return started;
    }
};

// Per node type: its server, the core through it and the reference client.
struct Lane {
    std::unique_ptr<CoreWithNode> core;
    std::unique_ptr<ReferenceServer> reference;
    bool ready = false;
};

struct Rig {
    OriginThread origin;
    std::map<Kind, Lane> lanes;

    Lane &lane(Kind kind) {
        Lane &l = lanes[kind];
        if (l.core)
            return l;
        l.core = std::make_unique<CoreWithNode>();
        ReferenceServer *server = serverOf(kind);
        if (!server)
            return l;
        l.reference = startReferenceClient(kind, server->port());
        l.ready = l.reference && l.core->start(nodeOf(kind, server->port()));
        return l;
    }
};

Rig &rig() {
    static Rig instance;
    return instance;
}

// What one pass along a path carried (in the benchmark's unit), how long it
// took, and how many requests were lost.
struct Pass {
    double amount = 0;
    double seconds = 0;
    int lost = 0;
    double clientSeconds = 0; // CPU of the clients' thread
};

// The ss and trojan paths are quick and the same pass moves by 20-40% from
// one repetition to the next (the two clients trade places within that), so
// they take 24 rounds of the three paths, which brings the spread of a run's
// mean to a few percent, after one uncounted round: the first pass along a
// path in a process runs slower than the rest (the direct one by up to 40%).
// The slow v2ray paths, where the core is several times ahead, take two
// rounds and go without the first: the VMess reference server's replay filter
// holds more hand-shakes the more it has seen (see lostAllowed below).
bool isQuick(Kind kind) {
    return kind == Kind::ss || kind == Kind::trojan;
}
int roundsOf(Kind kind) {
    return isQuick(kind) ? 24 : 2;
}

// Each path in turn: direct, then through the core and through the reference
// client, the two taking turns in coming right after direct (whichever path
// follows the direct pass loses about 5% against the other on small
// requests). The counters are rates and the ratios to direct, the requests
// lost, and the CPU the clients' thread spent on a unit of work along each
// path (that thread is busy all the time on small requests, so their rates
// follow what a request costs it).
template <typename Work> void measure(benchmark::State &state, Kind kind, Work work, const char *unit) {
    if (!havePrograms({"ss-server", "ss-local", "trojan", "v2ray", "openssl"})) {
        state.SkipWithError("the reference programs are not installed (scripts/setup-deps)");
        return;
    }
    Lane &lane = rig().lane(kind);
    if (!lane.ready) {
        state.SkipWithError("the server, the core or the reference client did not start");
        return;
    }
    const Path paths[] = {Path{}, Path{Path::socksProxy, lane.core->mixedPort},
                          Path{Path::socksProxy, lane.reference->port()}};
    static const char *const failures[] = {"traffic incomplete (direct)", "traffic incomplete (core)",
                                           "traffic incomplete (reference client)"};
    for (int i = 0; isQuick(kind) && i < 3; ++i)
        if (!work(paths[i])) {
            state.SkipWithError(failures[i]);
            return;
        }
    Pass total[3];
    constexpr int orders[2][3] = {{0, 1, 2}, {0, 2, 1}};
    int round = 0;
    for (auto _ : state) {
        for (const int i : orders[round++ % 2]) {
            const double cpu = threadSeconds();
            const std::optional<Pass> pass = work(paths[i]);
            if (!pass) {
                state.SkipWithError(failures[i]);
                return;
            }
            total[i].amount += pass->amount;
            total[i].seconds += pass->seconds;
            total[i].lost += pass->lost;
            total[i].clientSeconds += threadSeconds() - cpu;
        }
    }
    const double rate[3] = {total[0].amount / total[0].seconds, total[1].amount / total[1].seconds,
                            total[2].amount / total[2].seconds};
    state.counters[std::string("direct_") + unit] = rate[0];
    state.counters[std::string("core_") + unit] = rate[1];
    state.counters[std::string("reference_") + unit] = rate[2];
    state.counters["core_ratio"] = rate[1] / rate[0];
    state.counters["reference_ratio"] = rate[2] / rate[0];
    state.counters["core_lost"] = total[1].lost;
    state.counters["reference_lost"] = total[2].lost;
    static const char *const cpuNames[] = {"client_us_direct", "client_us_core", "client_us_reference"};
    for (int i = 0; i < 3; ++i)
        state.counters[cpuNames[i]] = total[i].clientSeconds * 1e6 / total[i].amount;
}

void BM_LargeDownload(benchmark::State &state, Kind kind) {
    const QByteArray path = "/big/" + QByteArray::number(downloadBytes);
    measure(
        state, kind,
        [&](Path via) -> std::optional<Pass> {
            const auto start = std::chrono::steady_clock::now();
            if (runInLoop(fetchVia(via, rig().origin.port(), path), 120000).value_or(0) < downloadBytes)
                return std::nullopt;
            return Pass{double(downloadBytes) / (1024.0 * 1024.0), secondsSince(start)};
        },
        "MBps");
}

// The VMess reference server keeps the hand-shakes it has seen in a filter
// that now and then takes a new one for a replay ("invalid user > replayed
// request") and then holds the connection without an answer, whichever
// client made it. Such a request is given up after a few seconds and its
// client stops; the rate counts the answers up to the last of them. A pass
// that loses more than 2% fails the row (the server has held up to 1.2% of a
// pass, through either client, the more the more hand-shakes it has seen).
constexpr int requestLimitMs = 5000;
constexpr double lostAllowed = 0.02;

// `threads`: how many threads the clients are spread over. On one, as one
// program's are, that thread is busy all the time on every path and sets the
// rates; spread over four, the proxies do.
void BM_ConcurrentRequests(benchmark::State &state, Kind kind, int threads) {
    const int total = concurrentClients * requestsPerClient;
    measure(
        state, kind,
        [&](Path via) -> std::optional<Pass> {
            const auto start = std::chrono::steady_clock::now();
            const auto outcome = manyClientsOnThreads(threads, via, rig().origin.port(), concurrentClients,
                                                      requestsPerClient, "/r", requestLimitMs, 120000);
            if (!outcome || outcome->answered < total * (1 - lostAllowed)) {
                std::fprintf(stderr, "%d of %d requests answered\n", outcome ? outcome->answered : 0, total);
                return std::nullopt;
            }
            const double seconds = std::chrono::duration<double>(outcome->lastAnswer - start).count();
            return Pass{double(outcome->answered), seconds, total - outcome->answered};
        },
        "rps");
}

// Downloads for every node type, then small requests with the clients on one
// thread, then those of ss and trojan with the clients on four.
const bool registered = [] {
    constexpr Kind kinds[] = {Kind::ss, Kind::trojan, Kind::vmess, Kind::vless};
    auto add = [](const std::string &name, auto run, Kind kind, auto... args) {
        benchmark::RegisterBenchmark(name.c_str(), run, kind, args...)
            ->Iterations(roundsOf(kind))
            ->Unit(benchmark::kMillisecond);
    };
    for (const Kind kind : kinds)
        add(std::string("BM_LargeDownload/") + nameOf(kind), BM_LargeDownload, kind);
    for (const Kind kind : kinds)
        add(std::string("BM_ConcurrentRequests/") + nameOf(kind), BM_ConcurrentRequests, kind, 1);
    for (const Kind kind : {Kind::ss, Kind::trojan})
        add(std::string("BM_ConcurrentRequests/") + nameOf(kind) + "_4_threads", BM_ConcurrentRequests, kind,
            4);
    return true;
}();

} // namespace
