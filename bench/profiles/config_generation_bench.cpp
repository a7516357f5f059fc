// The core's document for a large profile (5,000 nodes, 20,000 rules):
// the settings laid over it and the document encoded, next to a bare encode
// of the same finished document.

#include "state/profiles/config_generation.h"

#include <benchmark/benchmark.h>

using namespace kerravo;

namespace {

// Groups and rules refer to nodes and groups by name, so the loop bounds belong together: 50
// groups of 100 members use up exactly the 5,000 nodes. Change one count and the others must
// follow, or names will point at nothing.
ordered_json largeProfile() {
    ordered_json doc = {{"mixed-port", 7890}, {"mode", "rule"}, {"log-level", "info"}};
    ordered_json proxies = ordered_json::array();
    for (int i = 0; i < 5000; ++i)
        proxies.push_back({{"name", "Node " + std::to_string(i)},
                           {"type", "ss"},
                           {"server", "node" + std::to_string(i) + ".example"},
                           {"port", 10000 + i},
                           {"cipher", "aes-128-gcm"},
                           {"password", "secret"},
                           {"udp", true}});
    doc["proxies"] = std::move(proxies);
    ordered_json groups = ordered_json::array();
    for (int g = 0; g < 50; ++g) {
        ordered_json members = ordered_json::array();
        // Each group takes its own slice of nodes: group 2 lists Node 200 to Node 299, so no node
        // is in two groups.
        for (int i = g * 100; i < g * 100 + 100; ++i)
            members.push_back("Node " + std::to_string(i));
        groups.push_back({{"name", "Group " + std::to_string(g)}, {"type", "select"}, {"proxies", members}});
    }
    doc["proxy-groups"] = std::move(groups);
    doc["dns"] = {{"enable", true}, {"nameserver", {"https://doh.pub/dns-query"}}};
    doc["proxy-providers"] = {{"remote", {{"type", "http"}, {"url", "https://example.com/p.yaml"}}}};
    ordered_json rules = ordered_json::array();
    // The remainder keeps the target among the 50 groups above: rule 137 goes to Group 37.
    for (int r = 0; r < 20000; ++r)
        rules.push_back("DOMAIN-SUFFIX,site" + std::to_string(r) + ".example,Group " +
                        std::to_string(r % 50));
    doc["rules"] = std::move(rules);
    return doc;
}

// Both benchmarks take their settings from here, so they encode the same finished document.
ConfigPatchInputs inputs() {
    ConfigPatchInputs in;
    in.profileId = QStringLiteral("1765800000000");
    in.overrideData.enable = true;
    in.overrideData.rule.addedRules = {Rule{QStringLiteral("1"), QStringLiteral("DOMAIN,a.example,DIRECT")}};
    // Only builds a string and touches no disk. The three-argument arg() fills the markers in one
    // pass, so a percent sign inside the url is not taken for a marker.
    in.providerPath = [](const QString &id, const QString &kind, const QString &url) {
        return std::optional<QString>(QStringLiteral("/home/profiles/providers/%1/%2/%3").arg(id, kind, url));
    };
    return in;
}

void GenerateCoreConfig(benchmark::State &state) {
    const ordered_json profile = largeProfile();
    const ConfigPatchInputs in = inputs();
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Patching consumes its document, so each iteration needs a new copy, made while the clock
        // is stopped.
        ordered_json document = profile; // the core's answer, handed over by value
        state.ResumeTiming();
        // Moved in, so that no second deep copy is timed along with the patch and the encode.
        const std::string text = patchConfigDocument(std::move(document), in).dump();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(GenerateCoreConfig)->Unit(benchmark::kMillisecond);

void BareEncodeOfTheSameDocument(benchmark::State &state) {
    // Patched once before the loop, which leaves only dump() in the timing.
    const ordered_json finished = patchConfigDocument(largeProfile(), inputs());
    for (auto _ : state) {
        const std::string text = finished.dump();
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BareEncodeOfTheSameDocument)->Unit(benchmark::kMillisecond);

} // namespace
