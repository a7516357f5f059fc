#pragma once

#include "runtime/background/background_output.h"
#include "runtime/background/lifecycle_state.h"

#include <functional>

namespace kerravo {

// What the desktop lifecycle handler asks of the layers above it. An empty
// action is skipped.
struct DesktopLifecycleActions {
    std::function<void()> savePreferences; // the application controller's save
    std::function<bool()> isStarted;       // whether the proxy was started
    std::function<void()> runUpdateTasks;  // the periodic update tasks, with the queued ones
    std::function<void()> stopUpdateTasks;
    std::function<void()> resumeCoreEvents; // core events handled again
    std::function<void()> pauseCoreEvents;  // core events held while away
    std::function<void(std::function<void()>)> afterNextFrame;
    std::function<void()> checkIpIfUnknown;
    std::function<void()> resumeRendering; // empty while no render manager exists
    std::function<void()> clearCurrentBaseUrl;
};

// Follows the application lifecycle on the desktop: saves the preferences,
// stops and restarts the periodic updates, holds and resumes core events, and
// on return to the foreground resumes rendering and forgets the current panel
// address. The proxy keeps running in every state.
class DesktopLifecycleHandler {
public:
    struct Options {
        DesktopLifecycleActions actions;
        BackgroundOutput out;
        // The "[APP] " log of the state's text; empty: AppLogger.
        std::function<void(const QString &)> appLog;
    };

    explicit DesktopLifecycleHandler(Options options);

    void onDesktopLifecycleChanged(AppLifecycleState state);
    void restoreForeground();
    void clearNetworkCache();

private:
    DesktopLifecycleActions actions_;
    BackgroundOutput out_;
    std::function<void(const QString &)> appLog_;
};

} // namespace kerravo
