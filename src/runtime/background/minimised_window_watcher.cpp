/*
 * Decides from two sources when the client sleeps and wakes: events sent by the window, and a
 * periodic job that asks the window for its state. Both write the same minimised flag and time
 * stamp; here only the periodic check turns a long enough stay into deep background, while either
 * source can end it. Entering and leaving switch three managers, swap this object's jobs in the
 * coordinator and then run the page's callback last. The state queries are coroutines, so after
 * each wait the code tests that the object still exists before it writes to a member.
 */
#include "runtime/background/minimised_window_watcher.h"

#include "runtime/background/timer_manager.h"
#include "runtime/diagnostic_logger.h"
#include "runtime/timer_coordinator.h"

namespace kerravo {

namespace {
QString flag(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

MinimisedWindowWatcher::MinimisedWindowWatcher() : MinimisedWindowWatcher(Options{}) {}

// The pointers are borrowed and not deleted here, so what they point to must outlive this object.
MinimisedWindowWatcher::MinimisedWindowWatcher(Options options)
    : clock_(options.clock), coordinator_(options.coordinator), diagnostics_(options.diagnostics),
      timers_(options.timers), configuredWindow_(options.window), out_(std::move(options.out)) {}

MinimisedWindowWatcher::~MinimisedWindowWatcher() {
    // Ending the lifetime first makes a suspended start or state check return when it wakes,
    // before it reads a member. The listener entry and the jobs hold this pointer too, so they go
    // before the members do.
    lifetime_.end();
    if (window_)
        window_->removeListener(this);
    unregisterJobs();
}

MinimisedWindowWatcher &MinimisedWindowWatcher::instance() {
    // Created on first use and never deleted, so its destructor does not run at process exit, when
    // the objects it calls could already be gone.
    static MinimisedWindowWatcher *manager = new MinimisedWindowWatcher;
    return *manager;
}

TimerCoordinator &MinimisedWindowWatcher::coordinator() const {
    return coordinator_ ? *coordinator_ : TimerCoordinator::instance();
}

DiagnosticLogger &MinimisedWindowWatcher::diagnostics() const {
    return diagnostics_ ? *diagnostics_ : DiagnosticLogger::instance();
}

TimerManager &MinimisedWindowWatcher::timers() const {
    return timers_ ? *timers_ : TimerManager::instance();
}

QCoro::Task<> MinimisedWindowWatcher::initialize(Callback onEnterDeepBackground,
                                                 Callback onExitDeepBackground) {
    // initializing_ covers the time spent in the waits below. Without it, a second call in that
    // gap would replace the callbacks and add the listener again.
    if (initialized_ || initializing_)
        co_return;
    const LifetimeToken alive = lifetime_.token();
    initializing_ = true;
    onEnter_ = std::move(onEnterDeepBackground);
    onExit_ = std::move(onExitDeepBackground);
    log(QStringLiteral("初始化 Windows 深度后台管理器"));

    WindowStateSource *window = configuredWindow_ ? configuredWindow_ : WindowStateSource::instance();
    std::optional<bool> minimized;
    std::optional<bool> focused;
    // window_ is set only once the listener is accepted, so the failure path removes just what was
    // added. A refused listener leaves both optionals empty and ends as a failed start, the same
    // as a query without an answer.
    if (window && window->addListener(this)) {
        window_ = window;
        minimized = co_await window->isMinimized();
        if (!alive)
            co_return;
        focused = co_await window->isFocused();
        if (!alive)
            co_return;
    }
    // Cleared before the outcome is judged, so a failed start can be tried again.
    initializing_ = false;
    if (!minimized || !focused) {
        log(QStringLiteral("初始化失败: ") +
            (window ? QStringLiteral("窗口状态不可用") : QStringLiteral("没有窗口接口")));
        if (window_)
            window_->removeListener(this);
        window_ = nullptr;
        // A manager that never started keeps no page's callbacks.
        onEnter_ = nullptr;
        onExit_ = nullptr;
        co_return;
    }
    minimized_ = *minimized;
    focused_ = *focused;
    startStateChecks();
    initialized_ = true;
    out_.printLine(boxBanner({QStringLiteral("Windows 深度后台管理器 - 已启动")},
                             {QStringLiteral("功能: 检测窗口最小化，进入深度省电模式"),
                              QStringLiteral("深度后台阈值: 2 分钟"), QStringLiteral("心跳间隔: 5 分钟"),
                              QStringLiteral("当前状态: 最小化=") + flag(minimized_) +
                                  QStringLiteral(", 聚焦=") + flag(focused_)}));
}

void MinimisedWindowWatcher::startStateChecks() {
    // Owner and name joined by a dot form the key used for removal. The job drops the returned
    // task: QCoro starts a coroutine at once and lets it finish without its task object.
    coordinator().registerTimer(
        kOwner, QStringLiteral("stateCheck"), std::chrono::seconds(30), [this] { checkWindowState(); }, true,
        120);
}

QCoro::Task<> MinimisedWindowWatcher::checkWindowState() {
    // This copy is compared with window_ after each wait. dispose() clears the member, so an
    // answer that arrives afterwards is dropped.
    WindowStateSource *window = window_;
    if (!window)
        co_return;
    const LifetimeToken alive = lifetime_.token();
    // Read before the wait, to compare the answer with the last known state. If a minimise event
    // was handled earlier, this is already true and the event's stamp stands.
    const bool wasMinimized = minimized_;
    const std::optional<bool> minimized = co_await window->isMinimized();
    if (!alive || window_ != window || !minimized)
        co_return; // gone, released meanwhile, or the window did not answer
    minimized_ = *minimized;
    const std::optional<bool> focused = co_await window->isFocused();
    if (!alive || window_ != window || !focused)
        co_return;
    focused_ = *focused;

    const qint64 now = clock().nowUs();
    // Only a change from shown to minimised sets the stamp. Setting it at each check would start
    // the two minutes over every time.
    if (minimized_ && !wasMinimized) {
        minimizedAtUs_ = now;
        log(QStringLiteral("窗口已最小化"));
    } else if (!minimized_ && wasMinimized) {
        minimizedAtUs_.reset();
        if (deepBackground_)
            exitDeepBackground();
        log(QStringLiteral("窗口已恢复"));
    }
    // Example with checks every 30 seconds: minimised at second 10, the check at second 120 sees
    // 110 seconds and waits, and the one at second 150 sees 140 and enters.
    if (minimized_ && !deepBackground_ && minimizedAtUs_ && now - *minimizedAtUs_ > kDeepThresholdUs)
        enterDeepBackground();
}

void MinimisedWindowWatcher::enterDeepBackground() {
    if (deepBackground_)
        return;
    // Set before the managers are switched, so a repeated or nested call stops at the guard.
    deepBackground_ = true;
    log(QStringLiteral("🌙 进入深度后台模式"));
    out_.printLine(
        boxBanner({QStringLiteral("进入深度后台模式")},
                  {QStringLiteral("原因: 窗口最小化超过 2 分钟"), QStringLiteral("措施:"),
                   QStringLiteral("   - 暂停非关键定时器"), QStringLiteral("   - 降低状态检查频率"),
                   QStringLiteral("   - 启动低频心跳定时器"), QStringLiteral("代理功能: 保持正常运行")}));
    timers().enterDeepBackground();
    diagnostics().enterDeepBackground();
    coordinator().enterDeepBackground();

    TimerCoordinator &c = coordinator();
    // Polling is slowed from 30 to 60 seconds but not stopped, because a check that finds the
    // window shown can end deep background even when no restore event arrives.
    c.unregister(kOwner + QStringLiteral(".stateCheck"));
    c.registerTimer(
        kOwner, QStringLiteral("stateCheckDeep"), std::chrono::seconds(60), [this] { checkWindowState(); },
        true, 60);
    c.registerTimer(
        kOwner, QStringLiteral("deepHeartbeat"), std::chrono::seconds(300),
        [this] { log(QStringLiteral("💤 深度后台心跳")); }, true, 12);

    // Runs last, with all switches done. The local copy keeps the function object alive while it
    // runs, even if it calls dispose(), which clears onEnter_.
    if (Callback callback = onEnter_)
        callback();
}

// Undoes the manager switches only. Jobs and callbacks stay with the caller, because dispose()
// must neither start new checks nor call the page.
void MinimisedWindowWatcher::leaveDeepBackgroundModes() {
    timers().exitDeepBackground();
    diagnostics().exitDeepBackground();
    coordinator().exitDeepBackground();
}

void MinimisedWindowWatcher::exitDeepBackground() {
    if (!deepBackground_)
        return;
    deepBackground_ = false;
    log(QStringLiteral("☀️ 退出深度后台模式"));
    out_.printLine(boxBanner({QStringLiteral("退出深度后台模式")}, {QStringLiteral("恢复所有暂停的定时器"),
                                                                    QStringLiteral("恢复正常状态检查频率")}));
    leaveDeepBackgroundModes();

    TimerCoordinator &c = coordinator();
    c.unregister(kOwner + QStringLiteral(".stateCheckDeep"));
    c.unregister(kOwner + QStringLiteral(".deepHeartbeat"));
    startStateChecks();

    if (Callback callback = onExit_)
        callback();
}

void MinimisedWindowWatcher::onWindowEvent(WindowEvent event) {
    if (!window_)
        return; // released: a late event touches nothing
    switch (event) {
    case WindowEvent::focus:
        focused_ = true;
        if (deepBackground_)
            exitDeepBackground();
        break;
    case WindowEvent::blur:
        focused_ = false;
        break;
    case WindowEvent::minimize:
        log(QStringLiteral("窗口最小化事件"));
        minimized_ = true;
        // A repeated event keeps the first stamp, so the stay is counted from its beginning.
        if (!minimizedAtUs_)
            minimizedAtUs_ = clock().nowUs();
        break;
    case WindowEvent::restore:
        log(QStringLiteral("窗口恢复事件"));
        minimized_ = false;
        minimizedAtUs_.reset();
        if (deepBackground_)
            exitDeepBackground();
        break;
    case WindowEvent::maximize:
        minimized_ = false;
        break;
    default:
        break;
    }
}

void MinimisedWindowWatcher::unregisterJobs() {
    TimerCoordinator &c = coordinator();
    // The normal check and the two deep jobs replace each other, so some of these keys are
    // normally absent; hence the test before each removal.
    for (const char *name : {"stateCheck", "stateCheckDeep", "deepHeartbeat"}) {
        const QString key = kOwner + QLatin1Char('.') + QLatin1String(name);
        if (c.isRegistered(key))
            c.unregister(key);
    }
}

void MinimisedWindowWatcher::dispose() {
    log(QStringLiteral("释放资源"));
    if (window_)
        window_->removeListener(this);
    // From here a late event returns early, and a waiting state check sees that the window has
    // changed and stops.
    window_ = nullptr;
    // The page that gave the callbacks is going away: nothing may call it, and
    // no job of ours may run on after it. Deep background ends with us, since
    // nothing would be left to end it.
    if (deepBackground_) {
        deepBackground_ = false;
        leaveDeepBackgroundModes();
    }
    unregisterJobs();
    onEnter_ = nullptr;
    onExit_ = nullptr;
    // Lets a later initialize() start over with new callbacks.
    initialized_ = false;
}

} // namespace kerravo
