#pragma once

// Closing the window and leaving the application: the system proxy first,
// then saving, the core's teardown and the end of the process, each step on
// its own and a hard stop after a limit in any case.

#include "runtime/clock.h"
#include "runtime/lifetime.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace kerravo {

class CoreController;
class ProviderContainer;

class ExitSequence {
public:
    struct Hooks {
        Clock *clock = nullptr;
        CoreController *core = nullptr;
        // The back block and the minimise-on-close setting (null: a close
        // leaves at once).
        ProviderContainer *providers = nullptr;
        // Whether a tray icon can bring a hidden window back.
        std::function<bool()> trayAvailable;
        // Asked before quitting on a close when the window was to stay in the
        // tray but no tray icon exists: true quits (empty: quits).
        std::function<QCoro::Task<bool>()> confirmQuitWithoutTray;
        // Saves the configuration now: true when it was written.
        std::function<QCoro::Task<bool>()> savePreferences;
        std::function<void()> hideWindow;
        // Clears the system proxy: true when it is off (empty: nothing to clear).
        std::function<QCoro::Task<bool>()> clearSystemProxy;
        // What stops before the exit (the background reconnect).
        std::function<void()> beforeExit;
        // Ends the process with a code.
        std::function<void(int code)> exitProcess;
    };

    static constexpr Clock::Duration exitLimit{5000};
    // How long the system proxy step may take before the others run, and how
    // long the hard stop waits for a second try.
    static constexpr Clock::Duration systemProxyStepLimit{3000};
    static constexpr Clock::Duration hardStopProxyLimit{1000};

    explicit ExitSequence(Hooks hooks);
    ~ExitSequence();
    ExitSequence(const ExitSequence &) = delete;
    ExitSequence &operator=(const ExitSequence &) = delete;

    QCoro::Task<> handleCloseRequest();
    QCoro::Task<> handleExit();
    bool exiting() const { return exiting_; }

private:
    void exitNow();
    QCoro::Task<> clearSystemProxyOnce(Clock::Duration limit);
    QCoro::Task<> hardStop();

    Hooks h_;
    Clock &clock_;
    CoreController &core_;
    bool exiting_ = false;
    bool exited_ = false;
    bool askingToQuit_ = false; // the quit question of a close is on screen
    bool proxyCleared_ = false;
    ClockTimer exitTimer_;
    // Last: ends before the members it guards.
    Lifetime lifetime_;
};

} // namespace kerravo
