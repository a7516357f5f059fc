/*
 * Stops a window's frames by filtering out its update requests between pause and resume, counting
 * those it swallows. The filter is a child of the window it watches, so it is deleted along with
 * it.
 */
#include "ui/shell/window_render_pause.h"

#include <QEvent>
#include <QQuickWindow>

namespace kerravo {

WindowRenderPause::WindowRenderPause(QQuickWindow &window) : QObject(&window), window_(&window) {}

void WindowRenderPause::pause() {
    if (paused_ || !window_)
        return;
    paused_ = true;
    // Every frame of a Qt Quick window starts from an update request.
    window_->installEventFilter(this);
}

void WindowRenderPause::resume() {
    if (!paused_)
        return;
    paused_ = false;
    if (!window_)
        return;
    window_->removeEventFilter(this);
    // Swallowed requests are not replayed: whether 1 or 50 were held, a single update is asked
    // for, once the filter is off.
    window_->update();
}

bool WindowRenderPause::eventFilter(QObject *watched, QEvent *event) {
    if (paused_ && watched == window_ && event->type() == QEvent::UpdateRequest) {
        ++held_;
        // Returning true ends delivery, so the window never sees the request.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

RenderManager::Hooks WindowRenderPause::hooks() {
    // The hooks may be called after this object is gone; the guarded pointer then reads null and
    // they do nothing.
    QPointer<WindowRenderPause> self(this);
    return {.pauseRendering =
                [self] {
                    if (self)
                        self->pause();
                },
            .resumeRendering =
                [self] {
                    if (self)
                        self->resume();
                }};
}

} // namespace kerravo
