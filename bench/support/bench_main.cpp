#include <QCoreApplication>

#include <benchmark/benchmark.h>

// Every benchmark program runs with a Qt application object, so benchmarks
// may use the event loop, sockets and timers.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
