#pragma once

// The home page when the window loses and regains focus or the application
// changes its lifecycle state: it pauses its animations in the background
// and, back in the foreground, recovers in stages (a disconnected core is
// restarted first, then the module configuration is read, then the
// animations resume), at most once per half second.

#include "runtime/background/lifecycle_state.h"
#include "runtime/clock.h"
#include "runtime/required.h"
#include "ui/widgets/page_state.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace kerravo {

class DashboardCoreManagement;
class DashboardLifecycle;
class DashboardModuleConfig;

class DashboardFocusRecovery {
public:
    static constexpr Clock::Duration recoveryPause{200};
    static constexpr Clock::Duration recoveryStagePause{100};
    static constexpr qint64 recoveryMinimumUs = 500'000;

    struct Hooks {
        // The window's focus query; may throw.
        Required<QCoro::Task<bool>()> isWindowFocused;
        // Whether the window is on screen: while it is hidden, the
        // application turning active (its tray menu opened) is no return
        // to the foreground.
        Required<bool()> isWindowShown;
        Required<void(AppLifecycleState)> optimizationLifecycleChanged;
        // Entries of the application log.
        Required<void(const QString &)> appLog;
        Required<QCoro::Task<>()> memoryEmergencyCleanup;
    };

    DashboardFocusRecovery(DashboardLifecycle &lifecycle, DashboardModuleConfig &modules,
                           DashboardCoreManagement &core, Hooks hooks);

    bool isRecovering() const { return isRecovering_; }

    QCoro::Task<> checkWindowFocus();
    void onWindowFocus();
    void onWindowBlur();
    void didChangeAppLifecycleState(AppLifecycleState state);
    // "resumed", "inactive", "paused", "detached", "hidden".
    void lifecycleChanged(const QString &state);
    QCoro::Task<> progressiveRecovery();
    void onEnterDeepBackground();
    void onExitDeepBackground();

private:
    void recoverSoon();
    bool windowHidden() const;
    // The pause before the next stage; false when the recovery stops there
    // (the page went or is no longer on screen).
    QCoro::Task<bool> nextStage(AliveToken alive);

    DashboardLifecycle &lifecycle_;
    DashboardModuleConfig &modules_;
    DashboardCoreManagement &core_;
    Hooks hooks_;
    bool isRecovering_ = false;
    std::optional<qint64> lastRecoveryUs_;
};

} // namespace kerravo
