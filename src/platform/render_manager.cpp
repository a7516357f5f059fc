/*
 * Holds back and resumes the window's drawing through two hooks, with one manager for the process
 * behind the static methods. schedulePause puts pause on the throttler under renderPause, and
 * resumeNow withdraws it there; paused_ keeps a repeated pause or resume from calling its hook
 * again.
 */
#include "platform/render_manager.h"

#include "runtime/log.h"

namespace kerravo {

namespace {

RenderManager *&installed() {
    static RenderManager *manager = nullptr; // lives for the process once made
    return manager;
}

} // namespace

RenderManager *RenderManager::current() {
    return installed();
}

void RenderManager::resumeCurrentNow() {
    if (RenderManager *manager = installed())
        manager->resumeNow();
}

void RenderManager::schedulePauseOfCurrent() {
    if (RenderManager *manager = installed())
        manager->schedulePause();
}

void RenderManager::install(Hooks hooks) {
    RenderManager *&manager = installed();
    if (!manager) {
        manager = new RenderManager(std::move(hooks));
        return;
    }
    // A pause still waiting from the earlier window must not stop the new one.
    manager->throttler().cancel(FunctionTag::renderPause);
    manager->hooks_ = std::move(hooks);
    manager->paused_ = false;
}

RenderManager::RenderManager(Hooks hooks, Throttler *throttler)
    : hooks_(std::move(hooks)), throttler_(throttler) {}

void RenderManager::log(const QString &line) const {
    if (hooks_.log)
        hooks_.log(line);
    else
        appLine(line);
}

void RenderManager::pause() {
    if (paused_)
        return;
    paused_ = true;
    hooks_.pauseRendering();
    log(QStringLiteral("pause"));
}

void RenderManager::schedulePause() {
    throttler().call(
        FunctionTag::renderPause, [this] { pause(); }, pauseDelay);
}

void RenderManager::resume() {
    if (!paused_)
        return;
    paused_ = false;
    hooks_.resumeRendering();
    log(QStringLiteral("resume"));
}

void RenderManager::resumeNow() {
    // Needed even when drawing is not paused: resume() would return early and leave a pending
    // pause to fire on a visible window.
    throttler().cancel(FunctionTag::renderPause);
    resume();
}

} // namespace kerravo
