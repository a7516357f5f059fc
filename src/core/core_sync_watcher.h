#pragma once

#include "core/core_controller.h"
#include "core/core_event_listener.h"
#include "runtime/clock.h"
#include "runtime/lifetime.h"

#include <functional>
#include <optional>

namespace kerravo {

// What the watcher changes in the rest of the system. Each hook may be left
// empty until its subsystem exists; the event is then only read.
struct CoreSyncHooks {
    // LogsNotifier.addLog.
    std::function<void(const Log &)> addLog;
    // RequestsNotifier.addRequest.
    std::function<void(const TrackerInfo &)> addRequest;
    // AppController.setDelay.
    std::function<void(const Delay &)> setDelay;
    std::function<void()> updateGroupsDebounce;
    // ProvidersNotifier.setProvider.
    std::function<void(const ExternalProvider &)> setProvider;
    // GlobalState.showMessage and the watcher's own in-app message.
    std::function<void(const QString &)> showMessage;
    std::function<void(const QString &)> showAppMessage;
    // GlobalState.coreRestarting.
    std::function<bool()> coreRestarting;
    std::function<void()> clearCoreRestarting;
    // coreStatusProvider.
    std::function<CoreStatus()> coreStatus;
    std::function<void(CoreStatus)> setCoreStatus;
    std::function<void(const QString &)> console;
};

// The listener near the root of the interface: stores logs, requests and
// delays, refreshes providers and groups, shows the core's errors and tears
// the link down on a crash.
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
    void print(const QString &text) const;
    CoreController &controller() const { return controller_ ? *controller_ : CoreController::instance(); }

    CoreSyncHooks hooks_;
    CoreController *controller_;
    ClockTimer delayRefresh_;
    // Last: ends before the members it guards.
    Lifetime lifetime_;
};

} // namespace kerravo
