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
    // AppController.restartCore: an unexpected loss of the link starts the
    // core again (empty: the link is only torn down).
    std::function<QCoro::Task<>()> restartCore;
};

// The listener near the root of the interface: stores logs, requests and
// delays, refreshes providers and groups, shows the core's errors and, on a
// crash, tears the link down and starts the core again.
class CoreSyncWatcher : public CoreEventListener {
public:
    static constexpr Clock::Duration delayRefreshQuiet{5000};
    // A core that keeps losing its link (a document that ends it at every
    // set-up) is restarted this often within the window, then left down.
    static constexpr int restartsPerWindow = 3;
    static constexpr Clock::Duration restartWindow{60000};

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
    QCoro::Task<> restart();
    bool restartAllowed();
    void print(const QString &text) const;
    CoreController &controller() const { return controller_ ? *controller_ : CoreController::instance(); }

    CoreSyncHooks hooks_;
    CoreController *controller_;
    Clock &clock_;
    QList<qint64> restartTimesMs_;
    ClockTimer delayRefresh_;
    // Last: ends before the members it guards.
    Lifetime lifetime_;
};

} // namespace kerravo
