/*
 * Ties the home page's parts to the application's services and to the view. The constructor hands
 * each part the hooks it needs, onSetUp() attaches listeners, timers and animation controllers,
 * and onDispose() detaches them again. Events from the bus and the providers pass through checks
 * for a mounted page, and in most cases a foreground one, before they reach the switch, the module
 * configuration or the notices. Coroutines take an alive token before their first pause and test
 * it before using the page again.
 */
#include "dashboard_page_state.h"
#include "runtime/log_text.h"

#include "l10n/app_messages.h"
#include "runtime/background/animation_control.h"
#include "runtime/background/pausable_subscription.h"
#include "runtime/event_bus.h"
#include "runtime/log.h"
#include "ui/widgets/dialogs.h"

#include <exception>

namespace kerravo {

DashboardPageState::DashboardPageState(QObject *parent)
    : DashboardPageState(DashboardPageServices::current(), DashboardPageServices::current().sw.clockRef(),
                         parent) {}

// The initialisers read s_, and recovery_ takes lifecycle_, modules_ and core_. Members are built
// in the order of their declaration, so these must stay declared ahead of the parts that use them.
DashboardPageState::DashboardPageState(DashboardServices services, Clock &clock, QObject *parent)
    : PageState(parent), s_(std::move(services)), clock_(clock), bus_(s_.page.busRef()),
      lifecycle_(*this, clock_,
                 {.redraw = [this] { publishChanges(); },
                  .animationsChanged = [this] { emit animationsChanged(); },
                  .log = [this](const QString &line) { logThrough(s_.sw.log, line); }}),
      modules_(lifecycle_, s_.page.readBool), core_(lifecycle_, {.coreStatus = s_.page.coreStatus,
                                                                 .listenCoreStatus = s_.page.listenCoreStatus,
                                                                 .restartCore = s_.page.restartCore,
                                                                 .showDialog = s_.page.showDialog}),
      notices_(lifecycle_, {.fetchNotices = s_.page.fetchNotices,
                            .findPopupNotice = s_.page.findPopupNotice,
                            .clearDismissedNotice = s_.page.clearDismissedNotice,
                            .markNoticeDismissed = s_.page.markNoticeDismissed,
                            .showDialog = s_.page.showDialog,
                            .requestAnnouncements = [this] { emit announcementsRequested(); },
                            .announcementsClosed = [this] { return untilAnnouncementsClosed(); },
                            .pageShown = [this] { return pageShown_; },
                            .untilPageShown = [this] { return untilPageShown(); },
                            .lastInputMs = s_.page.lastInputMs}),
      recovery_(lifecycle_, modules_, core_,
                {.isWindowFocused = s_.page.isWindowFocused,
                 .isWindowShown = s_.page.isWindowShown,
                 .optimizationLifecycleChanged = s_.page.optimizationLifecycleChanged,
                 .appLog = s_.page.appLog,
                 .memoryEmergencyCleanup = s_.page.memoryEmergencyCleanup}) {
    // Works on a copy, so the switch runs on this page's clock while s_.sw keeps its own setting.
    DashboardCollaborators c = s_.sw;
    c.clock = &clock_;
    // The switch's messages go through the page's messenger.
    switch_ =
        std::make_unique<DashboardSwitch>(std::move(c), [this](const Snack &message) { showSnack(message); });
    connect(switch_.get(), &DashboardSwitch::runningChanged, this, [this] { safeSetState(); });
}

DashboardPageState::~DashboardPageState() {
    dispose();
}

void DashboardPageState::onSetUp() {
    const AliveToken alive = aliveToken();
    const DashboardPageHooks &h = s_.page;

    // Lifecycle and window callbacks come from the view (lifecycleChanged,
    // onWindowFocus, onWindowBlur) from here on.
    h.memoryInitialize();
    checkWindowFocus();
    log(QStringLiteral("[DASHBOARD] 桌面端窗口监听已启用"));
    // The window manager keeps these callbacks, so each tests the token before it touches the
    // page.
    auto onEnter = [this, alive] {
        if (stillAlive(alive))
            onEnterDeepBackground();
    };
    auto onExit = [this, alive] {
        if (stillAlive(alive))
            onExitDeepBackground();
    };
    h.windowsInitialize(std::move(onEnter), std::move(onExit));
    log(QStringLiteral("[DASHBOARD] Windows 深度后台管理器已启用"));
    // These tasks are not awaited: each runs until its first pause and set-up then goes on, so
    // nothing below may rely on their results.
    startOptimization();
    loadDynamicAppName();
    loadModuleConfig();
    after(initialLoadingPause, [this] { safeSetState([this] { isInitialLoading_ = false; }); });

    importSubscription_ =
        GatedSubscription::listen(QStringLiteral("subscription_import"), bus_.onSubscriptionImported(),
                                  [this](bool success) { onSubscriptionImported(success); });
    // After the first frame (the view is on screen by the next event).
    after(Clock::Duration{0}, [this] {
        onFirstFrame();
        // A page first built in the background leaves its animations off here.
        if (foreground())
            lifecycle_.startAnimations();
    });
    moduleConfigSubscription_ = GatedSubscription::listen(
        QStringLiteral("module_config"), bus_.onModuleConfigUpdated(), [this] { onModuleConfigUpdated(); });
    h.registerSubscription(moduleConfigSubscription_);

    // Gives the switch the present state before listening, as the listener reports changes and
    // onRunningChanged() drops a value equal to the current one.
    switch_->onRunStateChanged(h.isRunTimeSet());
    listeners_.append(h.listenRunTimeSet([this](bool isSet) { onRunningChanged(isSet); }));
    listeners_.append(h.listenSubscriptionStatus(
        [this](SubscriptionStatus status) { switch_->onSubscriptionStatusChanged(status); }));
    listeners_.append(
        h.listenGroups([this](const std::optional<QList<Group>> &previous, const QList<Group> &groups) {
            switch_->onGroupsLoaded(previous, groups);
        }));
    // follow() may return an empty function, and then there is nothing to cancel later.
    if (DashboardPageHooks::Cancel stop = core_.follow())
        listeners_.append(std::move(stop));

    // The order is fixed by animationControls(): pulse first, then rotation. The names logged
    // below depend on it.
    const QList<std::shared_ptr<AnimationControl>> animations = lifecycle_.animationControls();
    h.registerAnimation(animations.at(0));
    log(QStringLiteral("[BackgroundResource] 注册动画: pulse"));
    h.registerAnimation(animations.at(1));
    log(QStringLiteral("[BackgroundResource] 注册动画: rotation"));
}

QCoro::Task<> DashboardPageState::startOptimization() {
    const AliveToken alive = aliveToken();
    co_await s_.page.optimizationInitialize();
    if (stillAlive(alive))
        log(QStringLiteral("[DASHBOARD] 终极优化管理器初始化完成"));
}

void DashboardPageState::onDispose() {
    // The page releases what it owns only: its deep-background callbacks, its
    // timers, subscriptions, listeners and animations. The optimisation,
    // memory and long-running managers serve the whole application and stay
    // as they are, so a page built after a new login finds them running.
    s_.page.minimisedWatcherDispose();
    // This also cancels the delayed notice checks and the subscription retry, which were all set
    // through after().
    lifecycle_.dispose();
    if (moduleConfigSubscription_)
        moduleConfigSubscription_->cancel();
    if (importSubscription_)
        importSubscription_->cancel();
    for (const auto &cancel : listeners_)
        if (cancel)
            cancel();
    listeners_.clear();
    switch_->unmount();
}

void DashboardPageState::showSnack(const Snack &message) {
    // The switch may report after the page has gone off; such a message is dropped.
    if (mounted())
        postSnack(message);
}

void DashboardPageState::onSnackAction(const QString &action) {
    runSnackAction(action);
}

void DashboardPageState::runSnackAction(const QString &action) {
    if (action == u"personalCenter") {
        s_.sw.openPersonalCenter();
    } else if (action == u"updateProfiles") {
        // The update function is passed as a parameter because parameters are copied into the
        // coroutine's frame. A capture would live in this temporary lambda, which is gone by the
        // time the coroutine resumes.
        [](std::function<QCoro::Task<>()> update) -> QCoro::Task<> {
            try {
                co_await update();
            } catch (const std::exception &) {
                // The profile layer reports its own failures.
            }
        }(s_.sw.updateAllProfiles);
    }
}

// Events ------------------------------------------------------------------------

void DashboardPageState::onSubscriptionImported(bool success) {
    log(QStringLiteral("[DASHBOARD] 收到订阅导入完成事件: ") +
        (success ? QStringLiteral("成功") : QStringLiteral("失败")));
    // An import reported in the background is dropped, not queued. It returns before
    // takeFirstCheck(), so the first notice check is still there for a later caller.
    if (!mounted() || isInBackground()) {
        log(QStringLiteral("[DASHBOARD] ⏸️ 后台状态，跳过刷新"));
        return;
    }
    // Just the refresh depends on success; a failed import still goes on to the notice check.
    if (success) {
        log(QStringLiteral("[DASHBOARD] ✅ 订阅导入成功，立即刷新页面..."));
        s_.page.refreshUserData();
        refreshDashboardState();
        safeSetState();
    }
    // The check is claimed before the pause, so the timer from onFirstFrame() finds it taken and
    // does not start a second one.
    if (notices_.takeFirstCheck())
        after(importNoticePause, [this] {
            if (mounted())
                notices_.checkSafely();
        });
}

void DashboardPageState::onModuleConfigUpdated() {
    // An update that arrives in the background is skipped as well; the map is read again by a
    // later load.
    if (mounted() && !isInBackground()) {
        log(QStringLiteral("[DASHBOARD] 收到模块配置更新事件"));
        loadModuleConfig();
        s_.page.recordActivity();
        return;
    }
    log(QStringLiteral("[DASHBOARD] ⏸️ 后台状态，跳过模块配置更新"));
}

void DashboardPageState::onRunningChanged(bool isSet) {
    if (!mounted() || isSet == isRunning())
        return;
    // Right after the provider's notification, not inside it.
    after(Clock::Duration{0}, [this, isSet] {
        // Tested again because the page may have closed between the notification and this turn.
        if (mounted())
            switch_->onRunStateChanged(isSet);
    });
}

void DashboardPageState::onFirstFrame() {
    if (!mounted())
        return;
    log(QStringLiteral("[DASHBOARD] 📱 页面首次加载完成"));
    const bool loggedIn = s_.sw.isLoggedIn();
    const bool hasInfo = s_.page.hasSubscriptionInfo();
    if (loggedIn && !hasInfo) {
        log(QStringLiteral(
            "[DASHBOARD] ⚠️ 已登录但订阅信息为空，5秒后自动重试获取..."));
        after(subscriptionRetryPause, [this] { retrySubscriptionInfo(); });
    }
    // The exception is caught here so that a failed profile count does not keep the notice check
    // below from being scheduled.
    try {
        const int profiles = s_.page.profileCount();
        log(QStringLiteral("[DASHBOARD] 📊 初始检查 - 配置文件数量: ") + QString::number(profiles));
        if (profiles == 0) {
            log(QStringLiteral("[DASHBOARD] ℹ️ 配置文件为空，等待订阅导入完成..."));
        } else {
            log(QStringLiteral("[DASHBOARD] ✅ 检测到配置文件，刷新页面确保正确显示"));
            refreshDashboardState();
        }
    } catch (const std::exception &e) {
        log(QStringLiteral("[DASHBOARD] ⚠️ 初始检查失败: ") + errorText(e));
    }
    // Here the check is claimed at the end of the pause, which leaves an import that finishes
    // meanwhile free to claim it first.
    after(noticeCheckPause, [this] {
        if (notices_.takeFirstCheck())
            notices_.checkSafely();
    });
}

// Looks at both conditions afresh, since the login or the data may have changed during the pause.
// It sets no further timer, so each first frame leads to one retry at most.
void DashboardPageState::retrySubscriptionInfo() {
    if (!mounted())
        return;
    const bool loggedIn = s_.sw.isLoggedIn();
    const bool hasInfo = s_.page.hasSubscriptionInfo();
    if (loggedIn && !hasInfo) {
        log(QStringLiteral("[DASHBOARD] 🔄 自动重试获取订阅信息..."));
        s_.page.refreshUserData();
    }
}

QCoro::Task<> DashboardPageState::refreshDashboardState() {
    const AliveToken alive = aliveToken();
    log(QStringLiteral("[DASHBOARD] 🔄 开始刷新Dashboard状态..."));
    if (!mounted() || isInBackground()) {
        log(QStringLiteral("[DASHBOARD] ⏸️ 后台状态，跳过刷新"));
        co_return;
    }
    // The token must come first: mounted() and isInBackground() read the page, which may be gone
    // after a pause.
    const auto usable = [this, alive] { return stillAlive(alive) && mounted() && !isInBackground(); };
    // Each provider's failure is caught and logged by itself, so the later stages still run.
    const auto invalidate = [this](const std::function<void()> &fn, const char *name) {
        const QString provider = QString::fromLatin1(name);
        try {
            fn();
            log(QStringLiteral("[DASHBOARD] ✅ ") + provider + QStringLiteral("已刷新"));
        } catch (const std::exception &e) {
            log(QStringLiteral("[DASHBOARD] ⚠️ 刷新") + provider + QStringLiteral("失败: ") +
                errorText(e));
        }
    };
    // The stages are apart so the providers' new values and the redraw do not
    // land in one frame.
    // The clock outlives the page, which may go during a pause.
    Clock &clock = clock_;
    co_await clock.sleep(Clock::Duration(0));
    if (usable())
        invalidate(s_.page.invalidateProfiles, "profilesProvider");
    co_await clock.sleep(refreshStagePause);
    // The state is tested anew at every stage. If the page goes to the background midway, the
    // remaining stages are skipped, and one that returns in time still gets those left.
    if (usable())
        invalidate(s_.page.invalidateCurrentProfile, "currentProfileProvider");
    co_await clock.sleep(refreshStagePause);
    if (usable())
        safeSetState();
    co_await clock.sleep(refreshStagePause);
    if (usable())
        co_await loadModuleConfig();
    // Logged whenever the page is still alive, even if stages were skipped on the way.
    if (stillAlive(alive))
        log(QStringLiteral("[DASHBOARD] ✅ Dashboard状态刷新完成"));
}

void DashboardPageState::announcementsClosed() {
    // Wakes the coroutine waiting in untilAnnouncementsClosed(), which is how the bell's tap
    // learns that the notices page was closed.
    emit announcementsDone();
}

QCoro::Task<bool> DashboardPageState::untilPageShown() {
    const AliveToken alive = aliveToken();
    // The signal tells of a change, not of its direction, so the flag is read again after each
    // one.
    while (!pageShown_) {
        const bool changed = co_await untilSignal(&DashboardPageState::pageShownChanged);
        if (!changed || !stillAlive(alive))
            co_return false;
    }
    // Out of the view's visibility change: the notice opens on a later turn.
    co_await clock_.sleep(Clock::Duration(0));
    // The page may be hidden or closed during that extra turn, so the answer is taken from the
    // state after it.
    co_return stillAlive(alive) && mounted() && pageShown_;
}

QCoro::Task<bool> DashboardPageState::untilAnnouncementsClosed() {
    co_return co_await untilSignal(&DashboardPageState::announcementsDone);
}

QCoro::Task<> DashboardPageState::loadDynamicAppName() {
    try {
        const QString name = s_.page.appName();
        // An empty or unchanged name causes no redraw.
        if (mounted() && !name.isEmpty() && name != appName_)
            safeSetState([this, name] { appName_ = name; });
    } catch (const std::exception &e) {
        log(QStringLiteral("[DASHBOARD] 加载动态应用名称失败: ") + errorText(e));
    }
    // Nothing above suspends, so the work is finished when the call returns. This statement is
    // what makes the function a coroutine and lets it return a Task.
    co_return;
}

// Node update ----------------------------------------------------------------------

void DashboardPageState::updateNodes() {
    // The view gets no result to wait for; the outcome reaches the user through the messages the
    // task posts.
    updateNodesTask();
}

QCoro::Task<> DashboardPageState::updateNodesTask() {
    const AliveToken alive = aliveToken();
    if (!mounted())
        co_return;
    postSnack(Snack::of(QStringLiteral("info"), appMessages().updatingNodes(), 30000));
    try {
        co_await s_.sw.updateAllProfiles();
        // The page may have closed during the update, in which case neither the groups nor the
        // messages are touched.
        if (!stillAlive(alive) || !mounted())
            co_return;
        // Reached only when the update did not throw, so a failed one leaves the groups as they
        // were.
        s_.page.invalidateGroups();
        postSnack(Snack());
        postSnack(Snack::of(QStringLiteral("success"), appMessages().nodesUpdateSuccess(), 2000));
    } catch (const std::exception &e) {
        if (!stillAlive(alive))
            co_return;
        const QString text = errorText(e);
        log(QStringLiteral("[DASHBOARD] ❌ 更新节点失败: ") + text);
        postSnack(Snack());
        // The log above has the full text, the message a short form: 60 characters become the
        // first 50 plus "...", while exactly 50 stay whole.
        const QString shown = text.size() > 50 ? text.left(50) + QStringLiteral("...") : text;
        postSnack(Snack::of(QStringLiteral("error"), appMessages().updateNodesFailedWith(shown), 3000));
    }
}

} // namespace kerravo
