#pragma once

#include "state/debouncer.h"

#include <functional>

namespace kerravo {

// Stops drawing frames while the window is out of sight: a hide or minimise
// schedules the pause 5 s later (once per period), a show, focus or restore
// cancels it and resumes at once.
class RenderManager {
public:
    static constexpr Clock::Duration pauseDelay{5000};

    struct Hooks {
        std::function<void()> pauseRendering;
        std::function<void()> resumeRendering;
        std::function<void(const QString &)> log; // empty: the application log
    };

    static RenderManager &instance();
    explicit RenderManager(Hooks hooks = {}, Throttler *throttler = nullptr);
    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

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
