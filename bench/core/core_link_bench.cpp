// Speed of the core link: round trips of a small action to the real core,
// and the getProxies answer for 5,000 proxies (the core building it, the
// client reading it, and both ends together).

#include "core/core_message.h"
#include "core/core_service.h"
#include "core/fake_core.h"
#include "proxy_registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace kerravo;
using nlohmann::json;

namespace {

template <typename T> auto run(QCoro::Task<T> task) {
    return test::runTask(std::move(task), 30000);
}

json manyProxies(int count) {
    json config = json::object();
    json proxies = json::array();
    json names = json::array();
    for (int i = 0; i < count; ++i) {
        const std::string name = "node-" + std::to_string(i);
        proxies.push_back({{"name", name},
                           {"type", "ss"},
                           {"server", "127.0.0.1"},
                           {"port", 1000 + i % 60000},
                           {"cipher", "aes-128-gcm"},
                           {"password", "x"}});
        names.push_back(name);
    }
    config["proxies"] = proxies;
    config["proxy-groups"] = json::array({{{"name", "Pick"}, {"type", "select"}, {"proxies", names}},
                                          {{"name", "Auto"}, {"type", "url-test"}, {"proxies", names}}});
    config["rules"] = json::array({"MATCH,Pick"});
    return config;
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

void BM_RoundTripGetIsInit(benchmark::State &state) {
    LiveCore core;
    for (auto _ : state) {
        auto answer = run(core.service->invokeAction(ActionMethod::getIsInit));
        if (!answer || !*answer)
            state.SkipWithError("no answer from the core");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTripGetIsInit)->Unit(benchmark::kMicrosecond);

void BM_CoreBuildsGetProxiesAnswer(benchmark::State &state) {
    corepeer::ProxyRegistry registry;
    registry.load(manyProxies(static_cast<int>(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(registry.report());
}
BENCHMARK(BM_CoreBuildsGetProxiesAnswer)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_ClientReadsGetProxiesAnswer(benchmark::State &state) {
    corepeer::ProxyRegistry registry;
    registry.load(manyProxies(static_cast<int>(state.range(0))));
    const std::string line =
        R"({"method":"getProxies","data":)" + registry.report() + R"(,"id":"getProxies#1","code":0})";
    state.SetBytesProcessed(0);
    for (auto _ : state) {
        const json object = json::parse(line);
        auto result = ActionResult::fromJson(object);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ClientReadsGetProxiesAnswer)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_GetProxiesRoundTrip(benchmark::State &state) {
    LiveCore core;
    QFile file(QDir(core.home.path()).filePath(QStringLiteral("config.json")));
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray::fromStdString(manyProxies(static_cast<int>(state.range(0))).dump()));
    file.close();
    run(core.service->invokeAction(ActionMethod::setupConfig, R"({"selected-map":{},"test-url":""})"));
    for (auto _ : state) {
        auto answer = run(core.service->invokeAction(ActionMethod::getProxies));
        if (!answer || !*answer || (*answer)->data.size() < static_cast<std::size_t>(state.range(0)))
            state.SkipWithError("no full answer from the core");
    }
}
BENCHMARK(BM_GetProxiesRoundTrip)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace

