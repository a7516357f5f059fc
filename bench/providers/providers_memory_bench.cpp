// The real core's peak resident memory (VmHWM) when http rule providers of
// large documents arrive at once: one to eight documents of 8 to 60 MB, each
// of the three behaviours, in YAML and as text. Each case runs a fresh core.
// Beside the peak stand the core's size before the providers, the bytes of
// the documents themselves (what any reader of them holds at least), and the
// peak over the core's own size in bytes of document parsed at once.

#include "provider_load.h"
#include "support/run_task.h"

#include <QDir>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace kerravo;

namespace {

constexpr qint64 mib = 1024 * 1024;
// What the core parses at once, at most (ProviderStore::parseBudgetBytes).
constexpr qint64 parseBudget = 64 * mib;

void PeakWhileParsing(benchmark::State &state, const char *behavior, bool text, bool spoiled) {
    const qint64 bytes = state.range(0) * mib;
    const int count = int(state.range(1));
    const QByteArray document = test::ruleDocument(bytes, QString::fromLatin1(behavior), text, spoiled);
    test::ProviderLoad load;
    for (auto _ : state)
        load = test::loadRuleProviders(QDir(test::binDir()).filePath(QStringLiteral("KerravoCore")), count,
                                       document, QString::fromLatin1(behavior), text, 600000);
    if (!load.finished) {
        state.SkipWithError("the providers did not all load in time");
        return;
    }
    const double parsedAtOnce = double(
        std::min<qint64>(qint64(count) * document.size(), std::max<qint64>(parseBudget, document.size())));
    state.counters["doc_MB"] = double(document.size()) / mib;
    state.counters["before_MB"] = double(load.beforeKib) / 1024;
    state.counters["peak_MB"] = double(load.peakKib) / 1024;
    state.counters["after_MB"] = double(load.afterKib) / 1024;
    state.counters["all_docs_MB"] = double(count) * document.size() / mib;
    state.counters["peak_over_parsed"] = (double(load.peakKib - load.beforeKib) * 1024) / parsedAtOnce;
    state.counters["loaded"] = load.loaded;
    state.counters["refused"] = load.refused;
}

void sizes(benchmark::internal::Benchmark *b) {
    b->ArgNames({"MB", "providers"});
    for (const auto &[size, count] : {std::pair{8, 1}, {20, 1}, {60, 1}, {60, 4}, {60, 8}, {8, 8}})
        b->Args({size, count});
    b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

BENCHMARK_CAPTURE(PeakWhileParsing, domain_yaml_refused, "domain", false, true)->Apply(sizes);
BENCHMARK_CAPTURE(PeakWhileParsing, domain_yaml, "domain", false, false)->Apply(sizes);
BENCHMARK_CAPTURE(PeakWhileParsing, classical_yaml, "classical", false, false)->Apply(sizes);
BENCHMARK_CAPTURE(PeakWhileParsing, ipcidr_yaml, "ipcidr", false, false)->Apply(sizes);
BENCHMARK_CAPTURE(PeakWhileParsing, domain_text, "domain", true, false)->Apply(sizes);
