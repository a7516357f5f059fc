// Load and save of a large stored configuration: 200 profiles, 2,000 rules.

#include "models/config.h"
#include "state/preferences.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace kerravo;

namespace {

// Times writing a configuration to a file through Preferences and reading it back. largeConfig
// fills in a JSON document and parses it into a Config, which Fixture pairs with a path in a
// temporary folder. Both benchmarks build their Fixture before the loop, so that work stays out of
// the figures.
Config largeConfig() {
    ordered_json doc = Config{}.toJson();
    ordered_json profiles = ordered_json::array();
    for (int i = 0; i < 200; ++i) {
        // Each profile selects in five groups, and the node number wraps at 40: profile 39 gets
        // Node 39 for Group 0 and Node 0 for Group 1.
        ordered_json selected = ordered_json::object();
        for (int g = 0; g < 5; ++g)
            selected["Group " + std::to_string(g)] = "Node " + std::to_string((i + g) % 40);
        profiles.push_back(
            {{"id", std::to_string(1767225600000LL + i)},
             {"label", "Subscription " + std::to_string(i)},
             {"currentGroupName", nullptr},
             {"url", "https://panel.example/api/v1/client/subscribe?token=t" + std::to_string(i)},
             {"lastUpdateDate", "2026-01-01T00:00:00.000"},
             {"autoUpdateDuration", 86400000000LL},
             {"subscriptionInfo", {{"upload", 1}, {"download", 2}, {"total", 3}, {"expire", 4}}},
             {"autoUpdate", true},
             {"selectedMap", selected},
             {"unfoldSet", {"Group 0"}},
             {"overrideData", {{"enable", false}, {"rule", nullptr}}}});
    }
    doc["profiles"] = profiles;
    ordered_json rules = ordered_json::array();
    for (int r = 0; r < 2000; ++r)
        rules.push_back("DOMAIN-SUFFIX,site" + std::to_string(r) + ".example,Proxy");
    // Assigning here replaces the whole default object, so fromJson finds just these three keys
    // under patchClashConfig.
    doc["patchClashConfig"] = {{"mixed-port", 7890}, {"mode", "rule"}, {"rule", rules}};
    return *Config::fromJson(doc);
}

struct Fixture {
    // Removed with the Fixture, which outlives a Preferences declared after it in the same
    // function.
    QTemporaryDir dir;
    Config config = largeConfig();
    QString path() const { return dir.filePath("shared_preferences.json"); }
};

void BM_SaveConfig(benchmark::State &s) {
    Fixture f;
    Preferences preferences(f.path());
    for (auto _ : s)
        benchmark::DoNotOptimize(preferences.saveConfig(f.config));
}
BENCHMARK(BM_SaveConfig)->Unit(benchmark::kMillisecond);

void BM_LoadConfig(benchmark::State &s) {
    Fixture f;
    // The file has to be written before the first timed read, which uses a Preferences of its own.
    Preferences(f.path()).saveConfig(f.config);
    for (auto _ : s) {
        Preferences preferences(f.path()); // opens and parses the file each time, as a start does
        auto read = preferences.getConfig();
        if (read.status != Preferences::ReadStatus::loaded)
            s.SkipWithError("configuration did not load");
        benchmark::DoNotOptimize(read.value);
    }
}
BENCHMARK(BM_LoadConfig)->Unit(benchmark::kMillisecond);

} // namespace
