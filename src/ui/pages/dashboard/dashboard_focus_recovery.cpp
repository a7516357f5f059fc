/*
 * Translates window focus and lifecycle events into two flags of the page, focused and in
 * background, and into pausing or resuming its animations. Losing focus acts at once, while a
 * return goes through recoverSoon() into progressiveRecovery(), which sets the flags back one at a
 * time with pauses between. Since several events can announce the same return, a running flag and
 * a minimum interval drop the repeats. After each wait the alive token is checked before any
 * member is used, because the page may be gone.
 */
#include "dashboard_focus_recovery.h"

#include "runtime/log_text.h"
#include "ui/pages/dashboard/dashboard_core_management.h"
#include "ui/pages/dashboard/dashboard_lifecycle.h"
#include "ui/pages/dashboard/dashboard_module_config.h"

#include <exception>

namespace kerravo {

DashboardFocusRecovery::DashboardFocusRecovery(DashboardLifecycle &lifecycle, DashboardModuleConfig &modules,
                                               DashboardCoreManagement &core, Hooks hooks)
    : lifecycle_(lifecycle), modules_(modules), core_(core), hooks_(std::move(hooks)) {}

QCoro::Task<> DashboardFocusRecovery::checkWindowFocus() {
    const AliveToken alive = lifecycle_.aliveToken();
    try {
        const bool focused = co_await hooks_.isWindowFocused();
        if (!stillAlive(alive))
            co_return;
        lifecycle_.safeSetState([this, focused] {
            lifecycle_.setWindowFocused(focused);
            lifecycle_.setInBackground(!focused);
        });
        // Only the loss is handled here; a focused result sets the flags but starts no recovery.
        if (!focused)
            lifecycle_.pauseAnimations();
    } catch (const std::exception &e) {
        if (stillAlive(alive))
            lifecycle_.log(QStringLiteral("[DASHBOARD] 检查窗口焦点失败: ") + errorText(e));
    }
}

// Two events 50 ms apart schedule two calls; the second normally meets the running flag or the
// minimum interval in progressiveRecovery() and ends there.
void DashboardFocusRecovery::recoverSoon() {
    lifecycle_.after(recoveryPause, [this] {
        if (lifecycle_.mounted())
            progressiveRecovery();
    });
}

bool DashboardFocusRecovery::windowHidden() const {
    return !hooks_.isWindowShown();
}

void DashboardFocusRecovery::onWindowFocus() {
    // The focused flag is set again during the recovery, not here, so a further focus event before
    // that still passes this check.
    if (lifecycle_.isWindowFocused() || windowHidden())
        return;
    lifecycle_.log(QStringLiteral("[DASHBOARD] 窗口获得焦点，开始渐进式恢复"));
    hooks_.optimizationLifecycleChanged(AppLifecycleState::resumed);
    recoverSoon();
}

void DashboardFocusRecovery::onWindowBlur() {
    if (!lifecycle_.isWindowFocused())
        return;
    lifecycle_.safeSetState([this] {
        lifecycle_.setWindowFocused(false);
        lifecycle_.setInBackground(true);
    });
    hooks_.optimizationLifecycleChanged(AppLifecycleState::paused);
    lifecycle_.pauseAnimations();
    lifecycle_.log(QStringLiteral("[DASHBOARD] 窗口失去焦点，暂停动画和刷新"));
}

void DashboardFocusRecovery::didChangeAppLifecycleState(AppLifecycleState state) {
    // A resume with a hidden window is dropped whole: the optimization hook does not hear of it
    // either.
    if (state == AppLifecycleState::resumed && windowHidden())
        return;
    hooks_.optimizationLifecycleChanged(state);
    switch (state) {
    case AppLifecycleState::resumed:
        recoverSoon();
        break;
    case AppLifecycleState::paused:
        lifecycle_.safeSetState([this] {
            lifecycle_.setInBackground(true);
            lifecycle_.setWindowFocused(false);
        });
        lifecycle_.pauseAnimations();
        break;
    case AppLifecycleState::inactive:
        // Unlike a pause, this leaves the focused flag alone. A later focus event may then be
        // ignored by onWindowFocus(), and the return comes through the resumed state.
        lifecycle_.safeSetState([this] { lifecycle_.setInBackground(true); });
        lifecycle_.pauseAnimations();
        break;
    case AppLifecycleState::detached:
    case AppLifecycleState::hidden:
        break;
    }
}

void DashboardFocusRecovery::lifecycleChanged(const QString &state) {
    for (const AppLifecycleState s :
         {AppLifecycleState::resumed, AppLifecycleState::inactive, AppLifecycleState::paused,
          AppLifecycleState::detached, AppLifecycleState::hidden})
        if (lifecycleStateText(s).endsWith(QLatin1Char('.') + state)) {
            didChangeAppLifecycleState(s);
            return;
        }
}

void DashboardFocusRecovery::onEnterDeepBackground() {
    hooks_.appLog(QStringLiteral("🌙 Windows 进入深度后台模式"));
    lifecycle_.pauseAnimations();
    hooks_.memoryEmergencyCleanup();
}

void DashboardFocusRecovery::onExitDeepBackground() {
    hooks_.appLog(QStringLiteral("☀️ Windows 退出深度后台模式"));
    // Leaving deep background does not mean that the page is in front; otherwise the animations
    // stay paused until a recovery resumes them.
    if (lifecycle_.foreground())
        lifecycle_.resumeAnimations();
}

QCoro::Task<bool> DashboardFocusRecovery::nextStage(AliveToken alive) {
    // The clock outlives the page, which may go during the pause.
    Clock &clock = lifecycle_.clock();
    co_await clock.sleep(recoveryStagePause);
    if (!stillAlive(alive))
        co_return false;
    // The page still exists but is off screen, so the running flag must be cleared here, or each
    // later recovery would be skipped. When the token is dead the flag is gone with its owner and
    // must not be touched.
    if (!lifecycle_.mounted()) {
        isRecovering_ = false;
        co_return false;
    }
    co_return true;
}

QCoro::Task<> DashboardFocusRecovery::progressiveRecovery() {
    const AliveToken alive = lifecycle_.aliveToken();
    if (!lifecycle_.mounted())
        co_return;
    if (isRecovering_) {
        lifecycle_.log(QStringLiteral("[DASHBOARD] ⚠️ 已在恢复中，跳过重复恢复"));
        co_return;
    }
    // The clock outlives the page, which may go during a pause.
    Clock &clock = lifecycle_.clock();
    const qint64 now = clock.nowUs();
    // Measured from start to start: after a recovery begun at 1,000,000 µs, one at 1,400,000 is
    // skipped and one at 1,500,000 may run. The first has no earlier time and passes.
    if (lastRecoveryUs_ && now - *lastRecoveryUs_ < recoveryMinimumUs) {
        lifecycle_.log(QStringLiteral("[DASHBOARD] ⚠️ 恢复间隔过短，跳过"));
        co_return;
    }
    isRecovering_ = true;
    lastRecoveryUs_ = now;
    try {
        // Asks for the status now, not the displayed one. A failed restart is logged and the
        // stages go on, so the page comes back even without a core.
        if (core_.current() == CoreStatus::disconnected) {
            lifecycle_.log(
                QStringLiteral("[DASHBOARD] ⚠️ 检测到内核未连接，自动重启核心..."));
            try {
                co_await core_.restart();
                if (stillAlive(alive))
                    lifecycle_.log(QStringLiteral("[DASHBOARD] ✅ 内核自动重启成功"));
            } catch (const std::exception &e) {
                if (stillAlive(alive))
                    lifecycle_.log(QStringLiteral("[DASHBOARD] ❌ 内核自动重启失败: ") + errorText(e));
            }
            if (!stillAlive(alive))
                co_return;
        }
        // Focus returns first and the background flag is cleared two pauses later, which spreads
        // the work of coming back.
        lifecycle_.safeSetState([this] { lifecycle_.setWindowFocused(true); });
        const bool first = co_await nextStage(alive);
        if (!first)
            co_return;
        // Reloads only in the foreground, so after a blur it does nothing yet.
        co_await modules_.load();
        if (!stillAlive(alive))
            co_return;
        const bool second = co_await nextStage(alive);
        if (!second)
            co_return;
        lifecycle_.safeSetState([this] { lifecycle_.setInBackground(false); });
        // Focus may have been lost again during the pauses, so the foreground is checked before
        // animations resume.
        if (lifecycle_.foreground())
            lifecycle_.resumeAnimations();
        lifecycle_.log(QStringLiteral("[DASHBOARD] 渐进式恢复完成"));
        isRecovering_ = false;
    } catch (...) {
        // Frees the flag for the next attempt when a stage throws, but only while the object that
        // holds it still exists; the exception then goes on to whoever awaits the task.
        if (stillAlive(alive))
            isRecovering_ = false;
        throw;
    }
}

} // namespace kerravo
