// Speed of the core link: round trips of a small action to the real core
// (next to the same exchange on raw sockets, the least it can cost here),
// and the getProxies answer for 5,000 proxies in 300 groups (the core building
// it, the client reading it, and both ends together; the round trip also
// reports its ratio to build + read measured in the same run).

#include "core/core_message.h"
#include "core/core_service.h"
#include "proxy_registry.h"
#include "support/fake_core.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include <benchmark/benchmark.h>

using namespace kerravo;
using nlohmann::json;

namespace {

template <typename T> auto run(QCoro::Task<T> task) {
    return test::runTask(std::move(task), 30000);
}

constexpr int groupCount = 300;

// `count` nodes shared out over 300 select groups; the first group picks
// among the other groups.
json manyProxies(int count) {
    json config = json::object();
    json proxies = json::array();
    std::vector<json> members(groupCount, json::array());
    for (int i = 0; i < count; ++i) {
        const std::string name = "node-" + std::to_string(i);
        proxies.push_back({{"name", name},
                           {"type", "ss"},
                           {"server", "127.0.0.1"},
                           {"port", 1000 + i % 60000},
                           {"cipher", "aes-128-gcm"},
                           {"password", "x"}});
        members[static_cast<std::size_t>(1 + i % (groupCount - 1))].push_back(name);
    }
    for (int g = 1; g < groupCount; ++g)
        members[0].push_back("group-" + std::to_string(g));
    json groups = json::array();
    for (int g = 0; g < groupCount; ++g)
        groups.push_back({{"name", g == 0 ? std::string("Pick") : "group-" + std::to_string(g)},
                          {"type", g % 3 == 2 ? "url-test" : "select"},
                          {"proxies", members[static_cast<std::size_t>(g)]}});
    config["proxies"] = proxies;
    config["proxy-groups"] = groups;
    config["rules"] = json::array({"MATCH,Pick"});
    return config;
}

// The answer line as the core sends it.
std::string answerLine(const corepeer::ProxyRegistry &registry) {
    return R"({"method":"getProxies","data":)" + registry.report() + R"(,"id":"getProxies#1","code":0})";
}

double secondsOf(const std::function<void()> &work, int times) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < times; ++i)
        work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / times;
}

// One real core for the link benchmarks, initialised in a scratch folder.
struct LiveCore {
    QTemporaryDir home;
    std::unique_ptr<CoreService> service;

    LiveCore() {
        CoreServiceOptions options = test::isolatedServiceOptions();
        options.corePath = QDir(test::binDir()).filePath(QStringLiteral("KerravoCore"));
        service = std::make_unique<CoreService>(options);
        run(service->preload());
        run(service->invokeAction(ActionMethod::initClash,
                                  json{{"home-dir", home.path().toStdString()}, {"version", 10}}.dump()));
    }
    ~LiveCore() { run(service->destroy()); }
};

// The calls follow one another inside a running event loop that sleeps until
// something happens, as the window's own loop does: each answer resumes the
// caller, which sends the next action.
void BM_RoundTripGetIsInit(benchmark::State &state) {
    LiveCore core;
    // Capture-less: the state and the core come in as parameters.
    auto calls = [](benchmark::State &state, LiveCore &core) -> QCoro::Task<> {
        for (auto _ : state) {
            auto answer = co_await core.service->invokeAction(ActionMethod::getIsInit);
            if (!answer) {
                state.SkipWithError("no answer from the core");
                break;
            }
        }
    };
    if (!test::runInLoop(calls(state, core), 600000))
        state.SkipWithError("the calls did not end");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTripGetIsInit)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor for the round trip above: the same small line and answer between
// two processes over loopback TCP with plain blocking calls, no event loop.
void BM_RawSocketPingPong(benchmark::State &state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        state.SkipWithError("no loopback socket");
        return;
    }
    const pid_t echo = ::fork();
    if (echo == 0) {
        // Only async-signal-safe calls in the child of a threaded process.
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            ::_exit(1);
        const int one = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char buffer[512];
        for (;;) {
            pollfd p{s, POLLIN, 0};
            ::poll(&p, 1, -1);
            const ssize_t n = ::read(s, buffer, sizeof buffer);
            if (n <= 0 || ::write(s, buffer, static_cast<size_t>(n)) != n)
                ::_exit(0);
        }
    }
    const int s = ::accept(listener, nullptr, nullptr);
    const int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string line = R"({"method":"getIsInit","data":null,"id":"getIsInit#1765900000000000abcdefgh"})"
                             "\n";
    char buffer[512];
    for (auto _ : state) {
        pollfd p{s, POLLIN, 0};
        if (::write(s, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
            ::poll(&p, 1, 5000) != 1 || ::read(s, buffer, sizeof buffer) <= 0) {
            state.SkipWithError("echo gone");
            break;
        }
    }
    ::close(s);
    ::close(listener);
    ::waitpid(echo, nullptr, 0);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawSocketPingPong)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CoreBuildsGetProxiesAnswer(benchmark::State &state) {
    corepeer::ProxyRegistry registry;
    registry.load(manyProxies(static_cast<int>(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(registry.report());
}
BENCHMARK(BM_CoreBuildsGetProxiesAnswer)->Arg(5000)->Unit(benchmark::kMillisecond);

// What the client does with the line: the same reader as the link's.
void BM_ClientReadsGetProxiesAnswer(benchmark::State &state) {
    corepeer::ProxyRegistry registry;
    registry.load(manyProxies(static_cast<int>(state.range(0))));
    const std::string line = answerLine(registry);
    for (auto _ : state) {
        auto result =
            ActionResult::fromLine(QByteArrayView(line.data(), static_cast<qsizetype>(line.size())));
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ClientReadsGetProxiesAnswer)->Arg(5000)->Unit(benchmark::kMillisecond);

// The whole round trip through the real core; "vs_build_read" is its time over
// that of building plus reading the same answer, measured in this run.
void BM_GetProxiesRoundTrip(benchmark::State &state) {
    const json config = manyProxies(static_cast<int>(state.range(0)));
    LiveCore core;
    QFile file(QDir(core.home.path()).filePath(QStringLiteral("config.json")));
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray::fromStdString(config.dump()));
    file.close();
    run(core.service->invokeAction(ActionMethod::setupConfig, R"({"selected-map":{},"test-url":""})"));
    std::int64_t rounds = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto answer = run(core.service->invokeAction(ActionMethod::getProxies));
        if (!answer || !*answer || (*answer)->data.size() < static_cast<std::size_t>(state.range(0)))
            state.SkipWithError("no full answer from the core");
        ++rounds;
    }
    const double roundTrip = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                             std::max<std::int64_t>(rounds, 1);
    corepeer::ProxyRegistry registry;
    registry.load(config);
    const std::string line = answerLine(registry);
    const int times = static_cast<int>(std::max<std::int64_t>(rounds, 3));
    const double build = secondsOf([&] { benchmark::DoNotOptimize(registry.report()); }, times);
    const double read = secondsOf(
        [&] {
            auto result =
                ActionResult::fromLine(QByteArrayView(line.data(), static_cast<qsizetype>(line.size())));
            benchmark::DoNotOptimize(result);
        },
        times);
    state.counters["build_ms"] = build * 1000;
    state.counters["read_ms"] = read * 1000;
    state.counters["vs_build_read"] = roundTrip / (build + read);
    state.counters["answer_MB"] = static_cast<double>(line.size()) / 1e6;
}
BENCHMARK(BM_GetProxiesRoundTrip)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
