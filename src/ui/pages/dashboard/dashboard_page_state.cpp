#include "dashboard_page_state.h"
#include "runtime/log_text.h"

#include "l10n/app_messages.h"
#include "runtime/app_logger.h"
#include "runtime/background/animation_control.h"
#include "runtime/background/pausable_subscription.h"
#include "runtime/event_bus.h"
#include "ui/pages/support/support_values.h"
#include "ui/widgets/dialogs.h"

#include <QFile>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <exception>

namespace kerravo {

namespace {

QString styleName(DashboardSnack::Style style) {
    switch (style) {
    case DashboardSnack::Style::warning:
        return QStringLiteral("warning");
    case DashboardSnack::Style::error:
        return QStringLiteral("error");
    case DashboardSnack::Style::plain:
        break;
    }
    return QStringLiteral("plain");
}

QString actionName(DashboardSnack::Action action) {
    switch (action) {
    case DashboardSnack::Action::personalCenter:
        return QStringLiteral("personalCenter");
    case DashboardSnack::Action::updateProfiles:
        return QStringLiteral("updateProfiles");
    case DashboardSnack::Action::none:
        break;
    }
    return {};
}

} // namespace

// One of the page's two animation controllers as the background managers see
// it: running or not, stoppable. Once the page has released it, it reports
// not running and stopping it does nothing.
class DashboardPageState::Animation final : public AnimationControl {
public:
    explicit Animation(DashboardPageState *page, bool DashboardPageState::*flag) : page_(page), flag_(flag) {}
    bool isAnimating() const override { return page_ && page_->*flag_; }
    void stop(bool) override {
        if (!page_ || !(page_->*flag_))
            return;
        page_->*flag_ = false;
        emit page_->animationsChanged();
    }
    void release() { page_ = nullptr; }

private:
    DashboardPageState *page_;
    bool DashboardPageState::*flag_;
};

DashboardPageState::DashboardPageState(QObject *parent)
    : DashboardPageState(DashboardPageServices::current(), Clock::instance(), parent) {}

DashboardPageState::DashboardPageState(DashboardServices services, Clock &clock, QObject *parent)
    : PageState(parent), s_(std::move(services)), clock_(clock),
      bus_(s_.page.bus ? *s_.page.bus : EventBus::instance()) {
    DashboardCollaborators c = s_.sw;
    c.clock = &clock_;
    if (!c.log)
        c.log = [](const QString &line) { AppLogger::instance().log(line); };
    // The switch's messages go through the page's messenger.
    c.showSnack = [this](const DashboardSnack &message) { showSnack(message); };
    switch_ = std::make_unique<DashboardSwitch>(std::move(c));
    connect(switch_.get(), &DashboardSwitch::runningChanged, this, [this] { safeSetState(); });
    s_.sw.log = s_.sw.log ? s_.sw.log : [](const QString &line) { AppLogger::instance().log(line); };
}

DashboardPageState::~DashboardPageState() {
    dispose();
}

void DashboardPageState::log(const QString &line) const {
    s_.sw.log(line);
}

void DashboardPageState::after(Clock::Duration delay, std::function<void()> action) {
    const AliveToken alive = aliveToken();
    timers_.append(clock_.singleShot(delay, [alive, action = std::move(action)] {
        if (stillAlive(alive))
            action();
    }));
}

void DashboardPageState::onSetUp() {
    const AliveToken alive = aliveToken();
    const DashboardPageHooks &h = s_.page;

    // Lifecycle and window callbacks come from the view (lifecycleChanged,
    // onWindowFocus, onWindowBlur) from here on.
    if (h.memoryInitialize)
        h.memoryInitialize();
    checkWindowFocus();
    log(QStringLiteral("[DASHBOARD] 桌面端窗口监听已启用"));
    if (h.windowsInitialize) {
        auto onEnter = [this, alive] {
            if (stillAlive(alive))
                onEnterDeepBackground();
        };
        auto onExit = [this, alive] {
            if (stillAlive(alive))
                onExitDeepBackground();
        };
        h.windowsInitialize(std::move(onEnter), std::move(onExit));
    }
    log(QStringLiteral("[DASHBOARD] Windows 深度后台管理器已启用"));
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
        if (foreground()) {
            pulseRunning_ = true;
            rotationRunning_ = true;
            emit animationsChanged();
        }
    });
    moduleConfigSubscription_ = GatedSubscription::listen(
        QStringLiteral("module_config"), bus_.onModuleConfigUpdated(), [this] { onModuleConfigUpdated(); });
    if (h.registerSubscription)
        h.registerSubscription(moduleConfigSubscription_);

    if (h.isRunTimeSet)
        switch_->onRunStateChanged(h.isRunTimeSet());
    if (h.listenRunTimeSet)
        listeners_.append(h.listenRunTimeSet([this](bool isSet) { onRunningChanged(isSet); }));
    if (h.listenSubscriptionStatus)
        listeners_.append(h.listenSubscriptionStatus(
            [this](SubscriptionStatus status) { switch_->onSubscriptionStatusChanged(status); }));
    if (h.listenGroups)
        listeners_.append(
            h.listenGroups([this](const std::optional<QList<Group>> &previous, const QList<Group> &groups) {
                switch_->onGroupsLoaded(previous, groups);
            }));
    if (h.coreStatus)
        coreStatus_ = h.coreStatus();
    if (h.listenCoreStatus)
        listeners_.append(h.listenCoreStatus([this](CoreStatus status) {
            if (status != coreStatus_) {
                coreStatus_ = status;
                safeSetState();
            }
        }));

    pulse_ = std::make_shared<Animation>(this, &DashboardPageState::pulseRunning_);
    rotation_ = std::make_shared<Animation>(this, &DashboardPageState::rotationRunning_);
    if (h.registerAnimation) {
        h.registerAnimation(pulse_);
        log(QStringLiteral("[BackgroundResource] 注册动画: pulse"));
        h.registerAnimation(rotation_);
        log(QStringLiteral("[BackgroundResource] 注册动画: rotation"));
    }
}

QCoro::Task<> DashboardPageState::startOptimization() {
    if (!s_.page.optimizationInitialize)
        co_return;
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
    if (s_.page.windowsDispose)
        s_.page.windowsDispose();
    if (pendingSetStateTimer_)
        clock_.cancel(pendingSetStateTimer_);
    pendingSetStateTimer_ = 0;
    for (const Clock::TimerId id : timers_)
        clock_.cancel(id);
    timers_.clear();
    if (moduleConfigSubscription_)
        moduleConfigSubscription_->cancel();
    if (importSubscription_)
        importSubscription_->cancel();
    for (const auto &cancel : listeners_)
        if (cancel)
            cancel();
    listeners_.clear();
    for (const auto &animation : {pulse_, rotation_})
        if (animation)
            animation->release();
    pulseRunning_ = rotationRunning_ = false;
    switch_->unmount();
}

// Guarded redraw -------------------------------------------------------------

void DashboardPageState::safeSetState(const std::function<void()> &change) {
    if (!mounted())
        return;
    // Every change counts; only the redraw waits for the window to end.
    if (change)
        change();
    const qint64 now = clock_.nowUs();
    if (lastSetStateUs_ && now - *lastSetStateUs_ < redrawWindowUs) {
        if (pendingSetStateTimer_ && clock_.isActive(pendingSetStateTimer_))
            return;
        const qint64 restUs = redrawWindowUs - (now - *lastSetStateUs_);
        const AliveToken alive = aliveToken();
        pendingSetStateTimer_ = clock_.singleShot(Clock::Duration{(restUs + 999) / 1000}, [this, alive] {
            if (!stillAlive(alive))
                return;
            pendingSetStateTimer_ = 0;
            lastSetStateUs_ = clock_.nowUs();
            redraw();
        });
        return;
    }
    lastSetStateUs_ = now;
    redraw();
}

void DashboardPageState::redraw() {
    ++redrawCount_;
    publishChanges();
}

void DashboardPageState::pauseAnimations() {
    if (!pulseRunning_ && !rotationRunning_)
        return;
    pulseRunning_ = rotationRunning_ = false;
    emit animationsChanged();
}

void DashboardPageState::resumeAnimations() {
    if (!mounted() || !foreground())
        return;
    if (pulseRunning_ && rotationRunning_)
        return;
    pulseRunning_ = rotationRunning_ = true;
    emit animationsChanged();
}

// What the view shows ---------------------------------------------------------

QString DashboardPageState::moduleUrl(const QString &id) const {
    const QString document = QStringLiteral("pages/dashboard/") + dashboardModuleDocument(id);
    if (!QFile::exists(QStringLiteral(":/Kerravo/Ui/") + document))
        return {};
    return QStringLiteral("qrc:/Kerravo/Ui/") + document;
}

QVariantList DashboardPageState::modules() const {
    QVariantList list;
    for (const QString &id : visibleModules())
        list.append(QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("url"), moduleUrl(id)}});
    return list;
}

QString DashboardPageState::coreStatusName() const {
    return enumName(coreStatus_);
}

void DashboardPageState::showSnack(const DashboardSnack &message) {
    if (!mounted())
        return;
    emit snack(message.text, styleName(message.style), message.actionLabel.value_or(QString()),
               actionName(message.action), 3000);
}

void DashboardPageState::runSnackAction(const QString &action) {
    if (action == u"personalCenter") {
        if (s_.sw.openPersonalCenter)
            s_.sw.openPersonalCenter();
    } else if (action == u"updateProfiles") {
        if (s_.sw.updateAllProfiles)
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
    if (!mounted() || isInBackground_) {
        log(QStringLiteral("[DASHBOARD] ⏸️ 后台状态，跳过刷新"));
        return;
    }
    if (success) {
        log(QStringLiteral("[DASHBOARD] ✅ 订阅导入成功，立即刷新页面..."));
        if (s_.page.refreshUserData)
            s_.page.refreshUserData();
        refreshDashboardState();
        safeSetState();
    }
    if (!noticeCheckDone_ && mounted()) {
        noticeCheckDone_ = true;
        after(importNoticePause, [this] {
            if (mounted())
                checkNoticesSafely();
        });
    }
}

void DashboardPageState::onModuleConfigUpdated() {
    if (mounted() && !isInBackground_) {
        log(QStringLiteral("[DASHBOARD] 收到模块配置更新事件"));
        loadModuleConfig();
        if (s_.page.recordActivity)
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
        if (mounted())
            switch_->onRunStateChanged(isSet);
    });
}

void DashboardPageState::onEnterDeepBackground() {
    if (s_.page.appLog)
        s_.page.appLog(QStringLiteral("🌙 Windows 进入深度后台模式"));
    pauseAnimations();
    if (s_.page.memoryEmergencyCleanup)
        s_.page.memoryEmergencyCleanup();
}

void DashboardPageState::onExitDeepBackground() {
    if (s_.page.appLog)
        s_.page.appLog(QStringLiteral("☀️ Windows 退出深度后台模式"));
    if (isWindowFocused_ && !isInBackground_)
        resumeAnimations();
}

void DashboardPageState::onFirstFrame() {
    if (!mounted())
        return;
    log(QStringLiteral("[DASHBOARD] 📱 页面首次加载完成"));
    const bool loggedIn = s_.sw.isLoggedIn && s_.sw.isLoggedIn();
    const bool hasInfo = s_.page.hasSubscriptionInfo && s_.page.hasSubscriptionInfo();
    if (loggedIn && !hasInfo) {
        log(QStringLiteral(
            "[DASHBOARD] ⚠️ 已登录但订阅信息为空，5秒后自动重试获取..."));
        after(subscriptionRetryPause, [this] { retrySubscriptionInfo(); });
    }
    try {
        const int profiles = s_.page.profileCount ? s_.page.profileCount() : 0;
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
    after(noticeCheckPause, [this] {
        if (!noticeCheckDone_ && mounted()) {
            noticeCheckDone_ = true;
            checkNoticesSafely();
        }
    });
}

void DashboardPageState::retrySubscriptionInfo() {
    if (!mounted())
        return;
    const bool loggedIn = s_.sw.isLoggedIn && s_.sw.isLoggedIn();
    const bool hasInfo = s_.page.hasSubscriptionInfo && s_.page.hasSubscriptionInfo();
    if (loggedIn && !hasInfo) {
        log(QStringLiteral("[DASHBOARD] 🔄 自动重试获取订阅信息..."));
        if (s_.page.refreshUserData)
            s_.page.refreshUserData();
    }
}

QCoro::Task<> DashboardPageState::refreshDashboardState() {
    const AliveToken alive = aliveToken();
    log(QStringLiteral("[DASHBOARD] 🔄 开始刷新Dashboard状态..."));
    if (!mounted() || isInBackground_) {
        log(QStringLiteral("[DASHBOARD] ⏸️ 后台状态，跳过刷新"));
        co_return;
    }
    const auto usable = [this, alive] { return stillAlive(alive) && mounted() && !isInBackground_; };
    const auto invalidate = [this](const std::function<void()> &fn, const char *name) {
        const QString provider = QString::fromLatin1(name);
        try {
            if (fn)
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
    if (usable())
        invalidate(s_.page.invalidateCurrentProfile, "currentProfileProvider");
    co_await clock.sleep(refreshStagePause);
    if (usable())
        safeSetState();
    co_await clock.sleep(refreshStagePause);
    if (usable())
        co_await loadModuleConfig();
    if (stillAlive(alive))
        log(QStringLiteral("[DASHBOARD] ✅ Dashboard状态刷新完成"));
}

QCoro::Task<> DashboardPageState::checkNoticesSafely() {
    const AliveToken alive = aliveToken();
    try {
        co_await checkNotices();
    } catch (const std::exception &e) {
        if (!stillAlive(alive))
            co_return;
        log(QStringLiteral("[DASHBOARD] 检查公告失败: ") + errorText(e));
        log(QStringLiteral("[DASHBOARD] 错误堆栈: ") + QStringLiteral("(no stack)"));
    }
}

QCoro::Task<> DashboardPageState::checkNotices() {
    const AliveToken alive = aliveToken();
    log(QStringLiteral("[DASHBOARD] 开始检查公告..."));
    std::optional<NoticeList> list;
    if (s_.page.fetchNotices)
        list = co_await s_.page.fetchNotices();
    if (!stillAlive(alive))
        co_return;
    if (list && !list->notices.isEmpty()) {
        log(QStringLiteral("[DASHBOARD] 发现 %1 条公告").arg(list->notices.size()));
        safeSetState([this] { hasUnreadNotices_ = true; });
    }
    std::optional<Notice> popup;
    if (s_.page.findPopupNotice)
        popup = co_await s_.page.findPopupNotice();
    if (!stillAlive(alive) || !popup || !mounted()) {
        if (stillAlive(alive))
            log(QStringLiteral("[DASHBOARD] 没有需要弹窗的公告"));
        co_return;
    }
    log(QStringLiteral("[DASHBOARD] 准备显示弹窗公告: ") + popup->title);
    bool dismissed = false;
    bool viewAll = false;
    if (s_.page.showNotice) {
        dismissed = co_await s_.page.showNotice(*popup);
    } else {
        const QVariantMap notice = support::noticeMap(*popup, clock_.nowMs());
        const QVariantMap properties{{QStringLiteral("notice"), notice}};
        const QString document = QStringLiteral("pages/support/NoticeDialog.qml");
        const QVariant reply = co_await Dialogs::instance()->showCommonDialog(document, properties);
        dismissed = reply.toString() == QLatin1String("dismiss");
        viewAll = reply.toString() == QLatin1String("viewAll");
    }
    if (!stillAlive(alive))
        co_return;
    if (viewAll && mounted())
        emit announcementsRequested();
    if (dismissed) {
        if (s_.page.markNoticeDismissed)
            s_.page.markNoticeDismissed(*popup);
        safeSetState([this] { hasUnreadNotices_ = false; });
    }
    log(QStringLiteral("[DASHBOARD] 弹窗已显示"));
}

void DashboardPageState::tapBell() {
    tapBellTask();
}

QCoro::Task<> DashboardPageState::tapBellTask() {
    const AliveToken alive = aliveToken();
    if (s_.page.openAnnouncements) {
        co_await s_.page.openAnnouncements();
    } else {
        emit announcementsRequested();
        if (!co_await untilSignal(&DashboardPageState::announcementsDone))
            co_return;
    }
    if (stillAlive(alive) && mounted())
        safeSetState([this] { hasUnreadNotices_ = false; });
}

void DashboardPageState::announcementsClosed() {
    emit announcementsDone();
}

void DashboardPageState::longPressBell() {
    longPressBellTask();
}

QCoro::Task<> DashboardPageState::longPressBellTask() {
    const AliveToken alive = aliveToken();
    log(QStringLiteral("[DASHBOARD] 长按测试：清除记录并重新检查公告"));
    if (s_.page.clearDismissedNotice)
        co_await s_.page.clearDismissedNotice();
    if (!stillAlive(alive))
        co_return;
    co_await checkNoticesSafely();
}

// Modules and title -------------------------------------------------------------

QCoro::Task<> DashboardPageState::loadModuleConfig() {
    if (!mounted() || isInBackground_)
        co_return;
    try {
        const ModuleVisibility map = readModuleVisibility(s_.page.readBool);
        log(QStringLiteral("[DASHBOARD] 加载模块配置:"));
        namespace id = dashboard_module;
        for (const auto &[module, label] :
             {std::pair{id::subscriptionCard, "套餐卡片"}, std::pair{id::trafficDisplay, "流量显示"},
              std::pair{id::locationSelector, "位置选择"}, std::pair{id::modeSelector, "代理模式"},
              std::pair{id::subscriptionBanner, "订阅横幅"}, std::pair{id::tunSwitch, "TUN开关"}})
            log(QStringLiteral("[DASHBOARD] - ") + QString::fromUtf8(label) + QStringLiteral(": ") +
                boolText(map.value(module)));
        if (mounted())
            safeSetState([this, map] { moduleVisibility_ = map; });
    } catch (const std::exception &e) {
        log(QStringLiteral("[DASHBOARD] 加载模块配置失败: ") + errorText(e));
    }
}

QCoro::Task<> DashboardPageState::loadDynamicAppName() {
    try {
        const QString name = s_.page.appName ? s_.page.appName() : QString();
        if (mounted() && !name.isEmpty() && name != appName_)
            safeSetState([this, name] { appName_ = name; });
    } catch (const std::exception &e) {
        log(QStringLiteral("[DASHBOARD] 加载动态应用名称失败: ") + errorText(e));
    }
    co_return;
}

// Core status chip ---------------------------------------------------------------

void DashboardPageState::showCoreManagement() {
    showCoreManagementTask();
}

QCoro::Task<> DashboardPageState::showCoreManagementTask() {
    const AliveToken alive = aliveToken();
    const CoreStatus status = s_.page.coreStatus ? s_.page.coreStatus() : coreStatus_;
    if (status == CoreStatus::connecting)
        co_return;
    const AppMessages &m = appMessages();
    const bool connected = status == CoreStatus::connected;
    const QString question = connected ? m.confirmRestartCore() : m.confirmStartCore();
    const QString confirm = connected ? m.restart() : m.start();
    std::optional<bool> answer;
    if (s_.page.confirmCore)
        answer = co_await s_.page.confirmCore(question, confirm);
    else
        answer = co_await Dialogs::instance()->showTipDialog(question, m.coreManagement(), confirm);
    if (!stillAlive(alive) || answer != std::optional<bool>(true))
        co_return;
    co_await clock_.sleep(coreRestartPause);
    if (!stillAlive(alive))
        co_return;
    if (s_.page.restartCore)
        [](std::function<QCoro::Task<>()> restart) -> QCoro::Task<> {
            try {
                co_await restart();
            } catch (const std::exception &) {
                // The controller reports a failed restart; the chip shows the status.
            }
        }(s_.page.restartCore);
}

// Node update ----------------------------------------------------------------------

void DashboardPageState::updateNodes() {
    updateNodesTask();
}

QCoro::Task<> DashboardPageState::updateNodesTask() {
    const AliveToken alive = aliveToken();
    if (!mounted())
        co_return;
    emit snack(QStringLiteral("正在更新节点..."), QStringLiteral("info"), {}, {}, 30000);
    try {
        if (s_.sw.updateAllProfiles)
            co_await s_.sw.updateAllProfiles();
        if (!stillAlive(alive) || !mounted())
            co_return;
        if (s_.page.invalidateGroups)
            s_.page.invalidateGroups();
        emit hideSnack();
        emit snack(appMessages().nodesUpdateSuccess(), QStringLiteral("success"), {}, {}, 2000);
    } catch (const std::exception &e) {
        if (!stillAlive(alive))
            co_return;
        const QString text = errorText(e);
        log(QStringLiteral("[DASHBOARD] ❌ 更新节点失败: ") + text);
        emit hideSnack();
        const QString shown = text.size() > 50 ? text.left(50) + QStringLiteral("...") : text;
        emit snack(QStringLiteral("更新节点失败: ") + shown, QStringLiteral("failure"), {}, {}, 3000);
    }
}

// Focus and lifecycle ----------------------------------------------------------------

QCoro::Task<> DashboardPageState::checkWindowFocus() {
    const AliveToken alive = aliveToken();
    if (!s_.page.isWindowFocused)
        co_return;
    try {
        const bool focused = co_await s_.page.isWindowFocused();
        if (!stillAlive(alive))
            co_return;
        safeSetState([this, focused] {
            isWindowFocused_ = focused;
            isInBackground_ = !focused;
        });
        if (!focused)
            pauseAnimations();
    } catch (const std::exception &e) {
        if (stillAlive(alive))
            log(QStringLiteral("[DASHBOARD] 检查窗口焦点失败: ") + errorText(e));
    }
}

void DashboardPageState::onWindowFocus() {
    if (isWindowFocused_)
        return;
    log(QStringLiteral("[DASHBOARD] 窗口获得焦点，开始渐进式恢复"));
    if (s_.page.optimizationLifecycleChanged)
        s_.page.optimizationLifecycleChanged(AppLifecycleState::resumed);
    after(recoveryPause, [this] {
        if (mounted())
            progressiveRecovery();
    });
}

void DashboardPageState::onWindowBlur() {
    if (!isWindowFocused_)
        return;
    safeSetState([this] {
        isWindowFocused_ = false;
        isInBackground_ = true;
    });
    if (s_.page.optimizationLifecycleChanged)
        s_.page.optimizationLifecycleChanged(AppLifecycleState::paused);
    pauseAnimations();
    log(QStringLiteral("[DASHBOARD] 窗口失去焦点，暂停动画和刷新"));
}

void DashboardPageState::didChangeAppLifecycleState(AppLifecycleState state) {
    if (s_.page.optimizationLifecycleChanged)
        s_.page.optimizationLifecycleChanged(state);
    switch (state) {
    case AppLifecycleState::resumed:
        after(recoveryPause, [this] {
            if (mounted())
                progressiveRecovery();
        });
        break;
    case AppLifecycleState::paused:
        safeSetState([this] {
            isInBackground_ = true;
            isWindowFocused_ = false;
        });
        pauseAnimations();
        break;
    case AppLifecycleState::inactive:
        safeSetState([this] { isInBackground_ = true; });
        pauseAnimations();
        break;
    case AppLifecycleState::detached:
    case AppLifecycleState::hidden:
        break;
    }
}

void DashboardPageState::lifecycleChanged(const QString &state) {
    for (const AppLifecycleState s :
         {AppLifecycleState::resumed, AppLifecycleState::inactive, AppLifecycleState::paused,
          AppLifecycleState::detached, AppLifecycleState::hidden})
        if (lifecycleStateText(s).endsWith(QLatin1Char('.') + state)) {
            didChangeAppLifecycleState(s);
            return;
        }
}

QCoro::Task<> DashboardPageState::progressiveRecovery() {
    const AliveToken alive = aliveToken();
    if (!mounted())
        co_return;
    if (isRecovering_) {
        log(QStringLiteral("[DASHBOARD] ⚠️ 已在恢复中，跳过重复恢复"));
        co_return;
    }
    const qint64 now = clock_.nowUs();
    if (lastRecoveryUs_ && now - *lastRecoveryUs_ < recoveryMinimumUs) {
        log(QStringLiteral("[DASHBOARD] ⚠️ 恢复间隔过短，跳过"));
        co_return;
    }
    isRecovering_ = true;
    lastRecoveryUs_ = now;
    try {
        const CoreStatus status = s_.page.coreStatus ? s_.page.coreStatus() : coreStatus_;
        if (status == CoreStatus::disconnected) {
            log(QStringLiteral("[DASHBOARD] ⚠️ 检测到内核未连接，自动重启核心..."));
            try {
                if (s_.page.restartCore)
                    co_await s_.page.restartCore();
                if (stillAlive(alive))
                    log(QStringLiteral("[DASHBOARD] ✅ 内核自动重启成功"));
            } catch (const std::exception &e) {
                if (stillAlive(alive))
                    log(QStringLiteral("[DASHBOARD] ❌ 内核自动重启失败: ") + errorText(e));
            }
            if (!stillAlive(alive))
                co_return;
        }
        safeSetState([this] { isWindowFocused_ = true; });
        co_await clock_.sleep(recoveryStagePause);
        if (!stillAlive(alive))
            co_return;
        if (!mounted()) {
            isRecovering_ = false;
            co_return;
        }
        // Reloads only in the foreground, so after a blur it does nothing yet.
        co_await loadModuleConfig();
        if (!stillAlive(alive))
            co_return;
        co_await clock_.sleep(recoveryStagePause);
        if (!stillAlive(alive))
            co_return;
        if (!mounted()) {
            isRecovering_ = false;
            co_return;
        }
        safeSetState([this] { isInBackground_ = false; });
        if (isWindowFocused_ && !isInBackground_)
            resumeAnimations();
        log(QStringLiteral("[DASHBOARD] 渐进式恢复完成"));
        isRecovering_ = false;
    } catch (...) {
        if (stillAlive(alive))
            isRecovering_ = false;
        throw;
    }
}

} // namespace kerravo
