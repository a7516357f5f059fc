/*
 * Drives the background managers through the application's lifecycle. A pause records the moment,
 * tells the managers and arms clean-ups of growing strength; a resume measures the time away and
 * picks a way back, from a few delayed steps to an emergency clean-up. Two recurring checks work
 * beside this: one does maintenance by running time, the other takes a status snapshot and repairs
 * what looks overloaded. The stored lifecycle state ties the parts together, since the armed
 * clean-ups and the maintenance check read it when they fire. initialize() has to come first,
 * because it starts the managers and creates the recurring timers.
 */
#include "runtime/background/optimization_manager.h"

#include "runtime/background/background_resource_manager.h"
#include "runtime/background/boom_manager.h"
#include "runtime/background/image_cache.h"
#include "runtime/background/leak_detector.h"
#include "runtime/background/long_running_optimizer.h"
#include "runtime/background/memory_manager.h"
#include "runtime/background/timer_manager.h"
#include "runtime/diagnostic_logger.h"

#include <exception>

namespace kerravo {

namespace {
constexpr qint64 kSecondUs = 1'000'000;

// Decodes one UTF-8 line and ends it with a newline, so a whole box can be joined and printed in a
// single call.
QString wide(const char *line) {
    return QString::fromUtf8(line) + QLatin1Char('\n');
}

// Renders JSON for a log line, not for parsing: strings and keys lose their quotes, and arrays and
// objects are walked recursively. {"memoryLevel":"aggressive","keepServices":["proxy","core"]}
// becomes {memoryLevel: aggressive, keepServices: [proxy, core]}. Numbers, booleans and null fall
// through to dump().
QString jsonText(const ordered_json &value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_array()) {
        QStringList parts;
        for (const auto &item : value)
            parts << jsonText(item);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    if (value.is_object()) {
        QStringList parts;
        for (auto it = value.begin(); it != value.end(); ++it)
            parts << QString::fromStdString(it.key()) + QStringLiteral(": ") + jsonText(it.value());
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    return QString::fromStdString(value.dump());
}
} // namespace

ordered_json MemoryStatus::toJson() const {
    ordered_json out = ordered_json::object();
    out["isUnderPressure"] = isUnderPressure;
    out["imageCacheSizeMB"] = imageCacheSizeMB;
    out["imageCount"] = imageCount;
    out["dataCacheEntries"] = dataCacheEntries;
    // Derived from the flag at each call, so the two cannot disagree within one report.
    out["level"] = isUnderPressure ? "critical" : "normal";
    return out;
}

UltimateOptimizationManager::UltimateOptimizationManager() : UltimateOptimizationManager(Options{}) {}

UltimateOptimizationManager::UltimateOptimizationManager(Options options)
    : clock_(options.clock), boom_(options.boom), resources_(options.resources), leaks_(options.leaks),
      timers_(options.timers), optimizer_(options.optimizer), memory_(options.memory),
      diagnostics_(options.diagnostics), images_(options.images), out_(std::move(options.out)) {
    statistics_ = ordered_json::object();
    // Every counter must exist as a number before count() touches it, so a new counter has to be
    // added to this list as well.
    for (const char *key : {"backgroundTime", "memoryCleanups", "resourceResets", "emergencyCleanups"})
        statistics_[key] = 0;
}

UltimateOptimizationManager::~UltimateOptimizationManager() {
    // Makes delayed resume steps and a suspended critical resume stop at their token test instead
    // of using a destroyed object.
    lifetime_.end();
}

UltimateOptimizationManager &UltimateOptimizationManager::instance() {
    // Never deleted, so callbacks that hold its address stay valid until the process ends.
    static UltimateOptimizationManager *manager = new UltimateOptimizationManager;
    return *manager;
}

// This accessor and those below look the manager up at each use, so a process-wide instance is not
// requested until something needs it.
BoomManager &UltimateOptimizationManager::boom() const {
    return boom_ ? *boom_ : BoomManager::instance();
}
BackgroundResourceManager &UltimateOptimizationManager::resources() const {
    return resources_ ? *resources_ : BackgroundResourceManager::instance();
}
LeakDetector &UltimateOptimizationManager::leaks() const {
    return leaks_ ? *leaks_ : LeakDetector::instance();
}
TimerManager &UltimateOptimizationManager::timers() const {
    return timers_ ? *timers_ : TimerManager::instance();
}
LongRunningOptimizer &UltimateOptimizationManager::optimizer() const {
    return optimizer_ ? *optimizer_ : LongRunningOptimizer::instance();
}
MemoryManager &UltimateOptimizationManager::memory() const {
    return memory_ ? *memory_ : MemoryManager::instance();
}
DiagnosticLogger &UltimateOptimizationManager::diagnostics() const {
    return diagnostics_ ? *diagnostics_ : DiagnosticLogger::instance();
}
ImageCache &UltimateOptimizationManager::images() const {
    return images_ ? *images_ : ImageCache::instance();
}

// Reads the old value as an integer. On a key that was not seeded, operator[] would insert null
// and get() would throw.
void UltimateOptimizationManager::count(const char *key) {
    statistics_[key] = statistics_[key].get<qint64>() + 1;
}

// Each limit belongs to the slower path: 299 seconds away is fast, exactly 300 is normal, 900 is
// deep and 1800 is critical. A negative time, as after a clock set back, counts as fast.
UltimateOptimizationManager::ResumePath UltimateOptimizationManager::pathFor(qint64 awayUs) {
    if (awayUs < 300 * kSecondUs)
        return ResumePath::fast;
    if (awayUs < 900 * kSecondUs)
        return ResumePath::normal;
    if (awayUs < 1800 * kSecondUs)
        return ResumePath::deep;
    return ResumePath::critical;
}

void UltimateOptimizationManager::initialize() {
    if (initialized_)
        return;
    // A release before this start must not keep the new session's resumes from
    // running.
    disposed_ = false;
    // Start of the running time that status() reports and coordinationCheck() compares with its
    // limits.
    initUs_ = clock().nowUs();
    // The diagnostic logger comes before the other managers because the next line already writes
    // to it.
    diagnostics().initialize();
    diagnostics().log(kTag, QStringLiteral("开始初始化终极优化管理器"), DiagnosticLogLevel::info);
    print(wide("╔══════════════════════════════════════════════════════════════╗") +
          wide("║           终极优化管理器 - 初始化                            ║") +
          wide("╠══════════════════════════════════════════════════════════════╣") +
          wide("║ 版本: Ultimate v1.0                                          ║") +
          wide("║ 策略: 智能分级优化                                          ║") +
          wide("║ 目标: 完全解决后台卡死                                      ║") +
          wide("╠══════════════════════════════════════════════════════════════╣") +
          wide("║ 优化器状态:                                                  ║") +
          wide("║ ✓ MemoryManager - 内存管理                                  ║") +
          wide("║ ✓ BackgroundResourceManager - 资源暂停                      ║") +
          wide("║ ✓ LongRunningOptimizer - 泄漏检测                          ║") +
          wide("║ ✓ BoomManager - 事件调度                                    ║") +
          wide("║ ✓ DiagnosticLogger - 诊断日志                               ║") +
          wide("╚══════════════════════════════════════════════════════════════╝"));
    timers().initialize();
    log(QStringLiteral("✅ 定时器管理器初始化完成"));
    leaks().initialize();
    log(QStringLiteral("✅ 内存泄漏检测器初始化完成"));
    boom().initialize();
    optimizer().initialize();
    print(QStringLiteral("[Ultimate] 所有优化器初始化完成"));
    // dispose() cancels both timers by these names, so a renamed or added timer has to be changed
    // there too. They are created after boom() has been initialised.
    boom().createTimer(
        QStringLiteral("coordination_check"), std::chrono::seconds(120), [this] { coordinationCheck(); },
        true);
    boom().createTimer(
        QStringLiteral("health_monitor"), std::chrono::seconds(300), [this] { healthMonitor(); }, true);
    // Set only when every step has run. If one throws, the flag stays false and a later call goes
    // through the whole start again.
    initialized_ = true;
    diagnostics().log(kTag, QStringLiteral("终极优化管理器初始化完成"), DiagnosticLogLevel::info);
}

void UltimateOptimizationManager::onLifecycleChanged(AppLifecycleState state) {
    const AppLifecycleState old = state_;
    // Stored before the switch, so whatever the handlers call or schedule already sees the new
    // state.
    state_ = state;
    const QString change = lifecycleStateText(old) + QStringLiteral(" -> ") + lifecycleStateText(state);
    print(QStringLiteral("[Ultimate] 生命周期变化: ") + change);
    log(QStringLiteral("生命周期变化: ") + change);
    switch (state) {
    case AppLifecycleState::paused:
        enterBackground();
        break;
    case AppLifecycleState::resumed:
        resume();
        break;
    case AppLifecycleState::inactive:
        print(QStringLiteral("[Ultimate] 应用非活动"));
        boom().pauseNonCriticalSubscriptions();
        break;
    case AppLifecycleState::detached:
        print(QStringLiteral("[Ultimate] 应用分离"));
        print(QStringLiteral("[Ultimate] 执行紧急保存"));
        break;
    case AppLifecycleState::hidden:
        break;
    }
}

void UltimateOptimizationManager::enterBackground() {
    const qint64 now = clock().nowUs();
    // resume() subtracts this from its own time to choose the way back.
    backgroundEntryUs_ = now;
    print(QStringLiteral("[Ultimate] 应用进入后台"));
    log(QStringLiteral("应用进入后台，启动优化策略"));
    // Holds the moment of entry in milliseconds, not a duration, and each pause overwrites it. The
    // other statistics are counters.
    statistics_["backgroundTime"] = now / 1000;

    timers().enterBackground();
    resources().enterBackground();
    optimizer().enterBackground();
    boom().enterBackground();
    leaks().check();

    // Arms one named clean-up. resume() does not cancel these timers, so each tests the state when
    // it fires and does nothing unless the application is paused. The action is captured by value
    // because this helper has returned long before then.
    auto stage = [this](const char *name, qint64 seconds, std::function<void()> action) {
        boom().createTimer(QString::fromLatin1(name), std::chrono::seconds(seconds), [this, action] {
            if (state_ == AppLifecycleState::paused)
                action();
        });
    };
    // The delays all count from the pause, so the stages add up. After 20 minutes away the light
    // one (300 s) and the medium one (900 s) have come due, while the heavy one (1800 s) later
    // finds the application resumed and skips its work.
    stage("bg_cleanup_light", 300, [this] {
        print(QStringLiteral("[Ultimate] 后台5分钟 - 执行轻度清理"));
        optimizer().recordActivity();
        memory().trimDataCache(10);
    });
    stage("bg_cleanup_medium", 900, [this] {
        print(QStringLiteral("[Ultimate] 后台15分钟 - 执行中度清理"));
        count("memoryCleanups");
        memory().routineCleanup();
        boom().pauseNonCriticalSubscriptions();
    });
    stage("bg_cleanup_heavy", 1800, [this] {
        print(QStringLiteral("[Ultimate] 后台30分钟 - 执行重度清理"));
        optimizer().deepCleanup();
        memory().emergencyCleanup(); // not waited for
        resources().deepCleanup();
    });
    stage("bg_cleanup_critical", 3600, [this] {
        print(wide("╔══════════════════════════════════════════════════════════════╗") +
              wide("║                     紧急清理启动                              ║") +
              wide("╠══════════════════════════════════════════════════════════════╣") +
              wide("║ 原因: 后台运行超过1小时                                       ║") +
              wide("║ 措施: 完全重置非核心功能                                     ║") +
              wide("╚══════════════════════════════════════════════════════════════╝"));
        count("emergencyCleanups");
        boom().emergencyCleanup();
        print(QStringLiteral("[Ultimate] 只保留代理核心功能"));
        resources().deepCleanup();
        boom().emergencyCleanup();
    });
}

// The token is tested before disposed_, since that member may only be read while the object
// exists. Both tests are needed: dispose() leaves the lifetime running, and destruction does not
// set the flag.
void UltimateOptimizationManager::later(Clock::Duration delay, std::function<void()> action) {
    clock().singleShot(delay, [alive = lifetime_.token(), this, action = std::move(action)] {
        if (alive && !disposed_)
            action();
    });
}

void UltimateOptimizationManager::resume() {
    const qint64 now = clock().nowUs();
    // A resume without a recorded pause, for example after mere inactivity, counts as zero time
    // away and takes the fast path.
    const qint64 away = backgroundEntryUs_ ? now - *backgroundEntryUs_ : 0;
    // Cleared so that a second resume in a row does not measure the same stay again.
    backgroundEntryUs_.reset();
    // Integer division drops the rest: 299 seconds away is printed as 4 minutes.
    print(QStringLiteral("[Ultimate] 应用恢复，后台时长: %1分钟").arg(away / (60 * kSecondUs)));
    switch (pathFor(away)) {
    case ResumePath::fast:
        fastResume();
        break;
    case ResumePath::normal:
        normalResume();
        break;
    case ResumePath::deep:
        deepResume();
        break;
    case ResumePath::critical:
        // The task is not awaited. The coroutine runs up to its first wait, control returns here,
        // and the rest follows once the plan is ready.
        criticalResume();
        break;
    }
}

// Spreads the return over separate clock callbacks so the event loop can run between them. The
// delays all count from this call, not from the step before, so the last step is due 150 ms after
// it.
void UltimateOptimizationManager::fastResume() {
    print(QStringLiteral("[Ultimate] 执行快速恢复"));
    log(QStringLiteral("快速恢复模式"));
    later(Clock::Duration(0), [this] {
        timers().exitBackground();
        boom().enterForeground();
    });
    later(std::chrono::milliseconds(50), [this] { resources().restore(); });
    later(std::chrono::milliseconds(100), [this] { optimizer().exitBackground(); });
    later(std::chrono::milliseconds(150), [this] {
        // Looked up last, after exitBackground() has been called on the timer manager in the first
        // step.
        const QStringList leaked = timers().findLeaks();
        if (!leaked.isEmpty())
            log(QStringLiteral("⚠️ 检测到定时器泄漏: [%1]")
                    .arg(leaked.join(QStringLiteral(", "))));
    });
}

// Hands restoring, the optimiser's return and the memory clean-up to boom() as separate named
// tasks, while the timer manager and boom() itself are switched back directly in this call.
void UltimateOptimizationManager::normalResume() {
    print(QStringLiteral("[Ultimate] 执行正常恢复"));
    boom().addTask(
        QStringLiteral("resume_resources"), [this] { resources().restore(); }, true);
    boom().addTask(QStringLiteral("check_leaks"), [this] { optimizer().exitBackground(); });
    boom().addTask(QStringLiteral("memory_cleanup"), [this] { memory().routineCleanup(); });
    // The managed timers come back with the rest.
    timers().exitBackground();
    boom().enterForeground();
}

void UltimateOptimizationManager::deepResume() {
    print(QStringLiteral("[Ultimate] 执行深度恢复"));
    // One scheduled action holds the whole sequence, which keeps its order fixed. The reset is
    // counted when the action runs, not when it is requested.
    boom().scheduleUpdate(QStringLiteral("deep_resume"), [this] {
        count("resourceResets");
        optimizer().deepCleanup();
        memory().routineCleanup();
        // The clean-up first, then every manager back to the foreground.
        returnToForeground();
    });
}

QCoro::Task<> UltimateOptimizationManager::criticalResume() {
    // Taken before the wait, because the object may be destroyed while the plan is being made.
    const LifetimeToken alive = lifetime_.token();
    print(QStringLiteral("[Ultimate] 执行关键恢复 - 完全重置"));
    // The one-hour stage raises the same counter. A stay of 65 minutes can therefore add two: one
    // at minute 60 and one here.
    count("emergencyCleanups");
    ordered_json strategy;
    try {
        // Captures nothing, so it can run without depending on this object.
        auto plan = [] {
            ordered_json map = ordered_json::object();
            map["memoryLevel"] = "aggressive";
            map["resourceLevel"] = "complete";
            map["keepServices"] = ordered_json::array({"proxy", "core"});
            return map;
        };
        strategy = co_await boom().runTask(std::move(plan));
    } catch (...) {
        // An empty object, not null: value() throws on null. With no keys both tests below get "",
        // so the clean-ups are skipped and the return to the foreground still happens.
        strategy = ordered_json::object();
    }
    if (!alive)
        co_return;
    print(QStringLiteral("[Ultimate] 执行清理策略: ") + jsonText(strategy));
    if (strategy.value("memoryLevel", "") == "aggressive")
        memory().emergencyCleanup(); // not waited for
    if (strategy.value("resourceLevel", "") == "complete")
        resources().deepCleanup();
    // However long the stay, the way back ends in the foreground.
    returnToForeground();
}

// Counterpart of the enterBackground() calls made on these four managers at the pause. A manager
// added there needs its way back here and in the fast and normal paths.
void UltimateOptimizationManager::returnToForeground() {
    timers().exitBackground();
    boom().enterForeground();
    resources().restore();
    optimizer().exitBackground();
}

void UltimateOptimizationManager::coordinationCheck() {
    // While paused, the staged clean-ups do this work.
    if (state_ == AppLifecycleState::paused)
        return;
    const qint64 now = clock().nowUs();
    const qint64 running = initUs_ ? now - *initUs_ : 0;
    // The larger limit has to come first, or the six-hour test would catch everything. Example: 7
    // hours (25200 s) gets routine maintenance, 13 hours (46800 s) deep maintenance; exactly 12
    // hours is still routine because the test is strict.
    if (running > 43200 * kSecondUs) {
        print(QStringLiteral("[Ultimate] 执行深度维护"));
        count("resourceResets");
        boom().scheduleUpdate(QStringLiteral("deep_maintenance"), [this] {
            memory().routineCleanup();
            optimizer().deepCleanup();
            resources().deepCleanup();
        });
    } else if (running > 21600 * kSecondUs) {
        print(QStringLiteral("[Ultimate] 执行例行维护"));
        boom().addTask(QStringLiteral("routine_memory"), [this] { memory().routineCleanup(); });
        boom().addTask(QStringLiteral("routine_leak_check"), [this] { optimizer().recordActivity(); });
    }
}

void UltimateOptimizationManager::healthMonitor() {
    bool repair = false;
    ordered_json report;
    try {
        // A single snapshot serves both the test and the repair, so autoRepair() judges the same
        // figures that triggered it.
        report = status();
        const bool critical = report["memoryStatus"].value("level", "") == "critical";
        const auto &boomStatus = report["boomStatus"];
        // Presence and type are checked before the number is read. The limit is strict: 20 active
        // timers ask for nothing, 21 ask for a repair.
        const bool manyTimers = boomStatus.contains("activeTimers") &&
                                boomStatus["activeTimers"].is_number_integer() &&
                                boomStatus["activeTimers"].get<qint64>() > 20;
        repair = critical || manyTimers;
    } catch (...) {
        repair = false; // a failing test asks for nothing
    }
    // Called outside the try block above; autoRepair() catches its own exceptions.
    if (repair)
        autoRepair(report);
}

// Tests each cause again, because either one alone can lead here. With normal memory and 21
// timers, only the second part runs. One try block covers both, so an exception in the memory part
// also skips the timer part.
void UltimateOptimizationManager::autoRepair(const ordered_json &report) {
    try {
        print(QStringLiteral("[Ultimate] 检测到异常，执行自动修复"));
        if (report["memoryStatus"].value("level", "") == "critical") {
            print(QStringLiteral("[Ultimate] 执行紧急内存清理"));
            memory().emergencyCleanup();
            images().clear();
            images().clearLiveImages();
        }
        const auto &boomStatus = report["boomStatus"];
        if (boomStatus.value("activeTimers", 0) > 20) {
            print(QStringLiteral("[Ultimate] 修复资源泄漏"));
            boom().emergencyCleanup();
            optimizer().deepCleanup();
        }
    } catch (const std::exception &e) {
        print(QStringLiteral("[Ultimate] 处理异常时出错: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        print(QStringLiteral("[Ultimate] 处理异常时出错: unknown error"));
    }
}

// Builds a new report at each call and keeps nothing. healthMonitor() and autoRepair() look up
// "memoryStatus" and "boomStatus" by name, so renaming those keys would break the repair test.
ordered_json UltimateOptimizationManager::status() const {
    const qint64 now = clock().nowUs();
    MemoryStatus memoryStatus;
    memoryStatus.isUnderPressure = memory().isUnderPressure();
    // Converted to double before the division to keep fractions: 1572864 bytes give 1.5, where
    // integer division would give 1.
    memoryStatus.imageCacheSizeMB = double(images().currentSizeBytes()) / 1048576.0;
    memoryStatus.imageCount = images().currentSize();
    memoryStatus.dataCacheEntries = memory().dataCache().length();

    ordered_json boomStatus = ordered_json::object();
    boomStatus["activeTimers"] = boom().timerCount();

    ordered_json out = ordered_json::object();
    // Zero until the first initialize(), when no start time is known.
    out["runningTime"] = durationText(initUs_ ? now - *initUs_ : 0).toStdString();
    out["currentState"] = lifecycleStateText(state_).toStdString();
    out["memoryStatus"] = memoryStatus.toJson();
    out["resourceStatus"] = ordered_json::object();
    out["boomStatus"] = std::move(boomStatus);
    out["timerStatus"] = timers().status();
    out["leakReport"] = leaks().report();
    out["performanceMetrics"] = statistics_;
    return out;
}

void UltimateOptimizationManager::dispose() {
    print(QStringLiteral("[Ultimate] 销毁优化管理器"));
    // Set first, so delayed resume steps that fire from now on do nothing. It stays set until the
    // next initialize().
    disposed_ = true;
    // Cancelled by name before boom() is disposed of, because their callbacks hold this pointer.
    // The list must match the names used in initialize() and enterBackground().
    for (const char *name : {"coordination_check", "health_monitor", "bg_cleanup_light", "bg_cleanup_medium",
                             "bg_cleanup_heavy", "bg_cleanup_critical"})
        boom().cancelTimer(QString::fromLatin1(name));
    boom().dispose();
    optimizer().dispose();
    memory().dispose();
    // Lets initialize() run again, which restarts the managers and creates the recurring timers
    // anew.
    initialized_ = false;
}

} // namespace kerravo
