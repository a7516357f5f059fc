// The data plane on loopback, side by side with the same work done without
// the proxy: one large download, request rate with 100 concurrent clients,
// and the core's resident memory with 1,000 open connections and with a
// subscription of 100,000 nodes. The proxy is the real core program,
// configured over its link.

#include "bench_traffic.h"
#include "dataplane/socket_io.h"
#include "support/run_task.h"
#include "test_servers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace kerravo;
using namespace kerravo::test;
using json = nlohmann::json;

namespace {

constexpr qint64 downloadBytes = 256LL * 1024 * 1024;
constexpr int concurrentClients = 100;
constexpr int requestsPerClient = 20;
constexpr int openConnections = 1000;
constexpr int subscriptionNodes = 100000;

// One core in direct mode and one web server for the whole run; the clients
// run on the main thread for both paths.
struct Rig {
    OriginThread origin;
    CoreThread core;
    quint16 mixedPort = 0;
    bool ready = false;

    Rig() {
        ready = core.start(json{{"mode", "direct"}, {"proxies", json::array()}});
        mixedPort = core.mixedPort();
    }
    qint64 coreMemory() {
        const auto answer = core.call("getMemory");
        return answer && answer->is_string()
                   ? QByteArray::fromStdString(answer->get<std::string>()).toLongLong()
                   : 0;
    }
};

Rig &rig() {
    static Rig instance;
    return instance;
}

// The mixed port as an HTTP proxy, or nothing in between.
Path pathOf(bool proxied) {
    return proxied ? Path{Path::httpProxy, rig().mixedPort} : Path{};
}

QCoro::Task<qint64> fetch(bool proxied, QByteArray path) {
    return fetchVia(pathOf(proxied), rig().origin.port(), std::move(path));
}

// Whether all of the clients' requests got an answer, the clients spread over
// `threads` threads.
bool manyClients(bool proxied, int threads) {
    const auto outcome = manyClientsOnThreads(threads, pathOf(proxied), rig().origin.port(),
                                              concurrentClients, requestsPerClient, "/r", 60000, 120000);
    return outcome && outcome->answered == concurrentClients * requestsPerClient;
}

// What the passes along one path took: wall-clock seconds and the seconds of
// CPU of the clients' thread.
struct Totals {
    double seconds = 0;
    double cpu = 0;
};

// Both paths once uncounted (the first pass along a path in a process runs
// slower than the rest, the direct one by up to 40%), then per round both in
// turn, the one going first taking turns, so that neither always follows the
// other (a pass right after another path's runs some 5% slower on small
// requests). `pass(proxied)` does one pass and tells whether it did all its
// work; false ends the benchmark with `failure`.
template <typename OnePass>
bool alternate(benchmark::State &state, OnePass pass, const char *failure, Totals (&totals)[2]) {
    if (!pass(false) || !pass(true)) {
        state.SkipWithError(failure);
        return false;
    }
    int round = 0;
    for (auto _ : state) {
        const bool proxiedFirst = round++ % 2 == 1;
        for (const bool proxied : {proxiedFirst, !proxiedFirst}) {
            const auto start = std::chrono::steady_clock::now();
            const double cpu = threadSeconds();
            if (!pass(proxied)) {
                state.SkipWithError(failure);
                return false;
            }
            totals[proxied].seconds += secondsSince(start);
            totals[proxied].cpu += threadSeconds() - cpu;
        }
    }
    return true;
}

void BM_LargeDownload(benchmark::State &state) {
    if (!rig().ready) {
        state.SkipWithError("core not ready");
        return;
    }
    const QByteArray path = "/big/" + QByteArray::number(downloadBytes);
    Totals totals[2];
    if (!alternate(
            state,
            [&](bool proxied) { return runInLoop(fetch(proxied, path), 60000).value_or(0) >= downloadBytes; },
            "download incomplete", totals))
        return;
    const double mb = double(downloadBytes) * double(state.iterations()) / (1024.0 * 1024.0);
    state.counters["direct_MBps"] = mb / totals[0].seconds;
    state.counters["proxied_MBps"] = mb / totals[1].seconds;
    state.counters["ratio"] = totals[0].seconds / totals[1].seconds;
}
// A pass is a tenth of a second and moves by a third from one to the next
// with what else the machine does, so a run takes many.
BENCHMARK(BM_LargeDownload)->Iterations(15)->Unit(benchmark::kMillisecond);

// 100 clients at once along each path, spread over `threads` threads.
void concurrentRequests(benchmark::State &state, int threads) {
    if (!rig().ready) {
        state.SkipWithError("core not ready");
        return;
    }
    const int total = concurrentClients * requestsPerClient;
    Totals totals[2];
    if (!alternate(
            state, [&](bool proxied) { return manyClients(proxied, threads); }, "requests failed", totals))
        return;
    const double n = double(total) * double(state.iterations());
    state.counters["direct_rps"] = n / totals[0].seconds;
    state.counters["proxied_rps"] = n / totals[1].seconds;
    state.counters["ratio"] = totals[0].seconds / totals[1].seconds;
    if (threads == 1) {
        state.counters["client_us_direct"] = totals[0].cpu * 1e6 / n;
        state.counters["client_us_proxied"] = totals[1].cpu * 1e6 / n;
    }
}

// The clients on this one thread, as one program's are. Besides the rates,
// the CPU that thread spends on a request along each path: it is busy all the
// time, so the ratio follows what a request through the proxy costs it
// (mostly the wake-ups of the proxy's threads that its calls cause).
void BM_ConcurrentRequests(benchmark::State &state) {
    concurrentRequests(state, 1);
}
BENCHMARK(BM_ConcurrentRequests)->Iterations(24)->Unit(benchmark::kMillisecond);

// The same clients spread over four threads, as those of several programs
// are: no client thread is busy all the time, so the rates are what the
// origin and the core carry.
void BM_ConcurrentRequestsOnFourThreads(benchmark::State &state) {
    concurrentRequests(state, 4);
}
BENCHMARK(BM_ConcurrentRequestsOnFourThreads)->Iterations(24)->Unit(benchmark::kMillisecond);

void BM_MemoryWithOpenConnections(benchmark::State &state) {
    Rig &r = rig();
    if (!r.ready) {
        state.SkipWithError("core not ready");
        return;
    }
    for (auto _ : state) {
        const qint64 before = r.coreMemory();
        std::vector<std::unique_ptr<QTcpSocket>> open;
        for (int i = 0; i < openConnections; ++i) {
            std::unique_ptr<QTcpSocket> tunnel(
                runTask(openTunnel(r.mixedPort, i % 2 == 1, "127.0.0.1", r.origin.port())).value_or(nullptr));
            if (!tunnel) {
                state.SkipWithError("tunnel failed");
                return;
            }
            open.push_back(std::move(tunnel));
        }
        const auto listed = r.core.call("getConnections");
        const std::size_t count =
            listed && listed->is_string() ? json::parse(listed->get<std::string>())["connections"].size() : 0;
        const qint64 with = r.coreMemory();
        state.counters["listed"] = double(count);
        state.counters["core_rss_MB"] = double(with) / (1024.0 * 1024.0);
        state.counters["per_connection_KB"] = double(with - before) / 1024.0 / openConnections;
        r.core.call("closeConnections");
    }
}
BENCHMARK(BM_MemoryWithOpenConnections)->Iterations(1)->Unit(benchmark::kMillisecond);

// A subscription as providers hand them out: nodes of the four kinds the core
// carries, with the keys each needs, in a selector and a url-test group that
// list them all.
json subscription(int nodes) {
    json proxies = json::array();
    json names = json::array();
    for (int i = 0; i < nodes; ++i) {
        const std::string name = "Node " + std::to_string(i) + " | region " + std::to_string(i % 40);
        const std::string server = "n" + std::to_string(i) + ".edge.example.net";
        const std::string uuid = "6a1f0c2e-3b4d-4e5f-8a9b-" + std::to_string(100000000000LL + i);
        json node;
        switch (i % 4) {
        case 0:
            node = {{"name", name},
                    {"type", "ss"},
                    {"server", server},
                    {"port", 8388},
                    {"cipher", "aes-128-gcm"},
                    {"password", "pw-" + uuid},
                    {"udp", true}};
            break;
        case 1:
            node = {{"name", name},     {"type", "trojan"}, {"server", server},          {"port", 443},
                    {"password", uuid}, {"sni", server},    {"skip-cert-verify", false}, {"udp", true}};
            break;
        case 2:
            node = {{"name", name},
                    {"type", "vmess"},
                    {"server", server},
                    {"port", 443},
                    {"uuid", uuid},
                    {"alterId", 0},
                    {"cipher", "auto"},
                    {"tls", true},
                    {"servername", server},
                    {"network", "ws"},
                    {"ws-opts", {{"path", "/ws"}, {"headers", {{"Host", server}}}}}};
            break;
        default:
            node = {{"name", name}, {"type", "vless"},      {"server", server}, {"port", 443}, {"uuid", uuid},
                    {"tls", true},  {"servername", server}, {"network", "tcp"}, {"udp", true}};
        }
        names.push_back(name);
        proxies.push_back(std::move(node));
    }
    json groups = json::array();
    groups.push_back({{"name", "Proxy"}, {"type", "select"}, {"proxies", names}});
    groups.push_back({{"name", "Auto"},
                      {"type", "url-test"},
                      {"proxies", names},
                      {"url", "http://www.gstatic.com/generate_204"},
                      {"interval", 300}});
    return json{{"mode", "rule"},
                {"mixed-port", 0},
                {"log-level", "silent"},
                {"proxies", std::move(proxies)},
                {"proxy-groups", std::move(groups)},
                {"rules", json::array({"DOMAIN-SUFFIX,example.com,Proxy", "MATCH,DIRECT"})}};
}

// The core's resident memory for a large subscription: a core of its own, its
// memory with an empty configuration taken from that with the subscription
// set up. The configuration the core holds must stay small per node, so that
// a large subscription does not weigh on the machine.
void BM_MemoryWithSubscription(benchmark::State &state) {
    const json config = subscription(subscriptionNodes);
    for (auto _ : state) {
        CoreThread core;
        if (!core.start(json{{"mode", "direct"}, {"proxies", json::array()}})) {
            state.SkipWithError("core not ready");
            return;
        }
        const qint64 before = core.memory();
        if (!core.setup(config, 120000)) {
            state.SkipWithError("subscription refused");
            return;
        }
        const qint64 with = core.memory();
        const auto proxies = core.call("getProxies", nullptr, 60000);
        const std::size_t count = !proxies               ? 0
                                  : proxies->is_string() ? json::parse(proxies->get<std::string>()).size()
                                                         : proxies->size();
        state.counters["listed"] = double(count);
        state.counters["core_rss_MB"] = double(with) / (1024.0 * 1024.0);
        state.counters["per_node_KB"] = double(with - before) / 1024.0 / subscriptionNodes;
    }
}
BENCHMARK(BM_MemoryWithSubscription)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
