#pragma once

#include "runtime/required.h"
#include "state/debouncer.h"

#include <functional>

namespace kerravo {

// Stops drawing frames while the window is out of sight: a hide or minimise
// schedules the pause 5 s later (once per period), a show, focus or restore
// cancels it and resumes at once. The application's manager is made over the
// window once it exists (`install`, the window's `WindowRenderPause`); before
// that there is no frame to hold back and `current()` is none.
class RenderManager {
public:
    static constexpr Clock::Duration pauseDelay{5000};

    struct Hooks {
        Required<void()> pauseRendering;
        Required<void()> resumeRendering;
        std::function<void(const QString &)> log; // empty: the application log
    };

    // The window's manager; null before the window exists.
    static RenderManager *current();
    // The window's manager resumes at once, or schedules its pause: nothing
    // before the window exists.
    static void resumeCurrentNow();
    static void schedulePauseOfCurrent();
    // Makes the window's manager; a later window's hooks replace the earlier
    // ones (the manager stays, resumed).
    static void install(Hooks hooks);
    explicit RenderManager(Hooks hooks, Throttler *throttler = nullptr);

    void pause();
    void schedulePause();
    void resume();
    void resumeNow();
    bool isPaused() const { return paused_; }

private:
    Throttler &throttler() const { return throttler_ ? *throttler_ : Throttler::instance(); }
    void log(const QString &line) const;

    Hooks hooks_;
    Throttler *throttler_;
    bool paused_ = false;
};

} // namespace kerravo
