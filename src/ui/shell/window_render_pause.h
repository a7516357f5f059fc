#pragma once

// The render pause of the window out of sight: while paused, the window's
// frame requests are held back (no scene is synchronised or drawn, whatever
// animation asks for one); resuming lets them through again and asks for a
// new frame at once. The render manager decides when (platform/render_manager.h).

#include "platform/render_manager.h"

#include <QObject>
#include <QPointer>

class QQuickWindow;

namespace kerravo {

class WindowRenderPause : public QObject {
    Q_OBJECT

public:
    explicit WindowRenderPause(QQuickWindow &window);

    void pause();
    void resume();
    bool paused() const { return paused_; }
    // The frames asked for while paused and held back.
    int heldFrames() const { return held_; }

    // The render manager's two hooks on this window; its log stays its own.
    RenderManager::Hooks hooks();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QQuickWindow> window_;
    bool paused_ = false;
    int held_ = 0;
};

} // namespace kerravo
