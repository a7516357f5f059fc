#include "platform/render_manager.h"

#include "runtime/log.h"

namespace kerravo {

RenderManager &RenderManager::instance() {
    static auto *manager = new RenderManager; // lives for the process
    return *manager;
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
    if (hooks_.pauseRendering)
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
    if (hooks_.resumeRendering)
        hooks_.resumeRendering();
    log(QStringLiteral("resume"));
}

void RenderManager::resumeNow() {
    throttler().cancel(FunctionTag::renderPause);
    resume();
}

} // namespace kerravo
