#pragma once

#include "core/core_controller.h"
#include "core/core_event_listener.h"
#include "runtime/clock.h"
#include "runtime/lifetime.h"
#include "runtime/required.h"

#include <functional>
#include <optional>

namespace kerravo {

// What the watcher changes in the rest of the system; every hook is filled
// where the watcher is made.
struct CoreSyncHooks {
    // LogsNotifier.addLog.
    Required<void(const Log &)> addLog;
    // RequestsNotifier.addRequest.
    Required<void(const TrackerInfo &)> addRequest;
    // Stores one delay in the delay table.
    Required<void(const Delay &)> setDelay;
    Required<void()> updateGroupsDebounce;
    // ProvidersNotifier.setProvider.
    Required<void(const ExternalProvider &)> setProvider;
    // GlobalState.showMessage (a core error line) and the in-app message of a crash.
    Required<void(const QString &)> showMessage;
    Required<void(const QString &)> showAppMessage;
    // GlobalState.coreRestarting: the crash a restart causes is not shown.
    Required<bool()> coreRestarting;
    Required<void()> clearCoreRestarting;
    // coreStatusProvider.
    Required<CoreStatus()> coreStatus;
    Required<void(CoreStatus)> setCoreStatus;
    // The console lines of silenced network errors.
    Required<void(const QString &)> console;
    // The link was lost while connected, not by a restart: what counted on
    // the core (a started proxy, the system proxy) stops.
    Required<void()> coreLost;
};

// The listener near the root of the interface: stores logs, requests and
// delays, refreshes providers and groups, shows the core's errors and, on a
// crash, tears the link down and ends a started proxy that nothing serves any
// more (the core is started again only by the user or by a restart the
// controller asks for).
class CoreSyncWatcher : public CoreEventListener {
public:
    static constexpr Clock::Duration delayRefreshQuiet{5000};

    explicit CoreSyncWatcher(CoreSyncHooks hooks, CoreController *controller = nullptr,
                             Clock *clock = nullptr);

    void onLog(const Log &log) override;
    void onDelay(const Delay &delay) override;
    void onRequest(const TrackerInfo &tracker) override;
    void onLoaded(const QString &providerName) override;
    void onCrash(const QString &message) override;

    // The common network-error test: such texts are logged, never shown.
    static bool isNetworkError(const QString &text);

private:
    QCoro::Task<> refreshProvider(QString name);
    QCoro::Task<> tearDown();
    CoreController &controller() const { return controller_ ? *controller_ : CoreController::instance(); }

    CoreSyncHooks hooks_;
    CoreController *controller_;
    Clock &clock_;
    ClockTimer delayRefresh_;
    // Last: ends before the members it guards.
    Lifetime lifetime_;
};

} // namespace kerravo
