// Reading the core's two large reports into records, next to a bare parse of
// the same bytes by plain nlohmann::json and by simdjson: the ratios are the
// figures. Writing them back is measured too.

#include "models/group.h"
#include "models/tracker_info.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <string>

using namespace kerravo;

namespace {

// Two synthetic reports are built once as text, then read into Group and TrackerInfo records
// through each JSON library, beside parses that stop at the document. The read benchmarks parse
// inside the timed loop and check the number of records, so a reader that drops entries fails
// instead of looking fast. The write benchmarks read their records once before the loop and time
// only the way back to text. Reads and parses also report bytes processed, which makes them
// comparable on the same text.
constexpr int kProxies = 5000;
constexpr int kGroups = 300;
constexpr int kMembersPerGroup = 50;
constexpr int kConnections = 10000;

// The flag and the Chinese characters make readers handle multi-byte UTF-8 in keys as well as
// values. The number keeps the names distinct, so no proxy overwrites another in the report.
std::string proxyName(int i) {
    return "🇭🇰 香港 " + std::to_string(i) + " | IPLC";
}

// A getProxies answer: every proxy and group by name, GLOBAL listing them all.
const std::string &proxiesReport() {
    // Built on the first call and kept for the whole process. The benchmarks call this before
    // their timed loop, so building the text is not measured.
    static const std::string text = [] {
        json report = json::object();
        json globalAll = json::array();
        for (int g = 0; g < kGroups; ++g) {
            const std::string name = "group " + std::to_string(g);
            json all = json::array();
            // Each group starts 17 proxies after the one before, so neighbouring groups share
            // members: group 0 lists 0 to 49 and group 1 lists 17 to 66. The modulo wraps the last
            // ones, as group 299 would start at 5083 and starts at 83.
            for (int m = 0; m < kMembersPerGroup; ++m)
                all.push_back(proxyName((g * 17 + m) % kProxies));
            report[name] = {{"name", name},
                            {"type", g % 3 == 0 ? "URLTest" : "Selector"},
                            {"all", all},
                            {"now", all[0]},
                            {"hidden", g % 10 == 0},
                            {"testUrl", "https://127.0.0.1/generate_204"},
                            {"icon", ""},
                            {"udp", true},
                            {"history", json::array()},
                            {"alive", true}};
            globalAll.push_back(name);
        }
        // The type given here is what both group readers compare with to pass over plain proxies,
        // so the two must change together.
        for (int i = 0; i < kProxies; ++i) {
            const std::string name = proxyName(i);
            report[name] = {
                {"name", name},
                {"type", "Shadowsocks"},
                {"alive", true},
                {"udp", true},
                {"xudp", false},
                {"tfo", false},
                {"mptcp", false},
                {"smux", false},
                {"interface", ""},
                {"dialer-proxy", ""},
                {"id", "a1b2c3d4-" + std::to_string(i)},
                {"extra", json::object()},
                {"history", json::array({{{"time", "2025-10-13T09:05:00.123+08:00"}, {"delay", 120}}})}};
            // The list ends up with the 300 groups first and then the 5000 proxies, 5300 names in
            // all.
            globalAll.push_back(name);
        }
        // GLOBAL is not in its own list, so the readers, which add it separately, get it only
        // once.
        report["GLOBAL"] = {{"name", "GLOBAL"}, {"type", "Selector"}, {"all", globalAll}, {"now", "group 0"}};
        return report.dump();
    }();
    return text;
}

// A getConnections answer.
const std::string &connectionsReport() {
    static const std::string text = [] {
        json connections = json::array();
        for (int i = 0; i < kConnections; ++i) {
            // Counting from 100000 keeps the ids unique and equally long, up to 109999 for the
            // last connection.
            connections.push_back({{"id", "5c1a7a2e-8f7e-4a0b-9d1c-" + std::to_string(100000 + i)},
                                   {"metadata",
                                    {{"network", "tcp"},
                                     {"type", "HTTP"},
                                     {"sourceIP", "127.0.0.1"},
                                     {"destinationIP", "203.0.113." + std::to_string(i % 250)},
                                     {"sourceGeoIP", nullptr},
                                     {"destinationGeoIP", json::array({"US"})},
                                     {"sourceIPASN", ""},
                                     {"destinationIPASN", "AS13335 Cloudflare"},
                                     {"sourcePort", std::to_string(50000 + i % 10000)},
                                     {"destinationPort", "443"},
                                     {"inboundIP", "127.0.0.1"},
                                     {"inboundPort", "7890"},
                                     {"inboundName", "DEFAULT-MIXED"},
                                     {"inboundUser", ""},
                                     {"host", "www.example" + std::to_string(i % 500) + ".com"},
                                     {"dnsMode", "fake-ip"},
                                     {"uid", 0},
                                     {"process", "browser.exe"},
                                     {"processPath", "C:\\Program Files\\Browser\\browser.exe"},
                                     {"specialProxy", ""},
                                     {"specialRules", ""},
                                     {"remoteDestination", "203.0.113.7"},
                                     {"dscp", 0},
                                     {"sniffHost", ""}}},
                                   {"upload", 1024 * (i % 97)},
                                   {"download", 4096 * (i % 89)},
                                   {"start", "2025-10-13T09:05:00.123456789+08:00"},
                                   {"chains", json::array({proxyName(i % kProxies), "group 1", "节点选择"})},
                                   {"rule", "DomainSuffix"},
                                   {"rulePayload", "example.com"}});
        }
        json report = {{"downloadTotal", 123456789},
                       {"uploadTotal", 23456789},
                       {"connections", connections},
                       {"memory", 45678912}};
        return report.dump();
    }();
    return text;
}

// The groups in the order the global selector lists them, GLOBAL first.
QList<Group> groupsFromJson(const json &report) {
    QList<Group> groups;
    const json &global = report.at("GLOBAL");
    const auto add = [&](const json &entry) {
        // An entry that gives no group is left out without an error here; the callers notice it by
        // the count.
        if (auto group = Group::fromProxiesReport(entry, report))
            groups.append(std::move(*group));
    };
    add(global);
    for (const auto &name : global.at("all")) {
        // Plain json keeps its keys sorted, so this is a tree search and not a scan of the 5301
        // entries. Taking the name by reference avoids a string copy per lookup.
        const auto it = report.find(name.get_ref<const std::string &>());
        // A listed name with no entry of its own is passed over. Of the 5300 names, the 300 groups
        // get through.
        if (it != report.end() && it->at("type") != "Shadowsocks")
            add(*it);
    }
    return groups;
}

// The same walk as groupsFromJson, so that the two timings compare like with like. simdjson
// searches an object key by key, which for 5300 names in 5301 entries would be quadratic; the
// lookups go through one index instead, and building it is part of the measured time.
QList<Group> groupsFromSimdjson(const simdjson::dom::element &report) {
    QList<Group> groups;
    const Group::ReportIndex index(report);
    // The result is dereferenced unchecked: the report must have a GLOBAL entry, as the generated
    // one does.
    const simdjson::dom::element global = *index.find("GLOBAL");
    const auto add = [&](const simdjson::dom::element &entry) {
        if (auto group = Group::fromSimdjsonProxiesReport(entry, index))
            groups.append(std::move(*group));
    };
    add(global);
    const simdjson::dom::array all = global["all"].get_array();
    for (std::string_view name : all) {
        const simdjson::dom::element *entry = index.find(name);
        if (entry && std::string_view((*entry)["type"]) != "Shadowsocks")
            add(*entry);
    }
    return groups;
}

QList<TrackerInfo> trackersFromJson(const json &report) {
    QList<TrackerInfo> out;
    const json &connections = report.at("connections");
    // Room for every connection is taken at once, so regrowing the list does not add to the
    // reading time.
    out.reserve(static_cast<qsizetype>(connections.size()));
    for (const auto &c : connections)
        if (auto info = TrackerInfo::fromJson(c))
            out.append(std::move(*info));
    return out;
}

// The elements point into the parser's document, so the parser must outlive this call and must not
// parse again during it.
QList<TrackerInfo> trackersFromSimdjson(const simdjson::dom::element &report) {
    QList<TrackerInfo> out;
    const simdjson::dom::array connections = report["connections"].get_array();
    out.reserve(static_cast<qsizetype>(connections.size()));
    for (simdjson::dom::element c : connections)
        if (auto info = TrackerInfo::fromSimdjson(c))
            out.append(std::move(*info));
    return out;
}

// Builds the whole array in memory; ordered_json keeps keys in the order they were inserted.
// Callers dump the result, so both steps are timed.
template <typename Records> ordered_json writeAll(const Records &records) {
    ordered_json out = ordered_json::array();
    for (const auto &r : records)
        out.push_back(r.toJson());
    return out;
}

void setBytes(benchmark::State &state, const std::string &text) {
    // The iteration count is multiplied in because the library wants the bytes of the whole run,
    // so this is called after the loop.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

using Document = const std::string &(*)();

// The bare parses the record readers are measured against.
void ParsePlainJson(benchmark::State &state, Document document) {
    const std::string &text = document();
    for (auto _ : state)
        benchmark::DoNotOptimize(json::parse(text));
    setBytes(state, text);
}

void ParseSimdjson(benchmark::State &state, Document document) {
    const std::string &text = document();
    // One parser serves all iterations and reuses its buffers, so allocation weighs on the first
    // pass and not on each one.
    simdjson::dom::parser parser;
    for (auto _ : state)
        benchmark::DoNotOptimize(parser.parse(text).value());
    setBytes(state, text);
}

// For scale only: what reports must not be read with (linear insert per key).
void ParseOrderedJson(benchmark::State &state, Document document) {
    const std::string &text = document();
    for (auto _ : state)
        benchmark::DoNotOptimize(ordered_json::parse(text));
    setBytes(state, text);
}

void Proxies_ReadGroupsPlainJson(benchmark::State &state) {
    const std::string &text = proxiesReport();
    for (auto _ : state) {
        // The parsed tree is a temporary, so freeing it is part of each iteration's time.
        auto groups = groupsFromJson(json::parse(text));
        // The one extra group is GLOBAL, which makes 301.
        if (groups.size() != kGroups + 1)
            state.SkipWithError("wrong group count");
        benchmark::DoNotOptimize(groups);
    }
    setBytes(state, text);
}

void Proxies_ReadGroupsSimdjson(benchmark::State &state) {
    const std::string &text = proxiesReport();
    // Each parse overwrites the document of the one before, so nothing may hold on to an element
    // beyond its iteration.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        auto groups = groupsFromSimdjson(parser.parse(text).value());
        if (groups.size() != kGroups + 1)
            state.SkipWithError("wrong group count");
        benchmark::DoNotOptimize(groups);
    }
    setBytes(state, text);
}

void Proxies_WriteGroups(benchmark::State &state) {
    // Reading happens once, outside the loop, and goes through plain json; only the writing is
    // timed.
    const QList<Group> groups = groupsFromJson(json::parse(proxiesReport()));
    for (auto _ : state)
        benchmark::DoNotOptimize(writeAll(groups).dump());
}

void Connections_ReadTrackersPlainJson(benchmark::State &state) {
    const std::string &text = connectionsReport();
    for (auto _ : state) {
        auto trackers = trackersFromJson(json::parse(text));
        // All 10000 generated connections must read; one dropped by the reader ends the run with
        // an error.
        if (trackers.size() != kConnections)
            state.SkipWithError("a connection did not read");
        benchmark::DoNotOptimize(trackers);
    }
    setBytes(state, text);
}

void Connections_ReadTrackersSimdjson(benchmark::State &state) {
    const std::string &text = connectionsReport();
    simdjson::dom::parser parser;
    for (auto _ : state) {
        auto trackers = trackersFromSimdjson(parser.parse(text).value());
        if (trackers.size() != kConnections)
            state.SkipWithError("a connection did not read");
        benchmark::DoNotOptimize(trackers);
    }
    setBytes(state, text);
}

void Connections_WriteTrackers(benchmark::State &state) {
    const QList<TrackerInfo> trackers = trackersFromJson(json::parse(connectionsReport()));
    for (auto _ : state)
        benchmark::DoNotOptimize(writeAll(trackers).dump());
}

} // namespace

// The report function is passed, not its text, so nothing is built at registration; the text is
// made when a benchmark first asks for it.
BENCHMARK_CAPTURE(ParsePlainJson, proxies, proxiesReport)->Unit(benchmark::kMillisecond);
// Only this report is parsed so, because its top object alone has 5301 keys: comparing each new
// key with those before it takes about 14 million comparisons. The largest object in the
// connections report has 24.
BENCHMARK_CAPTURE(ParseOrderedJson, proxies, proxiesReport)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParseSimdjson, proxies, proxiesReport)->Unit(benchmark::kMillisecond);
BENCHMARK(Proxies_ReadGroupsPlainJson)->Unit(benchmark::kMillisecond);
BENCHMARK(Proxies_ReadGroupsSimdjson)->Unit(benchmark::kMillisecond);
BENCHMARK(Proxies_WriteGroups)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParsePlainJson, connections, connectionsReport)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParseSimdjson, connections, connectionsReport)->Unit(benchmark::kMillisecond);
BENCHMARK(Connections_ReadTrackersPlainJson)->Unit(benchmark::kMillisecond);
BENCHMARK(Connections_ReadTrackersSimdjson)->Unit(benchmark::kMillisecond);
BENCHMARK(Connections_WriteTrackers)->Unit(benchmark::kMillisecond);
