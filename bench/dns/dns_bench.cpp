// The core's resolver in this process: answers a second for a name it holds
// in its cache, and for names it must ask its upstream (Debian's dnsmasq on
// loopback) each time.

#include "dataplane/dns_message.h"
#include "dataplane/dns_resolver.h"
#include "dns_peers.h"
#include "support/run_task.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace kerravo;
using json = nlohmann::json;

namespace {

// Both benchmarks share one process-wide Rig, which owns the upstream server and a resolver
// configured to forward to it. Each iteration builds a query, hands it to the resolver and runs an
// event loop until the answer is there, so the rates are for one query at a time. The cached case
// asks for its name once before timing starts, while the other takes a new name per iteration. A
// failed start is kept in problem, which both check before they touch the resolver.
struct Rig {
    test::Dnsmasq upstream;
    std::unique_ptr<corepeer::DnsResolver> resolver;
    QString problem;

    Rig() {
        // Every name under bench.test has the one address.
        if (!upstream.start({{"bench.test", "10.0.0.1"}}, 3600)) {
            // Returning here leaves resolver null, so answer must not be called while problem is
            // set.
            problem = QStringLiteral("dnsmasq does not start");
            return;
        }
        resolver = std::make_unique<corepeer::DnsResolver>([](kerravo::LogLevel, const QString &) {});
        resolver->apply(
            json{{"dns",
                  {{"enable", true},
                   {"enhanced-mode", "normal"},
                   {"nameserver", {QStringLiteral("127.0.0.1:%1").arg(upstream.port()).toStdString()}}}}},
            nullptr);
    }
    static Rig &instance() {
        static Rig rig;
        return rig;
    }
    bool answer(const QString &name) {
        const QByteArray query = corepeer::dns::buildQuery(0x1234, name, corepeer::dns::typeA);
        const auto reply = test::runInLoop(resolver->answer(query, QStringLiteral("127.0.0.1:5300")), 5000);
        return reply && !reply->isEmpty();
    }
};

void BM_DnsFromCache(benchmark::State &state) {
    Rig &rig = Rig::instance();
    // The check of problem comes first to keep answer off a null resolver; the call itself puts
    // the name in the cache before timing.
    if (!rig.problem.isEmpty() || !rig.answer(QStringLiteral("cached.bench.test"))) {
        state.SkipWithError(rig.problem.isEmpty() ? "no answer" : qPrintable(rig.problem));
        return;
    }
    for (auto _ : state)
        if (!rig.answer(QStringLiteral("cached.bench.test"))) {
            state.SkipWithError("no answer");
            return;
        }
    state.counters["answers_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DnsFromCache)->UseRealTime();

void BM_DnsThroughUpstream(benchmark::State &state) {
    Rig &rig = Rig::instance();
    if (!rig.problem.isEmpty()) {
        state.SkipWithError(qPrintable(rig.problem));
        return;
    }
    // A new name each time: nothing is cached.
    static qint64 next = 0;
    // The counter is static because the library may call this function several times to settle the
    // iteration count, and restarting it would repeat names.
    for (auto _ : state)
        if (!rig.answer(QStringLiteral("n%1.bench.test").arg(++next))) {
            state.SkipWithError("no answer");
            return;
        }
    state.counters["answers_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DnsThroughUpstream)->UseRealTime();

} // namespace
