#pragma once

#include "runtime/background/background_output.h"
#include "runtime/background/window_state_source.h"
#include "runtime/clock.h"
#include "runtime/lifetime.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace kerravo {

class DiagnosticLogger;
class TimerCoordinator;
class TimerManager;

// Watches the main window: once it has stayed minimised for two minutes the
// client goes into deep background (the coordinator runs only critical jobs
// every five minutes, the diagnostic logger and the timer manager pause, a
// slow heartbeat is logged, the dashboard is told), and it comes back as soon
// as the window is restored, focused or found shown. The proxy keeps running.
class MinimisedWindowWatcher : public WindowStateListener {
public:
    using Callback = std::function<void()>;

    struct Options {
        Clock *clock = nullptr;                  // nullptr: the process-wide clock at each use
        TimerCoordinator *coordinator = nullptr; // nullptr: the process-wide coordinator
        DiagnosticLogger *diagnostics = nullptr; // nullptr: the process-wide diagnostic logger
        TimerManager *timers = nullptr;          // nullptr: the process-wide timer manager
        WindowStateSource *window = nullptr;     // nullptr: the process's window at initialize
        BackgroundOutput out;
    };

    static inline const QString kTag = QStringLiteral("WinBgManager");
    // The log tag and the owner of its coordinator jobs keep the names the logs
    // have always carried.
    static inline const QString kOwner = QStringLiteral("WindowsBackgroundManager");
    // Minimised for more than this (so at least two minutes) means deep background.
    static constexpr qint64 kDeepThresholdUs = 119'999'999;

    MinimisedWindowWatcher();
    explicit MinimisedWindowWatcher(Options options);
    ~MinimisedWindowWatcher() override;
    MinimisedWindowWatcher(const MinimisedWindowWatcher &) = delete;
    MinimisedWindowWatcher &operator=(const MinimisedWindowWatcher &) = delete;

    static MinimisedWindowWatcher &instance();

    QCoro::Task<> initialize(Callback onEnterDeepBackground, Callback onExitDeepBackground);
    QCoro::Task<> checkWindowState();
    void enterDeepBackground();
    void exitDeepBackground();
    void onWindowEvent(WindowEvent event) override;
    void dispose();

    bool isInitialized() const { return initialized_; }
    bool isDeepBackground() const { return deepBackground_; }
    bool isMinimized() const { return minimized_; }
    bool isFocused() const { return focused_; }
    std::optional<qint64> minimizedAtUs() const { return minimizedAtUs_; }

private:
    Clock &clock() const { return clock_ ? *clock_ : Clock::instance(); }
    TimerCoordinator &coordinator() const;
    DiagnosticLogger &diagnostics() const;
    TimerManager &timers() const;
    void startStateChecks();
    void unregisterJobs();
    void leaveDeepBackgroundModes();
    void log(const QString &message) const { out_.logInfo(kTag, message); }

    Clock *clock_ = nullptr;
    TimerCoordinator *coordinator_ = nullptr;
    DiagnosticLogger *diagnostics_ = nullptr;
    TimerManager *timers_ = nullptr;
    WindowStateSource *configuredWindow_ = nullptr;
    WindowStateSource *window_ = nullptr; // the window listened to while initialised
    BackgroundOutput out_;
    bool initialized_ = false;
    bool initializing_ = false;
    bool deepBackground_ = false;
    bool minimized_ = false;
    bool focused_ = true;
    std::optional<qint64> minimizedAtUs_;
    Callback onEnter_;
    Callback onExit_;
    Lifetime lifetime_;
};

} // namespace kerravo
