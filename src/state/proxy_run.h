#pragma once

// Starting and stopping the proxy, one run at a time, and what follows the
// run state: the run time and the traffic.

#include "core/completion.h"
#include "runtime/clock.h"
#include "runtime/lifetime.h"

#include <QDateTime>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kerravo {

class CoreController;
class ProviderContainer;

class ProxyRun {
public:
    struct Hooks {
        Clock *clock = nullptr;
        CoreController *core = nullptr;
        ProviderContainer *providers = nullptr;
        // Open and close the core's listeners: true when they are.
        std::function<QCoro::Task<bool>()> startListener;
        std::function<QCoro::Task<bool>()> stopListener;
        // Sets or clears the system proxy.
        std::function<void(bool on)> setSystemProxy;
        std::function<void(const QString &)> showMessage;
        // What follows a run that opened, and one that stopped.
        std::function<void()> afterStart;
        std::function<void()> afterStop;
    };

    static constexpr Clock::Duration startListenerLimit{10000};
    static constexpr Clock::Duration stopListenerLimit{5000};
    static constexpr Clock::Duration startPause{500};

    explicit ProxyRun(Hooks hooks);
    ~ProxyRun();
    ProxyRun(const ProxyRun &) = delete;
    ProxyRun &operator=(const ProxyRun &) = delete;

    QCoro::Task<> updateStatus(bool isStart);
    // False (and nothing counted as started) when the core did not open its listeners.
    QCoro::Task<bool> handleStart();
    QCoro::Task<> handleStop();
    // The core went away by itself while the proxy was started: nothing
    // listens any more, so the run ends at once (the system proxy follows)
    // and the user is told why. False when no run was started.
    bool coreLost();
    const std::optional<QDateTime> &startTime() const { return startTime_; }
    bool isStarted() const { return startTime_.has_value(); }
    // The two tasks of a started proxy, run about once a second.
    QCoro::Task<> updateRunTime();
    QCoro::Task<> updateTraffic();

private:
    // What a started or stopped run changes: the run time, the traffic and
    // their update tasks.
    void followRunning(bool started);
    QCoro::Task<> updateStatusNow(bool isStart);

    Hooks h_;
    Clock &clock_;
    CoreController &core_;
    std::optional<QDateTime> startTime_;
    std::shared_ptr<Completion<bool>> statusRun_;
    // Last: ends before the members it guards.
    Lifetime lifetime_;
};

} // namespace kerravo
