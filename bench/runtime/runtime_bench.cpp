#include "runtime/app_logger.h"
#include "runtime/global_logger.h"
#include "runtime/log.h"
#include "runtime/redact.h"
#include "runtime/simple_logger.h"
#include "runtime/timer_coordinator.h"
#include "support/manual_clock.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <climits>
#include <deque>

using namespace kerravo;

namespace {

void quietConsole(QtMsgType, const QMessageLogContext &, const QString &) {}

// Lines through AppLogger: the print hook, the routing into the log file and
// the in-memory list the logs page shows.
void BM_AppLoggerToFileAndList(benchmark::State &state) {
    QTemporaryDir docs;
    TimerCoordinator coordinator{{nullptr, [](const QString &) {}}};
    SimpleLogger file{{nullptr, &coordinator, docs.path()}};
    file.initialize();
    const QtMessageHandler original = qInstallMessageHandler(quietConsole);
    std::deque<AppLogRecord> list;
    {
        GlobalLogger global(file);
        global.initialize();
        AppLogger::instance().setSink([&list](const AppLogRecord &record) {
            list.push_back(record);
            if (list.size() > 1000)
                list.pop_front();
        });
        qint64 i = 0;
        for (auto _ : state)
            appLine(QStringLiteral("window focus changed ") + QString::number(++i));
        AppLogger::instance().setSink({});
        file.flush();
    }
    qInstallMessageHandler(original);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppLoggerToFileAndList);

// SimpleLogger alone, with a line that holds a secret to hide.
void BM_SimpleLoggerInfo(benchmark::State &state) {
    QTemporaryDir docs;
    TimerCoordinator coordinator{{nullptr, [](const QString &) {}}};
    SimpleLogger file{{nullptr, &coordinator, docs.path()}};
    file.initialize();
    const QString plain = QStringLiteral("✅ 注册定时器: DiagnosticLogger.flush (间隔: 30s, 关键: true)");
    const QString secret =
        QStringLiteral("请求头: {Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.abc, Accept: */*}");
    const bool withSecret = state.range(0) != 0;
    for (auto _ : state)
        file.info(QStringLiteral("TimerCoordinator"), withSecret ? secret : plain);
    file.flush();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimpleLoggerInfo)->Arg(0)->Arg(1);

void BM_RedactSecrets(benchmark::State &state) {
    const QString lines[] = {
        QStringLiteral("[DASHBOARD] 收到模块配置更新事件"),
        QStringLiteral(
            "[ORDER_SERVICE] GET https://panel.example.com/api/v1/user/order/fetch?current=1&pageSize=10"),
        QStringLiteral("下载订阅: https://sub.example.com/api/v1/client/subscribe?token=abcdef"),
    };
    const QString &line = lines[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(redactSecrets(line));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RedactSecrets)->DenseRange(0, 2);

// The cost of one tick with 50 registered jobs of intervals 1 s to 50 s.
void BM_TickWith50Jobs(benchmark::State &state) {
    ManualClock clock;
    TimerCoordinator coordinator{{&clock, [](const QString &) {}}};
    qint64 runs = 0;
    for (int i = 0; i < 50; ++i)
        coordinator.registerTimer(
            QStringLiteral("Bench"), QStringLiteral("job%1").arg(i), std::chrono::seconds(1 + i),
            [&runs] { ++runs; }, i % 2 == 0, INT_MAX);
    coordinator.initialize();
    for (auto _ : state)
        clock.advance(std::chrono::seconds(1));
    benchmark::DoNotOptimize(runs);
    state.SetItemsProcessed(state.iterations());
    state.counters["jobRunsPerTick"] = double(runs) / double(state.iterations());
}
BENCHMARK(BM_TickWith50Jobs);

} // namespace
