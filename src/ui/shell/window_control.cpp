/*
 * Carries out the title bar's operations on a QWindow held by plain pointer, which it does not
 * own. Without a window, the maximised and on-top queries give nothing, the full-screen query
 * gives false and the commands do nothing.
 */
#include "ui/shell/window_control.h"

#include <QWindow>

namespace kerravo {

std::optional<bool> QWindowControl::isMaximized() {
    if (!window_)
        return std::nullopt;
    // Window states are a set of flags that can combine, so one flag is tested instead of
    // comparing the whole value.
    return window_->windowStates().testFlag(Qt::WindowMaximized);
}

void QWindowControl::maximize() {
    if (window_)
        window_->showMaximized();
}

void QWindowControl::restore() {
    if (window_)
        window_->showNormal();
}

void QWindowControl::minimize() {
    if (window_)
        window_->showMinimized();
}

std::optional<bool> QWindowControl::isAlwaysOnTop() {
    if (!window_)
        return std::nullopt;
    return window_->flags().testFlag(Qt::WindowStaysOnTopHint);
}

void QWindowControl::setAlwaysOnTop(bool onTop) {
    if (!window_)
        return;
    // Changing a flag re-creates the native window; keep it shown.
    const bool visible = window_->isVisible();
    window_->setFlag(Qt::WindowStaysOnTopHint, onTop);
    // Only a window that was visible before is shown again; a hidden one stays hidden.
    if (visible && !window_->isVisible())
        window_->show();
}

bool QWindowControl::isFullScreen() {
    return window_ && window_->windowStates().testFlag(Qt::WindowFullScreen);
}

void QWindowControl::startDragging() {
    if (window_)
        window_->startSystemMove();
}

} // namespace kerravo
